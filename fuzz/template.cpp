// Fuzzes the template engine: parameter reading and whole expansions of
// arbitrary text against a mail note (no configuration database, so every
// user-defined command misses and every look-up fails fast).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/task_state.h"
#include "fuzz/fuzz_target.h"
#include "notes/core/runtime.h"
#include "platform/guards.h"
#include "platform/nsf_item.h"
#include "template/parser.h"
#include "template/tags.h"

namespace {

struct Fixture {
    notes::DatabaseGuard db;
    notes::NoteGuard note;
    Fixture() {
        char dir[] = "/tmp/zodo-fuzz-template-XXXXXX";
        if (::mkdtemp(dir) == nullptr) {
            std::abort();
        }
        notes::server::SetDataDirectory(dir);
        notes::server::SetConsoleEcho(nullptr);
        zodo::SetNotInitialised(false);
        notes::NSFDbCreate("mail.nsf", notes::DBCLASS_NOTEFILE, true);
        notes::NSFDbOpen("mail.nsf", db.out());
        notes::NSFNoteCreate(db.get(), note.out());
        notes::NSFItemSetText(note.get(), "Subject", "Hello", notes::MAXWORD);
        notes::NSFItemSetText(note.get(), "From", "Ann Lee <ann@acme.example>", notes::MAXWORD);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture fixture;
    if (size == 0) {
        return 0;
    }
    const auto format = static_cast<zodo::OutputFormat>(data[0] % 4);
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    icu::UnicodeString value;
    for (const char16_t* name : {u"name=", u"key=", u"list=", u"text=", u"charset="}) {
        zodo::GETNAMEDPARAM(name, text, value);
    }
    zodo::GetListSeperator(value, format);
    zodo::FINDCOMMAND(nullptr, fixture.note.get(), text, format, nullptr, nullptr);
    return 0;
}

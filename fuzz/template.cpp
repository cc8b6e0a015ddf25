// Fuzzes the template engine: parameter reading and whole expansions of
// arbitrary templates, with arbitrary values where senders and users put
// them (a field of the mail, a look-up database's record, a directory
// entry).
//
// Input: one byte choosing the output format, the template (UTF-8), then
// optionally a 0xFF byte (never part of UTF-8) and the value. The template
// is expanded twice, once with the value and once with a plain one, and the
// harness aborts when the value made a difference that only code could
// make:
//   - a different number of commands ran (a tag in the value ran);
//   - in HTML, a different number of the characters that make markup
//     (< > " '): the value reached the output unescaped (the template's
//     own "html=raw" excepted).
// The fixture has no user-defined commands and no rules, whose texts are
// the only templates a value may choose.
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>

#include "base/note_text.h"
#include "base/task_state.h"
#include "fuzz/fuzz_target.h"
#include "notes/core/runtime.h"
#include "notes/store/json_database.h"
#include "platform/guards.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "template/parser.h"
#include "template/tags.h"
#include "template/trace.h"

namespace {

constexpr const char* kLookupView = R"json({
  "database": "lookup/values.nsf",
  "views": [{"name": "ByKey", "selection": {"forms": ["Entry"]},
             "columns": [{"item": "Key", "sort": "ascending"}]}]})json";

// A document of `path` with the given text items; its note id.
notes::NOTEID AddDocument(const char* path,
                          std::initializer_list<std::pair<const char*, const char*>> items) {
    notes::DatabaseGuard db;
    notes::NoteGuard doc;
    if (notes::NSFDbOpen(path, db.out()) != notes::NOERROR ||
        notes::NSFNoteCreate(db.get(), doc.out()) != notes::NOERROR) {
        std::abort();
    }
    for (const auto& [name, value] : items) {
        notes::NSFItemSetText(doc.get(), name, value, notes::MAXWORD);
    }
    notes::NSFNoteUpdate(doc.get(), 0);
    notes::NOTE_INFO info;
    notes::NSFNoteGetInfo(doc.get(), &info);
    return info.NoteID;
}

struct Fixture {
    notes::DatabaseGuard db;
    notes::NoteGuard note;
    notes::NOTEID record = 0;  // in lookup/values.nsf
    notes::NOTEID person = 0;  // in names.nsf
    Fixture() {
        char dir[] = "/tmp/zodo-fuzz-template-XXXXXX";
        if (::mkdtemp(dir) == nullptr) {
            std::abort();
        }
        notes::server::SetDataDirectory(dir);
        notes::server::SetConsoleEcho(nullptr);
        zodo::SetNotInitialised(false);
        notes::store::json::ImportSummary summary;
        std::string error;
        if (!notes::store::json::ImportDatabase(kLookupView, dir, &summary, &error)) {
            std::abort();
        }
        notes::NSFDbCreate("names.nsf", notes::DBCLASS_NOTEFILE, true);
        record =
            AddDocument("lookup/values.nsf", {{"Form", "Entry"}, {"Key", "k"}, {"Value", "v"}});
        person = AddDocument("names.nsf", {{"Form", "Person"},
                                           {"FullName", "CN=Victim/O=Acme"},
                                           {"ShortName", "victim"},
                                           {"InternetAddress", "victim@acme.example"},
                                           {"JobTitle", "t"}});
        notes::NSFDbCreate("mail.nsf", notes::DBCLASS_NOTEFILE, true);
        notes::NSFDbOpen("mail.nsf", db.out());
        notes::NSFNoteCreate(db.get(), note.out());
        notes::NSFItemSetText(note.get(), "From", "Victim <victim@acme.example>", notes::MAXWORD);
    }
};

// Puts `value` (LMBCS) into the mail's Subject, the look-up record and the
// directory entry.
void Place(Fixture& fixture, const std::string& value) {
    const auto length = static_cast<notes::WORD>(std::min<std::size_t>(value.size(), 60000));
    notes::NSFItemSetText(fixture.note.get(), "Subject", value.data(), length);
    const struct {
        const char* path;
        notes::NOTEID id;
        const char* item;
    } places[] = {{"lookup/values.nsf", fixture.record, "Value"},
                  {"names.nsf", fixture.person, "JobTitle"}};
    for (const auto& place : places) {
        notes::DatabaseGuard db;
        notes::NoteGuard doc;
        if (notes::NSFDbOpen(place.path, db.out()) != notes::NOERROR ||
            notes::NSFNoteOpen(db.get(), place.id, 0, doc.out()) != notes::NOERROR) {
            std::abort();
        }
        notes::NSFItemSetText(doc.get(), place.item, value.data(), length);
        notes::NSFNoteUpdate(doc.get(), 0);
    }
}

struct Run {
    int commands = 0;
    std::size_t markup = 0;
};

Run Expand(Fixture& fixture, const icu::UnicodeString& templ, zodo::OutputFormat format) {
    Run run;
    zodo::SetTagObserver([&run](const zodo::TagTrace&) { ++run.commands; });
    icu::UnicodeString text(templ);
    zodo::FINDCOMMAND(nullptr, fixture.note.get(), text, format, nullptr, nullptr);
    zodo::SetTagObserver({});
    for (const char16_t c : {u'<', u'>', u'"', u'\''}) {
        for (int32_t at = text.indexOf(c); at >= 0; at = text.indexOf(c, at + 1)) {
            ++run.markup;
        }
    }
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture fixture;
    if (size == 0) {
        return 0;
    }
    const auto format = static_cast<zodo::OutputFormat>(data[0] % 4);
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t split = rest.find('\xFF');
    const icu::UnicodeString templ = icu::UnicodeString::fromUTF8(rest.substr(0, split));
    const std::string value =
        split == std::string_view::npos
            ? std::string("plain")
            : zodo::ToLmbcs(icu::UnicodeString::fromUTF8(rest.substr(split + 1)));

    icu::UnicodeString param;
    for (const char16_t* name : {u"name=", u"key=", u"list=", u"text=", u"charset="}) {
        zodo::GETNAMEDPARAM(name, templ, param);
    }
    zodo::GetListSeperator(param, format);

    Place(fixture, value);
    const Run hostile = Expand(fixture, templ, format);
    Place(fixture, "plain");
    const Run plain = Expand(fixture, templ, format);
    if (hostile.commands != plain.commands) {
        std::abort();  // a tag in the value ran
    }
    icu::UnicodeString lower(templ);
    lower.toLower();
    if (format == zodo::kOutputHtml && hostile.markup != plain.markup &&
        lower.indexOf(u"html=raw") < 0) {
        std::abort();  // the value reached HTML unescaped
    }
    return 0;
}

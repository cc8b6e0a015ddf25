// Fuzzes the MIME driver over arbitrary mail: the first byte picks the
// configuration (an HTML signature with a picture, which adds a related
// container around the HTML part wherever it sits in nested multiparts, or
// one from text; a mixed container; plain to HTML; UseEmailCharset; the
// insertion mode and position; the configured charset), the rest is the
// message, imported as the router stores it. Whatever the mail, the driver
// must not crash, a mail it gives up on or leaves unchanged must come out
// as it went in, and a signed mail must export again and parse with no
// structural defect (a delimiter or close delimiter missing) that the mail
// did not have: the containers added never break the tree around them.
//
//   ./build-fuzz/fuzz/fuzz_mime_driver -max_total_time=300 -max_len=100000
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/cached_lookups.h"
#include "base/configuration_collection.h"
#include "base/copy_state.h"
#include "base/ds_unicode_string.h"
#include "base/signature_items.h"
#include "mime/mime_driver.h"
#include "notes/core/runtime.h"
#include "notes/mime/note_mail.h"
#include "notes/mime/parser.h"
#include "platform/console.h"
#include "platform/guards.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/ods.h"
#include "platform/status.h"

namespace {

struct Setup {
    Setup() {
        dir = std::filesystem::temp_directory_path() /
              ("zodo-fuzz-mime-" + std::to_string(::getpid()));
        notes::server::SetDataDirectory(dir);
        notes::server::SetConsoleEcho(nullptr);
        notes::NSFDbCreate("mail.box", notes::DBCLASS_NOTEFILE, false);
        notes::NSFDbOpen("mail.box", db.out());
        notes::NSFNoteCreate(db.get(), config.out());
        zodo::DSUnicodeString html(
            icu::UnicodeString::fromUTF8("<p>Gr\xc3\xbc\xc3\x9f"
                                         "e \xe6\x97\xa5\xe6\x9c\xac(!crlf!)Ann</p>"));
        notes::NSFItemSetText(config.get(), "ErizaVavHTMLFile", html.getLMBCSString(),
                              notes::MAXWORD);
        notes::NSFItemSetText(config.get(), "ErizaVavPlainTextFile", "-- Ann", notes::MAXWORD);
        // The MIME form: HTML that refers to a picture, and the picture.
        AddPart("Content-Type: text/html; charset=\"UTF-8\"\r\n\r\n",
                "<p>Ann<img src=\"cid:logo\"></p>");
        AddPart(
            "Content-Type: image/gif\r\nContent-ID: <logo>\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\n",
            "R0lGODlhAQABAAAAACw=\r\n");
    }
    void AddPart(const std::string& headers, const std::string& content) {
        notes::MIME_PART header;
        header.wVersion = notes::MIME_PART_VERSION;
        header.cPartType = notes::MIME_PART_BODY;
        header.dwFlags = notes::MIME_PART_HAS_HEADERS;
        header.wHeadersLen = static_cast<notes::WORD>(headers.size());
        header.wByteCount = static_cast<notes::WORD>(headers.size() + content.size());
        std::vector<notes::BYTE> value(notes::ODSLengthOf<notes::MIME_PART>());
        notes::BYTE* dst = value.data();
        notes::ODSWrite(dst, value.data() + value.size(), header);
        value.insert(value.end(), headers.begin(), headers.end());
        value.insert(value.end(), content.begin(), content.end());
        notes::NSFItemAppend(config.get(), 0, "ErizaVavMimeCopy", 16, notes::TYPE_MIME_PART,
                             value.data(), static_cast<notes::DWORD>(value.size()));
    }
    ~Setup() {
        config.reset();
        db.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::filesystem::path dir;
    notes::DatabaseGuard db;
    notes::NoteGuard config;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Setup setup;
    if (size == 0) {
        return 0;
    }
    const std::uint8_t flags = data[0];
    const std::string_view mail(reinterpret_cast<const char*>(data) + 1, size - 1);

    notes::NoteGuard note;
    if (notes::NSFNoteCreate(setup.db.get(), note.out()) != notes::NOERROR ||
        notes::mime::ImportMessage(setup.db.get(), note.get(), mail) != notes::NOERROR) {
        return 0;
    }
    std::string before;
    if (notes::mime::ExportMessage(setup.db.get(), note.get(), before) != notes::NOERROR) {
        return 0;
    }

    zodo::SignatureItemLocations locations;
    for (const zodo::SignatureField field :
         {zodo::kErizaVavHTMLFile, zodo::kErizaVavPlainTextFile, zodo::kErizaVavMimeCopy}) {
        zodo::SignatureItemLocation& at = locations[field];
        at.found =
            notes::NSFItemInfo(setup.config.get(), zodo::SignatureFieldName(field), 0, &at.item,
                               &at.value_type, &at.value, &at.value_length) == notes::NOERROR;
    }
    zodo::CollectionDocumentOptions options;
    options.use_html_file = (flags & 1) == 0;  // else the MIME form, with its picture
    options.use_plain_text_file = true;
    options.has_related = (flags & 1) != 0;
    options.has_mixed = (flags & 2) != 0;
    options.insert_mode = (flags >> 2) % 3;
    options.insert_as_header = (flags & 16) != 0;
    options.insert_as_footer = (flags & 32) != 0;
    zodo::ConfigurationCollection collection;
    collection.from_database = false;
    collection.Append(setup.config.get(), options);
    collection.current = 1;
    collection.use_email_charset = (flags & 64) != 0;
    collection.convert_plain_to_html = (flags & 128) != 0;
    collection.charset = icu::UnicodeString((flags & 3) == 3 ? u"iso-8859-1" : u"UTF-8");
    collection.transfer_encoding = icu::UnicodeString((flags & 4) ? u"quoted-printable" : u"8bit");

    zodo::CachedLookups lookups;
    zodo::RichTextCopyState state = zodo::INITIALISECOPYSTRUCTURE(note.get());
    state.lookups = &lookups;
    const bool signed_ = zodo::DOMIMEFIELD(notes::DBHANDLE::Null, note.get(), setup.config.get(),
                                           state, locations, collection)
                             .result == zodo::MimeResult::kChanged;
    std::string after;
    const notes::STATUS status = notes::mime::ExportMessage(setup.db.get(), note.get(), after);
    if (status != notes::NOERROR) {
        std::abort();
    }
    if (!signed_ && after != before) {
        std::abort();
    }
    if (signed_) {
        constexpr unsigned kStructural = notes::mime::kDefectNoDelimiter |
                                         notes::mime::kDefectNoCloseDelimiter |
                                         notes::mime::kDefectNoBoundary;
        const unsigned had = notes::mime::ParseMessage(before).defects & kStructural;
        const unsigned has = notes::mime::ParseMessage(after).defects & kStructural;
        if ((has & ~had) != 0) {
            std::abort();
        }
    }
    return 0;
}

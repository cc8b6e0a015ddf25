/*
 * Fixture for MIME driver tests. SetUp creates the "mail.box" database and an empty configuration
 * note. Import adds one mail note built from RFC 822 text, and SetTextItem or AddMimeSignaturePart
 * put signature items on the configuration note. Run gathers the item locations, a configuration
 * collection and a copy state, calls DOMIMEFIELD, and keeps the outcome. Export reads the mail
 * back as text, and Check passes that text to a strict Python checker whose JSON list of leaves
 * Text searches. Tests must import a mail before Run, and Run before Check.
 */
#include "tests/mime/driver_fixture.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/cached_lookups.h"
#include "base/copy_state.h"
#include "base/ds_unicode_string.h"
#include "mime/mime_driver.h"
#include "notes/mime/note_mail.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/ods.h"

namespace zodo::test {

// Puts a CR before each LF that lacks one, leaving existing CR LF pairs as they are. For example,
// "a\nb\r\nc" becomes "a\r\nb\r\nc".
std::string Crlf(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            out += '\r';
        }
        out += text[i];
    }
    return out;
}

// Names the scratch area after the running test. Check writes its exported file there.
MimeDriverTest::MimeDriverTest()
    : scratch_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

void MimeDriverTest::SetUp() {
    ASSERT_EQ(notes::NSFDbCreate("mail.box", notes::DBCLASS_NOTEFILE, false), notes::NOERROR);
    ASSERT_EQ(notes::NSFDbOpen("mail.box", db_.out()), notes::NOERROR);
    ASSERT_EQ(notes::NSFNoteCreate(db_.get(), config_.out()), notes::NOERROR);
}

void MimeDriverTest::Import(const std::string& rfc822) {
    ASSERT_EQ(notes::NSFNoteCreate(db_.get(), mail_.out()), notes::NOERROR);
    ASSERT_EQ(notes::mime::ImportMessage(db_.get(), mail_.get(), Crlf(rfc822)), notes::NOERROR);
}

// The text is converted to LMBCS before it is stored. MAXWORD is passed as the length.
void MimeDriverTest::SetTextItem(const char* name, const icu::UnicodeString& text) {
    DSUnicodeString lmbcs(text);
    ASSERT_EQ(notes::NSFItemSetText(config_.get(), name, lmbcs.getLMBCSString(), notes::MAXWORD),
              notes::NOERROR);
}

// The item value is the ODS form of a MIME_PART header, then the header text, then the content.
// wByteCount counts both header text and content, so their sizes must fit in a WORD.
void MimeDriverTest::AddMimeSignaturePart(const char* field, const std::string& headers,
                                          const std::string& content) {
    notes::MIME_PART header;
    header.wVersion = notes::MIME_PART_VERSION;
    header.cPartType = notes::MIME_PART_BODY;
    header.dwFlags = notes::MIME_PART_HAS_HEADERS;
    header.wHeadersLen = static_cast<notes::WORD>(headers.size());
    header.wByteCount = static_cast<notes::WORD>(headers.size() + content.size());
    std::vector<notes::BYTE> value(notes::ODSLengthOf<notes::MIME_PART>());
    notes::BYTE* dst = value.data();
    ASSERT_EQ(notes::ODSWrite(dst, value.data() + value.size(), header), notes::NOERROR);
    value.insert(value.end(), headers.begin(), headers.end());
    value.insert(value.end(), content.begin(), content.end());
    ASSERT_EQ(notes::NSFItemAppend(config_.get(), 0, field, 0, notes::TYPE_MIME_PART, value.data(),
                                   static_cast<notes::DWORD>(value.size())),
              notes::NOERROR);
}

bool MimeDriverTest::Run(const DriverOptions& options) {
    SignatureItemLocations locations;
    // Looks up every signature field on the configuration note. A field without an item is left
    // with found false, and the driver sees no such signature.
    for (std::size_t f = 0; f < kSignatureFieldCount; ++f) {
        SignatureItemLocation& at = locations.entries[f];
        at.found =
            notes::NSFItemInfo(config_.get(), SignatureFieldName(SignatureField(f)), 0, &at.item,
                               &at.value_type, &at.value, &at.value_length) == notes::NOERROR;
    }
    ConfigurationCollection collection;
    collection.from_database = false;
    // The document options are appended position times and current is set to position. With
    // position 0 the collection holds no entries.
    for (std::size_t i = 0; i < options.position; ++i) {
        collection.Append(config_.get(), options.document);
    }
    collection.current = options.position;
    collection.use_email_charset = options.use_email_charset;
    collection.charset = icu::UnicodeString(options.charset);
    collection.transfer_encoding = icu::UnicodeString(options.encoding);
    collection.convert_plain_to_html = options.convert_plain_to_html;
    collection.text_only = options.text_only;
    CachedLookups lookups;
    lookups.observer = options.observer;
    RichTextCopyState state = INITIALISECOPYSTRUCTURE(mail_.get());
    state.lookups = &lookups;
    state.config_note = config_.get();
    state.modifier = options.modifier;
    outcome_ = DOMIMEFIELD(notes::DBHANDLE::Null, mail_.get(), config_.get(), state, locations,
                           collection);
    // Only kChanged counts as success. Every other result leaves Run false, and outcome_ keeps the
    // details.
    return outcome_.result == MimeResult::kChanged;
}

std::string MimeDriverTest::Export() {
    std::string out;
    EXPECT_EQ(notes::mime::ExportMessage(db_.get(), mail_.get(), out), notes::NOERROR);
    return out;
}

nlohmann::json MimeDriverTest::Check() {
    const std::string message = Export();
    const auto file = scratch_.path() / "exported.eml";
    std::ofstream(file, std::ios::binary) << message;
    // stderr is merged into the output, so a checker error message reaches the failure text.
    const std::string command = "python3 " ZODO_SOURCE_DIR "/tests/scripts/mime_strict_leaves.py " +
                                file.string() + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run python3";
        return {};
    }
    std::string output;
    char buffer[4096];
    // Reads until fread returns 0, so the whole output is collected before pclose waits for the
    // script.
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) {
        output.append(buffer, n);
    }
    const int rc = pclose(pipe);
    // A nonzero exit means the MIME was rejected. The test fails and gets an empty json, which
    // callers catch with is_object or Text's empty result.
    if (rc != 0) {
        ADD_FAILURE() << "not valid MIME: " << output << "\n--- message ---\n" << message;
        return {};
    }
    return nlohmann::json::parse(output);
}

// Returns the text of the first leaf with the given type that has text. It returns an empty string
// if there is none or if Check failed.
std::string MimeDriverTest::Text(const nlohmann::json& checked, const std::string& type) {
    if (checked.is_object()) {
        for (const auto& leaf : checked["leaves"]) {
            if (leaf["type"] == type && leaf.contains("text")) {
                return leaf["text"].get<std::string>();
            }
        }
    }
    return {};
}

}  // namespace zodo::test

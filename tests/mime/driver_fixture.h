// A mail in mail.box and a configuration note beside it, run through
// DOMIMEFIELD, exported as the router sends it and read back by Python's
// `email` package in strict mode (tests/scripts/mime_strict_leaves.py).
#pragma once

#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include <nlohmann/json.hpp>
#include <string>

#include "base/configuration_collection.h"
#include "base/signature_items.h"
#include "mime/mime_driver.h"
#include "platform/guards.h"
#include "tests/support/scratch_dir.h"

namespace zodo {
class EmailModifier;
class PipelineObserver;
}  // namespace zodo

namespace zodo::test {

struct DriverOptions {
    CollectionDocumentOptions document;
    bool use_email_charset = false;
    const char16_t* charset = u"UTF-8";
    const char16_t* encoding = u"quoted-printable";
    bool convert_plain_to_html = false;
    bool text_only = false;
    const EmailModifier* modifier = nullptr;
    // Hears where each kind of signature went (null: nobody).
    PipelineObserver* observer = nullptr;
    // The configuration's place in the collection (2 and up: as a
    // sub-signature applied after the configuration).
    std::size_t position = 1;
};

class MimeDriverTest : public ::testing::Test {
  protected:
    MimeDriverTest();
    void SetUp() override;

    // Imports `rfc822` (LF line ends become CR LF) as the mail.
    void Import(const std::string& rfc822);
    // Signature sources of the configuration note.
    void SetTextItem(const char* name, const icu::UnicodeString& text);
    void AddMimeSignaturePart(const char* field, const std::string& headers,
                              const std::string& content);

    // DOMIMEFIELD with a configuration built from `options`: whether it
    // changed the mail (outcome_ holds what it said).
    bool Run(const DriverOptions& options);

    // The mail as the router sends it.
    std::string Export();
    // Export() checked by Python; {"shape": ..., "leaves": [...]}. Fails the
    // test (and gives null) when Python finds the message invalid.
    nlohmann::json Check();
    // The decoded text of the first leaf of `type` in Check()'s result.
    static std::string Text(const nlohmann::json& checked, const std::string& type);

    MimeOutcome outcome_;
    ScratchDir scratch_;
    notes::DatabaseGuard db_;
    notes::NoteGuard mail_;
    notes::NoteGuard config_;
};

// `lines` joined with CR LF.
std::string Crlf(const std::string& text);

}  // namespace zodo::test

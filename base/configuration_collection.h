// ConfigurationCollection: what one message gets. The configuration search
// fills it with the documents that apply (configurations, sub-signatures,
// or the mail note itself when the mail carries its own signature), the
// body processing walks it document by document, and it is released once
// after the message.
//
// Documents are addressed 1 to Count(), in the order they were added. At
// most kMaxDocuments are held; a further one is refused.
//
// Ownership: while `from_database` is set every held note handle belongs
// to the collection and is closed by Release() or the destructor. When the
// collection holds the mail note itself (`from_database` clear) nothing is
// closed: the note belongs to the caller.
//
// A collection belongs to one message on one thread; it is not locked.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/ds_unicode_string.h"
#include "platform/types.h"

namespace zodo {

class LDAPLookup;

// The options of one held document, read from it when it is added.
struct CollectionDocumentOptions {
    bool use_html_file = false;        // UseHTMLFile ("1")
    bool has_related = false;          // HasRelated
    bool has_mixed = false;            // HasMixed
    bool use_plain_text_file = false;  // UsePlainTextFile
    // EmailInsertType: 0 any mail, 1 new mail only, 2 replies only.
    std::uint32_t insert_mode = 0;
    bool insert_as_header = false;  // InsertAsHeader
    bool insert_as_footer = false;  // InsertAsFooter
};

class ConfigurationCollection {
  public:
    static constexpr std::size_t kMaxDocuments = 25;

    ConfigurationCollection() = default;
    ~ConfigurationCollection();
    ConfigurationCollection(const ConfigurationCollection&) = delete;
    ConfigurationCollection& operator=(const ConfigurationCollection&) = delete;

    std::size_t Count() const { return count_; }
    // Document `i` (1 .. Count()); 0 (NULLHANDLE) outside that range.
    notes::NOTEHANDLE Document(std::size_t i) const {
        return i >= 1 && i <= count_ ? documents_[i - 1] : notes::NOTEHANDLE{};
    }
    const CollectionDocumentOptions& Options(std::size_t i) const {
        return options_[i >= 1 && i <= count_ ? i - 1 : 0];
    }

    // Appends a document with its options. False, and the handle not
    // taken, when kMaxDocuments are held already.
    bool Append(notes::NOTEHANDLE document, const CollectionDocumentOptions& options);

    // Closes the held documents when they came from the database and
    // forgets them; the count becomes 0. Safe to call twice.
    void Release();

    // The document the body processing is working on (1-based) and its
    // handle / options.
    std::size_t current = 0;
    notes::NOTEHANDLE CurrentDocument() const { return Document(current); }
    const CollectionDocumentOptions& CurrentOptions() const { return Options(current); }

    // Message-wide state, set by the caller before the search.
    bool from_database = true;  // every held document came from the database
    bool text_only = false;     // a recipient asked for text-only signatures
    std::uint32_t view_mode = 1;
    const DSUnicodeString* sender = nullptr;  // not owned
    LDAPLookup* ldap = nullptr;               // the message's connections, not owned
    // Set by the body step: why the message could not take a signature
    // (static text; null when it could).
    const char* not_signable = nullptr;

    // Set by the search from the selected configuration.
    DSUnicodeString transfer_encoding;   // SignatureEncoding
    DSUnicodeString charset;             // SignatureCharset
    bool unsign = false;                 // UnsignFlag
    bool use_email_charset = false;      // UseEmailCharset
    bool convert_text_to_rt = false;     // ConvertTextToRT
    bool convert_plain_to_html = false;  // ConvertPlainToHtml
    bool convert_rt_to_html = false;     // ConvertRTtoHtml
    bool explicit_signature = false;     // the mail named its signature itself
    // ModifierName of a configuration that brings sub-signatures only
    // (ConfigurationType 3): it adds no document of its own, and the body
    // step applies its modifier before the documents.
    DSUnicodeString subsignatures_only_modifier;

    // Set by the body processing for the current document.
    bool is_mime = false;

  private:
    std::array<notes::NOTEHANDLE, kMaxDocuments> documents_{};
    std::array<CollectionDocumentOptions, kMaxDocuments> options_{};
    std::size_t count_ = 0;
};

}  // namespace zodo

// DSUnicodeString: the add-in's string. An ICU UnicodeString that also
// produces the byte forms the platform and mail want, and keeps the last
// one of each.
//
// Ownership: getLMBCSString, getNativeString and getStringInCharset each
// return a zero-terminated byte text owned by the object. It stays valid
// until the next call of the same getter (each getter replaces only its own
// buffer) or the object's destruction; callers never free it. Changing the
// text does not touch the buffers: call the getter again.
//
// Failure: a getter that cannot allocate or convert logs at level 1 and
// returns the text "ERROR Converting" instead (also owned by the object), so
// a caller that does not check still gets a printable text.
//
// Copies and moves carry the text only; each object has its own buffers.
//
// Limits: the buffers are sized from the text (at most three bytes per
// UTF-16 unit for LMBCS and UTF-8; ICU's own bound for other charsets), so
// any length the platform translation takes (512 MiB) works.
#pragma once

#include <unicode/unistr.h>

#include <utility>
#include <vector>

namespace zodo {

class DSUnicodeString : public icu::UnicodeString {
  public:
    using icu::UnicodeString::UnicodeString;
    DSUnicodeString() = default;
    DSUnicodeString(const icu::UnicodeString& text) : icu::UnicodeString(text) {}
    DSUnicodeString(const DSUnicodeString& other) : icu::UnicodeString(other) {}
    DSUnicodeString& operator=(const DSUnicodeString& other) {
        icu::UnicodeString::operator=(other);
        return *this;
    }
    DSUnicodeString(DSUnicodeString&& other) noexcept : icu::UnicodeString(std::move(other)) {}
    DSUnicodeString& operator=(DSUnicodeString&& other) noexcept {
        icu::UnicodeString::operator=(std::move(other));
        return *this;
    }
    DSUnicodeString& operator=(const icu::UnicodeString& other) {
        icu::UnicodeString::operator=(other);
        return *this;
    }
    ~DSUnicodeString() override;

    // The text in LMBCS, zero-terminated.
    const char* getLMBCSString();
    // The text in the native character set (UTF-8), zero-terminated, by way
    // of LMBCS as the platform sees it.
    const char* getNativeString();
    // The text in `charset` (ICU name; empty or null means US-ASCII), no
    // transfer encoding, unmappable characters substituted. A charset whose
    // bytes contain zeros (UTF-16, UTF-32) cannot be returned as a
    // zero-terminated text and gives the fallback.
    const char* getStringInCharset(const char* charset);
    // Replaces the text with the zero-terminated LMBCS bytes `lmbcs` (null
    // empties it).
    void setLMBCSString(const char* lmbcs);

  private:
    const char* Fallback() const { return fallback_; }

    std::vector<char> lmbcs_;
    std::vector<char> native_;
    std::vector<char> charset_;
    char fallback_[100] = "ERROR Converting";
};

}  // namespace zodo

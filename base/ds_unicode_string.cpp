/*
 * Converts the ICU text to and from the platform's byte encodings through one helper that sizes a
 * buffer, translates, and retries with the platform's measured size when its first guess falls
 * short. Each getter empties and releases its own buffer first, then fills it and returns its
 * data. If translation or allocation fails, the getter logs at level 1 and returns the fixed
 * fallback text instead. The native form takes two translations by way of LMBCS, the charset form
 * comes from Translate::EncodeText, and setLMBCSString runs the reverse path: LMBCS to native,
 * then UTF-8 to UTF-16.
 */
#include "base/ds_unicode_string.h"

#include <cstring>
#include <new>
#include <string>

#include "base/log.h"
#include "base/translate.h"
#include "platform/status.h"
#include "platform/translate.h"

namespace zodo {

namespace {

// Translates into `out` (zero-terminated), sized first by `estimate` and,
// should that not hold the whole text, by the platform's own measure.
notes::STATUS TranslateInto(notes::WORD mode, const void* source, size_t length, size_t estimate,
                            std::vector<char>& out) {
    // The length is narrowed to the platform's DWORD; callers pass a byte count, not a count of
    // UTF-16 units.
    const auto source_length = static_cast<notes::DWORD>(length);
    // The extra byte leaves room for the terminator. The platform is offered the whole buffer, so
    // a result that fills it completely may have been cut off.
    out.assign(estimate + 1, '\0');
    notes::DWORD written = 0;
    notes::STATUS status = notes::OSTranslate(mode, source, source_length, out.data(),
                                              static_cast<notes::DWORD>(out.size()), &written);
    // Two signs of a short buffer: the platform's own error, or a write count that reaches the
    // buffer size and leaves no room for the zero. For example, estimate 6 gives size 7, and
    // written 7 triggers the retry.
    if (status == notes::ERR_BUFFER_TOO_SMALL || written >= out.size()) {
        // A null target with size 0 asks the platform only for the needed length, which comes back
        // in written.
        status = notes::OSTranslate(mode, source, source_length, nullptr, 0, &written);
        if (status != notes::NOERROR) {
            return status;
        }
        // Sized to exactly the measured length plus one; assign also zero-fills it, so the last
        // byte stays a terminator.
        out.assign(static_cast<size_t>(written) + 1, '\0');
        status = notes::OSTranslate(mode, source, source_length, out.data(),
                                    static_cast<notes::DWORD>(out.size()), &written);
    }
    if (status == notes::NOERROR) {
        // Trims to the written bytes plus the terminator, so size() - 1 is the text length
        // afterwards, which getNativeString and setLMBCSString rely on. On failure the contents
        // are left as they are, and callers clear them.
        out.resize(static_cast<size_t>(written) + 1);
    }
    return status;
}

}  // namespace

DSUnicodeString::~DSUnicodeString() = default;

const char* DSUnicodeString::getLMBCSString() {
    // The previous result is released before anything else, so a pointer from an earlier call is
    // invalid from here on, even when this call fails.
    lmbcs_.clear();
    lmbcs_.shrink_to_fit();
    try {
        // length() counts UTF-16 units, so the source is twice that in bytes and the first guess
        // is three bytes per unit. For example, 4 units give 8 source bytes and a 13-byte buffer.
        const size_t units = static_cast<size_t>(length());
        const notes::STATUS status =
            TranslateInto(notes::OS_TRANSLATE_UNICODE_TO_LMBCS, getBuffer(),
                          units * sizeof(char16_t), 3 * units, lmbcs_);
        if (status != notes::NOERROR) {
            // Drops any partial translation, so the buffer holds no stale bytes next to the
            // fallback.
            lmbcs_.clear();
            LogLine(1, "DSUnicodeString::getLMBCSString Failed to translate Buffer", 0, status);
            return Fallback();
        }
    } catch (const std::bad_alloc&) {
        lmbcs_.clear();
        LogLine(1, "DSUnicodeString::getLMBCSString Failed to allocate Buffer", 0, 0);
        return Fallback();
    }
    return lmbcs_.data();
}

const char* DSUnicodeString::getNativeString() {
    native_.clear();
    native_.shrink_to_fit();
    try {
        const size_t units = static_cast<size_t>(length());
        std::vector<char> lmbcs;
        notes::STATUS status = TranslateInto(notes::OS_TRANSLATE_UNICODE_TO_LMBCS, getBuffer(),
                                             units * sizeof(char16_t), 3 * units, lmbcs);
        // The second translation runs only after the first succeeds; lmbcs.size() - 1 leaves out
        // the terminator that TranslateInto appended.
        if (status == notes::NOERROR) {
            // Each LMBCS byte gives at most one unit, each unit at most
            // three UTF-8 bytes.
            status = TranslateInto(notes::OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs.data(),
                                   lmbcs.size() - 1, 3 * (lmbcs.size() - 1), native_);
        }
        if (status != notes::NOERROR) {
            native_.clear();
            LogLine(1, "DSUnicodeString::getNativeString Failed to translate Buffer2", 0, status);
            return Fallback();
        }
    } catch (const std::bad_alloc&) {
        native_.clear();
        LogLine(1, "DSUnicodeString::getNativeString Failed to allocate Buffer2", 0, 0);
        return Fallback();
    }
    return native_.data();
}

const char* DSUnicodeString::getStringInCharset(const char* charset) {
    charset_.clear();
    charset_.shrink_to_fit();
    try {
        std::string bytes;
        // EncodeText fills a local std::string. Its bytes are copied into the member buffer with a
        // terminator added, because the local string ends when the function returns.
        if (!Translate::EncodeText(*this, charset, "", false, bytes)) {
            LogLine(1, "DSUnicodeString::getStringInCharset Failed to convert Buffer", 0, 0);
            return Fallback();
        }
        charset_.assign(bytes.begin(), bytes.end());
        charset_.push_back('\0');
    } catch (const std::bad_alloc&) {
        charset_.clear();
        LogLine(1, "DSUnicodeString::getStringInCharset Failed to allocate Buffer", 0, 0);
        return Fallback();
    }
    return charset_.data();
}

void DSUnicodeString::setLMBCSString(const char* lmbcs) {
    // The old text is removed first, so a null input or any failure below leaves the string empty.
    remove();
    if (lmbcs == nullptr) {
        return;
    }
    try {
        // strlen stops at the first zero byte, so only the bytes before it are translated.
        const size_t n = std::strlen(lmbcs);
        std::vector<char> native;
        const notes::STATUS status =
            TranslateInto(notes::OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs, n, 3 * n, native);
        if (status != notes::NOERROR) {
            LogLine(1, "DSUnicodeString::setLMBCSString Failed to translate Buffer2", 0, status);
            return;
        }
        // native.size() - 1 leaves out the terminator; fromUTF8 decodes the native bytes into the
        // UTF-16 text.
        icu::UnicodeString::operator=(icu::UnicodeString::fromUTF8(
            icu::StringPiece(native.data(), static_cast<int32_t>(native.size() - 1))));
    } catch (const std::bad_alloc&) {
        LogLine(1, "DSUnicodeString::setLMBCSString Failed to allocate Buffer2", 0, 0);
    }
}

}  // namespace zodo

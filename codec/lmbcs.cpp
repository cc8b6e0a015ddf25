/*
 * Converts between LMBCS and UTF-8. Plain text is returned unchanged, and the rest goes through
 * one ICU converter per thread, opened on first use. Both directions reset that converter before
 * use, since an ICU converter carries state over from its last conversion.
 */
#include "codec/lmbcs.h"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <memory>

namespace codec {

namespace {

// Bytes that LMBCS writes as themselves: every other byte below 0x20 is a
// group byte or is written behind one.
bool IsPlain(std::string_view s) {
    // Allows only bytes 0x20–0x7F and NUL, tab, LF and CR; any byte from 0x80 up, or any other
    // control byte, needs the converter.
    for (const unsigned char c : s) {
        if (c >= 0x80 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\0')) {
            return false;
        }
    }
    return true;
}

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

}  // namespace

UConverter* ThreadLmbcsConverter() {
    // Runs once per thread, on its first call. A failed open keeps a null pointer, so later calls
    // on that thread fall back to plain copies without trying again.
    thread_local std::unique_ptr<UConverter, ConverterCloser> converter = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UConverter, ConverterCloser> opened(ucnv_open("LMBCS-1", &status));
        if (U_FAILURE(status)) {
            opened.reset();
        }
        return opened;
    }();
    return converter.get();
}

std::string LmbcsToUtf8(std::string_view lmbcs) {
    if (IsPlain(lmbcs)) {
        return std::string(lmbcs);
    }
    UConverter* cnv = ThreadLmbcsConverter();
    if (cnv == nullptr) {
        return std::string(lmbcs);
    }
    ucnv_reset(cnv);
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString u(lmbcs.data(), static_cast<int32_t>(lmbcs.size()), cnv, status);
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string Utf8ToLmbcs(std::string_view utf8) {
    if (IsPlain(utf8)) {
        return std::string(utf8);
    }
    UConverter* cnv = ThreadLmbcsConverter();
    if (cnv == nullptr) {
        return std::string(utf8);
    }
    ucnv_reset(cnv);
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    UErrorCode status = U_ZERO_ERROR;
    // Preflight: extracting into a null, zero-size buffer returns the byte count needed and sets
    // an overflow error, so status and converter are reset before the real extract.
    const int32_t need = u.extract(nullptr, 0, cnv, status);
    std::string out(static_cast<std::size_t>(need), '\0');
    status = U_ZERO_ERROR;
    ucnv_reset(cnv);
    u.extract(out.data(), need, cnv, status);
    // A buffer of exactly the needed size leaves no room for a terminator, so ICU's not-terminated
    // warning is accepted; any other failure returns the input unchanged.
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) {
        return std::string(utf8);
    }
    return out;
}

}  // namespace codec

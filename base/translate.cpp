/*
 * Converts MIME content between ICU UnicodeStrings and charset bytes, adding or undoing a base64
 * or quoted-printable transfer encoding. For decoding, HeaderCharset finds the charset, the codec
 * helpers strip the transfer encoding, and ToUnicode decodes the bytes. For encoding, ToCharset
 * first tries AppendWithoutConverter and opens an ICU converter only when that refuses; the codec
 * encoders then wrap the result. Every ICU encode in this file goes through the pieces overload of
 * FromUnicode, so a stateful charset sees the pieces as one text. Translate, ConvertFromUTF8 and
 * the entry points that fill a caller's buffer catch std::bad_alloc, log it and return false or 0.
 */
#include "base/translate.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "base/charset_converter.h"
#include "base/charset_fast_path.h"
#include "base/log.h"
#include "codec/base64.h"
#include "codec/quoted_printable.h"

namespace zodo::Translate {

namespace {

// Null and empty charset names both fall back, so callers need not tell the two apart.
const char* OrDefault(const char* charset, const char* fallback) {
    return charset != nullptr && *charset != '\0' ? charset : fallback;
}

// Case-sensitive substring test; a null text contains nothing, so a null encoding means no
// transfer encoding.
bool Contains(const char* text, const char* word) {
    return text != nullptr && std::strstr(text, word) != nullptr;
}

// Case-sensitive too, so a header saying Base64 matches nothing.
bool Contains(const icu::UnicodeString& text, const char16_t* word) {
    return text.indexOf(icu::UnicodeString(word)) >= 0;
}

// The pieces through `converter` (its callbacks as set), one conversion
// from the first to the last: a stateful charset's shifts and a UTF-16
// byte order mark come out as for the joined text. A block at a time, so
// that the output grows with what is written.
UErrorCode FromUnicode(UConverter* converter, std::span<const std::u16string_view> pieces,
                       std::string& out) {
    // Reset first so that shift state left by an earlier use of the same converter cannot leak
    // into this output.
    ucnv_resetFromUnicode(converter);
    out.clear();
    // As for one empty string: nothing, not even a byte order mark.
    if (std::all_of(pieces.begin(), pieces.end(),
                    [](std::u16string_view piece) { return piece.empty(); })) {
        return U_ZERO_ERROR;
    }
    // A 16 KiB block; each pass appends what ICU wrote into it, so the output is bounded only by
    // memory.
    char block[16384];
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const UChar* source = pieces[k].data();
        const UChar* const limit = source + pieces[k].size();
        // Only the last piece flushes: earlier pieces keep the converter's state, so a shift
        // sequence opened in one piece is closed only after the final one.
        const bool last = k + 1 == pieces.size();
        for (;;) {
            char* target = block;
            UErrorCode error = U_ZERO_ERROR;
            ucnv_fromUnicode(converter, &target, block + sizeof block, &source, limit, nullptr,
                             last, &error);
            out.append(block, static_cast<std::size_t>(target - block));
            // Overflow only means the block filled; source has advanced past what was converted,
            // so the next pass carries on from there.
            if (error == U_BUFFER_OVERFLOW_ERROR) {
                continue;
            }
            if (U_FAILURE(error)) {
                // Nothing partial is returned on failure.
                out.clear();
                return error;
            }
            break;
        }
    }
    return U_ZERO_ERROR;
}

UErrorCode FromUnicode(UConverter* converter, const icu::UnicodeString& text, std::string& out) {
    // Views the string's own buffer as a single piece without copying it, so text must outlive the
    // call.
    const std::u16string_view whole(text.getBuffer(), static_cast<std::size_t>(text.length()));
    return FromUnicode(converter, std::span(&whole, 1), out);
}

UErrorCode ToUnicode(UConverter* converter, const char* bytes, size_t length,
                     icu::UnicodeString& out) {
    UErrorCode error = U_ZERO_ERROR;
    // A fresh decoding state for each call, as for encoding.
    ucnv_resetToUnicode(converter);
    // Decoding into a local and assigning only on success leaves out as it was when ICU reports an
    // error.
    icu::UnicodeString decoded(bytes != nullptr ? bytes : "", static_cast<int32_t>(length),
                               converter, error);
    if (U_SUCCESS(error)) {
        out = decoded;
    }
    return error;
}

}  // namespace

std::string HeaderCharset(const icu::UnicodeString& header) {
    // The lowercase copy finds the parameter name whatever its case; the positions found there are
    // then read from the original header, so the value keeps its own case.
    icu::UnicodeString lower(header);
    lower.toLower();
    const icu::UnicodeString name(u"charset=");
    const int32_t at = lower.indexOf(name);
    if (at < 0) {
        return {};
    }
    const int32_t start = at + name.length();
    const int32_t n = header.length();
    int32_t begin = start;
    int32_t end = start;
    // Quoted value: the scan runs to the first quote not preceded by a backslash, so an escaped
    // quote stays inside the value.
    if (start < n && header.charAt(start) == u'"') {
        begin = start + 1;
        end = begin;
        while (end < n && !(header.charAt(end) == u'"' && header.charAt(end - 1) != u'\\')) {
            ++end;
        }
        if (end >= n) {
            return {};  // no closing quote
        }
    } else {
        // The first character of a value is never a terminator.
        end = start < n ? start + 1 : n;
        // Unquoted: for charset=iso-8859-1; format=flowed the scan stops at the semicolon and
        // returns iso-8859-1.
        while (end < n) {
            const char16_t c = header.charAt(end);
            if (c == u' ' || c == u'\r' || c == u'\n' || c == u';') {
                break;
            }
            ++end;
        }
    }
    std::string value;
    // The value comes out as UTF-8 so that callers here can hand its c_str to OpenConverter.
    header.tempSubStringBetween(begin, end).toUTF8String(value);
    return value;
}

namespace {

// What a conversion logs when it fails: opening the converter, converting.
// Each caller keeps its own texts, so the console says which step failed.
struct ConversionTexts {
    // Format texts that take the ICU error code as their one %d argument.
    const char* open_failed;
    const char* convert_failed;
};

// `length` bytes in `charset` to `out`; false (logged) on failure.
bool DecodeCharset(const char* charset, const char* bytes, size_t length, icu::UnicodeString& out,
                   const ConversionTexts& texts) {
    UErrorCode error = U_ZERO_ERROR;
    ConverterPtr converter = OpenConverter(charset, &error);
    if (!converter) {
        LogLine(1, texts.open_failed, 0, 0, static_cast<int>(error));
        return false;
    }
    // A decode failure leaves out untouched, because ToUnicode assigns only on success.
    error = ToUnicode(converter.get(), bytes, length, out);
    if (U_FAILURE(error)) {
        LogLine(1, texts.convert_failed, 0, 0, static_cast<int>(error));
        return false;
    }
    return true;
}

// `text` in `charset` to `bytes`; false (logged) on failure.
bool EncodeCharset(const char* charset, const icu::UnicodeString& text, std::string& bytes,
                   const ConversionTexts& texts) {
    UErrorCode error = U_ZERO_ERROR;
    ConverterPtr converter = OpenConverter(charset, &error);
    if (!converter) {
        LogLine(1, texts.open_failed, 0, 0, static_cast<int>(error));
        return false;
    }
    error = FromUnicode(converter.get(), text, bytes);
    if (U_FAILURE(error)) {
        LogLine(1, texts.convert_failed, 0, 0, static_cast<int>(error));
        return false;
    }
    return true;
}

// `bytes` into the caller's buffer with a terminating zero; false when it
// does not fit (the caller logs).
bool CopyTerminated(const std::string& bytes, char* out, size_t out_size) {
    // The terminator needs room too: ten bytes need an out_size of at least eleven. A null out
    // fails like a short one.
    if (out == nullptr || bytes.size() >= out_size) {
        return false;
    }
    std::memcpy(out, bytes.data(), bytes.size());
    out[bytes.size()] = '\0';
    return true;
}

// Decoding plain bytes reports its failures with ConvertToUnicode's wording.
constexpr ConversionTexts kToUnicodeTexts = {
    "Translate::ConvertToUnicode Failed to open convertor: %d",
    "Translate::ConvertToUnicode Failed to open convertor: %d"};
// Shared by the UTF-8 conversions, which log with ConvertToCharset's wording even when decoding.
constexpr ConversionTexts kCharsetTexts = {"ConvertToCharset-Failed to Open Converter:%d",
                                           "ConvertToCharset-Failed to convert to the charset:%d"};

}  // namespace

bool ConvertUnencodedDataToUnicode(const char* charset, icu::UnicodeString& out, const char* bytes,
                                   size_t length) {
    return DecodeCharset(OrDefault(charset, "US-ASCII"), bytes, length, out, kToUnicodeTexts);
}

bool Translate(icu::UnicodeString& text, const icu::UnicodeString& header) {
    try {
        // Header parsing sits inside the try, so an allocation failure there is also logged and
        // reported as false.
        std::string charset = HeaderCharset(header);
        if (charset.empty()) {
            LogLine(0, "Translate::ConvertToUnicode Failed to find charset defaulting to ASCII", 0,
                    0);
            charset = "ASCII";
        }
        UErrorCode error = U_ZERO_ERROR;
        ConverterPtr converter = OpenConverter(charset.c_str(), &error);
        if (!converter) {
            LogLine(1, "Translate::ConvertToUnicode Failed to open convertor: %d", 0, 0,
                    static_cast<int>(error));
            return false;
        }
        std::string bytes;
        // Step one: the text goes back into bytes in the header's charset. The same converter
        // later decodes the unwrapped bytes, and ToUnicode and FromUnicode each reset it first.
        error = FromUnicode(converter.get(), text, bytes);
        if (U_FAILURE(error)) {
            LogLine(1, "Translate::ConvertToUnicode Failed to allocate Buffer", 0, 0);
            return false;
        }
        if (Contains(header, u"base64")) {
            std::string decoded = codec::Base64DecodeLenient(bytes);
            // Worked example: a 100-unit text gives a limit of 500. A non-empty decode of 500
            // bytes or more is refused, and the still-encoded bytes go on to the charset decode.
            // An empty decode is taken and empties text.
            const size_t limit = 5 * static_cast<size_t>(text.length());
            if (!decoded.empty() && decoded.size() >= limit) {
                LogLine(1, "ConvertToUncode-buffer to small", 0, 0);
            } else {
                bytes = std::move(decoded);
                LogLine(0, "Translate::ConvertToUnicode base64 found", 0, 0);
            }
        } else if (Contains(header, u"quoted-printable")) {
            // Quoted-printable has no size guard here; its output replaces the bytes whatever its
            // length.
            bytes = codec::QuotedPrintableDecode(bytes);
            LogLine(0, "Translate::ConvertToUnicode qp found", 0, 0);
        } else {
            // When neither encoding is named, the bytes go back through the charset unchanged.
            LogLine(0, "Translate::ConvertToUnicode qp not found no translation", 0, 0);
        }
        // text is replaced only here, and only when decoding succeeds; every earlier return leaves
        // it as the caller gave it.
        error = ToUnicode(converter.get(), bytes.data(), bytes.size(), text);
        if (U_FAILURE(error)) {
            LogLine(1, "Translate::ConvertToUnicode Failed to allocate Buffer(3)", 0, 0);
            return false;
        }
        return true;
    } catch (const std::bad_alloc&) {
        LogLine(1, "Translate::ConvertToUnicode Failed to allocate Buffer(2)", 0, 0);
        return false;
    }
}

namespace {

// The pieces in `charset`, through ICU's converter unless they need none.
bool ToCharset(std::span<const std::u16string_view> pieces, const char* charset, bool strict,
               std::string& bytes) {
    bytes.clear();
    // A byte a unit where no converter is needed mostly: one allocation
    // rather than doubling after the first large piece.
    std::size_t units = 0;
    for (const std::u16string_view piece : pieces) {
        units += piece.size();
    }
    // Worked example: pieces of 3000 and 5000 units reserve 8000 bytes once, which is enough when
    // each unit becomes one byte.
    bytes.reserve(units);
    bool done = true;
    for (const std::u16string_view piece : pieces) {
        // AppendWithoutConverter may have written part of the text before refusing. FromUnicode
        // clears bytes, so the ICU pass starts from nothing and no piece appears twice.
        if (!AppendWithoutConverter(charset, piece, strict, bytes)) {
            done = false;
            break;
        }
    }
    if (done) {
        return true;
    }
    UErrorCode error = U_ZERO_ERROR;
    ConverterPtr converter = OpenConverter(charset, &error);
    if (!converter) {
        LogLine(1, "ConvertToCharset-Failed to Open Converter:%d", 0, 0, static_cast<int>(error));
        return false;
    }
    // Strict mode replaces ICU's default substituting callback with STOP, so an unmappable
    // character becomes a conversion error rather than a replacement byte.
    if (strict) {
        error = U_ZERO_ERROR;
        ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                              &error);
    }
    error = FromUnicode(converter.get(), pieces, bytes);
    if (U_FAILURE(error)) {
        if (strict) {
            LogLine(0, "ConvertToCharset-Failed to convert to the charset(withcheck):%d", 0, 0,
                    static_cast<int>(error));
        } else {
            LogLine(1, "ConvertToCharset-Failed to convert to the charset:%d", 0, 0,
                    static_cast<int>(error));
        }
        return false;
    }
    return true;
}

}  // namespace

bool EncodeText(const icu::UnicodeString& text, const char* charset, const char* encoding,
                bool strict, std::string& result) {
    const std::u16string_view whole(text.getBuffer(), static_cast<std::size_t>(text.length()));
    return EncodeText(std::span(&whole, 1), charset, encoding, strict, result);
}

bool EncodeText(std::span<const std::u16string_view> text, const char* charset,
                const char* encoding, bool strict, std::string& result) {
    std::string bytes;
    // Charset conversion comes first; the transfer encoding then works on its bytes, never on
    // Unicode.
    if (!ToCharset(text, OrDefault(charset, "US-ASCII"), strict, bytes)) {
        return false;
    }
    if (Contains(encoding, "quoted-printable")) {
        // Canonical (RFC 2045): line breaks of the text stay CR LF, blanks
        // stay blanks except at a line's end, long lines get soft breaks.
        result = codec::QuotedPrintableEncode(bytes);
    } else if (Contains(encoding, "base64")) {
        // Base64 output is broken into lines of 76 characters, the MIME line limit.
        result = codec::Base64EncodeLines(bytes, 76, false);
    } else {
        // No recognised encoding, or a null one: the charset bytes pass on as they are, with only
        // a level 0 notice.
        LogLine(0, "ConvertToCharset-Failed to find quoted-printabe or base64 as encoding type", 0,
                0);
        if (bytes.find('\0') != std::string::npos) {
            // Callers measure the result up to its first zero byte: passing
            // it on would silently cut the text.
            LogLine(1,
                    "ConvertToCharset-charset %s gives zero bytes, which need a transfer encoding",
                    0, 0, OrDefault(charset, "US-ASCII"));
            return false;
        }
        result = std::move(bytes);
    }
    return true;
}

bool ConvertToCharset(const icu::UnicodeString& text, const char* charset, const char* encoding,
                      char* out, size_t out_size, bool strict) {
    try {
        std::string result;
        if (!EncodeText(text, charset, encoding, strict, result)) {
            return false;
        }
        // Copying is the last step, so out is written only once the whole result is known to fit.
        if (!CopyTerminated(result, out, out_size)) {
            // The encoding text is checked again only to pick the log text for a result that does
            // not fit.
            if (Contains(encoding, "quoted-printable")) {
                LogLine(1,
                        "ConvertToCharset-quotedprintable-encoded buffer to small for encoded text",
                        0, 0);
            } else if (Contains(encoding, "base64")) {
                LogLine(1, "ConvertToCharset-base64-encoded buffer to small for encoded text:", 0,
                        0);
            } else {
                LogLine(1, "ConvertToCharset-no encoding buffer to small for unencoded text", 0, 0);
            }
            return false;
        }
        return true;
    } catch (const std::bad_alloc&) {
        LogLine(1, "Translate::ConvertToCharset Failed to allocate Buffer", 0, 0);
        return false;
    }
}

bool ConvertFromUTF8(icu::UnicodeString& out, const char* bytes, size_t length) {
    try {
        return DecodeCharset("UTF-8", bytes, length, out, kCharsetTexts);
    } catch (const std::bad_alloc&) {
        LogLine(1, "Translate::ConvertFromUTF8 Failed to allocate Buffer", 0, 0);
        return false;
    }
}

bool ConvertToCharset(const icu::UnicodeString& text, char* out, size_t out_size) {
    try {
        std::string bytes;
        // UTF-8 with ICU's default substitution; unlike EncodeText there is no fast path and no
        // strict mode.
        if (!EncodeCharset("UTF-8", text, bytes, kCharsetTexts)) {
            return false;
        }
        if (!CopyTerminated(bytes, out, out_size)) {
            LogLine(1, "ConvertToCharset-no encoding buffer to small for unencoded text", 0, 0);
            return false;
        }
        return true;
    } catch (const std::bad_alloc&) {
        LogLine(1, "Translate::ConvertToCharset Failed to allocate Buffer", 0, 0);
        return false;
    }
}

bool ConvertToOutputFormat(const icu::UnicodeString& text, const icu::UnicodeString& header,
                           char* out, size_t out_size) {
    try {
        std::string charset = HeaderCharset(header);
        if (charset.empty()) {
            // No log when the header names no charset, unlike Translate.
            charset = "ASCII";
        }
        UErrorCode error = U_ZERO_ERROR;
        ConverterPtr converter = OpenConverter(charset.c_str(), &error);
        if (!converter) {
            LogLine(1, "ConvertToOutputFormat Failed to open convertor: %d", 0, 0,
                    static_cast<int>(error));
            return false;
        }
        std::string bytes;
        error = FromUnicode(converter.get(), text, bytes);
        // A conversion error and a result that does not fit share one log text.
        if (U_FAILURE(error) || !CopyTerminated(bytes, out, out_size)) {
            LogLine(1, "ConvertToOutputFormat buffer to small for the converted text", 0, 0);
            return false;
        }
        return true;
    } catch (const std::bad_alloc&) {
        LogLine(1, "ConvertToOutputFormat Failed to allocate Buffer", 0, 0);
        return false;
    }
}

size_t ConvertToBinary(const icu::UnicodeString& header, const char* bytes, size_t length,
                       char* out, size_t out_size) {
    // Zero-filled before anything else, so out is all zeros after every early return, including
    // the one for a header without a transfer encoding.
    if (out != nullptr) {
        std::memset(out, 0, out_size);
    }
    try {
        // A null bytes pointer is read as empty input whatever length says.
        const std::string_view input(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
        std::string decoded;
        if (Contains(header, u"base64")) {
            LogLine(0, "Translate::ConvertToBinary base64 found", 0, 0);
            decoded = codec::Base64DecodeLenient(input);
        } else if (Contains(header, u"quoted-printable")) {
            LogLine(0, "Translate::ConvertToBinary qp found", 0, 0);
            decoded = codec::QuotedPrintableDecode(input);
        } else {
            LogLine(0, "Translate::ConvertToBinary qp not found no translation", 0, 0);
            return 0;
        }
        // No terminator here: decoded data may fill out exactly, so a full 24-character base64
        // group gives 18 bytes and fits an out_size of 18.
        if (out == nullptr || decoded.size() > out_size) {
            LogLine(1, "Translate::ConvertToBinary buffer to small for the decoded data", 0, 0);
            return 0;
        }
        std::memcpy(out, decoded.data(), decoded.size());
        return decoded.size();
    } catch (const std::bad_alloc&) {
        LogLine(1, "Translate::ConvertToBinary Failed to allocate Buffer", 0, 0);
        return 0;
    }
}

}  // namespace zodo::Translate

// Character translation: LMBCS through ICU's "LMBCS-1" converter (the
// optimisation group 1 that the server uses), UTF-8 through ICU's UTF-8
// routines. See platform/translate.h for the contract.
#include "platform/translate.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/lmbcs.h"
#include "platform/status.h"

namespace notes {

namespace {

// ICU measures with int32_t; a single call stays below that.
constexpr DWORD kMaxLength = INT32_MAX / 4;

// LMBCS -> UTF-16, whole input.
STATUS LMBCSToUnits(const char* source, DWORD length, std::u16string& units) {
    UConverter* converter = codec::ThreadLmbcsConverter();
    if (converter == nullptr) {
        return ERR_TRANSLATE;
    }
    // Every LMBCS character is at least one byte and gives at most one unit
    // (a surrogate pair takes two 3-byte characters), so this normally fits.
    units.resize(static_cast<size_t>(length) + 1);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode error = U_ZERO_ERROR;
        const int32_t n = ucnv_toUChars(converter, units.data(), static_cast<int32_t>(units.size()),
                                        source, static_cast<int32_t>(length), &error);
        if (error == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            units.resize(static_cast<size_t>(n) + 1);
            continue;
        }
        if (U_FAILURE(error)) {
            return ERR_TRANSLATE;
        }
        units.resize(static_cast<size_t>(n));
        return NOERROR;
    }
    return ERR_TRANSLATE;
}

// UTF-16 -> LMBCS into `out` (capacity `capacity`). When `offsets` is given
// it receives, per output byte, the index of the source unit it came from.
// Returns the ICU status; `*produced` the bytes written.
UErrorCode UnitsToLMBCS(UConverter* converter, const char16_t* source, size_t count, char* out,
                        size_t capacity, int32_t* offsets, size_t* produced) {
    ucnv_resetFromUnicode(converter);
    UErrorCode error = U_ZERO_ERROR;
    char* target = out;
    const UChar* src = reinterpret_cast<const UChar*>(source);
    ucnv_fromUnicode(converter, &target, out + capacity, &src, src + count, offsets, true, &error);
    *produced = static_cast<size_t>(target - out);
    return error;
}

// Whether a cut of an LMBCS translation before output byte `k` falls on a
// character border: the byte starts a new source unit, and that unit is not
// the second half of a surrogate pair.
bool IsLMBCSBorder(const std::vector<int32_t>& offsets, const char16_t* source, size_t k) {
    if (k == 0) {
        return true;
    }
    const int32_t here = offsets[k];
    if (here < 0 || here == offsets[k - 1]) {
        return false;
    }
    return !(here > 0 && U16_IS_TRAIL(source[here]) && U16_IS_LEAD(source[here - 1]));
}

STATUS UnitsToLMBCSDestination(const char16_t* source, size_t count, char* destination, DWORD size,
                               DWORD* written) {
    UConverter* converter = codec::ThreadLmbcsConverter();
    if (converter == nullptr) {
        return ERR_TRANSLATE;
    }
    const size_t bound = UCNV_GET_MAX_BYTES_FOR_STRING(count, ucnv_getMaxCharSize(converter));
    if (destination != nullptr && size >= bound) {
        // Cannot overflow: translate in place.
        size_t produced = 0;
        if (U_FAILURE(
                UnitsToLMBCS(converter, source, count, destination, size, nullptr, &produced))) {
            return ERR_TRANSLATE;
        }
        if (produced < size) {
            destination[produced] = '\0';
        }
        *written = static_cast<DWORD>(produced);
        return NOERROR;
    }
    std::vector<char> scratch(bound);
    size_t produced = 0;
    if (U_FAILURE(UnitsToLMBCS(converter, source, count, scratch.data(), scratch.size(), nullptr,
                               &produced))) {
        return ERR_TRANSLATE;
    }
    if (destination == nullptr) {
        *written = static_cast<DWORD>(produced);
        return NOERROR;
    }
    if (produced <= size) {
        std::memcpy(destination, scratch.data(), produced);
        if (produced < size) {
            destination[produced] = '\0';
        }
        *written = static_cast<DWORD>(produced);
        return NOERROR;
    }
    // Too long: translate once more with offsets to find the last character
    // border that fits.
    std::vector<int32_t> offsets(bound);
    if (U_FAILURE(UnitsToLMBCS(converter, source, count, scratch.data(), scratch.size(),
                               offsets.data(), &produced))) {
        return ERR_TRANSLATE;
    }
    size_t cut = size;
    while (cut > 0 && !IsLMBCSBorder(offsets, source, cut)) {
        --cut;
    }
    std::memcpy(destination, scratch.data(), cut);
    if (cut < size) {
        destination[cut] = '\0';
    }
    *written = static_cast<DWORD>(cut);
    return ERR_BUFFER_TOO_SMALL;
}

STATUS UnitsToUTF16Destination(const std::u16string& units, void* destination, DWORD size,
                               DWORD* written) {
    const size_t bytes = units.size() * sizeof(char16_t);
    if (destination == nullptr) {
        *written = static_cast<DWORD>(bytes);
        return NOERROR;
    }
    size_t fit = size / sizeof(char16_t);
    STATUS status = NOERROR;
    if (fit < units.size()) {
        if (fit > 0 && U16_IS_LEAD(units[fit - 1])) {
            --fit;
        }
        status = ERR_BUFFER_TOO_SMALL;
    } else {
        fit = units.size();
    }
    auto* out = static_cast<char16_t*>(destination);
    std::memcpy(out, units.data(), fit * sizeof(char16_t));
    if ((fit + 1) * sizeof(char16_t) <= size) {
        out[fit] = u'\0';
    }
    *written = static_cast<DWORD>(fit * sizeof(char16_t));
    return status;
}

STATUS UnitsToUTF8Destination(const std::u16string& units, char* destination, DWORD size,
                              DWORD* written) {
    std::string utf8(units.size() * 3 + 1, '\0');
    UErrorCode error = U_ZERO_ERROR;
    int32_t n = 0;
    u_strToUTF8WithSub(utf8.data(), static_cast<int32_t>(utf8.size()), &n,
                       reinterpret_cast<const UChar*>(units.data()),
                       static_cast<int32_t>(units.size()), 0xFFFD, nullptr, &error);
    if (U_FAILURE(error)) {
        return ERR_TRANSLATE;
    }
    utf8.resize(static_cast<size_t>(n));
    if (destination == nullptr) {
        *written = static_cast<DWORD>(utf8.size());
        return NOERROR;
    }
    size_t fit = utf8.size();
    STATUS status = NOERROR;
    if (fit > size) {
        fit = size;
        while (fit > 0 && (static_cast<unsigned char>(utf8[fit]) & 0xC0) == 0x80) {
            --fit;
        }
        status = ERR_BUFFER_TOO_SMALL;
    }
    std::memcpy(destination, utf8.data(), fit);
    if (fit < size) {
        destination[fit] = '\0';
    }
    *written = static_cast<DWORD>(fit);
    return status;
}

STATUS UTF8ToUnits(const char* source, DWORD length, std::u16string& units) {
    // A UTF-8 sequence never gives more units than it has bytes.
    units.resize(static_cast<size_t>(length) + 1);
    UErrorCode error = U_ZERO_ERROR;
    int32_t n = 0;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(units.data()), static_cast<int32_t>(units.size()),
                         &n, source, static_cast<int32_t>(length), 0xFFFD, nullptr, &error);
    if (U_FAILURE(error)) {
        return ERR_TRANSLATE;
    }
    units.resize(static_cast<size_t>(n));
    return NOERROR;
}

}  // namespace

STATUS OSTranslate(WORD mode, const void* source, DWORD source_length, void* destination,
                   DWORD destination_size, DWORD* written) {
    DWORD ignored = 0;
    if (written == nullptr) {
        written = &ignored;
    }
    *written = 0;
    if ((source == nullptr && source_length != 0) ||
        (destination == nullptr && destination_size != 0) || source_length > kMaxLength) {
        return ERR_BAD_PARAM;
    }
    static const char kEmpty[2] = {0, 0};
    if (source == nullptr) {
        source = kEmpty;
    }
    const char* bytes = static_cast<const char*>(source);
    char* out = static_cast<char*>(destination);

    switch (mode) {
        case OS_TRANSLATE_LMBCS_TO_UNICODE: {
            std::u16string units;
            if (STATUS s = LMBCSToUnits(bytes, source_length, units); s != NOERROR) {
                return s;
            }
            return UnitsToUTF16Destination(units, destination, destination_size, written);
        }
        case OS_TRANSLATE_LMBCS_TO_NATIVE: {
            std::u16string units;
            if (STATUS s = LMBCSToUnits(bytes, source_length, units); s != NOERROR) {
                return s;
            }
            return UnitsToUTF8Destination(units, out, destination_size, written);
        }
        case OS_TRANSLATE_UNICODE_TO_LMBCS: {
            if (source_length % sizeof(char16_t) != 0) {
                return ERR_BAD_PARAM;
            }
            // Copy: the caller's bytes need not be aligned for char16_t.
            std::u16string units(source_length / sizeof(char16_t), u'\0');
            std::memcpy(units.data(), bytes, source_length);
            return UnitsToLMBCSDestination(units.data(), units.size(), out, destination_size,
                                           written);
        }
        case OS_TRANSLATE_UTF8_TO_LMBCS: {
            std::u16string units;
            if (STATUS s = UTF8ToUnits(bytes, source_length, units); s != NOERROR) {
                return s;
            }
            return UnitsToLMBCSDestination(units.data(), units.size(), out, destination_size,
                                           written);
        }
        default:
            return ERR_BAD_PARAM;
    }
}

}  // namespace notes

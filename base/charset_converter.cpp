/*
 * Opens an ICU converter by name into an owning pointer, opening GB18030 for an exact "GB2312",
 * and returns null with ICU's status on failure.
 */
#include "base/charset_converter.h"

#include <cstring>

namespace zodo {

ConverterPtr OpenConverter(const char* charset, UErrorCode* error) {
    *error = U_ZERO_ERROR;
    if (charset != nullptr && std::strcmp(charset, "GB2312") == 0) {
        charset = "GB18030";
    }
    ConverterPtr converter(ucnv_open(charset, error));
    if (U_FAILURE(*error)) {
        converter.reset();
    }
    return converter;
}

int MinCharSize(const UConverter* converter) {
    return ucnv_getMinCharSize(converter);
}

}  // namespace zodo

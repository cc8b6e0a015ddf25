// OpenConverter: an ICU charset converter by name, closed by its owner.
//
// The converter is the caller's, for one thread at a time; it closes when
// the returned pointer goes out of scope, on every path.
//
// Names are ICU's (IANA names and ICU aliases, matched without regard to
// case and punctuation). One exception: the exact name "GB2312" opens
// "GB18030". Mail labelled GB2312 routinely carries characters outside that
// set (GBK extensions); GB18030 is a superset that decodes them and encodes
// everything GB2312 can.
#pragma once

#include <unicode/ucnv.h>

#include <memory>

namespace zodo {

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// Opens the converter for `charset` (null is ICU's default converter). On
// failure returns null and `*error` holds ICU's status (for instance
// U_FILE_ACCESS_ERROR for an unknown name).
ConverterPtr OpenConverter(const char* charset, UErrorCode* error);

// The converter's smallest number of bytes per character: 1 for the byte
// oriented sets, 2 or 4 for UTF-16 and UTF-32, whose bytes hold zeros.
int MinCharSize(const UConverter* converter);

}  // namespace zodo

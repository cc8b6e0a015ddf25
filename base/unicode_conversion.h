// Byte texts into Unicode: LMBCS (the platform's character set) and UTF-8,
// and the NUL-to-CR-LF rewrite that multi-line item values need first.
//
// Both conversions go through the platform's character translation in
// pieces of at most kTranslateChunk input bytes, each ending on a character
// border, so a character is never cut in two however long the text is. The
// input is a text: it ends at its first NUL byte or at `length`, whichever
// comes first (text item values keep their line breaks as NULs; turn them
// into CR LF with CONVERTNULLSTOCRLF before converting). The result replaces
// `out`. Invalid sequences become U+FFFD (or LMBCS's substitution
// character). False only when the platform refused a piece; the reason is
// logged at level 1 and `out` holds the pieces converted before it.
//
// UTF-8 passes through LMBCS on its way, as every text the platform handles
// does; every assigned BMP character and every supplementary character
// survives that trip unchanged.
#pragma once

#include <unicode/unistr.h>

#include <cstddef>

namespace zodo {

constexpr size_t kTranslateChunk = 15000;

bool LMBCSToUnicode(icu::UnicodeString& out, const char* bytes, size_t length);
bool UTF8ToUnicode(icu::UnicodeString& out, const char* bytes, size_t length);

// Copies `length` bytes of `input` into `output`, every NUL byte becoming
// CR LF, and returns the output length. `size` must be at least twice
// `length` (else level 1 "CONVERTNULLSTOCRLF.-Internal Error. Out buffer to
// samell", 0 returned and `output` untouched); the rest of `output` is
// zero-filled, so the result is terminated whenever it is shorter than
// `size`. Logs the number of NULs at level 0.
size_t CONVERTNULLSTOCRLF(const char* input, size_t length, char* output, size_t size);

}  // namespace zodo

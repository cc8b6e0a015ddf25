// Character translation between the platform's own multi-byte character set
// (LMBCS), the host's native character set and UTF-16.
//
// Every text the platform stores or hands out (item values, MIME headers and
// boundaries, names) is LMBCS. The add-in keeps its text as UTF-16 and
// crosses into LMBCS and back through OSTranslate. The native character set
// of this platform is UTF-8.
//
// Contract of OSTranslate (all modes):
//   - `source_length` counts bytes and is taken exactly: zero bytes inside
//     the source are translated like any other character, nothing stops at
//     them. UTF-16 is in the machine's byte order; its source length must be
//     even.
//   - The destination receives the translation, never more than
//     `destination_size` bytes. When room is left after it, a terminating
//     zero unit follows (one byte, or two for UTF-16 output); the terminator
//     is not counted. Callers that want a terminated text reserve room for it.
//   - `*written` (may be null) receives the number of bytes of translation
//     placed in the destination.
//   - A destination that cannot hold the whole translation receives the
//     longest prefix that ends on a character border (a multi-byte character
//     or a surrogate pair is never split) and the call returns
//     ERR_BUFFER_TOO_SMALL; `*written` is that prefix's length.
//   - A null destination with size 0 only measures: `*written` receives the
//     full translation's length and the call returns NOERROR.
//   - Malformed input (an invalid LMBCS or UTF-8 sequence, an unpaired
//     surrogate) is not an error: each bad sequence becomes the target set's
//     substitution character (U+FFFD in UTF-16 and UTF-8, the LMBCS
//     substitution byte in LMBCS).
//   - ERR_BAD_PARAM: unknown mode, a null source with a non-zero length, an
//     odd UTF-16 length, or a null destination with a non-zero size.
//     ERR_TRANSLATE: the character tables could not be loaded.
//
// Limits: lengths are 32-bit and a single call takes up to 512 MiB of
// source (ERR_BAD_PARAM beyond; the translation tables count in 32-bit
// signed units). Work space comes from the heap, a few times the source.
// Thread-safe: each thread keeps its own converter.
#pragma once

#include "platform/types.h"

namespace notes {

// Translation modes. Their numbers are the server's.
constexpr WORD OS_TRANSLATE_LMBCS_TO_NATIVE = 1;    // LMBCS -> native (UTF-8)
constexpr WORD OS_TRANSLATE_LMBCS_TO_UNICODE = 20;  // LMBCS -> UTF-16
constexpr WORD OS_TRANSLATE_UNICODE_TO_LMBCS = 23;  // UTF-16 -> LMBCS
constexpr WORD OS_TRANSLATE_UTF8_TO_LMBCS = 24;     // UTF-8 -> LMBCS

// Translates `source_length` bytes at `source` as `mode` says into
// `destination` (see the contract above).
STATUS OSTranslate(WORD mode, const void* source, DWORD source_length, void* destination,
                   DWORD destination_size, DWORD* written);

// Text comparison flags. Without them a comparison ignores both letter case
// and accents ("Straße" = "STRASSE", "résumé" = "Resume").
constexpr WORD INTL_ACCENT_SENSITIVE = 0x0001;
constexpr WORD INTL_CASE_SENSITIVE = 0x0002;

// Compares two LMBCS texts (`a_length`, `b_length` bytes; a null text with
// length 0 is the empty text) in the Unicode collation order of the root
// locale, at the strength the flags ask: below 0 when `a` sorts first, 0
// when they are equal for that strength, above 0 otherwise. With both
// flags, texts of different characters are never equal. Never fails:
// malformed LMBCS compares as its substitution characters.
int IntlTextCompare(const char* a, WORD a_length, const char* b, WORD b_length, WORD flags);

}  // namespace notes

// The rich-text body a plain-text mail gets when a configuration converts
// it (ConvertTextToRT): one paragraph definition (left and first-line
// margins 1440 twips, first tab at 720), one paragraph reference and one
// text run in font face 1, 10 points, holding the text bytes as they are
// (LMBCS, NUL = line break).
//
// Limits: the text run's record length is a word, and a rich-text item
// holds at most 65535 bytes, so a text that would not fit one item is
// refused rather than cut or given a wrapped length.
#pragma once

#include <vector>

#include "platform/types.h"

namespace zodo {

// The largest text WriteDefaultRTField takes.
notes::DWORD DefaultRTFieldMaxText();

// The three records for `length` bytes of `text`, in the platform's
// on-disk layout, into `out` (the item value without its type word).
// False, and `out` empty, when the text is too long or memory is short
// ("WriteDefaultRTField:BULL BUFFER", level 1).
bool WriteDefaultRTField(const char* text, notes::DWORD length, std::vector<notes::BYTE>& out);

}  // namespace zodo

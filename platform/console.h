// The server console.
#pragma once

#include "platform/types.h"

namespace notes {

// Writes one line, formatted printf-style from `format`, to the server
// console (standard output and the console log of the data directory).
// Format and arguments are LMBCS, as every text given to the platform; the
// console shows them in the native character set.
// A non-zero `status` appends ": " and the platform's text for it.
void AddInLogMessageText(const char* format, STATUS status, ...)
    __attribute__((format(printf, 1, 3)));

}  // namespace notes

// The server console.
#pragma once

#include "platform/types.h"

namespace notes {

// Writes one line, formatted printf-style from `format`, to the server
// console (standard output and the console log of the data directory).
// Format and arguments are LMBCS, as every text given to the platform; the
// console shows them in the native character set.
// A non-zero `status` (a STATUS) appends ": " and the platform's text for
// it. It is declared `int` because the parameter before "..." must keep its
// type under the default argument promotions, or va_start is undefined; a
// STATUS argument converts to it unchanged.
void AddInLogMessageText(const char* format, int status, ...) __attribute__((format(printf, 1, 3)));

}  // namespace notes

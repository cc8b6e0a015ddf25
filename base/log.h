// LogLine: the add-in's single reporting call, and UnicodeDump, its
// companion for tracing Unicode strings.
//
// Levels: 1 is an error or an important notice and is always shown; every
// other level (0 is used for tracing) is shown only while the debug switch
// is on (base/log_switches.h). A message that is not shown costs two
// flag reads: it is never formatted.
//
// Before the add-in has initialised in this process (TaskState
// notInitialised), a level-1 message is printed on standard output with a
// newline and the output is flushed; other levels are dropped.
//
// A shown message goes to the server console as "Dori Varazeded: " and the
// message, converted to LMBCS; a non-zero status makes the console append
// the platform's text for it. A level-1 message is also mailed to the
// administrators and, with the database switch on, every shown message is
// stored as a log document (base/log_store.h).
//
// LogLine never throws and never fails its caller: when it cannot log
// normally it says so on standard output ("RIZAVAV-INTERNALERROR-..." or
// "Exception in LogLine-unable to output message").
//
// Thread-safe; keeps no state between calls.
#pragma once

#include <unicode/unistr.h>

#include "platform/types.h"

namespace zodo {

// Reports one message. `format` and the arguments after `status` are as for
// printf, in the native character set (UTF-8); `reserved` is passed as 0;
// `status` is a platform status (notes::STATUS) or 0. It is declared `int`
// because the parameter before "..." must keep its type under the default
// argument promotions, or va_start is undefined; a STATUS converts to it
// unchanged.
void LogLine(notes::WORD level, const char* format, int reserved, int status, ...)
    __attribute__((format(printf, 2, 5)));

// While the debug switch is on, prints "UnicodeDump:-<text> <length>" on the
// console: the text in LMBCS and its length in UTF-16 units.
void UnicodeDump(const icu::UnicodeString& text);

}  // namespace zodo

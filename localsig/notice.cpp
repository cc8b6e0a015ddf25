/*
 * Formats a printf-style message as native text and writes it to the server console, or to
 * standard output before initialisation. It also writes a log document when the database log
 * switch is on, and never lets an exception out.
 */
#include "localsig/notice.h"

#include <cstdarg>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "base/log_store.h"
#include "base/log_switches.h"
#include "base/task_state.h"
#include "platform/console.h"
#include "platform/translate.h"

namespace zodo {

void LocalNotice(const char* format, ...) {
    try {
        va_list args;
        va_start(args, format);
        va_list measure;
        va_copy(measure, args);
        // A null buffer makes vsnprintf only measure. The copied list is used for that, because a
        // va_list cannot be walked twice.
        const int measured = std::vsnprintf(nullptr, 0, format, measure);
        va_end(measure);
        // std::string's buffer always has room for the terminator, hence size() + 1. A negative
        // measure, from a format error, gives an empty string.
        std::string native(measured > 0 ? static_cast<std::size_t>(measured) : 0, '\0');
        std::vsnprintf(native.data(), native.size() + 1, format, args);
        va_end(args);
        // Before the add-in has initialised, the line goes to standard output without conversion.
        if (IsNotInitialised()) {
            std::fputs(native.c_str(), stdout);
            std::fputs("\n", stdout);
            std::fflush(stdout);
            return;
        }
        // UTF-8 -> LMBCS at most doubles the length.
        std::vector<char> lmbcs(2 * (native.size() + 1), '\0');
        notes::DWORD written = 0;
        notes::OSTranslate(notes::OS_TRANSLATE_UTF8_TO_LMBCS, native.data(),
                           static_cast<notes::DWORD>(native.size()), lmbcs.data(),
                           static_cast<notes::DWORD>(lmbcs.size() - 1), &written);
        notes::AddInLogMessageText("%s: %s", 0, "Dori Varazeded", lmbcs.data());
        if (IsDatabaseLogOn()) {
            WriteLogDocument(native.c_str(), 0);
        }
    } catch (const std::exception&) {
        std::fputs("Exception in LogLine-unable to output message\n", stdout);
        std::fflush(stdout);
    }
}

}  // namespace zodo

/*
 * Filters, formats and routes log messages. LogLine checks the initialisation state and level,
 * then LogShown formats into a UTF-8 buffer, translates it to LMBCS, writes it to the console and
 * passes it to the mail and log-document paths. A va_list can be walked only once, so it is copied
 * with va_copy before any extra pass, and VaListEnd ends the original on every exit.
 */
#include "base/log.h"

#include <cstdarg>
#include <cstdio>
#include <exception>
#include <new>
#include <vector>

#include "base/ds_unicode_string.h"
#include "base/log_store.h"
#include "base/log_switches.h"
#include "base/task_state.h"
#include "platform/console.h"
#include "platform/translate.h"

namespace zodo {

namespace {

constexpr const char* kProduct = "Dori Varazeded";

// Runs va_end at scope exit, including when an exception leaves the scope.
struct VaListEnd {
    va_list& args;
    ~VaListEnd() { va_end(args); }
};

void PrintUnableToLog(const char* format, va_list args) {
    std::fputs(
        "RIZAVAV-INTERNALERROR-Failed to allocate memory for logging-uanable to log nomally\n",
        stdout);
    std::vprintf(format, args);
    std::fputs("\n", stdout);
    std::fputs("END ERROR\n", stdout);
    std::fflush(stdout);
}

void LogShown(notes::WORD level, const char* format, notes::STATUS status, va_list args) {
    va_list measure;
    va_copy(measure, args);
    // This pass only measures, writing through a null buffer; a negative result from a format
    // error becomes 0, which yields an empty message.
    const int measured = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    const size_t n = measured > 0 ? static_cast<size_t>(measured) : 0;

    std::vector<char> native;
    std::vector<char> lmbcs;
    try {
        native.assign(n + 1, '\0');
        // UTF-8 -> LMBCS at most doubles the length (a C0 control gains a
        // group byte), so this holds any message with its terminator.
        lmbcs.assign(2 * (n + 1), '\0');
    } catch (const std::bad_alloc&) {
        // The raw message is still printed, from a copy of the list, so args is left untouched for
        // its owner's va_end.
        va_list again;
        va_copy(again, args);
        PrintUnableToLog(format, again);
        va_end(again);
        return;
    }
    // This pass consumes args itself; the buffer has exactly the room for the text and its zero.
    std::vsnprintf(native.data(), native.size(), format, args);
    notes::DWORD written = 0;
    // The platform is offered one byte less than the buffer, so the zero-filled last byte always
    // stays a terminator. The translation status is not checked.
    notes::OSTranslate(notes::OS_TRANSLATE_UTF8_TO_LMBCS, native.data(),
                       static_cast<notes::DWORD>(n), lmbcs.data(),
                       static_cast<notes::DWORD>(lmbcs.size() - 1), &written);

    notes::AddInLogMessageText("%s: %s", status, kProduct, lmbcs.data());

    if (level == 1) {
        // The mail cause is built from the format and status rather than the formatted text, so
        // messages that differ only in their arguments share one storm-guard entry.
        MailLevelOneMessage(lmbcs.data(), status, ErrorMailCause(format, status));
    }
    if (IsDatabaseLogOn()) {
        WriteLogDocument(native.data(), status);
    }
}

}  // namespace

void LogLine(notes::WORD level, const char* format, int reserved, int status_arg, ...) {
    (void)reserved;
    const auto status = static_cast<notes::STATUS>(status_arg);
    try {
        if (format == nullptr) {
            return;
        }
        // Before initialisation, only level 1 is printed, untranslated and straight from the
        // format.
        if (IsNotInitialised()) {
            if (level == 1) {
                va_list args;
                va_start(args, status_arg);
                VaListEnd end{args};
                std::vprintf(format, args);
                std::fputs("\n", stdout);
                std::fflush(stdout);
            }
            return;
        }
        if (level != 1 && !IsDebugLogOn()) {
            return;
        }
        va_list args;
        va_start(args, status_arg);
        VaListEnd end{args};
        LogShown(level, format, status, args);
    } catch (const std::exception&) {
        std::fputs("Exception in LogLine-unable to output message\n", stdout);
        std::fflush(stdout);
    }
}

void UnicodeDump(const icu::UnicodeString& text) {
    if (!IsDebugLogOn()) {
        return;
    }
    try {
        // getLMBCSString is not const, so the const argument is copied into a DSUnicodeString to
        // call it.
        DSUnicodeString copy(text);
        notes::AddInLogMessageText("UnicodeDump:-%s %d", 0, copy.getLMBCSString(),
                                   static_cast<int>(text.length()));
    } catch (const std::exception&) {
        // A debugging aid: never let it disturb the caller.
    }
}

}  // namespace zodo

// The platform's texts for its status codes.
#include <cstdio>
#include <cstring>
#include <string>

#include "notes/server/task.h"
#include "platform/server.h"
#include "platform/status.h"

namespace notes {

namespace {

// One line a code reads as a table.
// clang-format off
const char* KnownText(STATUS code) {
    switch (code) {
        case ERR_NOEXIST: return "File does not exist";
        case ERR_ITEM_NOT_FOUND: return "Note item not found";
        case ERR_CONVERT_VIA_TEMP_DB: return "The note must be converted through a temporary database";
        case ERR_EM_CONTINUE: return "Extension handler: continue the operation";
        case ERR_NO_MORE_VALUES: return "No more values in the look-up item";
        case ERR_NOT_FOUND: return "Entry not found in index";
        case ERR_BAD_PARAM: return "Invalid argument";
        case ERR_NO_MEMORY: return "Insufficient memory";
        case ERR_INVALID_HANDLE: return "Invalid or closed handle";
        case ERR_PATH_OUTSIDE_DATA: return "Path is outside the data directory";
        case ERR_NOT_A_DATABASE: return "File is not a database or is damaged";
        case ERR_DB_IO: return "Database read or write failed";
        case ERR_DB_EXISTS: return "Database already exists";
        case ERR_NOTE_NOT_FOUND: return "Invalid or nonexistent document";
        case ERR_NOTE_DELETED: return "Document has been deleted";
        case ERR_WRONG_TYPE: return "Item value is not of the expected type";
        case ERR_BUFFER_TOO_SMALL: return "Buffer too small";
        case ERR_TRANSLATE: return "Characters could not be translated";
        case ERR_INI: return "notes.ini could not be read";
        case ERR_EM_NOT_REGISTERED: return "Extension handler is not registered";
        case ERR_NOT_IMPLEMENTED: return "Operation not available";
        case ERR_FORMULA_COMPILE: return "Formula error";
        case ERR_FORMULA_EVAL: return "Formula evaluation error";
        case ERR_QUEUE_NOT_FOUND: return "No such message queue";
        case ERR_LDAP: return "LDAP operation failed";
        case ERR_MIME_MALFORMED: return "MIME entity is malformed";
        case ERR_ODS: return "On-disk structure is truncated or invalid";
        case ERR_INI_NOT_SET: return "A required notes.ini variable is not set";
        case ERR_QUEUE_EXISTS: return "A message queue of that name already exists";
        case ERR_STAT_NOT_FOUND: return "No such statistic";
        case ERR_FORMULA_SYNTAX: return "Formula syntax error";
        case ERR_FORMULA_UNKNOWN_FUNCTION: return "Unknown @-function";
        case ERR_FORMULA_ARG_COUNT: return "Wrong number of arguments for @-function";
        case ERR_FORMULA_TOO_COMPLEX: return "Formula is too long or nested too deeply";
        case ERR_FORMULA_UNSUPPORTED: return "Formula statement is not supported";
        case ERR_FORMULA_BAD_KEYWORD: return "Unknown keyword for @-function";
        case ERR_FORMULA_LIMIT: return "Formula evaluation exceeded its step or memory budget";
        case ERR_MAIL_NO_RECIPIENTS: return "The message has no recipients";
        case ERR_SERVER_NOT_REACHABLE: return "The database is on another server, which this server cannot reach";
        default: return nullptr;
    }
}
// clang-format on

}  // namespace

WORD OSLoadString(HMODULE module, STATUS status, char* buffer, WORD size) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    // The program module's own strings: the task's name and version.
    if (module == OSGetProgramModule() &&
        (status == STRING_TASK_NAME || status == STRING_TASK_VERSION)) {
        const std::string text =
            status == STRING_TASK_NAME ? server::TaskDisplayName() : server::TaskVersion();
        std::snprintf(buffer, size, "%s", text.c_str());
        return static_cast<WORD>(std::strlen(buffer));
    }
    const STATUS code = ERR(status);
    const char* text = KnownText(code);
    int n = text != nullptr ? std::snprintf(buffer, size, "%s", text)
                            : std::snprintf(buffer, size, "Error code %u", unsigned(code));
    if (n < 0) {
        buffer[0] = '\0';
        return 0;
    }
    return static_cast<WORD>(std::strlen(buffer));
}

}  // namespace notes

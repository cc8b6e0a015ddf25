// Platform status codes.
//
// Every platform operation returns a 16-bit STATUS: 0 is success, the low
// 14 bits carry the error code (ERR() masks them off), the high bits are
// flags of the platform's own. The codes the add-in tests for are named
// here; the others come back from the operations as they are.
#pragma once

#include "platform/types.h"

namespace notes {

constexpr STATUS NOERROR = 0;
constexpr STATUS ERR_MASK = 0x3FFF;
constexpr STATUS ERR(STATUS status) {
    return status & ERR_MASK;
}

// Codes the callers rely on. Their values are those the server reports.
constexpr STATUS ERR_NOEXIST = 259;              // the database file does not exist
constexpr STATUS ERR_ITEM_NOT_FOUND = 0x222;     // no (further) item of that name
constexpr STATUS ERR_CONVERT_VIA_TEMP_DB = 616;  // rich text must go through a scratch database
constexpr STATUS ERR_EM_CONTINUE = 725;          // an extension handler lets the operation go on
constexpr STATUS ERR_NO_MORE_VALUES = 785;       // a look-up item has no value at that index
constexpr STATUS ERR_NOT_FOUND = 0x404;          // key, view or name not found (1028)

// Further codes of this platform. Values are ours; the add-in never tests
// them, it only reports them through their text.
constexpr STATUS ERR_BAD_PARAM = 0x0F01;          // an argument is out of range or null
constexpr STATUS ERR_NO_MEMORY = 0x0F02;          // an allocation failed
constexpr STATUS ERR_INVALID_HANDLE = 0x0F03;     // the handle is not open
constexpr STATUS ERR_PATH_OUTSIDE_DATA = 0x0F04;  // the path leaves the data directory
constexpr STATUS ERR_NOT_A_DATABASE = 0x0F05;     // the file is not a database or is damaged
constexpr STATUS ERR_DB_IO = 0x0F06;              // the database could not be read or written
constexpr STATUS ERR_DB_EXISTS = 0x0F07;          // creating a database that already exists
constexpr STATUS ERR_NOTE_NOT_FOUND = 0x0F08;     // no note with that id
constexpr STATUS ERR_NOTE_DELETED = 0x0F09;       // the note has been deleted
constexpr STATUS ERR_WRONG_TYPE = 0x0F0A;         // an item's value is not of the expected type
constexpr STATUS ERR_BUFFER_TOO_SMALL = 0x0F0B;   // the output does not fit the given buffer
constexpr STATUS ERR_TRANSLATE = 0x0F0C;          // characters could not be translated
constexpr STATUS ERR_INI = 0x0F0D;                // notes.ini could not be read
constexpr STATUS ERR_EM_NOT_REGISTERED = 0x0F0E;  // no extension handler with that handle
constexpr STATUS ERR_NOT_IMPLEMENTED = 0x0F0F;    // the operation is not available here
constexpr STATUS ERR_FORMULA_COMPILE = 0x0F10;    // a formula did not compile
constexpr STATUS ERR_FORMULA_EVAL = 0x0F11;       // a formula failed while it was evaluated
constexpr STATUS ERR_QUEUE_NOT_FOUND = 0x0F12;    // no message queue of that name
constexpr STATUS ERR_LDAP = 0x0F13;               // the LDAP client reported an error
constexpr STATUS ERR_MIME_MALFORMED = 0x0F14;     // a MIME entity could not be parsed
constexpr STATUS ERR_ODS = 0x0F15;                // an on-disk structure is truncated or invalid
constexpr STATUS ERR_INI_NOT_SET = 0x0F20;   // a notes.ini variable the operation needs is not set
constexpr STATUS ERR_QUEUE_EXISTS = 0x0F21;  // creating a message queue whose name is taken
constexpr STATUS ERR_STAT_NOT_FOUND = 0x0F22;  // no statistic of that facility and name
// The compile error codes of a formula (NSFFormulaCompile's error code;
// the status of the call itself is ERR_FORMULA_COMPILE).
constexpr STATUS ERR_FORMULA_SYNTAX = 0x0F30;            // the text is not a formula
constexpr STATUS ERR_FORMULA_UNKNOWN_FUNCTION = 0x0F31;  // no @-function of that name
constexpr STATUS ERR_FORMULA_ARG_COUNT = 0x0F32;         // wrong number of arguments
constexpr STATUS ERR_FORMULA_TOO_COMPLEX = 0x0F33;       // a limit of the formula language
constexpr STATUS ERR_FORMULA_UNSUPPORTED = 0x0F34;       // a statement this platform lacks
constexpr STATUS ERR_FORMULA_BAD_KEYWORD = 0x0F35;       // a keyword the function does not know
// An evaluation ran past its step or memory budget (NSFComputeEvaluate).
constexpr STATUS ERR_FORMULA_LIMIT = 0x0F36;
// The mail operations: a message without recipients can't be routed.
constexpr STATUS ERR_MAIL_NO_RECIPIENTS = 0x0F40;
// A database path names another server ("SERVER!!file"): this server
// reaches none.
constexpr STATUS ERR_SERVER_NOT_REACHABLE = 0x0F60;

// Copies the platform's text for `status` (masked) into `buffer`, zero
// terminated and cut to `size` - 1 bytes; returns the text's length. An
// unknown code gives a text that names its number.
WORD OSLoadString(HMODULE module, STATUS status, char* buffer, WORD size);

}  // namespace notes

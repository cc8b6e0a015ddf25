// The Extension Manager: handlers that run before or after platform
// operations, on the thread that performs the operation.
#pragma once

#include "platform/types.h"

namespace notes {

// Notifications. Their numbers are the server's.
constexpr WORD EM_NSFNOTEOPEN = 5;             // a note was opened (after)
constexpr WORD EM_NSFDBOPENEXTENDED = 63;      // a database was opened (after)
constexpr WORD EM_TERMINATENSF = 69;           // the process is about to stop using the platform
constexpr WORD EM_NSFNOTEUPDATEMAILBOX = 164;  // a note is being stored in a mailbox (mail.box)

// Registration flags.
constexpr WORD EM_REG_BEFORE = 0x0001;
constexpr WORD EM_REG_AFTER = 0x0002;

// EMRECORD::NotificationType.
constexpr WORD EM_BEFORE = 0;
constexpr WORD EM_AFTER = 1;

// Note update flag: the note is being deleted rather than stored.
constexpr WORD UPDATE_DELETED = 0x8000;

// What a handler receives. Only the arguments of its notification are set:
//   EM_NSFNOTEOPEN           hDB, NoteID, OpenFlags, phNote (the opened note)
//   EM_NSFDBOPENEXTENDED     PathName, phDB (the opened database)
//   EM_NSFNOTEUPDATEMAILBOX  hNote, UpdateFlags
//   EM_TERMINATENSF          none
// In an "after" notification, Status is the operation's own result.
struct EMRECORD {
    WORD EId = 0;
    WORD NotificationType = EM_BEFORE;
    STATUS Status = 0;
    DBHANDLE hDB = DBHANDLE::Null;
    DBHANDLE* phDB = nullptr;
    NOTEID NoteID = 0;
    WORD OpenFlags = 0;
    NOTEHANDLE hNote = NOTEHANDLE::Null;
    NOTEHANDLE* phNote = nullptr;
    WORD UpdateFlags = 0;
    const char* PathName = nullptr;
};

// A handler returns ERR_EM_CONTINUE to let the operation go on; any other
// status in a "before" notification ends the operation with that status.
using EMHANDLER = STATUS (*)(EMRECORD* record);

using HEMREGISTRATION = DWORD;
using RECURSIONID = WORD;

// Creates a recursion identifier. While a handler registered with it runs
// on a thread, notifications raised on that same thread skip every handler
// registered with that identifier, so a handler never re-enters itself.
STATUS EMCreateRecursionID(RECURSIONID* id);

// Registers `handler` for notification `eid` with EM_REG_BEFORE and/or
// EM_REG_AFTER in `flags`. `*registration` receives the handle that
// EMDeregister takes.
STATUS EMRegister(WORD eid, DWORD flags, EMHANDLER handler, RECURSIONID recursion_id,
                  HEMREGISTRATION* registration);

// Removes a registration. ERR_EM_NOT_REGISTERED when the handle is unknown.
STATUS EMDeregister(HEMREGISTRATION registration);

}  // namespace notes

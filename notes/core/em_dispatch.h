// How the rest of the platform raises Extension Manager notifications.
// Not part of the add-in's interface.
#pragma once

#include "platform/em.h"

namespace notes::server {

// Runs the handlers registered for record.EId and the "when" of
// record.NotificationType (EM_BEFORE or EM_AFTER), in registration order,
// on the calling thread, skipping handlers whose recursion identifier is
// already active on this thread. Returns NOERROR when every handler let the
// operation go on (ERR_EM_CONTINUE), else the first other status a "before"
// handler returned; the results of "after" handlers are ignored. A handler
// that returns NOERROR is taken to let the operation go on as well (the
// platform's operations have no way to report success without doing their
// work), and one that throws is treated as ERR_EM_CONTINUE.
//
// No lock is held while a handler runs: handlers may raise notifications,
// register and deregister, on this thread or others.
STATUS RaiseNotification(EMRECORD& record);

// The process stops using the platform: raises EM_TERMINATENSF (before) on
// the calling thread. The host calls it once at the end of its run.
void Terminate();

}  // namespace notes::server

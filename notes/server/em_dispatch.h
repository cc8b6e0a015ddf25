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
// handler returned; the results of "after" handlers are ignored.
STATUS RaiseNotification(EMRECORD& record);

}  // namespace notes::server

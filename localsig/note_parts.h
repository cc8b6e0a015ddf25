// The MIME parts of the notes that local signatures write themselves: the
// scratch mail and the report mail.
#pragma once

#include <string>

#include "platform/types.h"

namespace zodo {

// Appends one MIME part (`type`, `flags`: the platform's MIME_PART
// values) of `boundary`, `headers` and `content` bytes to the note's
// `body` items. ERR_BAD_PARAM when the three together pass 65535 bytes
// (a part item's limit); otherwise the platform's status.
notes::STATUS AppendMimePart(notes::NOTEHANDLE note, notes::BYTE type, notes::DWORD flags,
                             const std::string& boundary, const std::string& headers,
                             const std::string& content);

}  // namespace zodo

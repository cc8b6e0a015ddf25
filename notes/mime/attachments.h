// Attachments of a mail note that its MIME body does not carry yet: the
// `$FILE` items that no part refers to (the add-in copies a configuration
// document's attachments into the mail this way) become attachment parts
// of the outgoing message.
//
// A `$FILE` item counts as referred to when a part keeps its content in
// that object (its name is in `object_names`) or a body part names it as
// its file (Content-Disposition filename, Content-Type name; RFC 2231
// forms included), as the rich-text converter's attachment parts do.
//
// Where they go: before the close delimiter of the message's top-level
// multipart/mixed; when the message has none (or it is cut short), a new
// multipart/mixed wraps the whole body as its first part and takes the
// attachments after it. The top entity's MIME fields then come from the
// new container (serializer.h merges them into the header block).
//
// Each attachment part: Content-Type from the file name's extension
// (application/octet-stream when unknown) with a name parameter,
// Content-Disposition: attachment with the file name (RFC 2231 encoded
// when not ASCII), base64 in 76-character lines. Boundaries are chosen
// so that they occur nowhere in the message.
//
// Results: NOERROR (also when there is nothing to add); errors of the
// store when an object can't be read (nothing is added then). A `$FILE`
// item that is not a file object, or is compressed, is left out.
#pragma once

#include <string>
#include <vector>

#include "notes/mime/message.h"
#include "platform/types.h"

namespace notes::mime {

STATUS AddUnreferencedAttachments(DBHANDLE db, NOTEHANDLE note,
                                  const std::vector<std::string>& object_names,
                                  ParsedMessage& message);

}  // namespace notes::mime

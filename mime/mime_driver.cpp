// Placeholder until the MIME driver lands: the signature is abandoned and
// the note left as it was.
#include "mime/mime_driver.h"

namespace zodo {

bool DOMIMEFIELD(notes::DBHANDLE, notes::NOTEHANDLE, notes::NOTEHANDLE, RichTextCopyState&,
                 const SignatureItemLocations&, ConfigurationCollection&) {
    return false;
}

}  // namespace zodo

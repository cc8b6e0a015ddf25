// A mail note for the administrator's tools: the message of an .eml file
// imported, as the server would store it, into a note of the scratch
// database "preview.tmp" of the data directory. The database is replaced
// on every use and the note is never stored.
#pragma once

#include <string>

#include "platform/guards.h"

namespace zodo::host {

class ScratchMail {
  public:
    // Imports the message `path` (empty: an empty document) into a note of
    // the scratch database `database` (made afresh). False with `error` set
    // when the file can't be read or imported.
    bool Load(const std::string& path, std::string& error, const char* database = "preview.tmp");
    // The same with the message's text itself (empty: an empty document).
    bool LoadText(const std::string& message, std::string& error,
                  const char* database = "preview.tmp");

    notes::NOTEHANDLE note() const { return note_.get(); }

  private:
    notes::DatabaseGuard db_;
    notes::NoteGuard note_;
};

}  // namespace zodo::host

/*
 * Loads a message into a note of a freshly created scratch database. Load reads a file, refusing
 * directories and unreadable paths, strips a leading mbox "From " line, and hands the text to
 * LoadText. LoadText releases any earlier note and database, creates and opens the database,
 * creates a note, and imports the MIME text into it. Failures come back as false with a message in
 * error.
 */
#include "host/scratch_mail.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/mail_file.h"
#include "notes/mime/note_mail.h"
#include "platform/status.h"

namespace zodo::host {

bool ScratchMail::Load(const std::string& path, std::string& error, const char* database) {
    std::string message;
    // An empty path skips reading, so message stays empty and LoadText yields a note with nothing
    // imported.
    if (!path.empty()) {
        std::error_code why;
        if (std::filesystem::is_directory(path, why)) {
            error = path + " is a directory, not a message file";
            return false;
        }
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            return false;
        }
        std::stringstream content;
        content << in.rdbuf();
        message = content.str();
        TakeMboxFromLine(message);  // a mailbox's separator, not the message's
    }
    return LoadText(message, error, database);
}

bool ScratchMail::LoadText(const std::string& message, std::string& error, const char* database) {
    // The note is released before the database that holds it, and both before the database is made
    // afresh.
    note_.reset();
    db_.reset();
    notes::STATUS status = notes::NSFDbCreate(database, notes::DBCLASS_NOTEFILE, true);
    if (status == notes::NOERROR) {
        status = notes::NSFDbOpen(database, db_.out());
    }
    if (status == notes::NOERROR) {
        status = notes::NSFNoteCreate(db_.get(), note_.out());
    }
    if (status == notes::NOERROR && !message.empty()) {
        status = notes::mime::ImportMessage(db_.get(), note_.get(), message);
    }
    // Each step runs only after every earlier one succeeded, so status holds the first failure;
    // its text is loaded into a 256-byte buffer.
    if (status != notes::NOERROR) {
        char why[256];
        notes::OSLoadString(0, status, why, sizeof why);
        error = "cannot prepare the mail note: " + std::string(why);
        return false;
    }
    return true;
}

}  // namespace zodo::host

// Small secrets kept in a file of the data directory (the key that proves
// the processed marker): read whole, with what the file's permissions
// allow others. The add-in's own wrapper of the operating system, as the
// shared-memory one is.
//
// Limits: a file larger than `max_bytes` is not read (kTooLarge), so a
// wrong path (a log, a database) costs no more than one stat.
#pragma once

#include <cstddef>
#include <string>

namespace notes {

enum class KeyFileState {
    kRead,        // `bytes` holds the file
    kMissing,     // no such file
    kTooLarge,    // larger than max_bytes
    kUnreadable,  // there, but not readable by this process (or not a file)
};

struct KeyFile {
    KeyFileState state = KeyFileState::kMissing;
    std::string bytes;
    // The file may be read by users other than its owner (group or other
    // read bits): a secret in it is not one any more.
    bool readable_by_others = false;
};

// Reads the regular file at `path` (symbolic links followed).
KeyFile ReadKeyFile(const std::string& path, std::size_t max_bytes);

// Writes `bytes` to a new file at `path`, readable and writable by its
// owner only (mode 0600 whatever the umask). Never replaces a file: false
// with errno EEXIST when one is there; false on any other failure, with
// nothing left behind.
bool CreateKeyFile(const std::string& path, const std::string& bytes);

}  // namespace notes

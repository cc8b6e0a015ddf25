// Small secrets kept in a file of the data directory (the key that proves
// the processed marker): read whole, with what the file's permissions
// allow others. The add-in's own wrapper of the operating system, as the
// shared-memory one is.
//
// Limits: a file larger than `max_bytes` is not read (kTooLarge), so a
// wrong path (a log, a database) costs no more than one stat.
#pragma once

#include <cstddef>
#include <cstdint>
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

// What a file looks like from outside (one stat): a file replaced,
// rewritten or given other permissions has another stamp, so a caller may
// keep what it read while the stamp stays the same.
struct KeyFileStamp {
    bool known = false;   // false: stat failed for another reason than a missing file
    bool exists = false;  // there is a file (or something else) at the path
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::uint32_t mode = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const KeyFileStamp&) const = default;
};
KeyFileStamp StampKeyFile(const std::string& path);

// Writes `bytes` to a new file at `path`, readable and writable by its
// owner only (mode 0600 whatever the umask). Never replaces a file: false
// with errno EEXIST when one is there; false on any other failure, with
// nothing left behind.
bool CreateKeyFile(const std::string& path, const std::string& bytes);

}  // namespace notes

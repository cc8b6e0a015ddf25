// Reading a message file given on the command line or dropped into the
// spool: the whole file, up to the size the host accepts for one mail.
#pragma once

#include <cstddef>
#include <string>

namespace zodo::host {

// The largest message the host reads (64 MiB): larger ones are refused,
// not truncated.
inline constexpr std::size_t kMaxMailBytes = 64u << 20;

// The bytes of the file `path` into `out`; false when it can't be read or
// is larger than kMaxMailBytes.
bool ReadMailFile(const std::string& path, std::string& out);

}  // namespace zodo::host

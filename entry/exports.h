// The functions the add-in exports to the server and to command programs.
#pragma once

#include <cstdint>

extern "C" {

// Formats the version text "4.020-FP7" into `buffer`, zero terminated and
// cut to `length` - 1 bytes; returns the number of bytes written.
std::uint16_t GetVersionString(char* buffer, std::uint16_t length);
}

#include <cstdio>
#include <cstring>

#include "entry/exports.h"

namespace {
constexpr const char* kVersion = "4.020-FP7";
}

extern "C" std::uint16_t GetVersionString(char* buffer, std::uint16_t length) {
    if (buffer == nullptr || length == 0) {
        return 0;
    }
    std::snprintf(buffer, length, "%s", kVersion);
    return static_cast<std::uint16_t>(std::strlen(buffer));
}

#include <cstdio>
#include <cstring>

#include "entry/exports.h"
#include "entry/version.h"

extern "C" std::uint16_t GetVersionString(char* buffer, std::uint16_t length) {
    if (buffer == nullptr || length == 0) {
        return 0;
    }
    std::snprintf(buffer, length, "%s", zodo::kVersionText);
    return static_cast<std::uint16_t>(std::strlen(buffer));
}

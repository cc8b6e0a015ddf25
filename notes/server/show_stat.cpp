#include "notes/server/show_stat.h"

#include <cstdint>

#include "platform/stats.h"
#include "platform/status.h"

namespace notes::server {

namespace {

STATUS AppendLine(void* context, const char* facility, const char* name, WORD value_type,
                  const void* value) {
    auto* out = static_cast<std::string*>(context);
    *out += facility;
    *out += '.';
    *out += name;
    *out += " = ";
    if (value_type == VT_LONG) {
        *out += std::to_string(*static_cast<const std::int32_t*>(value));
    }
    *out += '\n';
    return NOERROR;
}

}  // namespace

std::string ShowStatistics(const char* facility) {
    std::string out;
    StatEnum(facility, AppendLine, &out);
    return out;
}

}  // namespace notes::server

// The administrator's view of the platform statistics, as the server's
// "show stat" command prints them. For the host's commands; not part of
// the add-in's interface.
#pragma once

#include <string>

namespace notes::server {

// One line "Facility.Name = value" per statistic of `facility` (every
// facility when null), ordered by facility and name, each ending in "\n".
// Empty when there are none.
std::string ShowStatistics(const char* facility);

}  // namespace notes::server

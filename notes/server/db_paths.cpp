// OSPathNetConstruct: the path by which this server reaches a database of
// a named server. One machine is one server here, so a database of this
// server is a path in the data directory and any other server's is named
// "SERVER!!file", which NSFDbOpen refuses.
#include <cctype>
#include <cstring>
#include <string>

#include "platform/ini.h"
#include "platform/names.h"
#include "platform/nsf_db.h"
#include "platform/status.h"

namespace notes {

namespace {

// The canonical form of a server name, upper-cased, for comparison.
std::string CanonicalUpper(const char* name) {
    char canonical[MAXUSERNAME] = {};
    if (DNCanonicalize(name, canonical, sizeof canonical, nullptr) != NOERROR) {
        std::strncpy(canonical, name, sizeof canonical - 1);
    }
    std::string upper(canonical);
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return upper;
}

bool IsThisServer(const char* server) {
    char own[MAXUSERNAME] = {};
    if (GetServerName(own, sizeof own) != NOERROR || own[0] == '\0') {
        return false;
    }
    return CanonicalUpper(server) == CanonicalUpper(own);
}

}  // namespace

STATUS OSPathNetConstruct(const char*, const char* server, const char* file, char* path) {
    if (file == nullptr || *file == '\0' || path == nullptr) {
        return ERR_BAD_PARAM;
    }
    path[0] = '\0';
    std::string result = file;
    if (server != nullptr && *server != '\0' && !IsThisServer(server)) {
        result = std::string(server) + "!!" + file;
    }
    if (result.size() >= MAXPATH) {
        return ERR_BUFFER_TOO_SMALL;
    }
    std::memcpy(path, result.c_str(), result.size() + 1);
    return NOERROR;
}

}  // namespace notes

#include "base/zodo_db.h"

#include "platform/ini.h"

namespace zodo {

std::string ZodoDatabasePath() {
    char path[256] = {};
    if (notes::OSGetEnvironmentString("LKZodoDB", path, sizeof path) && path[0] != '\0') {
        return path;
    }
    return "zodo.nsf";
}

notes::STATUS OpenZodoDatabase(notes::DatabaseGuard& db) {
    return notes::NSFDbOpen(ZodoDatabasePath().c_str(), db.out());
}

}  // namespace zodo

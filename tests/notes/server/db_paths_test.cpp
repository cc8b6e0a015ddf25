// Paths of databases on servers: this server's own are local paths, any
// other server's cannot be reached from here.
#include <gtest/gtest.h>

#include <string>

#include "platform/guards.h"
#include "platform/ini.h"
#include "platform/nsf_db.h"
#include "platform/status.h"
#include "tests/support/scratch_dir.h"

namespace zodo::test {
namespace {

using namespace notes;

// The server's own name is set in the ini. In the cases, a null or empty server, or this server's
// name in canonical form, abbreviated form or another letter case, all give the bare path. Any
// other server gives "server!!path".
TEST(DbPaths, ThisServersDatabasesAreLocalAndOthersAreRefused) {
    ScratchDir scratch("DbPaths");
    OSSetEnvironmentVariable("ServerName", "CN=Mail1/O=Acme");
    ASSERT_EQ(NSFDbCreate("mail/ann.nsf", DBCLASS_NOTEFILE, false), NOERROR);
    const struct {
        const char* server;
        const char* path;
    } cases[] = {
        {nullptr, "mail/ann.nsf"},           {"", "mail/ann.nsf"},
        {"CN=Mail1/O=Acme", "mail/ann.nsf"}, {"Mail1/Acme", "mail/ann.nsf"},
        {"cn=mail1/o=ACME", "mail/ann.nsf"}, {"CN=Mail2/O=Acme", "CN=Mail2/O=Acme!!mail/ann.nsf"},
    };
    for (const auto& c : cases) {
        char path[MAXPATH] = {};
        ASSERT_EQ(OSPathNetConstruct(nullptr, c.server, "mail/ann.nsf", path), NOERROR);
        EXPECT_STREQ(path, c.path) << (c.server ? c.server : "(null)");
        DatabaseGuard db;
        // The expected open result comes from the case itself: bare paths open, and "!!" paths
        // fail with ERR_SERVER_NOT_REACHABLE.
        EXPECT_EQ(NSFDbOpen(path, db.out()), std::string(c.path).find("!!") == std::string::npos
                                                 ? NOERROR
                                                 : ERR_SERVER_NOT_REACHABLE);
    }
    char path[MAXPATH] = {};
    // An empty file path is refused even with a valid server.
    EXPECT_EQ(OSPathNetConstruct(nullptr, "CN=Mail1/O=Acme", "", path), ERR_BAD_PARAM);
    // A 300-character server name cannot fit in MAXPATH. The call fails without leaving a partial
    // path in the buffer.
    EXPECT_EQ(OSPathNetConstruct(nullptr, std::string(300, 'x').c_str(), "a.nsf", path),
              ERR_BUFFER_TOO_SMALL);
    EXPECT_STREQ(path, "");
    OSSetEnvironmentVariable("ServerName", "");
}

}  // namespace
}  // namespace zodo::test

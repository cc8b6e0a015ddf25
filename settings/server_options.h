// The server-configuration values that the signature configuration reads:
// whether the membership caches are used and for how long their entries
// stay valid, whether senders outside the directory count as internal,
// whether group membership comes from the server's names list, and the
// global filter formula.
//
// The settings subsystem owns where these values live (the shared state
// block, filled from the server configuration document); this is the one
// place the configuration code reads them, so moving them changes this
// file's implementation only. Until SetServerOptions is called the
// defaults below are in force.
//
// Concurrency: SetServerOptions may run while mail threads read; each
// reader gets a consistent copy (the filter text included).
#pragma once

#include <string>

namespace zodo {

struct ServerOptions {
    bool use_server_access = false;             // UseServerAccess
    bool allow_external_users = false;          // AllowExternalUsers
    bool cache_groups_and_users = false;        // CacheGroupsAndUsers
    unsigned user_group_refresh_minutes = 720;  // UserGroupRefreshCacheInterval
    std::string filter_formula;                 // FilterFormula, LMBCS, line breaks as CR LF
};

// A copy of the values in force.
ServerOptions GetServerOptions();

// Replaces the values in force (the settings code calls it after reading
// the server configuration document; tests call it directly).
void SetServerOptions(const ServerOptions& options);

// Single values, without copying the filter text.
bool CacheGroupsAndUsersOn();
unsigned UserGroupRefreshCacheMinutes();
bool AllowExternalUsersOn();
bool UseServerAccessOn();

}  // namespace zodo

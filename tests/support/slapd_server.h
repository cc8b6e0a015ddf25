// A real OpenLDAP server (slapd) for tests and benchmarks: started on a
// free loopback port with a directory of its own (mdb backend, suffix
// "dc=example,dc=com", root "cn=admin,dc=example,dc=com"), and stopped,
// with its files removed, when the object goes.
//
// With TLS it also makes a self-signed certificate for 127.0.0.1 (openssl)
// and listens for LDAPS on a second port; StartTLS works on the first.
//
// No GoogleTest here: the benchmarks use it too. Failures come back as
// false with a reason (slapd's own output included) for the caller to
// report loudly.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace zodo::test {

struct LdapEntry {
    std::string dn;
    std::vector<std::pair<std::string, std::vector<std::string>>> attributes;
};

class SlapdServer {
  public:
    static constexpr const char* kSuffix = "dc=example,dc=com";
    static constexpr const char* kRootDn = "cn=admin,dc=example,dc=com";
    static constexpr const char* kRootPassword = "s3cret-Root";

    // Whether slapd is installed at all (the only reason to skip).
    static bool Installed();

    SlapdServer() = default;
    ~SlapdServer() { Stop(); }
    SlapdServer(const SlapdServer&) = delete;
    SlapdServer& operator=(const SlapdServer&) = delete;

    // Starts slapd and waits (at most 15 s) until it answers a bind, then
    // adds the suffix entry. False with `error` set when it cannot.
    bool Start(bool tls, std::string& error);

    // Adds one entry as the root. False with `error` set.
    bool Add(const LdapEntry& entry, std::string& error);

    // Stops slapd (SIGTERM, then SIGKILL after 5 s) and removes its files.
    void Stop();

    int port() const { return port_; }
    int ldaps_port() const { return ldaps_port_; }
    // PEM certificate the TLS listeners use (and that clients must trust).
    std::string ca_file() const { return (dir_ / "cert.pem").string(); }

  private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    int ldaps_port_ = 0;
};

// A free TCP port on 127.0.0.1 (free when asked; another process may take
// it before the caller binds it).
int FreeLoopbackPort();

}  // namespace zodo::test

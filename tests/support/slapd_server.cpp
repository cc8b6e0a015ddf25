#include "tests/support/slapd_server.h"

#include <fcntl.h>
#include <ldap.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace zodo::test {
namespace {

constexpr const char* kSlapd = "/usr/sbin/slapd";

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs `argv` with its output into `log`; the exit code, or -1.
int Run(const std::vector<std::string>& argv, const std::filesystem::path& log) {
    const pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// A bound root connection, or null with the LDAP result code in `rc`.
LDAP* BindRoot(int port, int& rc) {
    LDAP* ld = nullptr;
    rc = ldap_initialize(&ld, ("ldap://127.0.0.1:" + std::to_string(port)).c_str());
    if (rc != LDAP_SUCCESS) {
        return nullptr;
    }
    const int version = LDAP_VERSION3;
    ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    const timeval second{1, 0};
    ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &second);
    berval password{};
    std::string secret = SlapdServer::kRootPassword;
    password.bv_val = secret.data();
    password.bv_len = secret.size();
    rc = ldap_sasl_bind_s(ld, SlapdServer::kRootDn, LDAP_SASL_SIMPLE, &password, nullptr, nullptr,
                          nullptr);
    if (rc != LDAP_SUCCESS) {
        ldap_unbind_ext_s(ld, nullptr, nullptr);
        return nullptr;
    }
    return ld;
}

}  // namespace

int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return 0;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

bool SlapdServer::Installed() {
    return access(kSlapd, X_OK) == 0;
}

bool SlapdServer::Start(bool tls, std::string& error) {
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/zodo-slapd-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        error = "cannot make a temporary folder";
        return false;
    }
    dir_ = pattern;
    fs::create_directories(dir_ / "db");
    const fs::path log = dir_ / "slapd.log";
    if (tls) {
        const int rc =
            Run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                 "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                 "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout",
                 (dir_ / "key.pem").string(), "-out", (dir_ / "cert.pem").string()},
                dir_ / "openssl.log");
        if (rc != 0) {
            error = "openssl could not make a certificate: " + ReadAll(dir_ / "openssl.log");
            return false;
        }
    }
    {
        std::ofstream conf(dir_ / "slapd.conf");
        conf << "include /etc/ldap/schema/core.schema\n"
                "include /etc/ldap/schema/cosine.schema\n"
                "include /etc/ldap/schema/inetorgperson.schema\n"
             << "pidfile " << (dir_ / "slapd.pid").string() << "\n"
             << "modulepath /usr/lib/ldap\nmoduleload back_mdb\n";
        if (tls) {
            conf << "TLSCertificateFile " << (dir_ / "cert.pem").string() << "\n"
                 << "TLSCertificateKeyFile " << (dir_ / "key.pem").string() << "\n";
        }
        conf << "database mdb\n"
             << "suffix \"" << kSuffix << "\"\n"
             << "rootdn \"" << kRootDn << "\"\n"
             << "rootpw " << kRootPassword << "\n"
             << "directory " << (dir_ / "db").string() << "\n"
             << "maxsize 16777216\n";
    }
    // A port found free may be taken before slapd binds it: try a few.
    for (int attempt = 0; attempt < 3; ++attempt) {
        port_ = FreeLoopbackPort();
        ldaps_port_ = tls ? FreeLoopbackPort() : 0;
        std::string urls = "ldap://127.0.0.1:" + std::to_string(port_) + "/";
        if (tls) {
            urls += " ldaps://127.0.0.1:" + std::to_string(ldaps_port_) + "/";
        }
        pid_ = fork();
        if (pid_ < 0) {
            error = "fork failed";
            return false;
        }
        if (pid_ == 0) {
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            // -d keeps slapd in the foreground, so that it stays our child.
            execl(kSlapd, kSlapd, "-d", "0", "-h", urls.c_str(), "-f",
                  (dir_ / "slapd.conf").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;  // slapd ended: try another port, or report
            }
            int rc = 0;
            if (LDAP* ld = BindRoot(port_, rc)) {
                ldap_unbind_ext_s(ld, nullptr, nullptr);
                return Add({kSuffix,
                            {{"objectClass", {"dcObject", "organization"}},
                             {"dc", {"example"}},
                             {"o", {"Example"}}}},
                           error);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (pid_ > 0) {
            break;  // running but never answered
        }
    }
    error = "slapd did not start or answer; its output:\n" + ReadAll(log);
    Stop();
    return false;
}

bool SlapdServer::Add(const LdapEntry& entry, std::string& error) {
    int rc = 0;
    LDAP* ld = BindRoot(port_, rc);
    if (ld == nullptr) {
        error = std::string("root bind failed: ") + ldap_err2string(rc);
        return false;
    }
    std::vector<LDAPMod> mods(entry.attributes.size());
    std::vector<std::vector<char*>> values(entry.attributes.size());
    std::vector<LDAPMod*> list;
    for (size_t i = 0; i < entry.attributes.size(); ++i) {
        for (const std::string& v : entry.attributes[i].second) {
            values[i].push_back(const_cast<char*>(v.c_str()));
        }
        values[i].push_back(nullptr);
        mods[i].mod_op = LDAP_MOD_ADD;
        mods[i].mod_type = const_cast<char*>(entry.attributes[i].first.c_str());
        mods[i].mod_values = values[i].data();
        list.push_back(&mods[i]);
    }
    list.push_back(nullptr);
    rc = ldap_add_ext_s(ld, entry.dn.c_str(), list.data(), nullptr, nullptr);
    ldap_unbind_ext_s(ld, nullptr, nullptr);
    if (rc != LDAP_SUCCESS) {
        error = "adding " + entry.dn + " failed: " + ldap_err2string(rc);
        return false;
    }
    return true;
}

void SlapdServer::Stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = -1;
    }
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        dir_.clear();
    }
}

}  // namespace zodo::test

// Local signatures for a directory of 10,000 users in 500 groups: the
// first full walk (every user new: generated and written into the mail
// file), a second walk with nothing changed (every user checked), and a
// walk after one configuration changed (its users written again, the
// others checked).
//
// The directory: 10 departments, each a group of 50 groups of 20 users;
// one signature configuration and one user configuration per department.
// Each walk is `checkallgroups`, the console command an administrator runs,
// through the add-in's wrapper as the command program calls it.
//
// Reported per walk: the time, users per second, and the process's
// resident memory at the start, at the end and its growth per 1,000 users
// over the walk's second half (sampled every 500 users), which is what
// "no per-user growth" means in figures.
//
// ZODO_BENCH_USERS sets another number of users (a multiple of 500) for a
// quick look; the default is 10,000. ZODO_BENCH_CONSOLE=1 shows the console.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "entry/exports.h"
#include "localsig/local_run.h"
#include "notes/core/runtime.h"
#include "notes/names/directory.h"
#include "notes/names/mail_files.h"
#include "notes/server/task.h"
#include "notes/store/json_database.h"
#include "platform/ini.h"
#include "platform/status.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDepartments = 10;
constexpr int kGroupsPerDepartment = 50;

int Users() {
    const char* env = std::getenv("ZODO_BENCH_USERS");
    const int users = env != nullptr ? std::atoi(env) : 10000;
    const int groups = kDepartments * kGroupsPerDepartment;
    return users >= groups ? users / groups * groups : 10000;
}

long RssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void Import(const std::string& json, const fs::path& dir) {
    notes::store::json::ImportSummary summary;
    std::string error;
    if (!notes::store::json::ImportDatabase(json, dir, &summary, &error)) {
        std::fprintf(stderr, "bench_localsig: import failed: %s\n", error.c_str());
        std::exit(1);
    }
}

std::string Text(const std::string& name, const std::string& value) {
    return R"({"name": ")" + name + R"(", "type": "text", "value": ")" + value + R"("})";
}

// One department's configuration; `greeting` changes its HTML signature.
std::string Configuration(int d, const std::string& greeting) {
    const std::string name = "Department " + std::to_string(d);
    return R"({"key": "config/d)" + std::to_string(d) + R"(", "items": [)" +
           Text("Form", "Configuration") + "," + Text("ConfigName", name) + "," +
           Text("SignatureType", "Group") + "," + Text("GroupName", "Dept" + std::to_string(d)) +
           "," + Text("ConfigurationType", "1") + "," + Text("SignatureCharset", "UTF-8") +
           R"(, {"name": "ErizaVavMimeCopy", "type": "mime", "contenttype": "text/html", "body": "<p>)" +
           greeting +
           R"json(,<br><b>(!SenderCN!)</b><br>(!namelookup view=$Users key=\"(!username!)\" field=JobTitle !)<br>Acme, )json" +
           name + R"(</p>"})" +
           R"(, {"name": "ErizaVavMimePlain", "type": "mime", "contenttype": "text/plain", "body": ")" +
           greeting + R"json(,\n(!SenderCN!)\nAcme\n"})json" +
           R"(, {"name": "ErizaVavMimeText", "type": "mime", "contenttype": "text/plain", "body": "Regards\n"})" +
           R"(, {"name": "ErizaVavMime", "type": "richtext", "value": [{"paragraph": [{"text": "Regards"}]}]})" +
           R"(, {"name": "ErizaVavText", "type": "richtext", "value": [{"paragraph": [{"text": "Regards"}]}]}]})";
}

std::string ConfigurationFile(const std::string& greeting_of_first) {
    std::string json = R"({"database": "zodo.nsf", "documents": [)";
    for (int d = 0; d < kDepartments; ++d) {
        json += (d ? "," : "") + Configuration(d, d == 0 ? greeting_of_first : "Regards");
    }
    return json + "]}";
}

// The server: directory, mail files, configurations, user configurations.
class Server {
  public:
    Server()
        : dir_(fs::temp_directory_path() / ("zodo-bench-localsig-" + std::to_string(::getpid()))) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        notes::server::SetDataDirectory(dir_);
        notes::OSSetEnvironmentVariable("ServerName", "CN=Mail1/O=Acme");
        notes::server::SetExecutablePath("/opt/zodo/bin/zodo");
        const std::string source = ZODO_SOURCE_DIR;
        Import(ReadFile(source + "/examples/design/zodo.json"), dir_);
        Import(ReadFile(source + "/examples/design/names.json"), dir_);
        const int users = Users();
        const int per_group = users / (kDepartments * kGroupsPerDepartment);
        std::string names = R"({"database": "names.nsf", "documents": [)";
        bool first = true;
        auto add = [&](const std::string& doc) {
            names += (first ? "" : ",") + doc;
            first = false;
        };
        int u = 0;
        for (int d = 0; d < kDepartments; ++d) {
            std::string department_members;
            for (int g = 0; g < kGroupsPerDepartment; ++g) {
                const std::string group = "Team " + std::to_string(d) + "-" + std::to_string(g);
                department_members += std::string(g ? "," : "") + "\"" + group + "\"";
                std::string members;
                for (int i = 0; i < per_group; ++i, ++u) {
                    const std::string cn = "User " + std::to_string(u);
                    const std::string full = "CN=" + cn + "/OU=D" + std::to_string(d) + "/O=Acme";
                    members += std::string(i ? "," : "") + "\"" + full + "\"";
                    add(R"({"items": [)" + Text("Form", "Person") +
                        R"(, {"name": "FullName", "type": "textlist", "value": [")" + full +
                        R"("]}, )" +
                        Text("InternetAddress", "u" + std::to_string(u) + "@acme.example") + "," +
                        Text("JobTitle", "Engineer") + "," + Text("MailSystem", "1") + "," +
                        Text("MailServer", "CN=Mail1/O=Acme") + "," +
                        Text("MailFile", "mail/u" + std::to_string(u) + ".nsf") + "]}");
                }
                add(R"({"items": [)" + Text("Form", "Group") + "," + Text("ListName", group) +
                    R"(, {"name": "Members", "type": "textlist", "value": [)" + members + "]}]}");
            }
            add(R"({"items": [)" + Text("Form", "Group") + "," +
                Text("ListName", "Dept" + std::to_string(d)) +
                R"(, {"name": "Members", "type": "textlist", "value": [)" + department_members +
                "]}]}");
        }
        Import(names + "]}", dir_);
        std::string configs =
            R"({"database": "zodo.nsf", "documents": [)" +
            std::string(R"({"key": "command/SenderCN", "items": [)") + Text("Form", "Command") +
            "," + Text("CommandName", "(!SenderCN!)") +
            R"json(, {"name": "Command", "type": "text", "value": "(!formula text=\"@Name([CN]; {(!username!)})\" !)"}]})json";
        for (int d = 0; d < kDepartments; ++d) {
            const std::string name = "Department " + std::to_string(d);
            configs += R"(, {"key": "userconfig/d)" + std::to_string(d) + R"(", "items": [)" +
                       Text("Form", "UserConfig") + "," + Text("ConfigName", name + " local") +
                       "," + Text("GroupName", "Dept" + std::to_string(d)) + "," +
                       Text("UserSignature", name) + "," + Text("LocalSignatureType", "3") + "," +
                       Text("ReportEmail", "admin@acme.example") + "]}";
        }
        Import(configs + "]}", dir_);
        Import(ConfigurationFile("Regards"), dir_);
        // The mail files, made by a few threads at once: making one waits
        // mostly for the disk.
        const auto started = std::chrono::steady_clock::now();
        std::atomic<int> next{0};
        std::vector<std::thread> makers;
        for (int t = 0; t < 8; ++t) {
            makers.emplace_back([&next, users] {
                for (int i = next++; i < users; i = next++) {
                    notes::names::CreateMailFile("mail/u" + std::to_string(i) + ".nsf",
                                                 "User " + std::to_string(i),
                                                 notes::names::kMailTemplate85);
                }
            });
        }
        for (std::thread& maker : makers) {
            maker.join();
        }
        setup_seconds_ =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    ~Server() {
        notes::names::CloseDirectory();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    const fs::path& dir() const { return dir_; }
    double mail_file_seconds() const { return setup_seconds_; }

  private:
    fs::path dir_;
    double setup_seconds_ = 0;
};

Server& TheServer() {
    static Server server;
    return server;
}

// Counts outcomes and samples the resident memory every 500 users.
class Meter : public zodo::LocalSignatureObserver {
  public:
    void UserDone(const icu::UnicodeString&, zodo::LocalOutcome outcome,
                  const std::string&) override {
        if (outcome == zodo::LocalOutcome::kPending) {
            return;
        }
        ++counts[static_cast<int>(outcome)];
        if (++users % 500 == 0) {
            rss.push_back(RssKb());
        }
    }
    int users = 0;
    int counts[8] = {};
    std::vector<long> rss;
};

void Walk(benchmark::State& state) {
    Server& server = TheServer();
    (void)server;
    if (std::getenv("ZODO_BENCH_CONSOLE") == nullptr) {
        notes::server::SetConsoleEcho(nullptr);
    }
    for (auto _ : state) {
        Meter meter;
        const long before = RssKb();
        const auto started = std::chrono::steady_clock::now();
        zodo::RunLocalSignatureCommand("checkallgroups", &meter);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.SetIterationTime(seconds);
        state.counters["users"] = meter.users;
        state.counters["written"] = meter.counts[static_cast<int>(zodo::LocalOutcome::kWritten)];
        state.counters["unchanged"] =
            meter.counts[static_cast<int>(zodo::LocalOutcome::kUnchanged)];
        state.counters["failed"] = meter.counts[static_cast<int>(zodo::LocalOutcome::kFailed)];
        state.counters["users_per_s"] = meter.users / seconds;
        state.counters["rss_start_MB"] = before / 1024.0;
        state.counters["rss_end_MB"] = RssKb() / 1024.0;
        // Growth over the second half of the walk, per 1,000 users.
        if (meter.rss.size() >= 4) {
            const std::size_t half = meter.rss.size() / 2;
            const double users_between = (meter.rss.size() - 1 - half) * 500.0;
            state.counters["rss_growth_KB_per_1000_users"] =
                (meter.rss.back() - meter.rss[half]) / users_between * 1000.0;
        }
    }
    notes::server::SetConsoleEcho(stdout);
}

void BM_LocalSignatures_FullWalk(benchmark::State& state) {
    state.counters["mail_files_setup_s"] = TheServer().mail_file_seconds();
    Walk(state);
}

void BM_LocalSignatures_NothingChanged(benchmark::State& state) {
    Walk(state);
}

void BM_LocalSignatures_OneConfigurationChanged(benchmark::State& state) {
    Import(ConfigurationFile("Best wishes"), TheServer().dir());
    Walk(state);
}

// In this order, once each: every walk builds on the one before.
BENCHMARK(BM_LocalSignatures_FullWalk)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_LocalSignatures_NothingChanged)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_LocalSignatures_OneConfigurationChanged)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

// `zodo server [--threads N] [--task NAME ...]`: the mail service of one
// machine. Loads the add-in as the server does, then router threads take
// the messages dropped into <data>/inbound/, pass each through mail.box (the
// mailbox hook) and deliver it to <data>/outbound/ (host/spool.h). Answers
// console commands on standard input and on <data>/console.sock
// (host/console_commands.h). Each message gets one line in the console log
// (host/message_log.h). A fault that holds mail back (a full disk, a
// database that cannot be written) is said once while it lasts, with what
// to do, and again when mail flows. SIGTERM, SIGINT or "quit" stop it: the
// messages in progress are finished, the others stay in inbound/, the
// terminate notification is raised.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/addin_host.h"
#include "host/command_registry.h"
#include "host/console_commands.h"
#include "host/console_socket.h"
#include "host/delivery.h"
#include "host/message_log.h"
#include "host/spool.h"
#include "notes/server/router.h"
#include "notes/server/task.h"
#include "platform/console.h"
#include "platform/guards.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/status.h"

namespace zodo::host {
namespace {

std::atomic<bool> g_stop{false};

void OnSignal(int) {
    g_stop.store(true);
}

// Claimed messages waiting for a router thread.
class WorkQueue {
  public:
    void Push(std::vector<std::filesystem::path> items) {
        std::lock_guard lock(mutex_);
        for (auto& item : items) {
            items_.push_back(std::move(item));
        }
        ready_.notify_all();
    }
    // Blocks until an item or the end; false at the end.
    bool Pop(std::filesystem::path* item) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !items_.empty() || closed_; });
        if (items_.empty()) {
            return false;
        }
        *item = std::move(items_.front());
        items_.pop_front();
        taken_.notify_all();
        return true;
    }
    // Blocks until fewer than `count` items wait, the queue is closed, or
    // `limit` passed.
    void WaitBelow(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        taken_.wait_for(lock, limit, [&] { return items_.size() < count || closed_; });
    }
    std::size_t Size() {
        std::lock_guard lock(mutex_);
        return items_.size();
    }
    // Ends the queue; what was not taken yet is returned.
    std::deque<std::filesystem::path> Close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        ready_.notify_all();
        return std::exchange(items_, {});
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable taken_;
    std::deque<std::filesystem::path> items_;
    bool closed_ = false;
};

// What the administrator can do about a fault that holds mail back.
std::string Advice(const std::string& why) {
    if (why.find("outbound/") != std::string::npos) {
        return "free space on the disk of outbound/ (or make it writable); the messages wait in "
               "inbound/ and mail.box and leave once it takes them";
    }
    return "check the disk space and the disk of the data directory, and that no other program "
           "holds mail.box locked; the messages wait in inbound/ and leave once it works again";
}

// Faults that hold mail back are said on the console once while they last,
// with what to do, and again when mail flows again: a full disk must not
// add a line per message per retry.
class FaultConsole {
  public:
    void Deferred(const std::string& name, const std::string& why) {
        std::lock_guard lock(mutex_);
        ++held_;
        const std::string cause = Cause(why);
        if (cause == active_) {
            return;
        }
        active_ = cause;
        notes::AddInLogMessageText("zodo server: %s: not delivered yet: %s; %s, retried every %d s",
                                   0, name.c_str(), why.c_str(), Advice(why).c_str(),
                                   Spool::kRetrySeconds);
    }
    void Delivered() {
        std::lock_guard lock(mutex_);
        if (active_.empty()) {
            return;
        }
        notes::AddInLogMessageText(
            "zodo server: delivery works again (%lu attempt(s) were held back meanwhile)", 0,
            static_cast<unsigned long>(held_));
        active_.clear();
        held_ = 0;
    }

  private:
    // The reason without the message's own name.
    static std::string Cause(const std::string& why) {
        const std::size_t outbound = why.find("outbound/");
        if (outbound == std::string::npos) {
            return why;
        }
        const std::size_t colon = why.find(": ", outbound);
        return "outbound" + (colon == std::string::npos ? std::string() : why.substr(colon));
    }
    std::mutex mutex_;
    std::string active_;
    unsigned long held_ = 0;
};

// The message's line in the console log (host/message_log.h), or why it
// went to failed/ or back to inbound/.
void LogDelivery(const std::string& name, bool done, const Spool::Result& result,
                 FaultConsole& faults) {
    std::string line;
    if (!result.failed.empty()) {
        line = name + ": moved to failed/: " + result.failed;
    } else if (!done) {
        faults.Deferred(name, result.deferred);
        return;
    } else {
        faults.Delivered();
        line = FormatMessageLine(name, result.delivery);
    }
    notes::AddInLogMessageText("zodo server: %s", 0, line.c_str());
}

// A deposit of the spool carries the hook's report item until the spool
// delivers it: such a message is the router threads', not the pass's.
bool DepositedBySpool(notes::NOTEHANDLE note) {
    return notes::NSFItemIsPresent(note, codec::kMessageReportItem, 0);
}

// Delivers the server's own mail waiting in mail.box.
void DeliverServerMail() {
    notes::server::RouteReport report;
    notes::server::RouteMailbox(&report, DepositedBySpool);
    for (const auto& message : report.delivered) {
        notes::AddInLogMessageText("zodo server: mail %u of this server delivered to %s", 0,
                                   static_cast<unsigned>(message.note_id),
                                   message.file.string().c_str());
    }
    for (const auto& failure : report.failures) {
        notes::AddInLogMessageText("zodo server: mail %u of this server kept in mail.box: %s",
                                   failure.status, static_cast<unsigned>(failure.note_id),
                                   failure.what.c_str());
    }
}

void AddServerCommand(CLI::App& app, Context& context) {
    static unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    static TaskOptions task;
    static bool no_stdin = false;
    CLI::App* cmd = app.add_subcommand("server", "run the mail service on the data directory");
    cmd->add_option("--threads", threads, "router threads (default: the number of cores)")
        ->check(CLI::Range(1u, 256u));
    cmd->add_flag("--no-stdin", no_stdin, "do not read console commands on standard input");
    AddTaskOptions(cmd, task);
    cmd->callback([&context] {
        // From the start: a stop asked for while the add-in loads or the
        // spool recovers (a service stopped right after it started) is a
        // clean stop once they are done, not the end of the process.
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
        context.OpenDataDirectory();
        Spool spool(context.data_dir);
        std::string error;
        if (!spool.Prepare(&error)) {
            std::cerr << "zodo server: " << error << '\n';
            context.exit_code = 1;
            return;
        }
        auto host = AddinHost::Start(task, &error);
        if (!host) {
            std::cerr << "zodo server: " << error;
            context.exit_code = 1;
            return;
        }
        notes::DatabaseGuard mailbox;
        OpenMailboxForService(mailbox);
        const std::size_t recovered = spool.Recover();
        if (recovered > 0) {
            std::cout << "zodo server: " << recovered << " interrupted message(s) queued again\n";
        }
        const auto quit = [] { g_stop.store(true); };
        const AddinExports exports = host->exports();
        std::mutex command_mutex;  // one console command at a time
        const auto handle = [&](const std::string& command) {
            std::lock_guard lock(command_mutex);
            return RunConsoleCommand(command, exports, quit);
        };
        ConsoleListener listener;
        if (!listener.Start(context.data_dir, handle, &error)) {
            std::cerr << "zodo server: no console socket: " << error << '\n';
        }
        if (!no_stdin) {
            // Detached: a blocking read of standard input cannot be
            // interrupted; the process ends under it.
            std::thread([handle] {
                std::string line;
                while (!g_stop.load() && std::getline(std::cin, line)) {
                    std::cout << handle(line) << std::flush;
                }
            }).detach();
        }
        std::cout << "zodo server: " << task.task << " running with " << threads
                  << " router thread(s) on " << context.data_dir << std::endl;

        WorkQueue queue;
        FaultConsole faults;
        std::atomic<unsigned long> delivered{0};
        std::vector<std::thread> routers;
        for (unsigned i = 0; i < threads; ++i) {
            routers.emplace_back([&] {
                std::filesystem::path item;
                Spool::Result result;
                while (queue.Pop(&item)) {
                    const bool done = spool.Deliver(item, &result);
                    LogDelivery(Spool::OriginalName(item), done, result, faults);
                    if (done) {
                        delivered.fetch_add(1);
                    }
                }
            });
        }
        auto last_pass = std::chrono::steady_clock::now();
        while (!g_stop.load()) {
            if (std::chrono::steady_clock::now() - last_pass > std::chrono::seconds(1)) {
                DeliverServerMail();
                last_pass = std::chrono::steady_clock::now();
            }
            if (queue.Size() >= threads * 2) {
                // Claim more as soon as a router thread takes one: a pause
                // here would cap every thread at what one claim holds per
                // pause (it held them to 80 messages a second each).
                queue.WaitBelow(threads * 2, std::chrono::milliseconds(50));
                continue;
            }
            std::vector<std::filesystem::path> claimed = spool.Claim(threads * 4);
            const bool idle = claimed.empty();
            queue.Push(std::move(claimed));
            if (!idle) {
                continue;
            }
            // Nothing in inbound/: look again in a moment.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        for (const auto& item : queue.Close()) {
            spool.Release(item);
        }
        for (auto& router : routers) {
            router.join();
        }
        listener.Stop();
        DeliverServerMail();
        mailbox.reset();
        host->Stop();
        std::cout << "zodo server: stopped after " << delivered.load() << " message(s)"
                  << std::endl;
        context.exit_code = 0;
    });
}

const bool server_registered = RegisterCommand(AddServerCommand);

}  // namespace
}  // namespace zodo::host

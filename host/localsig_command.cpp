// `zodo localsig`: writes users' signatures into their mail files, as the
// console command `tell zodo localsig ...` does in a running server, as a
// one-shot tool (the add-in's own state is built around the run and
// dropped after it):
//
//   zodo localsig --all              every user of every user configuration
//   zodo localsig --group NAME       the users of one user configuration
//                                    (its GroupName: a group or a pattern)
//   zodo localsig --user NAME        one user
//   --force                          write even when nothing changed
//   --no-enable                      do not switch the signature on in the
//                                    calendar profile (" -d")
//   --home-server-only               only users whose mail server is this
//                                    server (" -h")
//   zodo localsig --export DIR --group NAME
//                                    the group's signatures as files for
//                                    other mail clients (one .htm and one
//                                    .txt per user, named by address)
//
// One line per user on standard error: "NAME: written (mail/alee.nsf)",
// "NAME: unchanged", "NAME: skipped (why)", "NAME: failed (why)", ...;
// the console log has the details, each user's log document the run log.
// Exit status 0 when no user failed, 1 otherwise, 2 for bad arguments.
#include <iostream>
#include <map>
#include <string>

#include "entry/exports.h"
#include "host/command_registry.h"
#include "localsig/local_run.h"
#include "notes/server/task.h"

namespace zodo::host {
namespace {

std::string Utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Prints each user's outcome as it comes; users generated but not yet
// written are kept until stage 2 writes them.
class LinePrinter : public LocalSignatureObserver {
  public:
    void UserDone(const icu::UnicodeString& user, LocalOutcome outcome,
                  const std::string& detail) override {
        const std::string name = user.isEmpty() ? std::string("(no such user)") : Utf8(user);
        if (outcome == LocalOutcome::kPending) {
            pending_[name] = true;
            return;
        }
        pending_.erase(name);
        if (outcome == LocalOutcome::kFailed) {
            ++failed_;
        }
        std::cerr << name << ": " << LocalOutcomeName(outcome)
                  << (detail.empty() ? std::string() : " (" + detail + ")") << '\n';
        ++lines_;
    }

    // Users generated that no stage 2 wrote.
    void Finish() {
        for (const auto& [name, unused] : pending_) {
            (void)unused;
            std::cerr << name
                      << ": generated, not written (the agent ProcessStage1 of the configuration "
                         "database did not run: see the console log)\n";
            ++failed_;
            ++lines_;
        }
        pending_.clear();
    }
    int failed() const { return failed_; }
    int lines() const { return lines_; }

  private:
    std::map<std::string, bool> pending_;
    int failed_ = 0;
    int lines_ = 0;
};

struct Options {
    bool all = false;
    std::string group;
    std::string user;
    bool force = false;
    bool no_enable = false;
    bool home_only = false;
    std::string export_dir;
};

// The console command text for the options ("" when they make none).
std::string CommandText(const Options& o) {
    std::string text;
    if (o.all) {
        text = o.force ? "generateall" : "checkallgroups";
    } else if (!o.group.empty()) {
        text = (o.force ? "generategroup " : "checkgroup ") + o.group;
    } else if (!o.user.empty()) {
        text = (o.force ? "generateuser " : "checkuser ") + o.user;
    }
    if (!text.empty() && o.no_enable) {
        text += " -d";
    }
    if (!text.empty() && o.home_only) {
        text += " -h";
    }
    return text;
}

void AddLocalsigCommand(CLI::App& app, Context& context) {
    static Options options;
    CLI::App* cmd = app.add_subcommand(
        "localsig", "write users' signatures into their mail files (local signatures)");
    auto* all = cmd->add_flag("--all", options.all, "every user of every user configuration");
    auto* group = cmd->add_option("--group", options.group,
                                  "the users of one user configuration (its GroupName)");
    auto* user = cmd->add_option("--user", options.user, "one user");
    all->excludes(group)->excludes(user);
    group->excludes(user);
    cmd->add_flag("--force", options.force, "write even when nothing changed");
    cmd->add_flag("--no-enable", options.no_enable,
                  "do not switch the signature on in the calendar profile");
    cmd->add_flag("--home-server-only", options.home_only,
                  "only users whose mail server is this server");
    cmd->add_option("--export", options.export_dir,
                    "with --group: write the group's signatures as files into this folder");
    cmd->callback([&context] {
        context.OpenDataDirectory();
        // The command program's own process: it takes part in any task list.
        notes::server::SetTaskStrings("zodo", "");
        LinePrinter printer;
        if (!options.export_dir.empty()) {
            if (options.group.empty()) {
                std::cerr << "zodo localsig: --export needs --group\n";
                context.exit_code = 2;
                return;
            }
            const std::size_t exported =
                RunSignatureExport(options.group, options.export_dir, &printer);
            std::cout << exported << " signature(s) exported to " << options.export_dir << '\n';
            context.exit_code = printer.failed() == 0 ? 0 : 1;
            return;
        }
        const std::string text = CommandText(options);
        if (text.empty()) {
            std::cerr << "zodo localsig: say whom: --all, --group NAME or --user NAME\n";
            context.exit_code = 2;
            return;
        }
        const bool ran = RunLocalSignatureCommand(text, &printer);
        printer.Finish();
        if (!ran) {
            std::cerr << "zodo localsig: the command did not run (see the console log)\n";
            context.exit_code = 1;
            return;
        }
        if (printer.lines() == 0) {
            std::cerr << "zodo localsig: no users (no user configuration matched)\n";
        }
        context.exit_code = printer.failed() == 0 ? 0 : 1;
    });
}

const bool localsig_registered = RegisterCommand(AddLocalsigCommand);

}  // namespace
}  // namespace zodo::host

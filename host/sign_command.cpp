// `zodo sign [--out DIR] FILE.eml...`: each message is deposited in
// mail.box through the add-in's mailbox hook, as the server's router would,
// and delivered: with one file and no --out to standard output, otherwise
// to DIR/<the input's file name>. For each message one line on standard
// error, "FILE: OUTCOME, ..." with the statistic kind the hook counted
// (Processed, NoConfig, NotSignable, OtherServer, ...) and what it did
// (host/message_log.h). A file named *.json is a mail note in the JSON
// form (one document: {"items": [...]}, as a Notes client would store a
// rich-text mail) and is delivered as <name>.eml; --keep DB keeps a copy
// of each signed note in DB. A file that opens with an mbox "From " line is
// delivered with that line on top, the message below it as usual. Exit
// status 0 when every message
// was delivered, whatever its outcome; 1 when one could not be read,
// deposited or written (the others still go through).
//
// With the mail on standard output, standard output carries the mail and
// nothing else: the add-in and the platform print some notices with
// printf, so file descriptor 1 itself points at standard error while the
// add-in is loaded, and the mail is written to the real standard output.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "host/addin_host.h"
#include "host/command_registry.h"
#include "host/delivery.h"
#include "host/mail_file.h"
#include "host/message_log.h"
#include "notes/core/runtime.h"
#include "platform/status.h"

namespace zodo::host {
namespace {

// While it lives, whatever writes to file descriptor 1 writes to standard
// error; Write() reaches the real standard output.
class MailOnlyStdout {
  public:
    MailOnlyStdout() {
        std::cout.flush();
        std::fflush(stdout);
        mail_ = ::dup(STDOUT_FILENO);
        if (mail_ >= 0 && ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
            ::close(mail_);
            mail_ = -1;
        }
    }
    ~MailOnlyStdout() {
        std::cout.flush();
        std::fflush(stdout);
        if (mail_ >= 0) {
            ::dup2(mail_, STDOUT_FILENO);
            ::close(mail_);
        }
    }
    MailOnlyStdout(const MailOnlyStdout&) = delete;
    MailOnlyStdout& operator=(const MailOnlyStdout&) = delete;

    // false when standard output could not be set apart or written.
    bool Write(std::string_view text) const {
        if (mail_ < 0) {
            return false;
        }
        while (!text.empty()) {
            const ssize_t n = ::write(mail_, text.data(), text.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            text.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

  private:
    int mail_ = -1;
};

void AddSignCommand(CLI::App& app, Context& context) {
    static std::vector<std::string> files;
    static std::string out_dir;
    static std::string keep_db;
    static TaskOptions task;
    CLI::App* cmd =
        app.add_subcommand("sign", "pass messages through the mailbox hook and deliver them");
    cmd->add_option("files", files,
                    "the messages (.eml; .json: a mail note in the JSON form, such as a "
                    "rich-text mail)")
        ->required();
    cmd->add_option("--out", out_dir, "write each delivered message to DIR/<file name>");
    cmd->add_option("--keep", keep_db,
                    "also keep each signed note, as the hook left it, in database DB (for "
                    "`zodo db export DB`)");
    AddTaskOptions(cmd, task);
    cmd->callback([&context] {
        context.OpenDataDirectory();
        const bool to_stdout = files.size() == 1 && out_dir.empty();
        // Set apart before the add-in loads: its first notices come then.
        std::optional<MailOnlyStdout> mail_out;
        if (to_stdout) {
            mail_out.emplace();
        }
        // The console goes to standard error, whatever standard output carries.
        notes::server::SetConsoleEcho(stderr);
        std::string error;
        auto host = AddinHost::Start(task, &error);
        if (!host) {
            std::cerr << "zodo sign: " << error;
            context.exit_code = 1;
            return;
        }
        if (!out_dir.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(out_dir, ec);
        }
        int exit_code = 0;
        for (const std::string& file : files) {
            std::string text;
            if (!ReadMailFile(file, text)) {
                std::cerr << file << ": cannot read\n";
                exit_code = 1;
                continue;
            }
            // A file cut from a mailbox keeps its separator line: the
            // message goes through without it, the delivered file gets it
            // back on top.
            const bool json = std::filesystem::path(file).extension() == ".json";
            const std::string envelope = json ? std::string() : TakeMboxFromLine(text);
            if (const std::string why = json ? std::string() : NotAMailReason(text); !why.empty()) {
                std::cerr << file << ": not delivered: " << why << '\n';
                exit_code = 1;
                continue;
            }
            Delivery d = json
                             ? DepositJsonAndExport(text, std::filesystem::path(file).parent_path())
                             : DepositAndExport(std::move(text));
            d.text.insert(0, envelope);
            if (d.status == notes::NOERROR && !keep_db.empty()) {
                const notes::STATUS kept = KeepCopy(d.note_id, keep_db);
                if (kept != notes::NOERROR) {
                    char why[256];
                    notes::OSLoadString(0, kept, why, sizeof why);
                    std::cerr << file << ": not kept in " << keep_db << ": " << why << '\n';
                    exit_code = 1;
                }
            }
            if (d.status != notes::NOERROR) {
                char why[256];
                notes::OSLoadString(0, d.status, why, sizeof why);
                std::cerr << file << ": not delivered: " << d.step << ": " << why << '\n';
                if (d.note_id != 0) {
                    RemoveFromMailbox(d.note_id);
                }
                exit_code = 1;
                continue;
            }
            bool written = true;
            if (mail_out) {
                written = mail_out->Write(d.text);
            } else {
                // A mail written as JSON is delivered as the MIME message it
                // becomes.
                auto name = std::filesystem::path(file).filename();
                if (json) {
                    name.replace_extension(".eml");
                }
                const auto target = std::filesystem::path(out_dir.empty() ? "." : out_dir) / name;
                std::ofstream out(target, std::ios::binary | std::ios::trunc);
                out << d.text;
                out.close();
                written = static_cast<bool>(out);
            }
            RemoveFromMailbox(d.note_id);
            if (!written) {
                std::cerr << file << ": not delivered: cannot write the message\n";
                exit_code = 1;
                continue;
            }
            std::cerr << FormatMessageLine(file, d) << '\n';
        }
        host->Stop();
        context.exit_code = exit_code;
    });
}

const bool sign_registered = RegisterCommand(AddSignCommand);

}  // namespace
}  // namespace zodo::host

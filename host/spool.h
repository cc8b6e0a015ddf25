// The mail spool of `zodo server`: messages arrive as files in
// <data>/inbound/, pass mail.box (and so the add-in's mailbox hook) and
// leave as files in <data>/outbound/ under the same name.
//
// Arrival: a writer puts the message under a name starting with "." (or
// anywhere outside inbound/) and renames it in, as maildir does; names
// starting with "." are never taken. Sub-folders are ignored.
//
// Claim: a message is taken by renaming it into inbound/.work/ as
// "<pid>.<name>"; a rename succeeds for one taker only, so several router
// threads and several server processes on one data directory never take a
// message twice.
//
// Delivery (Spool::Deliver): read, deposit into mail.box, export, write
// outbound/.<name>.tmp, fsync, rename to outbound/<name>, fsync the folder,
// remove the note from mail.box, and only then remove the claimed file. A
// crash at any point leaves the claimed file; Recover (at start) puts the
// files of processes that no longer run back into inbound/, and they are
// delivered again under the same outbound name: a message may be written
// twice, never lost.
//
// Failure: a message that cannot be read or stored, or a file that is not
// a mail at all (NotAMailReason, host/mail_file.h), is moved to
// <data>/failed/<name> with <name>.reason beside it saying why; it is never
// dropped. A message whose outbound file cannot be written stays claimed
// and is retried after a restart.
//
// BUGS: a crash between the deposit and the removal from mail.box leaves
// that note in mail.box (a `zodo router` pass would deliver it once more).
// The inbound folder is scanned, not watched: a message waits up to the
// scan interval.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "host/delivery.h"

namespace zodo::host {

class Spool {
  public:
    explicit Spool(const std::filesystem::path& data_dir);

    // Creates the folders; false (with `*error`) when one cannot be made.
    bool Prepare(std::string* error);

    // Puts claimed files of processes that are gone back into inbound/;
    // the number put back.
    std::size_t Recover();

    // Claims up to `max` waiting messages (oldest names first is not
    // promised); the claimed paths.
    std::vector<std::filesystem::path> Claim(std::size_t max);

    // Gives a claimed message back to inbound/ (a stop before it started).
    void Release(const std::filesystem::path& claimed);

    // What became of one claimed message: the deposit's result with the
    // hook's report, and the reason when it was moved to failed/.
    struct Result {
        Delivery delivery;
        std::string failed;  // non-empty: moved to failed/ for this reason
    };

    // Delivers one claimed message (see above). true when it was delivered
    // or moved to failed/; false when it stays claimed. `result` (may be
    // null) says which, with the hook's report.
    bool Deliver(const std::filesystem::path& claimed, Result* result = nullptr);

    const std::filesystem::path& inbound() const { return inbound_; }
    const std::filesystem::path& outbound() const { return outbound_; }
    const std::filesystem::path& failed() const { return failed_; }

    // The original name of a claimed file ("<pid>.<name>" -> "<name>").
    static std::string OriginalName(const std::filesystem::path& claimed);

  private:
    void MoveToFailed(const std::filesystem::path& claimed, const std::string& reason);

    std::filesystem::path inbound_;
    std::filesystem::path work_;
    std::filesystem::path outbound_;
    std::filesystem::path failed_;
};

}  // namespace zodo::host

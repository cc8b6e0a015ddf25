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
// Identity: a message is known by its name in inbound/ and a digest of
// its bytes (MessageKey). Names must be unique while a message is on its
// way, as in maildir; a claim never replaces a claimed file of the same
// name (the second waits in inbound/ until the first has left).
//
// Delivery (Spool::Deliver) is idempotent, so that a restart after a crash
// at any point delivers each message exactly once:
//   1. A note that an earlier attempt left in mail.box for this message
//      (found by its item $ZodoSpool, the key) is exported as it stands:
//      the hook already ran on it. Otherwise the message is deposited into
//      mail.box with that item (the hook runs) and exported.
//   2. outbound/<name> is written through .<name>.tmp, fsync and rename,
//      unless it already holds exactly these bytes (a delivery whose
//      clean-up was cut short).
//   3. The claimed file is removed, then the note.
// A crash before 1 finds no note: delivered from the start. After 1: the
// note is exported again, not deposited again (no second note, no second
// pass of the hook). After 2: the outbound file is found complete. After
// the removal of the claimed file: Recover (at start) removes the notes
// of messages that are gone.
//
// Outbound full or unwritable: the note stays in mail.box, the message goes
// back to inbound/ (marked in inbound/.held/ as having a note) and
// is tried again after kRetrySeconds; nothing is lost while there is no
// room, and the message leaves once there is.
//
// Failure: a message that cannot be read or stored, or a file that is not
// a mail at all (NotAMailReason, host/mail_file.h), is moved to
// <data>/failed/<name> with <name>.reason beside it saying why; it is never
// dropped.
//
// BUGS: the inbound folder is scanned, not watched: a message waits up to
// the scan interval. A `zodo router` pass run while a spool's note waits in
// mail.box delivers it under the router's own name.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/delivery.h"

namespace zodo::host {

class Spool {
  public:
    explicit Spool(const std::filesystem::path& data_dir);

    // Creates the folders; false (with `*error`) when one cannot be made.
    bool Prepare(std::string* error);

    // Puts claimed files of processes that are gone back into inbound/,
    // marks those with a note waiting in mail.box as held, and removes the
    // notes of messages that are no longer anywhere (delivered before a
    // crash cut the clean-up short); the number put back.
    std::size_t Recover();

    // Claims up to `max` waiting messages (oldest names first is not
    // promised); the claimed paths.
    std::vector<std::filesystem::path> Claim(std::size_t max);

    // Gives a claimed message back to inbound/ (a stop before it started).
    void Release(const std::filesystem::path& claimed);

    // What became of one claimed message: the deposit's result with the
    // hook's report, and the reason when it was moved to failed/ or given
    // back to inbound/.
    struct Result {
        Delivery delivery;
        std::string failed;            // non-empty: moved to failed/ for this reason
        std::string deferred;          // non-empty: back in inbound/ for a retry, why
        bool resumed = false;          // an earlier attempt's note was delivered
        bool already_written = false;  // outbound/ held it already
    };

    // Delivers one claimed message (see above). true when it was delivered
    // or moved to failed/; false when it went back to inbound/ for a retry.
    // `result` (may be null) says which, with the hook's report.
    bool Deliver(const std::filesystem::path& claimed, Result* result = nullptr);

    // The identity of a message: its name and a digest of its bytes, as
    // the note's $ZodoSpool item holds it.
    static std::string MessageKey(const std::string& name, const std::string& text);

    static constexpr const char* kSpoolItem = "$ZodoSpool";
    static constexpr int kRetrySeconds = 2;

    // Test hook: called with a step's name ("deposited", "written",
    // "unclaimed") as delivery passes it; a test ends the process there.
    using StepHook = void (*)(const char* step);
    static void SetStepHook(StepHook hook);

    const std::filesystem::path& inbound() const { return inbound_; }
    const std::filesystem::path& outbound() const { return outbound_; }
    const std::filesystem::path& failed() const { return failed_; }

    // The original name of a claimed file ("<pid>.<name>" -> "<name>").
    static std::string OriginalName(const std::filesystem::path& claimed);

  private:
    void MoveToFailed(const std::filesystem::path& claimed, const std::string& reason);
    bool Defer(const std::filesystem::path& claimed, const std::string& name,
               const std::string& why, Result& r);

    std::filesystem::path inbound_;
    std::filesystem::path work_;
    std::filesystem::path held_;
    std::filesystem::path outbound_;
    std::filesystem::path failed_;
    std::mutex retry_mutex_;
    std::map<std::string, std::chrono::steady_clock::time_point> retry_after_;
};

}  // namespace zodo::host

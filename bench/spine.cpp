// The mailbox hook's own cost per message (the spine: marker, statistics,
// configuration database open and change check, the call-outs), and a
// message's whole way through mail.box with and without the hook, on a
// 20 KB MIME mail.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "entry/exports.h"
#include "entry/extmngr.h"
#include "entry/pipeline.h"
#include "notes/core/em_dispatch.h"
#include "notes/core/runtime.h"
#include "notes/mime/note_mail.h"
#include "notes/server/task.h"
#include "platform/guards.h"
#include "platform/ini.h"
#include "platform/mq.h"
#include "platform/nsf_db.h"
#include "platform/nsf_note.h"
#include "platform/status.h"

namespace {

std::string Mail20K() {
    std::string body;
    while (body.size() < 20000) {
        body += "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod.\r\n";
    }
    return "From: Ann Lee <ann@acme.example>\r\nTo: bob@partner.example\r\n"
           "Subject: Quarterly figures\r\nMessage-ID: <bench@acme.example>\r\n"
           "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n"
           "--b1\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" +
           body.substr(0, 10000) +
           "\r\n--b1\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n<html><body><p>" +
           body.substr(0, 10000) + "</p></body></html>\r\n--b1--\r\n";
}

// A data directory with an empty configuration database and mail.box.
class Server {
  public:
    explicit Server(bool hooks) {
        dir_ = std::filesystem::temp_directory_path() /
               ("zodo-bench-spine-" + std::to_string(::getpid()) + (hooks ? "-h" : "-n"));
        std::filesystem::remove_all(dir_);
        notes::server::SetDataDirectory(dir_);
        notes::OSSetEnvironmentVariable("ServerName", "CN=Mail1/O=Acme");
        notes::NSFDbCreate("zodo.nsf", notes::DBCLASS_NOTEFILE, false);
        notes::NSFDbCreate("mail.box", notes::DBCLASS_NOTEFILE, false);
        notes::server::SetTaskStrings("Router", "bench");
        notes::server::SetExecutablePath("/opt/notes/nrouter");
        notes::MQCreate(notes::MQ_SERVER_QUEUE_NAME, 0, 0, &queue_);
        if (hooks) {
            MainEntryPoint();
        }
        notes::NSFDbOpen("mail.box", mailbox_.out());  // initialises the add-in
    }
    ~Server() {
        mailbox_.reset();
        notes::server::Terminate();
        zodo::DeregisterHooks();
        notes::MQClose(queue_, 0);
        std::filesystem::remove_all(dir_);
    }
    notes::DBHANDLE mailbox() const { return mailbox_.get(); }

  private:
    std::filesystem::path dir_;
    notes::MQHANDLE queue_ = notes::MQHANDLE::Null;
    notes::DatabaseGuard mailbox_;
};

// PerformErizaVavnature alone on a fresh imported note.
void BM_HookPerMessage(benchmark::State& state) {
    Server server(true);
    const std::string mail = Mail20K();
    for (auto _ : state) {
        state.PauseTiming();
        notes::NoteGuard note;
        notes::NSFNoteCreate(server.mailbox(), note.out());
        notes::mime::ImportMessage(server.mailbox(), note.get(), mail);
        state.ResumeTiming();
        zodo::PerformErizaVavnature(note.get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HookPerMessage)->Unit(benchmark::kMicrosecond);

// Import, store in mail.box and delete: with the add-in's hook, and without.
void Deposit(benchmark::State& state, bool hooks) {
    Server server(hooks);
    const std::string mail = Mail20K();
    for (auto _ : state) {
        notes::NoteGuard note;
        notes::NSFNoteCreate(server.mailbox(), note.out());
        notes::mime::ImportMessage(server.mailbox(), note.get(), mail);
        notes::NSFNoteUpdate(note.get(), 0);
        notes::NOTE_INFO info;
        notes::NSFNoteGetInfo(note.get(), &info);
        notes::NSFNoteDelete(server.mailbox(), info.NoteID, 0);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(mail.size()));
}
void BM_DepositWithHook(benchmark::State& state) {
    Deposit(state, true);
}
void BM_DepositWithoutHook(benchmark::State& state) {
    Deposit(state, false);
}
BENCHMARK(BM_DepositWithHook)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DepositWithoutHook)->Unit(benchmark::kMicrosecond);

}  // namespace

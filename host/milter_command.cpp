// `zodo milter --socket unix:PATH|inet:PORT@HOST [--timeout S] [--max-size MB]
// [--sign-only LIST]`: the add-in in front of a real mail transfer agent
// (Postfix, Sendmail) through the milter protocol, on Sendmail's libmilter.
//
// With --sign-only only the organisation's own outgoing mail passes the
// hook: a message whose SMTP session logged in, or whose client is in a
// listed network (host/milter_trust.h); any other goes on unchanged, one
// console line saying so.
//
// For each message the MTA hands over the envelope, the header fields and
// the body; at its end the message is put together as the MTA received it,
// deposited in mail.box through the mailbox hook as the router does (the
// envelope recipients are the routing recipients: host/delivery.h,
// Envelope), exported, and only the difference goes back to the MTA
// (host/milter_edits.h): header fields changed, deleted or inserted in
// their places, the new body when it changed, recipients the hook
// re-addressed. A message nothing changed goes through untouched. The note
// is removed from mail.box once the answer is given: the MTA delivers the
// message, not our router.
//
// The milter never loses or holds mail: a message it cannot process (too
// large, not importable, a database that does not open, an export it
// cannot read back, the hook running past --timeout, the service
// stopping) is accepted unchanged and the reason logged on the console.
// A message that passes the time limit is finished in the background and
// its note removed from mail.box then.
//
// libmilter runs one thread per MTA connection, so messages pass the hook
// in parallel, as on the server. SIGTERM and SIGHUP (libmilter's own signal
// thread, the same stop as smfi_stop) and SIGINT end the service: no new
// connections are taken, the messages in the hook are finished (bounded by
// the time limit), then the add-in is told the server terminates.
//
// BUGS: libmilter keeps serving a connection that was open before the stop
// until the add-in is unloaded; a message of such a connection that ends
// after that is accepted unchanged (or, when the process is gone, handled
// by the MTA's milter_default_action). Envelope addresses go into the
// note as the MTA gives them, not translated to LMBCS: the same for ASCII,
// raw UTF-8 for an internationalised (SMTPUTF8) address.
#include <arpa/inet.h>
#include <libmilter/mfapi.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/addin_host.h"
#include "host/command_registry.h"
#include "host/delivery.h"
#include "host/message_log.h"
#include "host/milter_edits.h"
#include "host/milter_trust.h"
#include "platform/console.h"
#include "platform/guards.h"
#include "platform/nsf_db.h"
#include "platform/status.h"

namespace zodo::host {
namespace {

// Larger messages are accepted unchanged without passing the hook
// (--max-size, in MB).
std::size_t g_max_mail_bytes = 64u << 20;
// The milter library's largest single data block.
constexpr std::size_t kBodyChunk = 65535;

constexpr unsigned long kActions =
    SMFIF_ADDHDRS | SMFIF_CHGHDRS | SMFIF_CHGBODY | SMFIF_ADDRCPT | SMFIF_DELRCPT;
constexpr unsigned long kNeededActions = SMFIF_ADDHDRS | SMFIF_CHGHDRS | SMFIF_CHGBODY;
// Steps we do not need, replies the MTA need not wait for, and the header
// values with their leading white space. DATA is not skipped: Postfix
// still sends that step's macros, and with no reply to them its next
// write (the first header field) waits for our delayed acknowledgement,
// some 40 ms a message.
constexpr unsigned long kSteps = SMFIP_NOCONNECT | SMFIP_NOHELO | SMFIP_NOUNKNOWN | SMFIP_NR_MAIL |
                                 SMFIP_NR_RCPT | SMFIP_NR_HDR | SMFIP_NR_EOH | SMFIP_HDR_LEADSPC;

int g_timeout_seconds = 30;

// --sign-only: which submissions are signed (none given: all).
bool g_sign_only = false;
TrustList g_trusted;

// Messages inside the hook. The add-in is only stopped when none is.
class WorkGate {
  public:
    bool Enter() {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return false;
        }
        ++active_;
        return true;
    }
    void Leave() {
        std::lock_guard lock(mutex_);
        --active_;
        idle_.notify_all();
    }
    // Refuses new work; true when the work in progress ended in time.
    bool Close(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        return idle_.wait_for(lock, limit, [this] { return active_ == 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable idle_;
    int active_ = 0;
    bool stopping_ = false;
};

WorkGate g_gate;

// One MTA connection; the message fields are reset for each message.
struct Session {
    unsigned long actions = 0;   // what the MTA allows us to do
    unsigned long steps = 0;     // the protocol steps agreed
    std::string client_address;  // of the connection, numeric; empty when unknown
    std::string sender;
    std::vector<std::string> recipients;  // as the MTA gave them
    std::vector<MilterField> fields;
    std::string body;
    std::size_t size = 0;
    std::string skip_reason;  // non-empty: accept unchanged

    void Reset() {
        sender.clear();
        recipients.clear();
        fields.clear();
        body.clear();
        size = 0;
        skip_reason.clear();
    }
    bool NoReply(unsigned long step) const { return (steps & step) != 0; }
};

Session* GetSession(SMFICTX* ctx) {
    auto* session = static_cast<Session*>(smfi_getpriv(ctx));
    if (session == nullptr) {
        // An MTA that does not negotiate (protocol 2) gets every step.
        auto fresh = std::make_unique<Session>();
        fresh->actions = kActions;
        if (smfi_setpriv(ctx, fresh.get()) != MI_SUCCESS) {
            return nullptr;
        }
        session = fresh.release();
    }
    return session;
}

std::string QueueId(SMFICTX* ctx) {
    const char* id = smfi_getsymval(ctx, const_cast<char*>("i"));
    return id != nullptr ? id : "-";
}

std::string StatusText(notes::STATUS status) {
    char text[256];
    notes::OSLoadString(0, status, text, sizeof text);
    return text;
}

void LogAccepted(SMFICTX* ctx, const std::string& why) {
    notes::AddInLogMessageText("zodo milter: %s: accepted unchanged: %s", 0, QueueId(ctx).c_str(),
                               why.c_str());
}

// The message's line (host/message_log.h): the MTA's queue id, and its
// envelope sender rather than the header's.
void LogMessage(SMFICTX* ctx, const Session& session, const Delivery& delivery) {
    const std::string line = FormatMessageLine(QueueId(ctx), delivery, session.sender);
    notes::AddInLogMessageText("zodo milter: %s", 0, line.c_str());
}

std::string Unbracketed(const char* address) {
    return BareRecipient(address != nullptr ? address : "");
}

// The hook's work for one message on its own thread, so that a message
// past the time limit can be given back to the MTA unchanged.
struct Job {
    std::string message;
    Envelope envelope;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;
    Delivery delivery;
};

// Runs the job; false when the time limit passed first (the job then
// removes its note and leaves the gate itself).
bool RunWithTimeLimit(const std::shared_ptr<Job>& job) {
    std::thread([job] {
        Delivery d = DepositAndExport(std::move(job->message), {}, {}, &job->envelope);
        std::unique_lock lock(job->mutex);
        if (job->abandoned) {
            lock.unlock();
            if (d.note_id != 0) {
                RemoveFromMailbox(d.note_id);
            }
            notes::AddInLogMessageText("zodo milter: a message past the time limit has finished",
                                       0);
            g_gate.Leave();
            return;
        }
        job->delivery = std::move(d);
        job->done = true;
        // Woken after the unlock, the MTA's thread does not block at once
        // on the mutex this thread still holds.
        lock.unlock();
        job->finished.notify_all();
    }).detach();
    std::unique_lock lock(job->mutex);
    if (job->finished.wait_for(lock, std::chrono::seconds(g_timeout_seconds),
                               [&job] { return job->done; })) {
        return true;
    }
    job->abandoned = true;
    return false;
}

// Sends the edits; the first refused one is named in `*failed`.
bool ApplyEdits(SMFICTX* ctx, const Session& session, const MilterEdits& edits,
                std::string* failed) {
    const bool leadspc = (session.steps & SMFIP_HDR_LEADSPC) != 0;
    for (const HeaderEdit& edit : edits.headers) {
        std::string value = edit.value;
        if (!leadspc && !value.empty() && value.front() == ' ') {
            value.erase(0, 1);  // the MTA puts one space after the colon itself
        }
        char* name = const_cast<char*>(edit.name.c_str());
        int rc = MI_SUCCESS;
        switch (edit.kind) {
            case HeaderEdit::Kind::Change:
                rc = smfi_chgheader(ctx, name, edit.index, value.data());
                break;
            case HeaderEdit::Kind::Delete:
                rc = smfi_chgheader(ctx, name, edit.index, nullptr);
                break;
            case HeaderEdit::Kind::Insert:
                rc = smfi_insheader(ctx, edit.index, name, value.data());
                break;
        }
        if (rc != MI_SUCCESS) {
            *failed = "header field " + edit.name;
            return false;
        }
    }
    if (edits.replace_body) {
        auto* data = reinterpret_cast<unsigned char*>(const_cast<char*>(edits.body.data()));
        std::size_t offset = 0;
        do {
            const std::size_t n = std::min(kBodyChunk, edits.body.size() - offset);
            if (smfi_replacebody(ctx, data + offset, static_cast<int>(n)) != MI_SUCCESS) {
                *failed = "body";
                return false;
            }
            offset += n;
        } while (offset < edits.body.size());
    }
    if ((session.actions & (SMFIF_ADDRCPT | SMFIF_DELRCPT)) == (SMFIF_ADDRCPT | SMFIF_DELRCPT)) {
        for (const std::string& address : edits.add_recipients) {
            std::string bracketed = "<" + address + ">";
            if (smfi_addrcpt(ctx, bracketed.data()) != MI_SUCCESS) {
                *failed = "recipient " + address;
                return false;
            }
        }
        for (const std::string& address : edits.remove_recipients) {
            std::string copy = address;
            if (smfi_delrcpt(ctx, copy.data()) != MI_SUCCESS) {
                *failed = "recipient " + address;
                return false;
            }
        }
    } else if (!edits.add_recipients.empty() || !edits.remove_recipients.empty()) {
        notes::AddInLogMessageText(
            "zodo milter: %s: the MTA does not let the milter change recipients; kept", 0,
            QueueId(ctx).c_str());
    }
    return true;
}

sfsistat OnNegotiate(SMFICTX* ctx, unsigned long f0, unsigned long f1, unsigned long, unsigned long,
                     unsigned long* pf0, unsigned long* pf1, unsigned long* pf2,
                     unsigned long* pf3) {
    auto session = std::make_unique<Session>();
    session->actions = f0 & kActions;
    // --sign-only needs the client's address, which only the connect step
    // tells.
    session->steps = f1 & (g_sign_only ? kSteps & ~SMFIP_NOCONNECT : kSteps);
    *pf0 = session->actions;
    *pf1 = session->steps;
    *pf2 = 0;
    *pf3 = 0;
    delete static_cast<Session*>(smfi_getpriv(ctx));
    if (smfi_setpriv(ctx, session.get()) != MI_SUCCESS) {
        return SMFIS_ACCEPT;
    }
    session.release();
    return SMFIS_CONTINUE;
}

sfsistat OnEnvelopeFrom(SMFICTX* ctx, char** argv) {
    Session* session = GetSession(ctx);
    if (session == nullptr) {
        return SMFIS_ACCEPT;
    }
    session->Reset();
    session->sender = Unbracketed(argv[0]);
    if ((session->actions & kNeededActions) != kNeededActions) {
        session->skip_reason = "the MTA does not let the milter change header and body";
    }
    if (g_sign_only && session->skip_reason.empty()) {
        const char* login = smfi_getsymval(ctx, const_cast<char*>("{auth_authen}"));
        if (!IsTrustedSubmission(g_trusted, login != nullptr ? login : "",
                                 session->client_address)) {
            session->skip_reason =
                "not submitted by an authenticated session or a listed network (client " +
                (session->client_address.empty() ? std::string("unknown")
                                                 : session->client_address) +
                ")";
        }
    }
    return session->NoReply(SMFIP_NR_MAIL) ? SMFIS_NOREPLY : SMFIS_CONTINUE;
}

// The client's numeric address, for --sign-only.
sfsistat OnConnect(SMFICTX* ctx, char*, _SOCK_ADDR* address) {
    Session* session = GetSession(ctx);
    if (session == nullptr) {
        return SMFIS_ACCEPT;
    }
    session->client_address.clear();
    char text[INET6_ADDRSTRLEN] = {};
    if (address != nullptr && address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        if (inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) != nullptr) {
            session->client_address = text;
        }
    } else if (address != nullptr && address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) != nullptr) {
            session->client_address = text;
        }
    }
    return SMFIS_CONTINUE;
}

sfsistat OnEnvelopeRecipient(SMFICTX* ctx, char** argv) {
    Session* session = GetSession(ctx);
    if (session == nullptr) {
        return SMFIS_ACCEPT;
    }
    if (argv[0] != nullptr) {
        session->recipients.emplace_back(argv[0]);
    }
    return session->NoReply(SMFIP_NR_RCPT) ? SMFIS_NOREPLY : SMFIS_CONTINUE;
}

sfsistat OnHeader(SMFICTX* ctx, char* name, char* value) {
    Session* session = GetSession(ctx);
    if (session == nullptr) {
        return SMFIS_ACCEPT;
    }
    if (session->skip_reason.empty()) {
        MilterField field{name, value};
        if ((session->steps & SMFIP_HDR_LEADSPC) == 0 && !field.value.empty()) {
            field.value.insert(0, " ");
        }
        session->size += field.name.size() + field.value.size() + 3;
        if (session->size > g_max_mail_bytes) {
            session->skip_reason = "larger than the size limit";
            session->fields.clear();
        } else {
            session->fields.push_back(std::move(field));
        }
    }
    return session->NoReply(SMFIP_NR_HDR) ? SMFIS_NOREPLY : SMFIS_CONTINUE;
}

sfsistat OnEndOfHeader(SMFICTX* ctx) {
    Session* session = GetSession(ctx);
    if (session == nullptr) {
        return SMFIS_ACCEPT;
    }
    return session->NoReply(SMFIP_NR_EOH) ? SMFIS_NOREPLY : SMFIS_CONTINUE;
}

sfsistat OnBody(SMFICTX* ctx, unsigned char* chunk, size_t length) {
    Session* session = GetSession(ctx);
    if (session == nullptr) {
        return SMFIS_ACCEPT;
    }
    if (session->skip_reason.empty() && session->size + length > g_max_mail_bytes) {
        session->skip_reason = "larger than the size limit";
    }
    if (!session->skip_reason.empty()) {
        // The reason stays until the next message: nothing of this one
        // may reach the hook.
        LogAccepted(ctx, session->skip_reason);
        session->fields.clear();
        session->body.clear();
        return SMFIS_ACCEPT;
    }
    session->body.append(reinterpret_cast<const char*>(chunk), length);
    session->size += length;
    return SMFIS_CONTINUE;
}

sfsistat OnEndOfMessage(SMFICTX* ctx) {
    Session* session = GetSession(ctx);
    if (session == nullptr) {
        return SMFIS_ACCEPT;
    }
    if (!session->skip_reason.empty()) {
        LogAccepted(ctx, session->skip_reason);
        session->Reset();
        return SMFIS_ACCEPT;
    }
    if (!g_gate.Enter()) {
        LogAccepted(ctx, "the milter is stopping");
        session->Reset();
        return SMFIS_ACCEPT;
    }
    auto job = std::make_shared<Job>();
    std::vector<MilterField> deposited;
    for (const MilterField& field : session->fields) {
        if (!IsEngineRequestField(field.name)) {
            deposited.push_back(field);
        }
    }
    job->message = BuildMessage(deposited, session->body);
    job->envelope.sender = session->sender;
    for (const std::string& rcpt : session->recipients) {
        job->envelope.recipients.push_back(BareRecipient(rcpt));
    }
    bool in_time = false;
    try {
        in_time = RunWithTimeLimit(job);
    } catch (const std::system_error& e) {
        LogAccepted(ctx, std::string("no thread for the hook: ") + e.what());
        g_gate.Leave();
        session->Reset();
        return SMFIS_ACCEPT;
    }
    if (!in_time) {
        LogAccepted(ctx, "the hook passed the time limit of " + std::to_string(g_timeout_seconds) +
                             " seconds");
        session->Reset();
        return SMFIS_ACCEPT;  // the job leaves the gate when it ends
    }
    const Delivery& d = job->delivery;
    if (d.status != notes::NOERROR) {
        LogAccepted(ctx, d.step + ": " + StatusText(d.status));
    } else {
        std::vector<MilterField> fields;
        std::string body;
        if (!SplitMessage(d.text, fields, body)) {
            LogAccepted(ctx, "the message from mail.box has a header it cannot read back");
        } else {
            const MilterEdits edits = ComputeEdits(session->fields, session->body, fields, body,
                                                   session->recipients, d.recipients);
            std::string failed;
            if (!edits.Empty() && !ApplyEdits(ctx, *session, edits, &failed)) {
                notes::AddInLogMessageText("zodo milter: %s: the MTA refused the change of %s", 0,
                                           QueueId(ctx).c_str(), failed.c_str());
            }
            LogMessage(ctx, *session, d);
        }
    }
    if (d.note_id != 0) {
        const notes::STATUS s = RemoveFromMailbox(d.note_id);
        if (s != notes::NOERROR) {
            notes::AddInLogMessageText("zodo milter: %s: cannot remove note %u from mail.box", s,
                                       QueueId(ctx).c_str(), static_cast<unsigned>(d.note_id));
        }
    }
    g_gate.Leave();
    session->Reset();
    return SMFIS_ACCEPT;
}

sfsistat OnAbort(SMFICTX* ctx) {
    if (auto* session = static_cast<Session*>(smfi_getpriv(ctx))) {
        session->Reset();
    }
    return SMFIS_CONTINUE;
}

sfsistat OnClose(SMFICTX* ctx) {
    delete static_cast<Session*>(smfi_getpriv(ctx));
    smfi_setpriv(ctx, nullptr);
    return SMFIS_CONTINUE;
}

// The milter's replies are small writes in a row (an edit, then the
// verdict); with Nagle's algorithm the second waits for the MTA's delayed
// acknowledgement of the first, some 40 ms a message. libmilter does not
// hand out its sockets, but the ones it accepts inherit TCP_NODELAY from
// its listening socket, the only listening TCP socket of this process.
void NoDelayOnListener() {
    rlimit limit{};
    const int max_fd = getrlimit(RLIMIT_NOFILE, &limit) == 0
                           ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 4096))
                           : 1024;
    for (int fd = 0; fd < max_fd; ++fd) {
        int listening = 0;
        socklen_t length = sizeof listening;
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || !listening) {
            continue;
        }
        sockaddr_storage address{};
        socklen_t address_length = sizeof address;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &address_length) != 0 ||
            (address.ss_family != AF_INET && address.ss_family != AF_INET6)) {
            continue;
        }
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
}

bool ValidSocket(const std::string& spec) {
    const auto starts = [&spec](const char* prefix) { return spec.rfind(prefix, 0) == 0; };
    if (starts("unix:") || starts("local:")) {
        return spec.size() > spec.find(':') + 1;
    }
    if (starts("inet:") || starts("inet6:")) {
        return spec.find('@') != std::string::npos || spec.size() > spec.find(':') + 1;
    }
    return false;
}

void AddMilterCommand(CLI::App& app, Context& context) {
    static std::string socket_spec;
    static TaskOptions task;
    CLI::App* cmd = app.add_subcommand(
        "milter", "sign the mail of a Postfix or Sendmail server through the milter protocol");
    cmd->add_option("--socket", socket_spec,
                    "where the MTA connects: unix:PATH or inet:PORT@127.0.0.1")
        ->required();
    cmd->add_option("--timeout", g_timeout_seconds,
                    "seconds a message may spend in the hook before it goes on unchanged")
        ->check(CLI::Range(1, 3600));
    static unsigned max_size_mb = 64;
    cmd->add_option("--max-size", max_size_mb,
                    "messages larger than this many MB go on unchanged (default 64)")
        ->check(CLI::Range(1u, 1024u));
    static std::string sign_only;
    cmd->add_option("--sign-only", sign_only,
                    "sign only mail whose SMTP session logged in (\"authenticated\") or whose "
                    "client is in one of these networks, e.g. authenticated,127.0.0.1/32; any "
                    "other goes on unchanged");
    AddTaskOptions(cmd, task);
    cmd->callback([&context] {
        if (!ValidSocket(socket_spec)) {
            std::cerr << "zodo milter: --socket must be unix:PATH or inet:PORT@HOST\n";
            context.exit_code = 1;
            return;
        }
        g_sign_only = !sign_only.empty();
        std::string trust_error;
        if (g_sign_only && !ParseTrustList(sign_only, &g_trusted, &trust_error)) {
            std::cerr << "zodo milter: --sign-only: " << trust_error << '\n';
            context.exit_code = 1;
            return;
        }
        g_max_mail_bytes = std::size_t{max_size_mb} << 20;
        context.OpenDataDirectory();
        std::string error;
        auto host = AddinHost::Start(task, &error);
        if (!host) {
            std::cerr << "zodo milter: " << error;
            context.exit_code = 1;
            return;
        }
        notes::DatabaseGuard mailbox;
        OpenMailboxForService(mailbox);

        smfiDesc desc{};
        desc.xxfi_name = const_cast<char*>("zodo");
        desc.xxfi_version = SMFI_VERSION;
        desc.xxfi_flags = kActions;
        desc.xxfi_connect = OnConnect;
        desc.xxfi_envfrom = OnEnvelopeFrom;
        desc.xxfi_envrcpt = OnEnvelopeRecipient;
        desc.xxfi_header = OnHeader;
        desc.xxfi_eoh = OnEndOfHeader;
        desc.xxfi_body = OnBody;
        desc.xxfi_eom = OnEndOfMessage;
        desc.xxfi_abort = OnAbort;
        desc.xxfi_close = OnClose;
        desc.xxfi_negotiate = OnNegotiate;
        if (smfi_setconn(socket_spec.data()) != MI_SUCCESS || smfi_register(desc) != MI_SUCCESS ||
            smfi_opensocket(true) != MI_SUCCESS) {
            std::cerr << "zodo milter: cannot listen on " << socket_spec << '\n';
            mailbox.reset();
            host->Stop();
            context.exit_code = 1;
            return;
        }
        NoDelayOnListener();
        notes::AddInLogMessageText("zodo milter: %s listening on %s (data %s)", 0,
                                   task.task.c_str(), socket_spec.c_str(),
                                   context.data_dir.c_str());
        if (g_sign_only) {
            notes::AddInLogMessageText("zodo milter: signing only mail from %s", 0,
                                       sign_only.c_str());
        }
        const int rc = smfi_main();
        const bool idle = g_gate.Close(std::chrono::seconds(g_timeout_seconds + 5));
        if (!idle) {
            // A hook that never returns: unloading the add-in under it
            // would crash the process; end without the terminate step.
            notes::AddInLogMessageText("zodo milter: stopped with messages still in the hook", 0);
            std::cout << std::flush;
            std::_Exit(1);
        }
        mailbox.reset();
        host->Stop();
        notes::AddInLogMessageText("zodo milter: stopped", 0);
        context.exit_code = rc == MI_SUCCESS ? 0 : 1;
    });
}

const bool milter_registered = RegisterCommand(AddMilterCommand);

}  // namespace
}  // namespace zodo::host

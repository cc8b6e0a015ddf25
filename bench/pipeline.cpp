// The mailbox hook's own cost per message on the whole way: the spine, the
// configuration search, the body processing and the MIME driver signing a
// 20 KB reply (multipart/alternative, the quoted history below, as a
// desktop client writes it) with a 2 KB HTML signature of ten tags (fields,
// formulas, a database look-up and two directory look-ups).
//
// A server is set up as `zodo init --sample` makes it (the sample's
// directory, offices database and configurations), plus a configuration
// for the sender's group that carries the signature. Each message is a new
// note imported into mail.box; only PerformErizaVavnature is timed, not the
// import before it nor the server's write of the note afterwards.
//
//   BM_PipelineCold    the first message a new server meets: signature
//                      cache, membership caches and the database cache
//                      (idle connections) empty. Each iteration is a new
//                      data directory; `first_us` is the very first message
//                      of the process (ICU data, converters, statics).
//   BM_PipelineWarm    the second and later messages: process-wide caches
//                      and the database cache warm, the per-message
//                      look-up cache fresh for each message as the pipeline
//                      makes it.
//   BM_PipelineAttachment/<MB>  the same beside a 1 MB and a 10 MB
//                      attachment: the cost must grow at most linearly.
//   BM_PipelineUserView/<built>  the warm case with the signature's
//                      look-ups written as user-defined commands (as an
//                      administrator who uses the per-user view writes
//                      them), without (0) and with (1) the view built: the
//                      sender's values then come from one document.
//   BM_PipelinePassThrough  the same message on the same server when no
//                      configuration applies to the sender: what the hook
//                      costs a message it leaves alone (NoConfig).
//
// Per-message times are recorded one by one; the counters p50_us, p90_us,
// p99_us and max_us are their percentiles (Google Benchmark's own
// repetitions only give means of batches).
// Run: ./bench_pipeline  (ZODO_BENCH_KEEP=1 keeps the data directories;
// ZODO_BENCH_ITERATIONS=N runs N messages per case and one repetition,
// for counting instructions under callgrind:
//   ZODO_BENCH_ITERATIONS=50 valgrind --tool=callgrind
//     --toggle-collect='zodo::PerformErizaVavnature*' ./bench_pipeline
// on one line)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_signature.h"
#include "codec/message_report.h"
#include "entry/exports.h"
#include "entry/extmngr.h"
#include "entry/pipeline.h"
#include "host/data_directory.h"
#include "notes/core/em_dispatch.h"
#include "notes/core/runtime.h"
#include "notes/mime/note_mail.h"
#include "notes/server/task.h"
#include "notes/store/json_database.h"
#include "platform/guards.h"
#include "platform/ini.h"
#include "platform/mq.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/status.h"

namespace {

namespace fs = std::filesystem;

// The messages per case, and the repetitions: `normal`, or what
// ZODO_BENCH_ITERATIONS asks for (one repetition then).
int Iterations(int normal) {
    const char* asked = std::getenv("ZODO_BENCH_ITERATIONS");
    return asked != nullptr && std::atoi(asked) > 0 ? std::atoi(asked) : normal;
}
int Repetitions(int normal) {
    return std::getenv("ZODO_BENCH_ITERATIONS") != nullptr ? 1 : normal;
}

using bench::kSignature;

const char* kPlainSignature =
    "-- \n(!formula text=\"@Name([CN]; From)\" !)\n"
    "(!namelookup view=$Users key=\"alee\" field=JobTitle !)\n"
    "(!dblookup db=lookup/offices.nsf view=OfficeByDept key=Sales field=Address list=crlf !)\n";

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
    return out + "\"";
}

// A bench signature (the HTML or the plain one) with its look-ups as
// user-defined commands of the configuration database (UserViewCommands
// below).
std::string UserViewSignature(std::string text = kSignature) {
    const std::pair<const char*, const char*> swaps[] = {
        {"(!formula text=\"@Name([CN]; From)\" !)", "(!SenderName!)"},
        {"(!namelookup view=$Users key=\"alee\" field=JobTitle !)", "(!BenchTitle!)"},
        {"(!namelookup view=$Users key=\"alee\" field=OfficePhoneNumber list=\" / \" !)",
         "(!BenchPhone!)"},
        {"(!dblookup db=lookup/offices.nsf view=OfficeByDept key=Sales field=Address list=crlf !)",
         "(!BenchOffice!)"},
    };
    for (const auto& [from, to] : swaps) {
        const std::size_t at = text.find(from);
        if (at != std::string::npos) {
            text.replace(at, std::strlen(from), to);
        }
    }
    return text;
}

// A user-defined command document: the tag (!NAME!) and what it runs.
std::string CommandDocument(const char* name, const std::string& command) {
    return std::string(
               R"({"items": [{"name": "Form", "type": "text", "value": "Command"}, {"name": "CommandName", "type": "text", "value": ")") +
           "(!" + name + "!)" + R"("}, {"name": "Command", "type": "text", "value": )" +
           JsonString(command) + "}]}";
}

// The sample's (!SenderName!) and these: what the user view keeps.
std::string UserViewCommands() {
    return R"({"database": "zodo.nsf", "documents": [)" +
           CommandDocument("BenchTitle",
                           "(!namelookup view=$Users key=\"(!username!)\" field=JobTitle !)") +
           "," +
           CommandDocument("BenchPhone",
                           "(!namelookup view=$Users key=\"(!username!)\" "
                           "field=OfficePhoneNumber list=\" / \" !)") +
           "," +
           CommandDocument(
               "BenchOffice",
               "(!dblookup db=lookup/offices.nsf view=OfficeByDept key=\"(!SenderDept!)\" "
               "field=Address list=\", \" !)") +
           "]}";
}

// The sender's group's configuration, ahead of the sample's in sort order.
std::string SalesConfiguration(const std::string& signature = kSignature,
                               const std::string& plain = kPlainSignature,
                               const std::string& group = "Sales") {
    return R"({"database": "zodo.nsf", "documents": [{"items": [
        {"name": "Form", "type": "text", "value": "Configuration"},
        {"name": "ConfigName", "type": "text", "value": "Sales desk"},
        {"name": "SignatureName", "type": "text", "value": "Sales signature"},
        {"name": "SignatureType", "type": "text", "value": "Group"},
        {"name": "GroupName", "type": "text", "value": ")" +
           group + R"("},
        {"name": "SortNumber", "type": "number", "value": 5},
        {"name": "ConfigurationType", "type": "text", "value": "1"},
        {"name": "EmailInsertType", "type": "text", "value": "0"},
        {"name": "SignatureCharset", "type": "text", "value": "UTF-8"},
        {"name": "SignatureEncoding", "type": "text", "value": "quoted-printable"},
        {"name": "UseHTMLFile", "type": "text", "value": "1"},
        {"name": "ErizaVavHTMLFile", "type": "text", "value": )" +
           JsonString(signature) + R"(},
        {"name": "UsePlainTextFile", "type": "text", "value": "Y"},
        {"name": "ErizaVavPlainTextFile", "type": "text", "value": )" +
           JsonString(plain) + R"(}]}]})";
}

// A reply as Outlook writes it: the answer on top, then the quoted
// history under an "Original Message" rule, as plain text and HTML, both
// quoted-printable; `attachment` bytes of base64 beside it.
std::string ReplyMail(std::size_t attachment) {
    std::string plain =
        "Hi John,\r\n\r\nThanks, that works for me. I will bring the updated figures.\r\n\r\n"
        "Ann\r\n\r\n----- Original Message -----\r\nFrom: John Smith <john@partner.example>\r\n"
        "To: Ann Lee <ann.lee@acme.example>\r\nSent: Monday, January 05, 2026 10:00 AM\r\n"
        "Subject: Quarterly figures\r\n\r\n";
    std::string html =
        "<html xmlns:o=3D\"urn:schemas-microsoft-com:office:office\"><head>\r\n"
        "<meta http-equiv=3DContent-Type content=3D\"text/html; charset=3Dus-ascii\">\r\n"
        "<style><!--\r\np.MsoNormal, li.MsoNormal, div.MsoNormal {margin:0cm;font-size:11.0pt;"
        "font-family:\"Calibri\",sans-serif;}\r\n--></style></head>\r\n"
        "<body lang=3DEN-NZ link=3Dblue vlink=3Dpurple><div class=3DWordSection1>\r\n"
        "<p class=3DMsoNormal>Hi John,<o:p></o:p></p>\r\n"
        "<p class=3DMsoNormal>Thanks, that works for me. I will bring the updated figures."
        "<o:p></o:p></p>\r\n<p class=3DMsoNormal>Ann<o:p></o:p></p>\r\n"
        "<div class=3DMsoNormal align=3Dcenter style=3D'text-align:center'><font size=3D3 "
        "face=3D\"Times New Roman\"><span style=3D'font-size:12.0pt'><hr size=3D2 width=3D\"100%\" "
        "align=3Dcenter></span></font></div>\r\n"
        "<p class=3DMsoNormal><b><font size=3D2 face=3DTahoma><span style=3D'font-size:10.0pt;"
        "font-family:Tahoma;font-weight:bold'>From:</span></font></b><font size=3D2 "
        "face=3DTahoma><span style=3D'font-size:10.0pt;font-family:Tahoma'> John Smith<br>\r\n"
        "<b><span style=3D'font-weight:bold'>Sent:</span></b> Monday, January 05, 2026 10:00 "
        "AM<br>\r\n<b><span style=3D'font-weight:bold'>Subject:</span></b> Quarterly figures"
        "</span></font><o:p></o:p></p>\r\n";
    int line = 0;
    while (plain.size() + html.size() < 19800) {
        ++line;
        plain += "> Line " + std::to_string(line) +
                 ": we should look at the quarterly figures again before the meeting.\r\n";
        html += "<p class=3DMsoNormal style=3D'margin-left:36.0pt'>Line " + std::to_string(line) +
                ": we should look at the quarterly figures again before the meeting.</p>\r\n";
    }
    html += "</div></body></html>\r\n";
    std::string mail =
        "From: Ann Lee <ann.lee@acme.example>\r\nTo: John Smith <john@partner.example>\r\n"
        "Subject: RE: Quarterly figures\r\nDate: Tue, 06 Jan 2026 09:12:00 +1300\r\n"
        "Message-ID: <000101dc@acme.example>\r\nIn-Reply-To: <figures-1@partner.example>\r\n"
        "X-Mailer: Microsoft Office Outlook 12.0\r\nMIME-Version: 1.0\r\n";
    const std::string alternative =
        "Content-Type: multipart/alternative; boundary=\"----=_NextPart_001\"\r\n\r\n"
        "------=_NextPart_001\r\nContent-Type: text/plain; charset=\"us-ascii\"\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
        plain +
        "\r\n------=_NextPart_001\r\nContent-Type: text/html; charset=\"us-ascii\"\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
        html + "\r\n------=_NextPart_001--\r\n";
    if (attachment == 0) {
        return mail + alternative;
    }
    std::string data;
    data.reserve(attachment + attachment / 38);
    while (data.size() < attachment) {
        data += std::string(76, 'Q') + "\r\n";
    }
    return mail + "Content-Type: multipart/mixed; boundary=\"----=_NextPart_000\"\r\n\r\n" +
           "------=_NextPart_000\r\n" + alternative +
           "\r\n------=_NextPart_000\r\nContent-Type: application/octet-stream; name=data.bin\r\n"
           "Content-Disposition: attachment; filename=data.bin\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           data + "------=_NextPart_000--\r\n";
}

// A data directory made as `zodo init --sample` makes it, the add-in
// entered as the router does it and mail.box open.
std::string ReadExample(const char* name) {
    std::ifstream in(fs::path(ZODO_SOURCE_DIR) / "examples" / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct ServerKind {
    bool sample = true;  // zodo init --sample; false: no configuration applies to the sender
    bool user_commands = false;  // the signature's look-ups as user-defined commands
};

class Server {
  public:
    explicit Server(ServerKind kind = {}) {
        static int serial = 0;
        dir_ = fs::temp_directory_path() / ("zodo-bench-pipeline-" + std::to_string(::getpid()) +
                                            "-" + std::to_string(++serial));
        fs::remove_all(dir_);
        std::ostringstream log;
        std::string error;
        if (!zodo::host::InitDataDirectory(dir_, kind.sample, log, &error)) {
            error_ = "data directory: " + error;
            return;
        }
        notes::server::SetConsoleEcho(nullptr);
        notes::store::json::ImportSummary summary;
        if (!kind.sample) {
            // The sample's people, so that the sender is internal, and one
            // configuration, for a group the sender is not in.
            if (!notes::store::json::ImportDatabase(ReadExample("names.json"), dir_, &summary,
                                                    &error) ||
                !notes::store::json::ImportDatabase(
                    SalesConfiguration(kSignature, kPlainSignature, "Board"), dir_, &summary,
                    &error)) {
                error_ = "directory: " + error;
                return;
            }
        } else if (!notes::store::json::ImportDatabase(
                       kind.user_commands ? SalesConfiguration(UserViewSignature(),
                                                               UserViewSignature(kPlainSignature))
                                          : SalesConfiguration(),
                       dir_, &summary, &error) ||
                   (kind.user_commands && !notes::store::json::ImportDatabase(
                                              UserViewCommands(), dir_, &summary, &error))) {
            error_ = "configuration: " + error;
            return;
        }
        // A running server's notes.ini was written long ago; one written
        // just now is parsed again on every read until the file system's
        // clock has moved on (notes/server/ini.cpp).
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        notes::server::SetTaskStrings("Router", "bench");
        notes::server::SetExecutablePath("/opt/notes/nrouter");
        notes::MQCreate(notes::MQ_SERVER_QUEUE_NAME, 0, 0, &queue_);
        MainEntryPoint();
        entered_ = true;
        notes::NSFDbOpen("mail.box", mailbox_.out());  // initialises the add-in
    }
    ~Server() {
        mailbox_.reset();
        if (entered_) {
            notes::server::Terminate();
            zodo::DeregisterHooks();
            notes::MQClose(queue_, 0);
        }
        const char* keep = std::getenv("ZODO_BENCH_KEEP");
        if (keep == nullptr || *keep == '\0') {
            std::error_code ignored;
            fs::remove_all(dir_, ignored);
        }
    }
    const std::string& error() const { return error_; }

    // A new note in mail.box holding `mail`.
    bool NewNote(const std::string& mail, notes::NoteGuard& note) const {
        return notes::NSFNoteCreate(mailbox_.get(), note.out()) == notes::NOERROR &&
               notes::mime::ImportMessage(mailbox_.get(), note.get(), mail) == notes::NOERROR;
    }

  private:
    fs::path dir_;
    std::string error_;
    bool entered_ = false;
    notes::MQHANDLE queue_ = notes::MQHANDLE::Null;
    notes::DatabaseGuard mailbox_;
};

// Runs the hook on `note`; its time in seconds.
double TimedHook(notes::NOTEHANDLE note) {
    const auto start = std::chrono::steady_clock::now();
    zodo::PerformErizaVavnature(note);
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(end - start).count();
}

// Whether the hook signed `note` with the benchmark's configuration: a
// run that silently fell back to another path would measure nothing.
std::string CheckSigned(notes::NOTEHANDLE note) {
    char applied[256] = {};
    notes::NSFItemGetText(note, "MAIL_SIG_CONFIGAPPLIED", applied, sizeof applied);
    if (std::string(applied) != "Sales desk") {
        return std::string("configuration applied: \"") + applied + "\"";
    }
    // The body parts the driver wrote, quoted-printable: the look-up
    // results of the signature, once soft line breaks and spaces are undone.
    std::string body;
    notes::BLOCKID item;
    notes::BLOCKID value;
    notes::WORD type = 0;
    notes::DWORD length = 0;
    notes::STATUS s = notes::NSFItemInfo(note, "body", 0, &item, &type, &value, &length);
    while (s == notes::NOERROR) {
        notes::LockedBlock block(value);
        if (block.get() != nullptr) {
            body.append(reinterpret_cast<const char*>(block.bytes()), length);
        }
        s = notes::NSFItemInfoNext(note, item, "body", 0, &item, &type, &value, &length);
    }
    std::string text;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body.compare(i, 3, "=\r\n") == 0) {
            i += 2;
        } else if (body.compare(i, 3, "=20") == 0) {
            text += ' ';
            i += 2;
        } else {
            text += body[i];
        }
    }
    if (text.find("Sales Director") == std::string::npos ||
        text.find("Queen Street") == std::string::npos) {
        return "the signature is not in the body";
    }
    return {};
}

// No configuration applied to `note`.
std::string CheckNotSigned(notes::NOTEHANDLE note) {
    char applied[256] = {};
    notes::NSFItemGetText(note, "MAIL_SIG_CONFIGAPPLIED", applied, sizeof applied);
    return *applied == '\0' ? std::string() : std::string("configuration applied: ") + applied;
}

struct Percentiles {
    double p50 = 0;
    double p90 = 0;
    double p99 = 0;
    double max = 0;
};

Percentiles Summarise(std::vector<double> seconds) {
    Percentiles p;
    if (seconds.empty()) {
        return p;
    }
    std::sort(seconds.begin(), seconds.end());
    const auto at = [&](double q) {
        const std::size_t i = static_cast<std::size_t>(q * static_cast<double>(seconds.size() - 1));
        return seconds[i] * 1e6;
    };
    p.p50 = at(0.50);
    p.p90 = at(0.90);
    p.p99 = at(0.99);
    p.max = seconds.back() * 1e6;
    return p;
}

void Report(benchmark::State& state, const std::vector<double>& seconds) {
    const Percentiles p = Summarise(seconds);
    state.counters["p50_us"] = p.p50;
    state.counters["p90_us"] = p.p90;
    state.counters["p99_us"] = p.p99;
    state.counters["max_us"] = p.max;
    state.SetItemsProcessed(state.iterations());
}

// The first message of a new server. Must stay the first benchmark: its
// first iteration is the process's first message.
void BM_PipelineCold(benchmark::State& state) {
    const std::string mail = ReplyMail(0);
    std::vector<double> seconds;
    double first = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Server server;
        notes::NoteGuard note;
        if (!server.error().empty() || !server.NewNote(mail, note)) {
            state.SkipWithError(server.error().empty() ? "import failed" : server.error().c_str());
            break;
        }
        state.ResumeTiming();
        const double t = TimedHook(note.get());
        state.SetIterationTime(t);
        state.PauseTiming();
        if (seconds.empty()) {
            first = t;
            if (const std::string fault = CheckSigned(note.get()); !fault.empty()) {
                state.SkipWithError(fault.c_str());
                break;
            }
        }
        seconds.push_back(t);
        note.reset();
        state.ResumeTiming();
    }
    Report(state, seconds);
    state.counters["first_us"] = first * 1e6;
}
BENCHMARK(BM_PipelineCold)
    ->Iterations(Iterations(20))
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

struct WarmCase {
    bool reported = false;  // each note asks for the hook's report
    ServerKind kind{};
    bool build_view = false;  // the per-user view built before the first message
    bool signs = true;        // the mail is signed (else no configuration applies)
};

// Second and later messages of one server, `mail` each time; with
// `reported`, each note asks for the hook's report as the host's mail
// services do (the hook then observes the message).
void RunWarm(benchmark::State& state, const std::string& mail, WarmCase c = {}) {
    Server server(c.kind);
    if (!server.error().empty()) {
        state.SkipWithError(server.error().c_str());
        return;
    }
    if (c.build_view) {
        BuildUserView(nullptr, 0);  // the live state of the router task
    }
    {
        // The server's first message, not measured; and the proof that the
        // mail is signed as meant.
        notes::NoteGuard note;
        if (!server.NewNote(mail, note)) {
            state.SkipWithError("import failed");
            return;
        }
        zodo::PerformErizaVavnature(note.get());
        const std::string fault = c.signs ? CheckSigned(note.get()) : CheckNotSigned(note.get());
        if (!fault.empty()) {
            state.SkipWithError(fault.c_str());
            return;
        }
    }
    std::vector<double> seconds;
    seconds.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        notes::NoteGuard note;
        if (!server.NewNote(mail, note)) {
            state.SkipWithError("import failed");
            break;
        }
        if (c.reported) {
            notes::NSFItemSetText(note.get(), codec::kMessageReportItem, "", 0);
        }
        const double t = TimedHook(note.get());
        state.SetIterationTime(t);
        seconds.push_back(t);
    }
    Report(state, seconds);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(mail.size()));
}

void BM_PipelineWarm(benchmark::State& state) {
    static const std::string mail = ReplyMail(0);
    RunWarm(state, mail);
}
BENCHMARK(BM_PipelineWarm)
    ->Iterations(Iterations(2000))
    ->Repetitions(Repetitions(3))
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The same with the report the mail services ask for: the cost of
// observing a message.
void BM_PipelineWarmReported(benchmark::State& state) {
    static const std::string mail = ReplyMail(0);
    RunWarm(state, mail, WarmCase{.reported = true});
}
BENCHMARK(BM_PipelineWarmReported)
    ->Iterations(Iterations(2000))
    ->Repetitions(Repetitions(3))
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_PipelineAttachment(benchmark::State& state) {
    const std::string mail = ReplyMail(static_cast<std::size_t>(state.range(0)) << 20);
    RunWarm(state, mail);
}
BENCHMARK(BM_PipelineAttachment)
    ->Arg(1)
    ->Arg(10)
    ->Iterations(Iterations(50))
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_PipelineUserView(benchmark::State& state) {
    static const std::string mail = ReplyMail(0);
    RunWarm(state, mail,
            WarmCase{.kind = {.user_commands = true}, .build_view = state.range(0) != 0});
}
BENCHMARK(BM_PipelineUserView)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(Iterations(2000))
    ->Repetitions(Repetitions(3))
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_PipelinePassThrough(benchmark::State& state) {
    static const std::string mail = ReplyMail(0);
    RunWarm(state, mail, WarmCase{.kind = {.sample = false}, .signs = false});
}
BENCHMARK(BM_PipelinePassThrough)
    ->Iterations(Iterations(2000))
    ->Repetitions(Repetitions(3))
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

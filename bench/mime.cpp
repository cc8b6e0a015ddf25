// Parse and serialize throughput of the MIME storage on the test corpus
// (tests/data/mail) and on one generated message with a 1 MB attachment;
// and the add-in's MIME driver (DOMIMEFIELD) signing a 20 KB reply with
// quoted history (multipart/alternative) with a 2 KB HTML signature of 10
// tags, and mails with 1 MB and 10 MB attachments. The driver figures are
// the driver alone: the import of the mail into its note before each run
// is not timed.
// Run: ./bench_mime  (bytes_per_second is the MB/s figure; the driver
// benchmarks report mean, median and deviation over repetitions).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/cached_lookups.h"
#include "base/configuration_collection.h"
#include "base/copy_state.h"
#include "base/ds_unicode_string.h"
#include "base/signature_items.h"
#include "mime/mime_driver.h"
#include "notes/core/runtime.h"
#include "notes/mime/note_mail.h"
#include "notes/mime/parser.h"
#include "notes/mime/serializer.h"
#include "platform/guards.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/status.h"

namespace {

using namespace notes::mime;
namespace fs = std::filesystem;

const std::vector<std::string>& Corpus() {
    static const std::vector<std::string> corpus = [] {
        std::vector<std::string> out;
        fs::path dir = fs::path(__FILE__).parent_path().parent_path() / "tests/data/mail";
        for (const auto& entry : fs::directory_iterator(dir)) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            out.push_back(NormaliseLineEndings(text.str()));
        }
        return out;
    }();
    return corpus;
}

const std::string& BigMessage() {
    static const std::string msg = [] {
        std::string body;
        for (int line = 0; line < 13800; ++line) {  // ~1 MB of base64 lines
            body += std::string(76, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef"[line % 32]) + "\r\n";
        }
        return "From: a@example.org\r\nTo: b@example.org\r\nSubject: big\r\nMIME-Version: 1.0\r\n"
               "Content-Type: multipart/mixed; boundary=\"big\"\r\n\r\n--big\r\n"
               "Content-Type: text/plain\r\n\r\nsee attachment\r\n--big\r\n"
               "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: "
               "base64\r\n\r\n" +
               body + "--big--\r\n";
    }();
    return msg;
}

std::size_t CorpusBytes() {
    std::size_t n = 0;
    for (const auto& m : Corpus()) {
        n += m.size();
    }
    return n;
}

void BM_ParseCorpus(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& m : Corpus()) {
            benchmark::DoNotOptimize(ParseMessage(m));
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(CorpusBytes()));
}
BENCHMARK(BM_ParseCorpus);

void BM_SerializeCorpus(benchmark::State& state) {
    std::vector<ParsedMessage> parsed;
    for (const auto& m : Corpus()) {
        parsed.push_back(ParseMessage(m));
    }
    for (auto _ : state) {
        for (const auto& p : parsed) {
            benchmark::DoNotOptimize(SerializeMessage(p));
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(CorpusBytes()));
}
BENCHMARK(BM_SerializeCorpus);

void BM_ParseBigAttachment(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(ParseMessage(BigMessage()));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(BigMessage().size()));
}
BENCHMARK(BM_ParseBigAttachment);

void BM_SerializeBigAttachment(benchmark::State& state) {
    ParsedMessage parsed = ParseMessage(BigMessage());
    for (auto _ : state) {
        benchmark::DoNotOptimize(SerializeMessage(parsed));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(BigMessage().size()));
}
BENCHMARK(BM_SerializeBigAttachment);

// --- The MIME driver --------------------------------------------------------

// A data directory with mail.box and a configuration note whose HTML and
// plain signatures are text items.
struct DriverSetup {
    DriverSetup() {
        dir = fs::temp_directory_path() / ("zodo-bench-mime-" + std::to_string(::getpid()));
        notes::server::SetDataDirectory(dir);
        notes::server::SetConsoleEcho(nullptr);
        notes::NSFDbCreate("mail.box", notes::DBCLASS_NOTEFILE, false);
        notes::NSFDbOpen("mail.box", db.out());
        notes::NSFNoteCreate(db.get(), config.out());
        // 2 KB of HTML, 10 tags: fields of the mail, formulas, layout.
        std::string html =
            "<table style=\"font-family:Arial;font-size:10pt;color:#333333\"><tr><td>"
            "<b>(!field name=From !)</b>(!crlf!)(!field name=Subject !)(!crlf!)"
            "(!formula text=\"@UpperCase(Subject)\" !)(!crlf!)(!formula text=\"@Text(6*7)\" !)"
            "(!space!)(!field name=SendTo !)(!crlf!)(!format!)</td></tr>";
        while (html.size() < 2000) {
            html +=
                "<tr><td style=\"padding:2px\">Acme Ltd &middot; 1 Harbour Street &middot; "
                "Auckland &middot; +64 9 555 0100</td></tr>";
        }
        html += "</table>";
        zodo::DSUnicodeString text(icu::UnicodeString::fromUTF8(html));
        notes::NSFItemSetText(config.get(), "ErizaVavHTMLFile", text.getLMBCSString(),
                              notes::MAXWORD);
        notes::NSFItemSetText(config.get(), "ErizaVavPlainTextFile",
                              "-- \r\nAnn Lee (!crlf!)Acme Ltd", notes::MAXWORD);
    }
    ~DriverSetup() {
        config.reset();
        db.reset();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    fs::path dir;
    notes::DatabaseGuard db;
    notes::NoteGuard config;
};

DriverSetup& Setup() {
    static DriverSetup setup;
    return setup;
}

// A reply as desktop clients write it: the answer on top, then the quoted
// history, as plain text and HTML; `attachment` bytes of base64 beside it.
std::string ReplyMail(std::size_t attachment) {
    std::string plain =
        "Thanks, that works for me.\r\n\r\n"
        "On Mon, Jan 5, 2026 at 10:00 AM John Smith <john@example.com> wrote:\r\n";
    std::string html =
        "<html><body><div dir=\"ltr\">Thanks, that works for me.</div><br>"
        "<div class=\"gmail_quote\"><div dir=\"ltr\" class=\"gmail_attr\">On Mon, "
        "Jan 5, 2026 at 10:00 AM John Smith &lt;john@example.com&gt; wrote:<br>"
        "</div><blockquote class=\"gmail_quote\">";
    while (plain.size() + html.size() < 20000) {
        plain += "> We should look at the quarterly figures again before the meeting.\r\n";
        html += "<p>We should look at the quarterly figures again before the meeting.</p>\r\n";
    }
    html += "</blockquote></div></body></html>\r\n";
    std::string mail =
        "From: Ann Lee <ann@acme.example>\r\nTo: john@example.com\r\nSubject: Re: Figures\r\n"
        "MIME-Version: 1.0\r\n";
    std::string alternative =
        "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
        "--alt\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n" +
        plain + "\r\n--alt\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n" + html +
        "\r\n--alt--\r\n";
    if (attachment == 0) {
        return mail + alternative;
    }
    std::string data;
    data.reserve(attachment + attachment / 38);
    while (data.size() < attachment) {
        data += std::string(76, 'Q') + "\r\n";
    }
    return mail + "Content-Type: multipart/mixed; boundary=\"mx\"\r\n\r\n--mx\r\n" + alternative +
           "\r\n--mx\r\nContent-Type: application/octet-stream; name=data.bin\r\n"
           "Content-Disposition: attachment; filename=data.bin\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           data + "--mx--\r\n";
}

void SignMail(benchmark::State& state, const std::string& mail) {
    DriverSetup& setup = Setup();
    zodo::CollectionDocumentOptions options;
    options.use_html_file = true;
    options.use_plain_text_file = true;
    for (auto _ : state) {
        state.PauseTiming();
        notes::NoteGuard note;
        notes::NSFNoteCreate(setup.db.get(), note.out());
        notes::mime::ImportMessage(setup.db.get(), note.get(), mail);
        zodo::SignatureItemLocations locations;
        for (const zodo::SignatureField field :
             {zodo::kErizaVavHTMLFile, zodo::kErizaVavPlainTextFile}) {
            zodo::SignatureItemLocation& at = locations[field];
            at.found =
                notes::NSFItemInfo(setup.config.get(), zodo::SignatureFieldName(field), 0, &at.item,
                                   &at.value_type, &at.value, &at.value_length) == notes::NOERROR;
        }
        state.ResumeTiming();

        // As the pipeline makes them per message: the collection and a
        // fresh look-up cache.
        zodo::ConfigurationCollection collection;
        collection.from_database = false;
        collection.Append(setup.config.get(), options);
        collection.current = 1;
        collection.charset = icu::UnicodeString(u"UTF-8");
        collection.transfer_encoding = icu::UnicodeString(u"quoted-printable");
        zodo::CachedLookups lookups;
        zodo::RichTextCopyState copy = zodo::INITIALISECOPYSTRUCTURE(note.get());
        copy.lookups = &lookups;
        if (zodo::DOMIMEFIELD(notes::DBHANDLE::Null, note.get(), setup.config.get(), copy,
                              locations, collection)
                .result != zodo::MimeResult::kChanged) {
            state.SkipWithError("the driver gave up");
            break;
        }

        state.PauseTiming();
        note.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(mail.size()));
}

void BM_DriverReply20K(benchmark::State& state) {
    static const std::string mail = ReplyMail(0);
    SignMail(state, mail);
}
BENCHMARK(BM_DriverReply20K)->Repetitions(5)->Unit(benchmark::kMicrosecond);

void BM_DriverAttachment(benchmark::State& state) {
    const std::string mail = ReplyMail(static_cast<std::size_t>(state.range(0)) << 20);
    SignMail(state, mail);
}
BENCHMARK(BM_DriverAttachment)
    ->Arg(1)
    ->Arg(10)
    ->Iterations(20)
    ->Repetitions(3)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

// The hook's report of each message: left in $ZodoReport only for a host
// that asked, saying the outcome the statistics count and why; and the same
// decisions run for a tool (ObserveMessage) without counting or caching.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/pipeline_observer.h"
#include "codec/lmbcs.h"
#include "codec/message_report.h"
#include "config/cache_lifetime.h"
#include "entry/observed_message.h"
#include "tests/support/pipeline_fixture.h"

namespace zodo::test {
namespace {

// A single configuration named DEFAULT for "Everyone"; with ConfigDesign it is the configuration
// the "no body" case expects in its report.
constexpr const char* kDefault = R"({"database": "zodo.nsf", "documents": [{"items": [
    {"name": "Form", "type": "text", "value": "Configuration"},
    {"name": "ConfigName", "type": "text", "value": "DEFAULT"},
    {"name": "SignatureName", "type": "text", "value": "Everyone"},
    {"name": "SignatureType", "type": "text", "value": "Default"},
    {"name": "ConfigurationType", "type": "text", "value": "1"}]}]})";

// An empty report item on the incoming note is the host's request; without it the hook leaves no
// report.
void AskForReport(notes::NOTEHANDLE note) {
    notes::NSFItemSetText(note, codec::kMessageReportItem, "", 0);
}

// The report is read from the note stored in mail.box, up to MAXWORD bytes, converted from LMBCS
// to UTF-8 and decoded. EXPECT is used instead of ASSERT because ASSERT cannot be used in a
// function that returns a value.
codec::MessageReport Report(notes::NOTEID id) {
    notes::DatabaseGuard db;
    EXPECT_EQ(notes::NSFDbOpen("mail.box", db.out()), notes::NOERROR);
    notes::NoteGuard note;
    EXPECT_EQ(notes::NSFNoteOpen(db.get(), id, 0, note.out()), notes::NOERROR);
    std::vector<char> text(notes::MAXWORD);
    const notes::WORD n =
        notes::NSFItemGetText(note.get(), codec::kMessageReportItem, text.data(), notes::MAXWORD);
    codec::MessageReport report;
    codec::DecodeMessageReport(codec::LmbcsToUtf8(std::string(text.data(), n)), &report);
    return report;
}

TEST_F(PipelineTest, TheReportIsLeftOnlyWhenTheHostAsksForIt) {
    MakeConfigDb();
    ASSERT_EQ(Enter(), 0);
    // A message that did not ask gets no report item, even though it went through the same
    // pipeline.
    EXPECT_FALSE(Has(Deposit(), codec::kMessageReportItem));
    const notes::NOTEID id = Deposit(AskForReport);
    const codec::MessageReport report = Report(id);
    EXPECT_EQ(report.outcome, "NoConfig");
    EXPECT_EQ(report.reason, "no configuration applies to the sender");
    EXPECT_EQ(report.sender, "CN=Ann Lee/O=Acme");
}

TEST_F(PipelineTest, TheReportSaysWhatTheStatisticsCount) {
    MakeConfigDb(ConfigDesign());
    MakeConfigDb(kDefault);
    ASSERT_EQ(Enter(), 0);
    // fill prepares the note before the report is requested; configurations lists the names the
    // report must give, empty where no configuration was reached.
    struct Case {
        const char* name;
        void (*fill)(notes::NOTEHANDLE);
        const char* outcome;
        const char* reason;  // null: none
        std::vector<std::string> configurations;
    };
    const std::vector<Case> cases = {
        {"signed before",
         [](notes::NOTEHANDLE n) {
             notes::NSFItemSetText(n, "X_LKeSigProcessed", "Y", notes::MAXWORD);
         },
         "OtherServer",
         "the mail carries the processed marker: it was signed before",
         {}},
        {"sealed",
         [](notes::NOTEHANDLE n) { notes::NSFNoteSetFlags(n, notes::NOTE_FLAG_SEALED); },
         "Sealed",
         "the mail is sealed",
         {}},
        {"a stranger",
         [](notes::NOTEHANDLE n) {
             notes::NSFItemSetText(n, "From", "Nobody/Elsewhere", notes::MAXWORD);
         },
         "NotInternal",
         "the sender is not a user of the directory",
         {}},
        // A configuration, but a body the engine does not sign (none).
        {"no body",
         [](notes::NOTEHANDLE) {},
         "Unknown",
         "no body the engine signs: the body is left as it is",
         {"DEFAULT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int32_t counted = Stat(c.outcome);
        const notes::NOTEID id = Deposit([&c](notes::NOTEHANDLE note) {
            c.fill(note);
            AskForReport(note);
        });
        // The report's outcome must be the same statistic that rose, so report and counters agree
        // message by message.
        EXPECT_EQ(Stat(c.outcome), counted + 1);
        const codec::MessageReport report = Report(id);
        EXPECT_EQ(report.outcome, c.outcome);
        EXPECT_EQ(report.reason, c.reason != nullptr ? c.reason : "");
        EXPECT_EQ(report.configurations, c.configurations);
    }
}

// What a tool hears, in the hook's order.
struct Steps : PipelineObserver {
    std::vector<std::string> heard;
    MessageOutcome outcome = OutcomeProcessed;
    void ProcessedMarker(bool present, const char*, const char*) override {
        heard.push_back(present ? "marked before" : "marker");
    }
    void Filter(const icu::UnicodeString&, const icu::UnicodeString&, bool) override {
        heard.push_back("filter");
    }
    void Sender(const icu::UnicodeString&, const icu::UnicodeString&, bool) override {
        heard.push_back("sender");
    }
    void SignedOrSealed(bool, bool, bool) override { heard.push_back("signed"); }
    void TextOnly(bool) override { heard.push_back("text-only"); }
    void DefaultFallback(bool) override { heard.push_back("default"); }
    void CollectionFilled(const ConfigurationCollection&) override {
        heard.push_back("collection");
    }
    void DocumentStarted(std::size_t, const icu::UnicodeString& name) override {
        std::string text;
        name.toUTF8String(text);
        heard.push_back("document " + text);
    }
    void BodyFound(BodyKind) override { heard.push_back("body"); }
    void Outcome(MessageOutcome code, const char*, std::uint64_t) override {
        heard.push_back("outcome");
        outcome = code;
    }
};

TEST_F(PipelineTest, AToolRunsTheHooksDecisionsWithoutCountingOrCaching) {
    MakeConfigDb(ConfigDesign());
    MakeConfigDb(kDefault);
    // A scratch database outside mail.box holds the note, so ObserveMessage runs on a note the
    // hook never sees.
    notes::NSFDbCreate("scratch.tmp", notes::DBCLASS_NOTEFILE, false);
    notes::DatabaseGuard db;
    ASSERT_EQ(notes::NSFDbOpen("scratch.tmp", db.out()), notes::NOERROR);
    notes::NoteGuard note;
    ASSERT_EQ(notes::NSFNoteCreate(db.get(), note.out()), notes::NOERROR);
    notes::NSFItemSetText(note.get(), "From", "Ann Lee/Acme", notes::MAXWORD);

    const std::int32_t total = Stat("Total");
    Steps steps;
    // Starts as OutcomeProcessed so the check below proves ObserveMessage wrote OutcomeUnknown
    // into it.
    MessageOutcome outcome = OutcomeProcessed;
    ASSERT_EQ(ObserveMessage(note.get(), steps, &outcome), notes::NOERROR);
    EXPECT_EQ(outcome, OutcomeUnknown);
    EXPECT_EQ(steps.outcome, OutcomeUnknown);
    // The expected order of the observer callbacks, from the marker check through the DEFAULT
    // document and its body to the outcome.
    const std::vector<std::string> order = {
        "marker",  "filter",     "sender",           "signed", "text-only",
        "default", "collection", "document DEFAULT", "body",   "outcome"};
    EXPECT_EQ(steps.heard, order);
    // Marked like the hook marks, but nothing counted and no process cache.
    char marker[8] = {};
    // Eight bytes are enough for the expected "Y" and its terminator.
    notes::NSFItemGetText(note.get(), "LKeSigProcessed", marker, sizeof marker);
    EXPECT_STREQ(marker, "Y");
    EXPECT_EQ(Stat("Total"), total);
    // No signature cache exists afterwards, because ObserveMessage builds none for the process.
    EXPECT_EQ(CurrentSignatureCache(), nullptr);
}

}  // namespace
}  // namespace zodo::test

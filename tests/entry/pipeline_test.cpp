// The per-message pipeline: the processed marker and its SMTP forms, the
// outcomes and their statistics, time stamps, and what a failure leaves.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <stdexcept>

#include "config/cache_lifetime.h"
#include "entry/pipeline.h"
#include "entry/pipeline_callouts.h"
#include "platform/atomic_counter.h"
#include "platform/key_file.h"
#include "platform/time.h"
#include "settings/processed_marker.h"
#include "settings/shared_state.h"
#include "tests/support/pipeline_fixture.h"

namespace zodo::test {
namespace {

// Server settings for TimeStampsWhenConfigured: TimeStampEmails set to "1" is what makes that test
// find two MAIL_SIG_TIME entries, and RefreshCacheInterval 30 is the value it reads back from
// LoadServerSettings.
constexpr const char* kServerConfig = R"({
  "database": "zodo.nsf",
  "views": [{"name": "ServerConfig", "selection": {"forms": ["ServerConfig"]},
             "columns": [{"item": "ServerName", "sort": "ascending"}]}],
  "documents": [{"items": [
    {"name": "Form", "type": "text", "value": "ServerConfig"},
    {"name": "ServerName", "type": "text", "value": "*"},
    {"name": "TimeStampEmails", "type": "text", "value": "1"},
    {"name": "RefreshCacheInterval", "type": "number", "value": 30}]}]
})";

// The configuration database here holds no configuration documents, so a fresh message is marked
// as processed, stamped with version, process and server, and counted as NoConfig both globally
// and under "Processes.Router.".
TEST_F(PipelineTest, FreshMailIsMarkedAndCountedAsNoConfig) {
    MakeConfigDb();
    ASSERT_EQ(Enter("Router"), 0);
    // The global counters are compared as before-and-after differences, while the per-process
    // counters are expected at exactly 1, which holds because this is the first message through
    // this process.
    const std::int32_t total = Stat("Total");
    const std::int32_t no_config = Stat("NoConfig");
    const notes::NOTEID id = Deposit();
    EXPECT_EQ(Text(id, "LKeSigProcessed"), "Y");
    EXPECT_EQ(Text(id, "MAIL_SIG_VERSION"), "4.020-FP7");
    EXPECT_EQ(Text(id, "MAIL_SIG_PROCESS"), "Router");
    EXPECT_EQ(Text(id, "MAIL_SIG_SERVER"), "CN=Mail1/O=Acme");
    EXPECT_FALSE(Has(id, "MAIL_SIG_TIME"));  // TimeStampEmails is off by default
    EXPECT_EQ(Stat("Total"), total + 1);
    EXPECT_EQ(Stat("NoConfig"), no_config + 1);
    EXPECT_EQ(Stat("Processes.Router.NoConfig"), 1);
    EXPECT_EQ(Stat("Processes.Router.Total"), 1);
}

TEST_F(PipelineTest, EveryStatisticExistsOnceInitialised) {
    MakeConfigDb();
    ASSERT_EQ(Enter("SMTP Server", "nsmtp"), 0);
    Deposit();
    // Each of these eleven outcome kinds must exist twice once a message has been through: as a
    // global statistic and under "Processes.SMTP Server.".
    for (const char* kind : {"Unknown", "Processed", "NoConfig", "NotInternal", "Sealed", "Signed",
                             "GlobalFilter", "OtherServer", "Error", "NotSignable", "Total"}) {
        EXPECT_TRUE(StatExists(kind)) << kind;
        EXPECT_TRUE(StatExists(std::string("Processes.SMTP Server.") + kind)) << kind;
    }
    Leave();  // the per-process ones go at unload, the global ones stay
    EXPECT_FALSE(StatExists("Processes.SMTP Server.Total"));
    // This is checked with GE, not an exact count, because the global statistics stay after the
    // unload and can hold counts from other tests.
    EXPECT_GE(Stat("Total"), 1);
}

TEST_F(PipelineTest, MarkerFormsSkipTheMessage) {
    MakeConfigDb();
    ASSERT_EQ(Enter(), 0);
    // No marker key file is made in this test, so each of the three spellings (the note item, its
    // SMTP header form and the older escaped SMTP form) is taken as the marker whatever its value.
    for (const char* marker : {"LKeSigProcessed", "X_LKeSigProcessed", "X$5FLkZodoProcessed"}) {
        const std::int32_t other = Stat("OtherServer");
        const notes::NOTEID id = Deposit([marker](notes::NOTEHANDLE note) {
            notes::NSFItemSetText(note, marker, "anything", notes::MAXWORD);
        });
        // A skipped message raises OtherServer by one and gets none of the MAIL_SIG_ stamps.
        EXPECT_EQ(Stat("OtherServer"), other + 1) << marker;
        EXPECT_FALSE(Has(id, "MAIL_SIG_VERSION")) << marker;  // not marked again
    }
}

// With a marker key only a marker whose proof verifies counts: one the
// sender wrote, or one made with another key, is removed and the message
// signed; one from a second server of the organisation (the same key) is
// left alone.
TEST_F(PipelineTest, WithAKeyOnlyAProvenMarkerSkipsTheMessage) {
    MakeConfigDb();
    // The key file is written before Enter, and LoadMarkerKey must then report it ready.
    ASSERT_TRUE(notes::CreateKeyFile(MarkerKeyPath(), NewMarkerKeyText()));
    ASSERT_EQ(Enter(), 0);
    const MarkerKey key = LoadMarkerKey();
    ASSERT_EQ(key.state, MarkerKey::State::kReady);
    MarkerKey other = key;
    // One flipped bit gives a key of the same shape that does not match this server's key; it is
    // used for the "another organisation's key" case.
    other.bytes[5] ^= 0x40;
    // Whole seconds since the epoch, used both to make marker values and to check the marker this
    // server writes.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // A null item means the note carries no marker; a non-null made_with means the value comes
    // from MarkerValue with that key over this note, otherwise text is written as it stands;
    // skipped is what the hook should decide.
    struct Case {
        const char* what;
        const char* item;            // the marker's form; null: none
        const MarkerKey* made_with;  // null: the text below
        const char* text;
        bool skipped;
    } cases[] = {
        {"no marker", nullptr, nullptr, "", false},
        {"a sender's header", "X_LKeSigProcessed", nullptr, "Y", false},
        {"a sender's copy of the format", "X_LKeSigProcessed", nullptr,
         "Y; zodo=1; t=1765620000; mac=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", false},
        {"the old SMTP form, forged", "X$5FLkZodoProcessed", nullptr, "Y", false},
        {"another organisation's key", "X_LKeSigProcessed", &other, nullptr, false},
        {"a second server's marker over SMTP", "X_LKeSigProcessed", &key, nullptr, true},
        {"a second server's note", "LKeSigProcessed", &key, nullptr, true},
    };
    for (const Case& c : cases) {
        const std::int32_t other_server = Stat("OtherServer");
        const notes::NOTEID id = Deposit([&](notes::NOTEHANDLE note) {
            // Message-ID and sender are set before the marker is written, because MarkerValue
            // makes its proof over the note as it then stands.
            notes::NSFItemSetText(note, "$MessageID", "<m1@acme.example>", notes::MAXWORD);
            notes::NSFItemSetText(note, "From", "Ann Lee <ann@acme.example>", notes::MAXWORD);
            if (c.item != nullptr) {
                const std::string value =
                    c.made_with != nullptr ? MarkerValue(*c.made_with, note, now) : c.text;
                notes::NSFItemSetText(note, c.item, value.c_str(), notes::MAXWORD);
            }
        });
        // Only the two cases made with this server's own key raise OtherServer; every other case
        // is signed and gets MAIL_SIG_VERSION.
        EXPECT_EQ(Stat("OtherServer"), other_server + (c.skipped ? 1 : 0)) << c.what;
        EXPECT_EQ(Has(id, "MAIL_SIG_VERSION"), !c.skipped) << c.what;
        if (c.skipped) {
            continue;
        }
        // Signed and marked anew, with a proof of this server's.
        if (c.item != nullptr) {
            // A marker without a valid proof must be gone under its original name, not merely left
            // beside the new one.
            EXPECT_FALSE(Has(id, c.item)) << c.what;
        }
        const std::string marker = Text(id, "LKeSigProcessed");
        // The new marker begins like the sender's forged copy in the table, so the prefix alone
        // proves nothing; the proof check below is what tells them apart.
        EXPECT_EQ(marker.rfind("Y; zodo=1; t=", 0), 0u) << c.what << ": " << marker;
        // The note is reopened from mail.box so the proof is checked over the items as they were
        // stored.
        notes::DatabaseGuard db;
        ASSERT_EQ(notes::NSFDbOpen("mail.box", db.out()), notes::NOERROR);
        notes::NoteGuard stored;
        ASSERT_EQ(notes::NSFNoteOpen(db.get(), id, 0, stored.out()), notes::NOERROR);
        EXPECT_TRUE(MarkerIsGenuine(key, stored.get(), marker, now)) << c.what;
    }
    // The console log in the test directory must record the removal of an unproven
    // X_LKeSigProcessed marker.
    std::ifstream log(dir() / "console.log");
    const std::string console(std::istreambuf_iterator<char>(log), {});
    EXPECT_NE(console.find("HasEmailBeenProcessed-marker X_LKeSigProcessed without a valid proof "
                           "removed"),
              std::string::npos);
}

// The proof is made for the sender and Message-ID the message leaves with.
TEST_F(PipelineTest, TheProofFollowsAChangedSender) {
    MakeConfigDb();
    ASSERT_TRUE(notes::CreateKeyFile(MarkerKeyPath(), NewMarkerKeyText()));
    notes::DatabaseGuard db;
    // A scratch database lets the test call HasEmailBeenProcessed and RenewMarkerProof directly on
    // a note, without the hook.
    ASSERT_EQ(notes::NSFDbCreate("scratch.nsf", notes::DBCLASS_NOTEFILE, false), notes::NOERROR);
    ASSERT_EQ(notes::NSFDbOpen("scratch.nsf", db.out()), notes::NOERROR);
    notes::NoteGuard note;
    ASSERT_EQ(notes::NSFNoteCreate(db.get(), note.out()), notes::NOERROR);
    notes::NSFItemSetText(note.get(), "$MessageID", "<m2@acme.example>", notes::MAXWORD);
    notes::NSFItemSetText(note.get(), "From", "Ann Lee <ann@old.example>", notes::MAXWORD);
    // The first check runs while From still holds the old address; after From changes,
    // RenewMarkerProof must make a proof that verifies for the new sender, so a proof fixed at the
    // first check would fail below.
    ASSERT_FALSE(HasEmailBeenProcessed(db.get(), note.get()));
    notes::NSFItemSetText(note.get(), "From", "Ann Lee <ann@acme.example>", notes::MAXWORD);
    RenewMarkerProof(note.get());
    char marker[1024] = {};
    notes::NSFItemGetText(note.get(), "LKeSigProcessed", marker, sizeof marker);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    EXPECT_TRUE(MarkerIsGenuine(LoadMarkerKey(), note.get(), marker, now)) << marker;
}

TEST_F(PipelineTest, SignedSealedAndEncrypted) {
    MakeConfigDb();
    ASSERT_EQ(Enter(), 0);
    // flags are set on the note when non-zero, encrypt_item adds Encrypt "1", and kind is the
    // statistic expected to rise by one.
    struct Case {
        notes::WORD flags;
        bool encrypt_item;
        const char* kind;
    } cases[] = {
        {0, true, "Sealed"},  // Encrypt = "1" on a plain note
        {notes::NOTE_FLAG_SEALED, false, "Sealed"},
        // A signed note (sealed too) goes on to the search, which finds
        // nothing yet.
        {notes::NOTE_FLAG_SIGNED | notes::NOTE_FLAG_SEALED, false, "NoConfig"},
    };
    for (const Case& c : cases) {
        const std::int32_t before = Stat(c.kind);
        const notes::NOTEID id = Deposit([&c](notes::NOTEHANDLE note) {
            if (c.flags != 0) {
                notes::NSFNoteSetFlags(note, c.flags);
            }
            if (c.encrypt_item) {
                notes::NSFItemSetText(note, "Encrypt", "1", notes::MAXWORD);
            }
        });
        EXPECT_EQ(Stat(c.kind), before + 1) << c.kind;
        // In every case the message must still come through with its Subject unchanged.
        EXPECT_EQ(Text(id, "Subject"), "Hello");
    }
}

TEST_F(PipelineTest, DeletedMailIsNotProcessed) {
    MakeConfigDb();
    ASSERT_EQ(Enter(), 0);
    const notes::NOTEID id = Deposit();
    // Total is read after the message has gone through; deleting the stored note must not count it
    // again.
    const std::int32_t total = Stat("Total");
    notes::DatabaseGuard db;
    ASSERT_EQ(notes::NSFDbOpen("mail.box", db.out()), notes::NOERROR);
    ASSERT_EQ(notes::NSFNoteDelete(db.get(), id, 0), notes::NOERROR);
    EXPECT_EQ(Stat("Total"), total);
}

TEST_F(PipelineTest, TimeStampsWhenConfigured) {
    MakeConfigDb(kServerConfig);
    ASSERT_EQ(Enter(), 0);
    const notes::NOTEID id = Deposit();
    notes::DatabaseGuard db;
    ASSERT_EQ(notes::NSFDbOpen("mail.box", db.out()), notes::NOERROR);
    notes::NoteGuard note;
    ASSERT_EQ(notes::NSFNoteOpen(db.get(), id, 0, note.out()), notes::NOERROR);
    // With time stamps on, MAIL_SIG_TIME holds two entries: one beginning "S:" with the server and
    // the "(router)" tag, and one beginning "E:".
    ASSERT_EQ(notes::NSFItemGetTextListEntries(note.get(), "MAIL_SIG_TIME"), 2);
    char entry[256];
    notes::NSFItemGetTextListEntry(note.get(), "MAIL_SIG_TIME", 0, entry, sizeof entry);
    EXPECT_EQ(std::string(entry).rfind("S:CN=Mail1/O=Acme(router):", 0), 0u) << entry;
    notes::NSFItemGetTextListEntry(note.get(), "MAIL_SIG_TIME", 1, entry, sizeof entry);
    EXPECT_EQ(std::string(entry).rfind("E:", 0), 0u) << entry;
    // The 30 comes from RefreshCacheInterval in kServerConfig.
    EXPECT_EQ(LoadServerSettings().refreshCacheInterval, 30u);
}

TEST(ProcessingTime, Format) {
    // With TZ set to UTC, local time and GMT are the same, so the expected text can be written out
    // exactly.
    setenv("TZ", "UTC", 1);
    tzset();
    notes::TIME tm;
    tm.year = 2026, tm.month = 3, tm.day = 7, tm.hour = 9, tm.minute = 5, tm.second = 4,
    tm.hundredth = 7;
    ASSERT_EQ(notes::TimeLocalToGM(&tm), notes::NOERROR);
    // Worked example: 2026-03-07 09:05:04.07 becomes "2026-3-7   9:5:4.07", with no leading zeros
    // on month, day, hour, minute or second, three spaces between date and time, and hundredths in
    // two digits.
    EXPECT_EQ(FormatProcessingTime("S", "Mail1", "router", tm.GM),
              "S:Mail1(router):2026-3-7   9:5:4.07");
}

TEST_F(PipelineTest, MissingOrDamagedConfigurationDatabaseLetsMailThrough) {
    // No MakeConfigDb here: round 0 runs with no configuration database, and round 1 puts plain
    // text in its place.
    ASSERT_EQ(Enter(), 0);
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            std::ofstream(dir() / "zodo.nsf") << "this is not a database";
        }
        const std::int32_t errors = Stat("Error");
        const notes::NOTEID id = Deposit();
        // In both rounds the message is counted as Error, goes through with its Subject intact and
        // gets no processed marker.
        EXPECT_EQ(Stat("Error"), errors + 1) << round;
        EXPECT_EQ(Text(id, "Subject"), "Hello");
        EXPECT_FALSE(Has(id, "LKeSigProcessed"));
    }
}

TEST_F(PipelineTest, AnExceptionInsideThePipelineIsCountedAsError) {
    MakeConfigDb();
    ASSERT_EQ(Enter(), 0);
    // The probe throws from inside the pipeline; the hook must catch it, count Error and still let
    // the message through.
    SetPipelineProbe([](notes::NOTEHANDLE) { throw std::runtime_error("boom"); });
    const std::int32_t errors = Stat("Error");
    const notes::NOTEID id = Deposit();
    // The probe is cleared straight after the deposit, before any expectation can fail, so no
    // later message meets it.
    SetPipelineProbe(nullptr);
    EXPECT_EQ(Stat("Error"), errors + 1);
    EXPECT_EQ(Text(id, "Subject"), "Hello");
}

TEST_F(PipelineTest, ReloadRequestWhileAnotherMessageIsInProgressIsDropped) {
    MakeConfigDb();
    ASSERT_EQ(Enter(), 0);
    Deposit();  // initialises and builds the cache
    // The first deposit built the cache, so this is the generation it was built for.
    const notes::WORD generation = CacheGeneration();
    // Raising the active-message count makes the hook see another message in progress, so the
    // reload request on the next message is refused and the refusal is printed to standard output.
    ActiveMessageCount().Increment();  // a message in progress on another thread
    ::testing::internal::CaptureStdout();
    Deposit([](notes::NOTEHANDLE note) {
        notes::NSFItemSetText(note, "LKReloadCache", "1", notes::MAXWORD);
    });
    const std::string console = ::testing::internal::GetCapturedStdout();
    // The count is put back before the second request, so that request runs alone.
    ActiveMessageCount().Decrement();
    EXPECT_NE(console.find("Unable to refresh the cache as Threads are accessing it-please try "
                           "again-2"),
              std::string::npos)
        << console;
    EXPECT_EQ(CacheGeneration(), generation);
    // Alone, the same request raises the generation and rebuilds.
    Deposit([](notes::NOTEHANDLE note) {
        notes::NSFItemSetText(note, "LKReloadCache", "1", notes::MAXWORD);
    });
    // The sum is cast back to WORD because generation + 1 is computed as int and the generation is
    // held as WORD.
    EXPECT_EQ(CacheGeneration(), static_cast<notes::WORD>(generation + 1));
    EXPECT_EQ(CacheBuiltGeneration(), CacheGeneration());
}

TEST_F(PipelineTest, RefreshExportRaisesTheSharedGeneration) {
    MakeConfigDb();
    ASSERT_EQ(Enter(), 0);
    Deposit();
    const notes::WORD generation = CacheGeneration();
    // RefreshCacheNODB raises the shared generation but does not rebuild, so the built generation
    // lags until the next message goes through alone.
    RefreshCacheNODB(1);
    EXPECT_EQ(CacheGeneration(), static_cast<notes::WORD>(generation + 1));
    EXPECT_TRUE(CacheBuiltGeneration() != CacheGeneration());
    Deposit();  // the next lone message rebuilds
    EXPECT_EQ(CacheBuiltGeneration(), CacheGeneration());
}

TEST_F(PipelineTest, TextOnlyRecipientsAreFoundByTheMetadataList) {
    // A Metadata document keyed TextOnly whose MetaList entries are compared with the recipients;
    // the cases show that an entry matches part of an address, in either letter case.
    MakeConfigDb(R"({"database": "zodo.nsf",
      "views": [{"name": "Metadata", "selection": {"forms": ["Metadata"]},
                 "columns": [{"item": "Key", "sort": "ascending"}, {"item": "MetaList"}]}],
      "documents": [{"items": [{"name": "Form", "type": "text", "value": "Metadata"},
                               {"name": "Key", "type": "text", "value": "TextOnly"},
                               {"name": "MetaList", "type": "textlist",
                                "value": ["@pager.example", "sms"]}]}]})");
    notes::DatabaseGuard config;
    ASSERT_EQ(notes::NSFDbOpen("zodo.nsf", config.out()), notes::NOERROR);
    notes::DatabaseGuard mail_db;
    ASSERT_EQ(notes::NSFDbCreate("mail.nsf", notes::DBCLASS_NOTEFILE, false), notes::NOERROR);
    ASSERT_EQ(notes::NSFDbOpen("mail.nsf", mail_db.out()), notes::NOERROR);
    struct Case {
        std::vector<std::string> recipients;
        bool text_only;
    } cases[] = {
        {{"ann@acme.example", "Bob@Pager.Example"}, true},  // either letter case
        {{"SMS-gateway@acme.example"}, true},
        {{"ann@acme.example"}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        notes::NoteGuard note;
        ASSERT_EQ(notes::NSFNoteCreate(mail_db.get(), note.out()), notes::NOERROR);
        for (const std::string& recipient : c.recipients) {
            ASSERT_EQ(notes::NSFItemAppendTextList(note.get(), "Recipients", recipient.c_str(),
                                                   notes::MAXWORD, true),
                      notes::NOERROR);
        }
        // IsTextOnlyMessage is called directly on the configuration database and a note, outside
        // the hook; a note with no Recipients is not text-only.
        EXPECT_EQ(callouts::IsTextOnlyMessage(config.get(), note.get()), c.text_only)
            << (c.recipients.empty() ? "(none)" : c.recipients.front());
    }
}

}  // namespace
}  // namespace zodo::test

// The processed marker's proof: made with the data directory's key, bound
// to the message and the sender, and refused in every other form.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <list>
#include <string>

#include "platform/guards.h"
#include "platform/key_file.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/status.h"
#include "settings/processed_marker.h"
#include "tests/support/scratch_dir.h"

namespace zodo::test {
namespace {

// Ten digits long: the proof carries it as t=1765620000, and the tampered-time case overwrites
// exactly these ten characters.
constexpr std::int64_t kNow = 1765620000;

class ProcessedMarkerTest : public ::testing::Test {
  protected:
    // Each test gets a ScratchDir named after itself, built before SetUp creates mail.nsf.
    ProcessedMarkerTest()
        : scratch_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

    void SetUp() override {
        ASSERT_EQ(notes::NSFDbCreate("mail.nsf", notes::DBCLASS_NOTEFILE, false), notes::NOERROR);
        ASSERT_EQ(notes::NSFDbOpen("mail.nsf", db_.out()), notes::NOERROR);
        mail_ = NewMail("<1@acme.example>", "Ann Lee <Ann@Acme.example>");
    }

    // notes_ is a list, so the reference from emplace_back stays valid while later notes are
    // added. The returned handle lives until the fixture is destroyed, which lets the cases table
    // create its notes inline.
    notes::NOTEHANDLE NewMail(const char* message_id, const char* from) {
        notes::NoteGuard& note = notes_.emplace_back();
        notes::NSFNoteCreate(db_.get(), note.out());
        notes::NSFItemSetText(note.get(), "$MessageID", message_id, notes::MAXWORD);
        notes::NSFItemSetText(note.get(), "From", from, notes::MAXWORD);
        return note.get();
    }

    void WriteKey(const std::string& text) {
        // The old file is removed first, so every call starts again from no key file.
        std::filesystem::remove(MarkerKeyPath());
        ASSERT_TRUE(notes::CreateKeyFile(MarkerKeyPath(), text));
    }

    // Members are destroyed in reverse order, so the notes close before the database and both go
    // before scratch_.
    ScratchDir scratch_;
    notes::DatabaseGuard db_;
    std::list<notes::NoteGuard> notes_;
    notes::NOTEHANDLE mail_{};
};

TEST_F(ProcessedMarkerTest, WithoutAKeyTheMarkerIsABareY) {
    const MarkerKey key = LoadMarkerKey();
    EXPECT_EQ(key.state, MarkerKey::State::kNone);
    EXPECT_EQ(MarkerValue(key, mail_, kNow), "Y");
    EXPECT_FALSE(MarkerIsGenuine(key, mail_, "Y", kNow));
}

TEST_F(ProcessedMarkerTest, AProofHoldsForItsMessageSenderAndKeyOnly) {
    WriteKey(NewMarkerKeyText());
    const MarkerKey key = LoadMarkerKey();
    ASSERT_EQ(key.state, MarkerKey::State::kReady);
    EXPECT_FALSE(key.readable_by_others);
    const std::string value = MarkerValue(key, mail_, kNow);
    // rfind with position 0 only matches at the start, so this is a prefix test.
    ASSERT_EQ(value.rfind("Y; zodo=1; t=1765620000; mac=", 0), 0u) << value;

    // It differs from key in a single bit of its first byte.
    MarkerKey other = key;
    other.bytes[0] ^= 1;
    std::string tampered_time = value;
    // Counting from just after "t=", the ten digits of kNow become the value one second later,
    // while the mac stays the same.
    tampered_time.replace(tampered_time.find("t=") + 2, 10, "1765620001");
    // The key is held by reference; key and other both outlive the loop below.
    struct Case {
        const char* what;
        const MarkerKey& key;
        notes::NOTEHANDLE note;
        std::string value;
        std::int64_t now;
        bool genuine;
    } cases[] = {
        {"as made", key, mail_, value, kNow, true},
        {"folded and spaced by a relay", key, mail_,
         "Y;\r\n zodo=1 ;t=1765620000;  mac=" + value.substr(value.find("mac=") + 4), kNow, true},
        {"the same address in another letter case and display name", key,
         NewMail("<1@acme.example>", "\"Lee, Ann\" <ann@acme.EXAMPLE>"), value, kNow, true},
        {"near the end of its lifetime", key, mail_, value, kNow + kMarkerLifetimeSeconds, true},
        {"from a server whose clock is a little ahead", key, mail_, value,
         kNow - kMarkerClockSkewSeconds, true},
        {"another key", other, mail_, value, kNow, false},
        {"another message", key, NewMail("<2@acme.example>", "Ann Lee <ann@acme.example>"), value,
         kNow, false},
        {"another sender", key, NewMail("<1@acme.example>", "Bob <bob@acme.example>"), value, kNow,
         false},
        {"no Message-ID", key, NewMail("", "Ann Lee <ann@acme.example>"), value, kNow, false},
        {"another time", key, mail_, tampered_time, kNow, false},
        {"too old", key, mail_, value, kNow + kMarkerLifetimeSeconds + 1, false},
        {"from the future", key, mail_, value, kNow - kMarkerClockSkewSeconds - 1, false},
        {"a bare Y", key, mail_, "Y", kNow, false},
        {"another version", key, mail_, "Y; zodo=2" + value.substr(value.find(';', 3)), kNow,
         false},
        {"a cut proof", key, mail_, value.substr(0, value.size() - 2), kNow, false},
        {"garbage", key, mail_, "Y; zodo=1; t=-5; mac=;;==", kNow, false},
    };
    // Both time bounds are inclusive: kNow + kMarkerLifetimeSeconds and kNow -
    // kMarkerClockSkewSeconds pass, and one second beyond either fails. In "another version",
    // find(';', 3) skips "Y; " and lands on the ';' after zodo=1, so only the version digit
    // changes.
    for (const Case& c : cases) {
        EXPECT_EQ(MarkerIsGenuine(c.key, c.note, c.value, c.now), c.genuine) << c.what;
    }
}

TEST_F(ProcessedMarkerTest, KeyFilesThatCannotServeAreSaidSo) {
    // Surrounding spaces, a trailing newline and upper-case hex are accepted. Too few digits, a
    // non-hex character or an empty file give kInvalid, and a problem text is present exactly when
    // the key is not ready.
    struct Case {
        const char* text;
        MarkerKey::State state;
    } cases[] = {
        {"00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF\n",
         MarkerKey::State::kReady},
        {"  00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff  ",
         MarkerKey::State::kReady},
        {"00112233", MarkerKey::State::kInvalid},
        {"zz112233445566778899aabbccddeeff00112233445566778899aabbccddeeff",
         MarkerKey::State::kInvalid},
        {"", MarkerKey::State::kInvalid},
    };
    for (const Case& c : cases) {
        WriteKey(c.text);
        const MarkerKey key = LoadMarkerKey();
        EXPECT_EQ(key.state, c.state) << c.text;
        EXPECT_EQ(key.problem.empty(), c.state == MarkerKey::State::kReady) << c.text;
    }
    ::chmod(MarkerKeyPath().c_str(), 0644);
    EXPECT_TRUE(LoadMarkerKey().readable_by_others);
}

// The key is kept between messages while the file looks the same: a key
// replaced by one of the same length (the same inode, often) is read again.
TEST_F(ProcessedMarkerTest, AReplacedKeyIsReadAgain) {
    // Loading twice without a change gives the same bytes; a new key file gives new bytes, and no
    // file gives kNone.
    WriteKey(NewMarkerKeyText());
    const MarkerKey first = LoadMarkerKey();
    ASSERT_EQ(first.state, MarkerKey::State::kReady);
    EXPECT_EQ(LoadMarkerKey().bytes, first.bytes);
    WriteKey(NewMarkerKeyText());
    const MarkerKey second = LoadMarkerKey();
    ASSERT_EQ(second.state, MarkerKey::State::kReady);
    EXPECT_NE(second.bytes, first.bytes);
    std::filesystem::remove(MarkerKeyPath());
    EXPECT_EQ(LoadMarkerKey().state, MarkerKey::State::kNone);
}

TEST_F(ProcessedMarkerTest, NewKeysAreRandomHexLines) {
    const std::string first = NewMarkerKeyText();
    // 64 lower-case hex digits and one further character, which is the first non-hex one, at index
    // 64.
    ASSERT_EQ(first.size(), 65u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), 64u);
    EXPECT_NE(NewMarkerKeyText(), first);
    WriteKey(first);
    EXPECT_EQ(LoadMarkerKey().state, MarkerKey::State::kReady);
}

}  // namespace
}  // namespace zodo::test

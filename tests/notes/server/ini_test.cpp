// notes.ini reading: text, integer, absent and empty variables, the
// server's identity, and edits seen without a restart.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ini.h"
#include "platform/nsf_db.h"
#include "platform/status.h"
#include "tests/support/scratch_dir.h"

namespace {

using namespace notes;

// WriteIni truncates and rewrites notes.ini in binary mode, so CR bytes and exact lengths reach
// the reader unchanged. ReadIni returns the raw bytes for exact comparison after edits.
class IniTest : public ::testing::Test {
  protected:
    void WriteIni(const std::string& text) {
        std::ofstream(dir_.path() / "notes.ini", std::ios::binary | std::ios::trunc) << text;
    }
    std::string ReadIni() {
        std::ifstream in(dir_.path() / "notes.ini", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    zodo::test::ScratchDir dir_{"ini"};
};

TEST_F(IniTest, TextVariables) {
    // The text holds a duplicate LKZodoDB, a CRLF line, a value with a leading space, an empty
    // value, a lower-case name, a section header and a line without '='.
    WriteIni(
        "[Notes]\r\nLKZodoDB=sig/zodo.nsf\r\nLKTaskList= http,router\nEmpty=\nlkrouteronly=Y\n"
        "LKZodoDB=second.nsf\nno equals sign here\n");
    char buffer[256];
    // Filling the buffer with 'x' first lets the checks on buffer[100] and the last byte show that
    // the whole buffer is zero-filled, not just terminated.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_TRUE(OSGetEnvironmentString("LKZodoDB", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "sig/zodo.nsf");  // first line wins, CR dropped
    EXPECT_EQ(buffer[sizeof buffer - 1], '\0');
    EXPECT_EQ(buffer[100], '\0');  // zero-filled beyond the value

    EXPECT_TRUE(OSGetEnvironmentString("LKTaskList", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, " http,router");  // spaces in values are kept

    EXPECT_TRUE(OSGetEnvironmentString("LKRouterOnly", buffer, sizeof buffer));  // any case
    EXPECT_STREQ(buffer, "Y");

    std::memset(buffer, 'x', sizeof buffer);
    // An empty value counts as absent, like a missing name, and still leaves an empty string. The
    // header line is never read as a variable.
    EXPECT_FALSE(OSGetEnvironmentString("Empty", buffer, sizeof buffer));
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_FALSE(OSGetEnvironmentString("Missing", buffer, sizeof buffer));
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_FALSE(OSGetEnvironmentString("[Notes]", buffer, sizeof buffer));
}

// A 10-character value in a 5-byte buffer gives its first 4 characters plus the terminator, and
// the call still reports true. A null buffer or a null name gives false.
TEST_F(IniTest, ValueIsCutToTheBuffer) {
    WriteIni("Long=abcdefghij\n");
    char buffer[5];
    EXPECT_TRUE(OSGetEnvironmentString("Long", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "abcd");
    EXPECT_FALSE(OSGetEnvironmentString("Long", nullptr, 5));
    EXPECT_FALSE(OSGetEnvironmentString(nullptr, buffer, sizeof buffer));
}

// The scratch directory has no notes.ini: strings are absent and integers read as 0.
TEST_F(IniTest, NoFileMeansEverythingAbsent) {
    char buffer[16];
    EXPECT_FALSE(OSGetEnvironmentString("LKZodoDB", buffer, sizeof buffer));
    EXPECT_EQ(OSGetEnvironmentLong("LKeSigLogLevel"), 0);
}

// Per the cases, leading spaces are skipped and an optional sign is accepted, then digits are read
// until the first non-digit. No digits at all, as with "Yes" or "- 5", gives 0. Out-of-range
// values clamp to LONG_MAX or LONG_MIN.
TEST_F(IniTest, IntegerVariables) {
    struct Case {
        const char* value;
        long expected;
    };
    const Case cases[] = {
        {"3", 3},
        {" 1", 1},
        {"1x", 1},
        {"Yes", 0},
        {"", 0},
        {"-2", -2},
        {"+7", 7},
        {"007", 7},
        {"12 34", 12},
        {"- 5", 0},
        {"99999999999999999999999", LONG_MAX},
        {"-99999999999999999999999", LONG_MIN},
    };
    for (const Case& c : cases) {
        // Each case is written through OSSetEnvironmentVariable and read back, so every case
        // rewrites the file.
        ASSERT_EQ(OSSetEnvironmentVariable("LKeSigLogLevel", c.value), NOERROR);
        EXPECT_EQ(OSGetEnvironmentLong("LKeSigLogLevel"), c.expected) << '"' << c.value << '"';
    }
    EXPECT_EQ(OSGetEnvironmentLong("Absent"), 0);
}

TEST_F(IniTest, EditsAreSeenWithoutRestart) {
    char buffer[16];
    WriteIni("LKLocalMem=n\n");
    ASSERT_TRUE(OSGetEnvironmentString("LKLocalMem", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "n");
    // Same size, same inode, written straight away: only the content differs.
    WriteIni("LKLocalMem=y\n");
    ASSERT_TRUE(OSGetEnvironmentString("LKLocalMem", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "y");
    // An empty file and a removed file must both read as absent, with no stale "y" kept from
    // before.
    WriteIni("");
    EXPECT_FALSE(OSGetEnvironmentString("LKLocalMem", buffer, sizeof buffer));
    std::filesystem::remove(dir_.path() / "notes.ini");
    EXPECT_FALSE(OSGetEnvironmentString("LKLocalMem", buffer, sizeof buffer));
}

// Within a read snapshot (a message) the file is looked at once; the
// thread's own writes are seen at once, other edits after the scope.
TEST_F(IniTest, AReadSnapshotSeesOneFileAndItsOwnWrites) {
    // Written long enough ago that a parse of it is trusted.
    const auto write_settled = [&](const std::string& text) {
        // The last-write time is set 10 seconds back.
        WriteIni(text);
        std::filesystem::last_write_time(
            dir_.path() / "notes.ini",
            std::filesystem::file_time_type::clock::now() - std::chrono::seconds(10));
    };
    const auto value = [](const char* name) {
        char buffer[16];
        return OSGetEnvironmentString(name, buffer, sizeof buffer) ? std::string(buffer)
                                                                   : std::string("(absent)");
    };
    write_settled("Alpha=1\n");
    {
        ReadSnapshot snapshot;
        EXPECT_EQ(value("Alpha"), "1");
        // This edit comes from outside the thread, inside the snapshot, so the first parse is
        // still used.
        write_settled("Alpha=22\n");
        EXPECT_EQ(value("Alpha"), "1");
        ASSERT_EQ(OSSetEnvironmentVariable("Beta", "x"), NOERROR);
        EXPECT_EQ(value("Beta"), "x");
        // After the thread's own write, the snapshot also sees the outside edit to Alpha.
        EXPECT_EQ(value("Alpha"), "22");
    }
    write_settled("Alpha=333\n");
    EXPECT_EQ(value("Alpha"), "333");
}

TEST_F(IniTest, SetReplacesAppendsAndRemoves) {
    // Setting B replaces only the first case-insensitive match, "b=2", writing the name as given.
    // The later "B=3" is left alone, and the new C is appended at the end with '=' allowed in its
    // value.
    WriteIni("[Notes]\nA=1\nb=2\nB=3\n");
    ASSERT_EQ(OSSetEnvironmentVariable("B", "new"), NOERROR);
    ASSERT_EQ(OSSetEnvironmentVariable("C", "x=y"), NOERROR);
    EXPECT_EQ(ReadIni(), "[Notes]\nA=1\nB=new\nB=3\nC=x=y\n");
    char buffer[16];
    EXPECT_TRUE(OSGetEnvironmentString("c", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "x=y");

    // Removal with a null value drops every line named B in any case, both "B=new" and "B=3".
    ASSERT_EQ(OSSetEnvironmentVariable("b", nullptr), NOERROR);
    EXPECT_EQ(ReadIni(), "[Notes]\nA=1\nC=x=y\n");
    ASSERT_EQ(OSSetEnvironmentInt("Count", -12), NOERROR);
    EXPECT_EQ(OSGetEnvironmentLong("Count"), -12);

    // Refused names are empty ones, names containing '=' and a null name; a value with a newline
    // is refused too.
    EXPECT_EQ(OSSetEnvironmentVariable("", "v"), ERR_BAD_PARAM);
    EXPECT_EQ(OSSetEnvironmentVariable("A=B", "v"), ERR_BAD_PARAM);
    EXPECT_EQ(OSSetEnvironmentVariable("A", "two\nlines"), ERR_BAD_PARAM);
    EXPECT_EQ(OSSetEnvironmentVariable(nullptr, "v"), ERR_BAD_PARAM);
}

// Three readers loop while 200 writes alternate between "22" and "1111". Any failed read, or any
// value other than those two, counts as torn.
TEST_F(IniTest, ReadersSeeWholeValuesWhileTheFileIsRewritten) {
    ASSERT_EQ(OSSetEnvironmentVariable("Level", "1111"), NOERROR);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            char buffer[16];
            while (!stop) {
                if (!OSGetEnvironmentString("Level", buffer, sizeof buffer) ||
                    (std::strcmp(buffer, "1111") != 0 && std::strcmp(buffer, "22") != 0)) {
                    ++torn;
                }
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(OSSetEnvironmentVariable("Level", i % 2 == 0 ? "22" : "1111"), NOERROR);
    }
    stop = true;
    for (auto& t : readers) {
        t.join();
    }
    EXPECT_EQ(torn.load(), 0);
    // i = 199 is odd, so the last write is "1111".
    EXPECT_EQ(OSGetEnvironmentLong("Level"), 1111);
}

// With no Directory line, the absolute normalized scratch path is reported. An explicit Directory
// line then overrides it.
TEST_F(IniTest, DirectoryDefaultsToTheDataDirectory) {
    char buffer[4096];
    ASSERT_TRUE(OSGetEnvironmentString("Directory", buffer, sizeof buffer));
    EXPECT_EQ(std::filesystem::path(buffer),
              std::filesystem::absolute(dir_.path()).lexically_normal());
    WriteIni("Directory=/srv/notes/data\n");
    ASSERT_TRUE(OSGetEnvironmentString("Directory", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "/srv/notes/data");
}

TEST_F(IniTest, ServerNameAndDomain) {
    char name[64];
    char domain[33];
    // Without a notes.ini, both lookups give ERR_INI_NOT_SET rather than an empty string.
    EXPECT_EQ(GetServerName(name, sizeof name), ERR_INI_NOT_SET);
    EXPECT_EQ(GetServerDomain(domain, sizeof domain), ERR_INI_NOT_SET);

    WriteIni("ServerName=CN=Mail1/O=Acme\nDomain=Acme\n");
    ASSERT_EQ(GetServerName(name, sizeof name), NOERROR);
    EXPECT_STREQ(name, "CN=Mail1/O=Acme");
    ASSERT_EQ(GetServerDomain(domain, sizeof domain), NOERROR);
    EXPECT_STREQ(domain, "Acme");

    char tiny[8];
    // The 15-character name does not fit in 8 bytes. The buffer is left empty rather than holding
    // a truncated name.
    EXPECT_EQ(GetServerName(tiny, sizeof tiny), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(tiny[0], '\0');  // never a cut name
    EXPECT_EQ(GetServerName(nullptr, 10), ERR_BAD_PARAM);
}

}  // namespace

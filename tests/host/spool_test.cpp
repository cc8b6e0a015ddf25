// The spool's delivery is idempotent: a process killed at any step of a
// delivery, then a restart, leaves each message delivered exactly once,
// with no second note in mail.box, no second pass of the hook and no second
// write of the outbound file; and a claim never takes a message over
// another of the same name still on its way.
#include "host/spool.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "notes/store/documents.h"
#include "platform/guards.h"
#include "platform/nsf_db.h"
#include "platform/status.h"
#include "tests/support/scratch_dir.h"

namespace zodo::host {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMail =
    "From: Ann Lee <ann@acme.example>\r\nTo: Bob <bob@example.org>\r\n"
    "Subject: Figures\r\nMessage-ID: <figures@acme.example>\r\n\r\nThe figures.\r\n";

constexpr const char* kSecondMail =
    "From: Ann Lee <ann@acme.example>\r\nTo: Bob <bob@example.org>\r\n"
    "Subject: Figures\r\nMessage-ID: <second@acme.example>\r\n\r\nA second message.\r\n";

const char* g_crash_at = nullptr;
std::vector<std::string> g_steps;

void CrashAt(const char* step) {
    g_steps.emplace_back(step);
    if (g_crash_at != nullptr && std::strcmp(step, g_crash_at) == 0) {
        ::_exit(42);  // killed: no clean-up of any kind
    }
}

std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t MailboxNotes() {
    notes::DatabaseGuard db;
    std::vector<notes::NOTEID> ids;
    if (notes::NSFDbOpen("mail.box", db.out()) != notes::NOERROR) {
        return 0;
    }
    notes::store::ListDocuments(db.get(), &ids);
    return ids.size();
}

std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (entry.is_regular_file()) {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}

class SpoolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(spool_.Prepare(nullptr));
        Spool::SetStepHook(CrashAt);
        g_steps.clear();
        g_crash_at = nullptr;
    }
    void TearDown() override { Spool::SetStepHook(nullptr); }
    void Drop(const std::string& name, const std::string& text) {
        std::ofstream(spool_.inbound() / name, std::ios::binary) << text;
    }
    zodo::test::ScratchDir scratch_{"spool"};
    Spool spool_{scratch_.path()};
};

TEST_F(SpoolTest, RestartAfterACrashAtAnyStepDeliversExactlyOnce) {
    struct Case {
        const char* crash_at;  // nullptr: no crash
        bool resumed;          // the restart exported the note the crash left
        bool already_written;  // and found the outbound file complete
        bool delivered_again;  // the restart had a message to deliver at all
    };
    const Case cases[] = {
        {nullptr, false, false, false},
        {"deposited", true, false, true},
        {"written", true, true, true},
        {"unclaimed", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.crash_at != nullptr ? c.crash_at : "no crash");
        const std::string name = std::string(c.crash_at != nullptr ? c.crash_at : "none") + ".eml";
        Drop(name, kMail);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            g_crash_at = c.crash_at;
            const auto claimed = spool_.Claim(1);
            const bool done = claimed.size() == 1 && spool_.Deliver(claimed[0]);
            ::_exit(done ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.crash_at != nullptr ? 42 : 0);

        // The restart: what the dead process left is put back and taken.
        g_steps.clear();
        spool_.Recover();
        const auto claimed = spool_.Claim(10);
        ASSERT_EQ(claimed.size(), c.delivered_again ? 1u : 0u);
        for (const fs::path& item : claimed) {
            Spool::Result result;
            ASSERT_TRUE(spool_.Deliver(item, &result)) << result.deferred << result.failed;
            EXPECT_EQ(result.resumed, c.resumed);
            EXPECT_EQ(result.already_written, c.already_written);
        }
        const std::string out = Read(spool_.outbound() / name);
        EXPECT_NE(out.find("Subject: Figures"), std::string::npos);
        EXPECT_NE(out.find("The figures."), std::string::npos);
        EXPECT_EQ(out.find("ZodoSpool"), std::string::npos);  // the spool's item stays home
        EXPECT_EQ(MailboxNotes(), 0u);
        EXPECT_TRUE(Names(spool_.inbound()).empty());
        EXPECT_TRUE(Names(spool_.inbound() / ".work").empty());
        EXPECT_TRUE(Names(spool_.inbound() / ".held").empty());
        for (const std::string& file : Names(spool_.outbound())) {
            EXPECT_NE(file[0], '.') << "a temporary file was left: " << file;
        }
    }
}

TEST_F(SpoolTest, AClaimNeverReplacesAClaimedMessageOfTheSameName) {
    Drop("same.eml", kMail);
    const auto first = spool_.Claim(10);
    ASSERT_EQ(first.size(), 1u);
    Drop("same.eml", kSecondMail);
    EXPECT_TRUE(spool_.Claim(10).empty());  // waits for the first
    EXPECT_EQ(Read(first[0]), kMail);
    ASSERT_TRUE(spool_.Deliver(first[0]));
    const auto next = spool_.Claim(10);
    ASSERT_EQ(next.size(), 1u);
    ASSERT_TRUE(spool_.Deliver(next[0]));
    EXPECT_NE(Read(spool_.outbound() / "same.eml").find("A second message."), std::string::npos);
    EXPECT_EQ(MailboxNotes(), 0u);
}

}  // namespace
}  // namespace zodo::host

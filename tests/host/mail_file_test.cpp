// Mail files cut from a Unix mailbox open with the mailbox's "From " line:
// it is taken off before the message goes through, and only it.
#include "host/mail_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace zodo::host {
namespace {

TEST(MailFile, OnlyALeadingMboxLineIsTakenOff) {
    struct Case {
        const char* text;
        const char* line;  // taken off
        const char* rest;  // the message
    };
    const std::vector<Case> cases = {
        {"From ann@acme.example Mon Dec  7 10:00:00 2026\nFrom: Ann <ann@acme.example>\n\nHi\n",
         "From ann@acme.example Mon Dec  7 10:00:00 2026\n",
         "From: Ann <ann@acme.example>\n\nHi\n"},
        {"From - Mon Dec  7 10:00:00 2026\r\nSubject: x\r\n\r\n",
         "From - Mon Dec  7 10:00:00 2026\r\n", "Subject: x\r\n\r\n"},
        // A header field, not a mailbox line.
        {"From: Ann <ann@acme.example>\n\nFrom here on\n", "",
         "From: Ann <ann@acme.example>\n\nFrom here on\n"},
        // Further down it is the message's own text.
        {"Subject: x\n\nFrom the desk of Ann\n", "", "Subject: x\n\nFrom the desk of Ann\n"},
        {"From x", "From x", ""},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(TakeMboxFromLine(text), c.line) << c.text;
        EXPECT_EQ(text, c.rest) << c.text;
    }
}

}  // namespace
}  // namespace zodo::host

namespace zodo::host {
namespace {

// What a mail service refuses before mail.box, and the messy real mail it
// must still take.
TEST(MailFile, NotAMailReasonTellsJunkFromMessyMail) {
    using namespace std::string_literals;
    struct Case {
        const char* what;
        std::string text;
        const char* reason;  // a part of the reason; null: a mail
    };
    const std::vector<Case> cases = {
        {"empty", "", "empty"},
        {"blank lines", "\r\n\n  \n", "empty"},
        {"PNG picture", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, "header field"},
        {"NUL in a field", "From: a@b.example\r\nX: a\0b\r\n\r\nbody"s, "binary"},
        {"plain text", "Hello,\nthis is a note.\n", "header field"},
        {"folded first line", " From: a@b.example\n\nx\n", "header field"},
        {"fields but none of a message", "X-Foo: 1\nX-Bar: 2\n\nbody\n", "none of"},
        {"a plain message", "From: a@b.example\r\nSubject: hi\r\n\r\nbody\r\n", nullptr},
        {"upper-case names, LF ends", "FROM: a@b.example\nSUBJECT: hi\n\nbody\n", nullptr},
        {"blank before the colon", "Subject : hi\nX: 1\n\nbody\n", nullptr},
        {"no body", "To: a@b.example", nullptr},
        {"folded field", "Received: from x\n\tby y\nFrom: a@b.example\n\nbody\n", nullptr},
        {"body without a blank line", "Subject: hi\nthis is the text\n", nullptr},
        {"binary attachment in the body", "From: a@b.example\n\n\0\0binary"s, nullptr},
    };
    for (const Case& c : cases) {
        const std::string reason = NotAMailReason(c.text);
        if (c.reason == nullptr) {
            EXPECT_EQ(reason, "") << c.what;
        } else {
            EXPECT_NE(reason.find(c.reason), std::string::npos) << c.what << ": " << reason;
            EXPECT_EQ(reason.rfind("not a mail: ", 0), 0u) << c.what;
        }
    }
}

// Files are read whole into one buffer; one past the limit is refused
// and leaves nothing behind, a missing one too.
TEST(MailFile, ReadFileBytesReadsWholeOrRefuses) {
    const std::string path = ::testing::TempDir() + "mail_file_test.eml";
    std::string bytes(200000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i % 251);
    }
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    std::string read = "old";
    EXPECT_TRUE(ReadFileBytes(path, read, bytes.size()));
    EXPECT_TRUE(read == bytes);
    EXPECT_FALSE(ReadFileBytes(path, read, bytes.size() - 1));
    EXPECT_TRUE(read.empty());
    EXPECT_FALSE(ReadFileBytes(path + ".missing", read, bytes.size()));
    std::remove(path.c_str());
}

}  // namespace
}  // namespace zodo::host

// Mail files cut from a Unix mailbox open with the mailbox's "From " line:
// it is taken off before the message goes through, and only it.
#include "host/mail_file.h"

#include <gtest/gtest.h>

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

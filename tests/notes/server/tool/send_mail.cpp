// Test-only program: builds one message through the mail operations (two
// recipients, a subject, a three-line body with a non-ASCII line, an
// attachment "report.csv" added as a `$FILE` item), hands it
// to mail.box and runs one router pass in the data directory given as its
// argument. Prints the delivered file's path; exit status 1 when anything
// failed.
#include <cstdio>
#include <cstring>

#include "codec/lmbcs.h"
#include "notes/core/runtime.h"
#include "notes/mime/note_mail.h"
#include "notes/server/router.h"
#include "platform/guards.h"
#include "platform/mail.h"
#include "platform/status.h"
#include "platform/time.h"
#include "platform/translate.h"

namespace {

using namespace notes;

// Each step runs only while s is still NOERROR, so the first failing status is returned and every
// later step is skipped. The guards release their handles on every path.
STATUS Send() {
    DatabaseGuard file;
    STATUS s = MailOpenMessageFile(nullptr, file.out());
    NoteGuard message;
    if (s == NOERROR) {
        s = MailCreateMessage(file.get(), message.out());
    }
    MemoryGuard list;
    WORD length = 0;
    if (s == NOERROR) {
        // This starts an empty list whose byte size is tracked in length. Each ListAddEntry
        // appends at the index equal to the current entry count and grows length.
        s = ListAllocate(0, 0, list.out(), &length);
    }
    for (const char* who : {"admin@acme.example", "ops@acme.example"}) {
        if (s == NOERROR) {
            s = ListAddEntry(list.get(), &length, ListGetNumEntries(list.get(), length), who,
                             WORD(std::strlen(who)));
        }
    }
    if (s == NOERROR) {
        s = MailAddRecipientsItem(message.get(), list.get(), length);
    }
    if (s == NOERROR) {
        // The same list fills both the recipients item and the SendTo header.
        s = MailAddHeaderItemByHandle(message.get(), MAIL_SENDTO_ITEM, list.get(), length);
    }
    // The header items take LMBCS text, so the UTF-8 literals are converted first.
    const std::string subject = codec::Utf8ToLmbcs("Error from ZARURAZOZI");
    const std::string from = codec::Utf8ToLmbcs("Dori Varazeded <zodo@acme.example>");
    if (s == NOERROR) {
        s = MailAddHeaderItem(message.get(), MAIL_SUBJECT_ITEM, subject.data(),
                              WORD(subject.size()));
    }
    if (s == NOERROR) {
        s = MailAddHeaderItem(message.get(), MAIL_FROM_ITEM, from.data(), WORD(from.size()));
    }
    TIMEDATE now;
    // One timestamp serves as both the composed date and the posted date.
    OSCurrentTIMEDATE(&now);
    if (s == NOERROR) {
        s = MailAddHeaderItem(message.get(), MAIL_COMPOSEDDATE_ITEM, &now, sizeof now);
    }
    MemoryGuard body;
    DWORD body_length = 0;
    if (s == NOERROR) {
        s = MailCreateBodyItem(body.out(), &body_length);
    }
    // The last line holds non-ASCII letters, so the conversion carries multibyte text into the
    // body. Each appended line grows body_length.
    for (const char* line : {"Server: SERVER01/Acme", "Status: 1028", "Message: Grüße aus Köln"}) {
        const std::string text = codec::Utf8ToLmbcs(line);
        if (s == NOERROR) {
            s = MailAppendBodyItemLine(body.get(), &body_length, text.data(), WORD(text.size()));
        }
    }
    if (s == NOERROR) {
        s = MailAddBodyItem(message.get(), body.get(), body_length, nullptr);
    }
    if (s == NOERROR) {
        s = MailAddHeaderItem(message.get(), MAIL_POSTEDDATE_ITEM, &now, sizeof now);
    }
    if (s == NOERROR) {
        // The attachment content is two CRLF-terminated lines stored as a part object on the
        // message.
        s = mime::StorePartObject(file.get(), message.get(), "report.csv",
                                  "server;status\r\nSERVER01;1028\r\n");
    }
    if (s == NOERROR) {
        // Hands the finished message to mail.box for the router pass in main.
        s = MailTransferMessageLocal(message.get());
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    // Exit status 2 means wrong usage and 1 means a send or routing failure. 0 is returned only
    // when exactly one message was delivered and nothing failed.
    if (argc != 2) {
        std::fprintf(stderr, "usage: send_mail DATA_DIR\n");
        return 2;
    }
    // This is set before Send, so the mail file is opened inside the given directory.
    notes::server::SetDataDirectory(argv[1]);
    const notes::STATUS s = Send();
    if (s != notes::NOERROR) {
        // The status is printed in hexadecimal with at least four digits.
        std::fprintf(stderr, "send_mail: status 0x%04X\n", unsigned(s));
        return 1;
    }
    notes::server::RouteReport report;
    notes::server::RouteMailbox(&report);
    for (const auto& m : report.delivered) {
        std::printf("%s\n", m.file.c_str());
    }
    return report.delivered.size() == 1 && report.failures.empty() ? 0 : 1;
}

// The per-user view rebuilt over and over while router threads sign mail
// and the sender's directory entry changes: every signature holds the
// sender's title exactly once, never a torn or an old one. Meant to run
// under ThreadSanitizer as well (the program test_stress).
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "entry/exports.h"
#include "entry/extmngr.h"
#include "notes/core/em_dispatch.h"
#include "notes/mime/note_mail.h"
#include "notes/server/task.h"
#include "notes/store/json_database.h"
#include "platform/guards.h"
#include "platform/ini.h"
#include "platform/item_values.h"
#include "platform/mq.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/osmem.h"
#include "platform/status.h"
#include "tests/support/scratch_dir.h"

namespace zodo::test {
namespace {

constexpr int kRouters = 4;
constexpr int kPerRouter = 60;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Person(const std::string& title) {
    return R"({"database": "names.nsf", "documents": [{"unid": "0000000000000000000000000000AA01",
        "items": [{"name": "Form", "type": "text", "value": "Person"},
        {"name": "FullName", "type": "textlist", "value": ["CN=Ann Lee/O=Acme"]},
        {"name": "InternetAddress", "type": "text", "value": "ann@acme.example"},
        {"name": "JobTitle", "type": "text", "value": ")" +
           title + R"("}]}]})";
}

constexpr const char* kConfiguration = R"json({"database": "zodo.nsf", "documents": [
    {"items": [{"name": "Form", "type": "text", "value": "Command"},
      {"name": "CommandName", "type": "text", "value": "(!Title!)"
},
      {"name": "Command", "type": "text",
       "value": "(!namelookup view=$Users key=\"(!username!)\" field=JobTitle !)"}]
},
    {"items": [{"name": "Form", "type": "text", "value": "Configuration"},
      {"name": "ConfigName", "type": "text", "value": "DEFAULT"},
      {"name": "SignatureType", "type": "text", "value": "Default"},
      {"name": "SortNumber", "type": "number", "value": 1},
      {"name": "ConfigurationType", "type": "text", "value": "1"},
      {"name": "EmailInsertType", "type": "text", "value": "0"},
      {"name": "SignatureCharset", "type": "text", "value": "UTF-8"},
      {"name": "SignatureEncoding", "type": "text", "value": "8bit"},
      {"name": "UsePlainTextFile", "type": "text", "value": "Y"},
      {"name": "ErizaVavPlainTextFile", "type": "text", "value": "-- \n[(!Title!)]\n"}]}]
})json";

constexpr const char* kMail =
    "From: Ann Lee <ann@acme.example>\r\nTo: John <john@partner.example>\r\n"
    "Subject: figures\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n"
    "\r\nThe figures are attached.\r\n";

std::string BodyText(notes::NOTEHANDLE note) {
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
    return body;
}

int Count(const std::string& text, const std::string& piece) {
    int n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos;
         at = text.find(piece, at + 1)) {
        ++n;
    }
    return n;
}

TEST(UserViewStress, RebuiltWhileMailFlows) {
    ScratchDir scratch{"userview-stress"};
    notes::OSSetEnvironmentVariable("ServerName", "CN=Mail1/O=Acme");
    std::string error;
    notes::store::json::ImportSummary summary;
    ASSERT_TRUE(notes::store::json::ImportDatabase(
        ReadFile(std::string(ZODO_SOURCE_DIR) + "/examples/design/zodo.json"), scratch.path(),
        &summary, &error))
        << error;
    ASSERT_TRUE(
        notes::store::json::ImportDatabase(kConfiguration, scratch.path(), &summary, &error))
        << error;
    ASSERT_TRUE(
        notes::store::json::ImportDatabase(Person("Title-old"), scratch.path(), &summary, &error))
        << error;
    ASSERT_EQ(notes::NSFDbCreate("mail.box", notes::DBCLASS_NOTEFILE, false), notes::NOERROR);
    notes::server::SetTaskStrings("Router", "Release 12");
    notes::server::SetExecutablePath("/opt/notes/nrouter");
    notes::MQHANDLE queue = notes::MQHANDLE::Null;
    notes::MQCreate(notes::MQ_SERVER_QUEUE_NAME, 0, 0, &queue);
    ASSERT_EQ(MainEntryPoint(), 0);
    {
        notes::DatabaseGuard db;
        ASSERT_EQ(notes::NSFDbOpen("mail.box", db.out()), notes::NOERROR);  // initialises
    }
    BuildUserView(nullptr, 0);

    std::atomic<bool> changed{false};
    std::atomic<bool> done{false};
    std::atomic<int> signed_messages{0};
    std::atomic<int> faults{0};
    std::atomic<int> deposited{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kRouters; ++t) {
        threads.emplace_back([&] {
            notes::DatabaseGuard db;
            if (notes::NSFDbOpen("mail.box", db.out()) != notes::NOERROR) {
                faults.fetch_add(1);
                return;
            }
            for (int i = 0; i < kPerRouter; ++i) {
                const bool after_change = changed.load();
                notes::NoteGuard note;
                if (notes::NSFNoteCreate(db.get(), note.out()) != notes::NOERROR ||
                    notes::mime::ImportMessage(db.get(), note.get(), kMail) != notes::NOERROR ||
                    notes::NSFNoteUpdate(note.get(), 0) != notes::NOERROR) {
                    faults.fetch_add(1);
                    return;
                }
                deposited.fetch_add(1);
                const std::string body = BodyText(note.get());
                const int old_title = Count(body, "[Title-old]");
                const int new_title = Count(body, "[Title-new]");
                // One title, whole; and never the old one once the change
                // was written before the message came.
                if (old_title + new_title != 1 || (after_change && old_title != 0)) {
                    ADD_FAILURE() << "after change: " << after_change << "\n" << body;
                    faults.fetch_add(1);
                } else {
                    signed_messages.fetch_add(1);
                }
                notes::NOTE_INFO info;
                notes::NSFNoteGetInfo(note.get(), &info);
                notes::NSFNoteDelete(db.get(), info.NoteID, 0);
            }
        });
    }
    std::thread builder([&] {
        while (!done.load()) {
            BuildUserView(nullptr, 0);  // every person, as "tell zodo userview" does
        }
    });
    while (deposited.load() < kRouters * kPerRouter / 2 && faults.load() == 0) {
        std::this_thread::yield();
    }
    std::string change_error;
    notes::store::json::ImportSummary change_summary;
    EXPECT_TRUE(notes::store::json::ImportDatabase(Person("Title-new"), scratch.path(),
                                                   &change_summary, &change_error))
        << change_error;
    changed = true;
    for (auto& thread : threads) {
        thread.join();
    }
    done = true;
    builder.join();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(signed_messages.load(), kRouters * kPerRouter);

    notes::server::Terminate();
    DeregisterHooks();
    notes::MQClose(queue, 0);
}

}  // namespace
}  // namespace zodo::test

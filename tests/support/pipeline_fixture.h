// A server task with the add-in entered as the server does it: a scratch
// data directory with notes.ini and an empty configuration database, the
// task named, MainEntryPoint called, the "_SERVER" queue created. Teardown
// raises the terminate notification and takes the handlers away, so the
// next test enters afresh.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "entry/exports.h"
#include "entry/extmngr.h"
#include "notes/core/em_dispatch.h"
#include "notes/server/task.h"
#include "notes/store/json_database.h"
#include "platform/guards.h"
#include "platform/ini.h"
#include "platform/mq.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/stats.h"
#include "platform/status.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/text.h"

namespace zodo::test {

// The design of a new configuration database (zodo init's), as JSON.
inline std::string ConfigDesign() {
    return ReadFile(std::string(ZODO_SOURCE_DIR) + "/examples/design/zodo.json");
}

class PipelineTest : public ::testing::Test {
  protected:
    PipelineTest() : scratch_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {
        notes::OSSetEnvironmentVariable("ServerName", "CN=Mail1/O=Acme");
        notes::OSSetEnvironmentVariable("LKeSigLogLevel", "0");
        // The sender of Deposit's mail is a person of the directory, so the
        // internal-sender check lets the mail on to the configuration search.
        std::string error;
        notes::store::json::ImportSummary summary;
        EXPECT_TRUE(notes::store::json::ImportDatabase(
            R"({"database": "names.nsf", "documents": [{"items": [
                 {"name": "Form", "type": "text", "value": "Person"},
                 {"name": "FullName", "type": "textlist", "value": ["CN=Ann Lee/O=Acme"]},
                 {"name": "InternetAddress", "type": "text", "value": "ann@acme.example"}]}]})",
            scratch_.path(), &summary, &error))
            << error;
    }
    ~PipelineTest() override { Leave(); }

    // Creates zodo.nsf from JSON (views and documents), or empty.
    void MakeConfigDb(const std::string& json = {}) {
        if (json.empty()) {
            ASSERT_EQ(notes::NSFDbCreate("zodo.nsf", notes::DBCLASS_NOTEFILE, false),
                      notes::NOERROR);
            return;
        }
        std::string error;
        notes::store::json::ImportSummary summary;
        ASSERT_TRUE(notes::store::json::ImportDatabase(json, scratch_.path(), &summary, &error))
            << error;
    }

    // Enters as task `task` running executable `exe`; MainEntryPoint's result.
    std::uint16_t Enter(const std::string& task = "Router", const std::string& exe = "nrouter") {
        notes::server::SetTaskStrings(task, "Release 12");
        notes::server::SetExecutablePath("/opt/notes/" + exe);
        notes::MQCreate(notes::MQ_SERVER_QUEUE_NAME, 0, 0, &queue_);
        entered_ = true;
        return MainEntryPoint();
    }

    void Leave() {
        if (!entered_) {
            return;
        }
        entered_ = false;
        notes::server::Terminate();
        DeregisterHooks();
        notes::MQClose(queue_, 0);
        notes::server::SetExecutablePath("");
        notes::server::SetTaskStrings("", "");
    }

    // Builds a note in mail.box, lets `fill` set its items, stores it (the
    // mailbox hook runs) and returns its id.
    template <typename Fill>
    notes::NOTEID Deposit(Fill fill) {
        notes::DatabaseGuard db;
        notes::STATUS s = notes::NSFDbOpen("mail.box", db.out());
        if (notes::ERR(s) == notes::ERR_NOEXIST) {
            notes::NSFDbCreate("mail.box", notes::DBCLASS_NOTEFILE, false);
            s = notes::NSFDbOpen("mail.box", db.out());
        }
        EXPECT_EQ(s, notes::NOERROR);
        notes::NoteGuard note;
        EXPECT_EQ(notes::NSFNoteCreate(db.get(), note.out()), notes::NOERROR);
        notes::NSFItemSetText(note.get(), "Subject", "Hello", notes::MAXWORD);
        notes::NSFItemSetText(note.get(), "From", "Ann Lee/Acme", notes::MAXWORD);
        fill(note.get());
        EXPECT_EQ(notes::NSFNoteUpdate(note.get(), 0), notes::NOERROR);
        notes::NOTE_INFO info;
        notes::NSFNoteGetInfo(note.get(), &info);
        return info.NoteID;
    }
    notes::NOTEID Deposit() {
        return Deposit([](notes::NOTEHANDLE) {});
    }

    static std::string Text(notes::NOTEID id, const char* item) {
        notes::DatabaseGuard db;
        EXPECT_EQ(notes::NSFDbOpen("mail.box", db.out()), notes::NOERROR);
        notes::NoteGuard note;
        EXPECT_EQ(notes::NSFNoteOpen(db.get(), id, 0, note.out()), notes::NOERROR);
        char text[1024] = {};
        notes::NSFItemGetText(note.get(), item, text, sizeof text);
        return text;
    }
    static bool Has(notes::NOTEID id, const char* item) {
        notes::DatabaseGuard db;
        EXPECT_EQ(notes::NSFDbOpen("mail.box", db.out()), notes::NOERROR);
        notes::NoteGuard note;
        EXPECT_EQ(notes::NSFNoteOpen(db.get(), id, 0, note.out()), notes::NOERROR);
        return notes::NSFItemIsPresent(note.get(), item, 0);
    }

    // A statistic of facility LMS; 0 when it does not exist (yet).
    static std::int32_t Stat(const std::string& name) {
        std::int32_t value = 0;
        return notes::StatQueryLong("LMS", name.c_str(), &value) == notes::NOERROR ? value : 0;
    }
    static bool StatExists(const std::string& name) {
        std::int32_t value = 0;
        return notes::StatQueryLong("LMS", name.c_str(), &value) == notes::NOERROR;
    }

    const std::filesystem::path& dir() const { return scratch_.path(); }

  private:
    ScratchDir scratch_;
    notes::MQHANDLE queue_ = notes::MQHANDLE::Null;
    bool entered_ = false;
};

}  // namespace zodo::test

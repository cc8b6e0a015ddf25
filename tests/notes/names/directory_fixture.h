// A small directory in a scratch data directory, and a reader that turns a
// look-up result into plain vectors.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "notes/names/directory.h"
#include "platform/guards.h"
#include "platform/item_values.h"
#include "platform/name_lookup.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/status.h"
#include "tests/support/scratch_dir.h"

namespace zodo::test {

// Per asked name: per match: per item: the values.
using LookupAnswer = std::vector<std::vector<std::vector<std::vector<std::string>>>>;

// Each entry is followed by a NUL, the packed list form that NAMELookup2 takes for spaces, names
// and items; an empty vector gives an empty string.
inline std::string Packed(const std::vector<std::string>& entries) {
    std::string packed;
    for (const std::string& entry : entries) {
        packed += entry;
        packed += '\0';
    }
    return packed;
}

// Reads every value of every item of every match through the walk calls.
inline LookupAnswer ReadAnswer(const void* lookup, std::size_t num_items) {
    LookupAnswer answer;
    const void* name = nullptr;
    notes::DWORD matches = 0;
    // Each call is passed the previous name to get the next one, and null ends the walk; `matches`
    // receives the match count for this name, which is checked against the matches walked below.
    while ((name = notes::NAMELocateNextName2(lookup, name, &matches)) != nullptr) {
        auto& per_name = answer.emplace_back();
        const void* match = nullptr;
        while ((match = notes::NAMELocateNextMatch2(lookup, name, match)) != nullptr) {
            auto& per_match = per_name.emplace_back();
            // Items are read by position, so `num_items` must equal the number of items asked for
            // in the look-up.
            for (notes::WORD item = 0; item < num_items; ++item) {
                auto& values = per_match.emplace_back();
                char buffer[1024];
                notes::STATUS status;
                // Value indices rise until the call stops returning NOERROR, and the loop must end
                // on ERR_NO_MORE_VALUES; any other status fails the test.
                for (notes::WORD n = 0;
                     (status = notes::NAMEGetTextItem2(match, item, n, buffer, sizeof buffer)) ==
                     notes::NOERROR;
                     ++n) {
                    values.emplace_back(buffer);
                }
                EXPECT_EQ(status, notes::ERR_NO_MORE_VALUES);
            }
        }
        EXPECT_EQ(per_name.size(), matches);
    }
    return answer;
}

// Each test gets a scratch directory named after the test, a new directory database at
// kDirectoryPath with its views made, and CloseDirectory when it ends.
class DirectoryTest : public ::testing::Test {
  protected:
    DirectoryTest() : scratch_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}
    void SetUp() override {
        ASSERT_EQ(notes::NSFDbCreate(notes::names::kDirectoryPath, notes::DBCLASS_NOTEFILE, false),
                  notes::NOERROR);
        ASSERT_EQ(notes::NSFDbOpen(notes::names::kDirectoryPath, db_.out()), notes::NOERROR);
        ASSERT_EQ(notes::names::CreateDirectoryViews(db_.get()), notes::NOERROR);
    }
    void TearDown() override { notes::names::CloseDirectory(); }

    void SetList(notes::NOTEHANDLE note, const char* item, const std::vector<std::string>& list) {
        // Deleting first makes repeated calls replace the item, and an empty list leaves it
        // absent.
        notes::NSFItemDelete(note, item, 0);
        if (list.empty()) {
            return;
        }
        const notes::RawValue value = notes::MakeTextListValue(list);
        ASSERT_EQ(notes::NSFItemAppend(note, notes::ITEM_SUMMARY, item, 0, notes::TYPE_TEXT_LIST,
                                       value.data() + 2, value.size() - 2),
                  notes::NOERROR);
    }

    // A failed update is reported but does not stop the test, and the note ID is still returned.
    notes::NOTEID Save(notes::NOTEHANDLE note) {
        EXPECT_EQ(notes::NSFNoteUpdate(note, 0), notes::NOERROR);
        notes::NOTE_INFO info;
        notes::NSFNoteGetInfo(note, &info);
        return info.NoteID;
    }

    // An empty string leaves its item out; a mail file also sets MailSystem and a fixed
    // MailServer.
    notes::NOTEID Person(const std::vector<std::string>& full_names, const char* short_name = "",
                         const char* internet = "", const char* mail_file = "") {
        notes::NoteGuard note;
        EXPECT_EQ(notes::NSFNoteCreate(db_.get(), note.out()), notes::NOERROR);
        notes::NSFItemSetText(note.get(), "Form", "Person", notes::MAXWORD);
        SetList(note.get(), "FullName", full_names);
        if (*short_name != '\0') {
            notes::NSFItemSetText(note.get(), "ShortName", short_name, notes::MAXWORD);
        }
        if (*internet != '\0') {
            notes::NSFItemSetText(note.get(), "InternetAddress", internet, notes::MAXWORD);
        }
        if (*mail_file != '\0') {
            notes::NSFItemSetText(note.get(), "MailSystem", "1", notes::MAXWORD);
            notes::NSFItemSetText(note.get(), "MailServer", "CN=Mail1/O=Acme", notes::MAXWORD);
            notes::NSFItemSetText(note.get(), "MailFile", mail_file, notes::MAXWORD);
        }
        return Save(note.get());
    }

    notes::NOTEID Group(const std::vector<std::string>& list_names,
                        const std::vector<std::string>& members) {
        notes::NoteGuard note;
        EXPECT_EQ(notes::NSFNoteCreate(db_.get(), note.out()), notes::NOERROR);
        notes::NSFItemSetText(note.get(), "Form", "Group", notes::MAXWORD);
        notes::NSFItemSetText(note.get(), "GroupType", "0", notes::MAXWORD);
        SetList(note.get(), "ListName", list_names);
        SetList(note.get(), "Members", members);
        return Save(note.get());
    }

    // Looks names up and reads the whole answer; the status of the look-up
    // goes to `*status` when asked for.
    LookupAnswer Lookup(const std::vector<std::string>& spaces,
                        const std::vector<std::string>& names,
                        const std::vector<std::string>& items, notes::DWORD flags = 32,
                        notes::STATUS* status = nullptr) {
        const std::string s = Packed(spaces), n = Packed(names), i = Packed(items);
        notes::MemoryGuard result;
        const notes::STATUS st =
            notes::NAMELookup2(nullptr, flags, static_cast<notes::WORD>(spaces.size()), s.data(),
                               static_cast<notes::WORD>(names.size()), n.data(),
                               static_cast<notes::WORD>(items.size()), i.data(), result.out());
        if (status != nullptr) {
            *status = st;
        } else {
            EXPECT_EQ(st, notes::NOERROR);
        }
        if (st != notes::NOERROR) {
            return {};
        }
        // The result is locked only while ReadAnswer walks it, with the item count taken from
        // `items`.
        notes::LockedObject data(result.get());
        return ReadAnswer(data.get(), items.size());
    }

    std::vector<std::string> NamesList(const char* user, notes::STATUS* status = nullptr) {
        notes::MemoryGuard list;
        const notes::STATUS st = notes::NAMECreateNamesList(nullptr, user, list.out());
        if (status != nullptr) {
            *status = st;
        } else {
            EXPECT_EQ(st, notes::NOERROR);
        }
        std::vector<std::string> names;
        if (st != notes::NOERROR) {
            return names;
        }
        notes::LockedObject data(list.get());
        notes::NAMES_LIST header;
        // The header is copied out, and NumNames NUL-terminated names follow it, each step
        // advancing by the name's length plus one.
        std::memcpy(&header, data.get(), sizeof header);
        const char* p = static_cast<const char*>(data.get()) + sizeof header;
        for (notes::WORD k = 0; k < header.NumNames; ++k) {
            names.emplace_back(p);
            p += names.back().size() + 1;
        }
        return names;
    }

    // Declared before `db_`, the scratch directory is built first and destroyed last, so the
    // database handle closes while its directory still exists.
    ScratchDir scratch_;
    notes::DatabaseGuard db_;
};

}  // namespace zodo::test

// Mail notes with each kind of body, configuration documents to apply,
// and readers of what the body step left, over the configuration
// fixture's scratch data directory.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "body/default_rich_text.h"
#include "platform/guards.h"
#include "platform/item_values.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/nsf_object.h"
#include "platform/ods.h"
#include "tests/support/config_fixture.h"

namespace zodo::test {

// Fixture on top of ConfigTest whose helpers write and read the mail's body item, list the $FILE
// attachments of a note and open configuration documents by UNID. Mail(), ConfigDb() and Console
// come from the base fixture.
class BodyTest : public ConfigTest {
  protected:
    // Removes any body items first, ignoring the delete status so a mail without a body is
    // accepted. It then appends one item whose type is passed apart from its value bytes.
    void SetBody(notes::WORD type, const std::string& value) {
        notes::NSFItemDelete(Mail(), "body", 0);
        ASSERT_EQ(notes::NSFItemAppend(Mail(), 0, "body", 0, type, value.data(),
                                       static_cast<notes::DWORD>(value.size())),
                  notes::NOERROR);
    }
    // An ASSERT failure here only returns from this helper; the calling test goes on unless it
    // checks for fatal failures.
    void SetRichTextBody(const std::string& text) {
        std::vector<notes::BYTE> records;
        ASSERT_TRUE(
            WriteDefaultRTField(text.data(), static_cast<notes::DWORD>(text.size()), records));
        SetBody(notes::TYPE_COMPOSITE, std::string(records.begin(), records.end()));
    }

    // The NSFItemInfo status is ignored, so a missing body gives type 0.
    notes::WORD BodyType(notes::NOTEHANDLE note) {
        notes::WORD type = 0;
        notes::NSFItemInfo(note, "body", 0, nullptr, &type, nullptr, nullptr);
        return type;
    }
    // The value of the first item `name`, type word first.
    static std::string RawValue(notes::NOTEHANDLE note, const char* name) {
        notes::BLOCKID value;
        notes::DWORD length = 0;
        if (notes::NSFItemInfo(note, name, 0, nullptr, nullptr, &value, &length) !=
            notes::NOERROR) {
            // A missing item gives an empty string, which a caller cannot tell apart from an empty
            // value.
            return {};
        }
        notes::LockedBlock locked(value);
        // `length` includes the leading type word, which is why callers take substr(2).
        return std::string(static_cast<const char*>(locked.get()), length);
    }

    // Every `$FILE` of `note`: its header, name and object bytes.
    struct Attachment {
        notes::FILEOBJECT header;
        std::string name;
        std::string bytes;
    };
    // Walks the items named $FILE starting from the first. Each NSFItemInfoNext step starts from
    // the previous item's BLOCKID, and the walk stops at the first status other than NOERROR.
    static std::vector<Attachment> Attachments(notes::NOTEHANDLE note) {
        std::vector<Attachment> out;
        notes::NOTE_INFO info;
        notes::NSFNoteGetInfo(note, &info);
        notes::BLOCKID item;
        notes::BLOCKID value;
        notes::DWORD length = 0;
        notes::STATUS s = notes::NSFItemInfo(note, "$FILE", 0, &item, nullptr, &value, &length);
        while (s == notes::NOERROR) {
            Attachment a;
            {
                notes::LockedBlock locked(value);
                // Two bytes skip the value's type word. ODSRead then moves p past the FILEOBJECT
                // header, so the FileNameLength bytes of the name start at p.
                const notes::BYTE* p = locked.bytes() + 2;
                const notes::BYTE* end = locked.bytes() + length;
                EXPECT_EQ(notes::ODSRead(p, end, a.header), notes::NOERROR);
                a.name.assign(reinterpret_cast<const char*>(p), a.header.FileNameLength);
            }
            notes::MemoryGuard data;
            // Offset 0 and MAXDWORD length read the whole object named by the header's RRV, from
            // the note's own database as found through NSFNoteGetInfo.
            EXPECT_EQ(notes::NSFDbReadObject(info.Db, a.header.Header.RRV, 0, notes::MAXDWORD,
                                             data.out()),
                      notes::NOERROR);
            notes::DWORD size = 0;
            notes::OSMemGetSize(data.get(), &size);
            notes::LockedObject bytes(data.get());
            a.bytes.assign(static_cast<const char*>(bytes.get()), size);
            out.push_back(a);
            s = notes::NSFItemInfoNext(note, item, "$FILE", 0, &item, nullptr, &value, &length);
        }
        return out;
    }

    // Opens the configuration document with UNID `unid` (32 hex digits).
    notes::NOTEHANDLE OpenConfig(const std::string& unid) {
        notes::UNID id;
        for (int i = 0; i < 4; ++i) {
            id.words[3 - i] =
                static_cast<notes::DWORD>(std::stoul(unid.substr(i * 8, 8), nullptr, 16));
        }
        notes::NOTEHANDLE note{};
        EXPECT_EQ(notes::NSFNoteOpenByUNID(ConfigDb(), &id, 0, &note), notes::NOERROR);
        return note;
    }
};

}  // namespace zodo::test

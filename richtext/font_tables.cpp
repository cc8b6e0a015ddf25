/*
 * Reads font-table entries from a signature configuration and from a mail, and plans one merged
 * table in which the signature's faces are renumbered past every face the mail uses.
 * MergeFontTables gathers entries in two ways. ReadFontsItem reads the `$Fonts` item, whose value
 * starts with one table record. TablesInItems and TablesInStream read any table record inside
 * composite items. ReadTable decodes the records for both. The plan is stored in a FontMerge, and
 * CommitFontTable writes it only when MergeFontTables has set `write`.
 */
#include "richtext/font_tables.h"

#include <algorithm>
#include <new>
#include <string>

#include "base/item_values.h"
#include "base/log.h"
#include "platform/guards.h"
#include "platform/nsf_item.h"
#include "platform/ods.h"
#include "platform/status.h"

namespace zodo {

namespace {

// One name is shared by the read in ReadFontsItem and by the delete and append in CommitFontTable.
constexpr char kFonts[] = "$Fonts";

// The face entries of one font-table record; false when it is not one.
bool ReadTable(const notes::CDRecord& rec, std::vector<notes::CFONTFACE>& faces) {
    // Only a word-form record with the font-table signature is decoded; any other record gives
    // false and adds nothing.
    if (rec.signature != notes::SIG_CD_FONTTABLE || rec.form != notes::CDHeaderForm::Word) {
        return false;
    }
    const notes::BYTE* p = rec.record;
    const notes::BYTE* end = rec.record + rec.length;
    notes::CDFONTTABLE table;
    if (notes::ODSRead(p, end, table) != notes::NOERROR) {
        return false;
    }
    // ODSRead moves `p` past the fixed table part, so the entries are read from there, each
    // bounded by `end`; an early stop still returns true and keeps the entries read so far.
    for (notes::WORD i = 0; i < table.Fonts; ++i) {
        notes::CFONTFACE face;
        if (notes::ODSRead(p, end, face) != notes::NOERROR) {
            break;  // a count larger than the record: what it holds counts
        }
        faces.push_back(face);
    }
    return true;
}

// Every font-table record in a record stream.
void TablesInStream(const notes::BYTE* records, notes::DWORD length,
                    std::vector<notes::CFONTFACE>& faces) {
    // Every record is offered to ReadTable, which skips non-table records, so each table found
    // adds its faces in stream order.
    notes::CDRecordWalker walker(records, length);
    notes::CDRecord rec;
    while (walker.Next(rec)) {
        ReadTable(rec, faces);
    }
}

void TablesInItems(notes::NOTEHANDLE note, const char* name, std::vector<notes::CFONTFACE>& faces) {
    // Only composite values of the items called `name` are scanned; the callback returns true for
    // every value.
    ForEachItemValue(note, name,
                     [&](notes::WORD type, const notes::BYTE* data, notes::DWORD length) {
                         if (type == notes::TYPE_COMPOSITE) {
                             TablesInStream(data, length, faces);
                         }
                         return true;
                     });
}

// kMissing means there is no item; kBad means the item is present but unusable, which is logged;
// kRead means its entries were appended.
enum class FontsItem { kMissing, kBad, kRead };

// The `$Fonts` of `note`: its entries, or why there are none. `what`
// names the document in the log lines.
FontsItem ReadFontsItem(notes::NOTEHANDLE note, std::vector<notes::CFONTFACE>& faces,
                        bool signature, const std::string& what) {
    notes::WORD type = 0;
    notes::BLOCKID value;
    notes::DWORD length = 0;
    const notes::STATUS s = notes::NSFItemInfo(note, kFonts, 0, nullptr, &type, &value, &length);
    if (notes::ERR(s) == notes::ERR_ITEM_NOT_FOUND) {
        if (signature) {
            LogLine(0, "MargeFontTable-No Fonts found", 0, 0);
        }
        return FontsItem::kMissing;
    }
    if (s != notes::NOERROR) {
        LogLine(1,
                signature ? "MergeFontTables: Error Getting Font Table from Signature Document"
                          : "MergeFontTables: Failed to get font Table from email",
                0, s);
        return FontsItem::kBad;
    }
    if (type != notes::TYPE_COMPOSITE) {
        LogLine(0,
                signature ? "MargeFontTable-$FONTS in signature is not TYPE_COMPOSITE:%s "
                          : "MargeFontTable-$FONTS in email is not TYPE_COMPOSITE:%s ",
                0, 0, what.c_str());
        return FontsItem::kBad;
    }
    // The value must hold the leading type word, the fixed table part and two more bytes before
    // any record is parsed.
    if (length < 2u + notes::ODSLengthOf<notes::CDFONTTABLE>() + 2u) {
        LogLine(0,
                signature ? "MargeFontTable-$FONTS in signature is too small:%s "
                          : "MargeFontTable-$FONTS in email is too small:%s ",
                0, 0, what.c_str());
        return FontsItem::kBad;
    }
    notes::LockedBlock locked(value);
    notes::CDRecord rec;
    // The header is read two bytes in, past the type word. A false from ReadTable appends nothing,
    // so a kBad result leaves `faces` unchanged.
    if (locked.get() == nullptr ||
        notes::CDReadRecordHeader(locked.bytes() + 2, length - 2, rec) != notes::NOERROR ||
        !ReadTable(rec, faces)) {
        LogLine(0,
                signature ? "MargeFontTable-$FONTS in signature is not CDFONTTABLE:%s "
                          : "MargeFontTable-$FONTS in email is not CDFONTTABLE:%s ",
                0, 0, what.c_str());
        return FontsItem::kBad;
    }
    return FontsItem::kRead;
}

std::string ItemText(notes::NOTEHANDLE note, const char* name) {
    // The buffer starts zero-filled and the string ends at its first zero byte; the returned
    // length is not used.
    char buffer[512] = {};
    notes::NSFItemGetText(note, name, buffer, sizeof buffer);
    return buffer;
}

}  // namespace

bool MergeFontTables(notes::NOTEHANDLE mail, notes::NOTEHANDLE config_note, const char* field,
                     FontMerge& merge) {
    // The plan is reset first, so every return path that skips the build leaves `write` false.
    merge = FontMerge{};
    try {
        std::vector<notes::CFONTFACE> signature;
        // The result is not needed here: a missing or bad configuration table only means
        // `signature` holds just what the `field` items add.
        ReadFontsItem(config_note, signature, true, ItemText(config_note, "ConfigName"));
        TablesInItems(config_note, field, signature);

        std::vector<notes::CFONTFACE> mail_table;
        const std::string mail_name = "Email from '" + ItemText(mail, "From") + "' with id '" +
                                      ItemText(mail, "$MessageID") + "'";
        const bool mail_has_table =
            ReadFontsItem(mail, mail_table, false, mail_name) == FontsItem::kRead;
        std::vector<notes::CFONTFACE> in_body;
        TablesInItems(mail, "Body", in_body);

        // The starting value of 4 keeps the offset at zero or above. For example, mail faces 5, 6
        // and 9 give highest 9 and offset 5.
        int highest = 4;
        for (const auto* list : {&mail_table, &in_body}) {
            for (const notes::CFONTFACE& f : *list) {
                highest = std::max<int>(highest, f.Face);
            }
        }
        merge.shift.offset = static_cast<notes::WORD>(highest - 4);
        merge.shift.all_known = false;
        if (signature.empty()) {
            return true;
        }
        // Entries from tables found only in `Body` raise the offset but are not copied into the
        // merged table.
        std::vector<notes::CFONTFACE> merged =
            mail_has_table ? mail_table : std::vector<notes::CFONTFACE>{};
        for (notes::CFONTFACE f : signature) {
            // Faces below 5 are not table entries. `known` drops any later signature entry with a
            // face number already taken, keeping the first.
            if (f.Face < 5 || merge.shift.known.test(f.Face)) {
                continue;
            }
            // With offset 5, face 7 becomes 12. With offset 250, face 7 would be 257, so it is
            // left out and not marked as known.
            const unsigned face = unsigned(f.Face) + merge.shift.offset;
            if (face > 255) {
                continue;
            }
            merge.shift.known.set(f.Face);
            f.Face = static_cast<notes::BYTE>(face);
            merged.push_back(f);
        }
        const std::size_t size = notes::ODSLengthOf<notes::CDFONTTABLE>() +
                                 merged.size() * notes::ODSLengthOf<notes::CFONTFACE>();
        merge.table.assign(size, 0);
        notes::CDFONTTABLE header;
        header.Header.Signature = notes::SIG_CD_FONTTABLE;
        header.Header.Length = static_cast<notes::WORD>(size);
        header.Fonts = static_cast<notes::WORD>(merged.size());
        notes::BYTE* p = merge.table.data();
        notes::BYTE* end = merge.table.data() + merge.table.size();
        notes::ODSWrite(p, end, header);
        for (const notes::CFONTFACE& f : merged) {
            notes::ODSWrite(p, end, f);
        }
        // The record is built in every case, but it is written only when at least one signature
        // face was added.
        merge.write = merge.shift.known.any();
    } catch (const std::bad_alloc&) {
        LogLine(1, "RichText::MergeFontTables Failed to allocate Buffer", 0, 0);
        return false;
    }
    return true;
}

bool CommitFontTable(notes::NOTEHANDLE mail, const FontMerge& merge) {
    if (!merge.write) {
        return true;
    }
    // The old item is deleted first, so the mail ends with one `$Fonts`; a mail that never had one
    // is not an error.
    const notes::STATUS d = notes::NSFItemDelete(mail, kFonts, 0);
    if (d != notes::NOERROR && notes::ERR(d) != notes::ERR_ITEM_NOT_FOUND) {
        LogLine(1, "MergeFontTables: Failed to delete font table in email", 0, d);
        return false;
    }
    const notes::STATUS s =
        notes::NSFItemAppend(mail, 0, kFonts, 0, notes::TYPE_COMPOSITE, merge.table.data(),
                             static_cast<notes::DWORD>(merge.table.size()));
    // If the append fails after the delete, the mail is left without a `$Fonts` item.
    if (s != notes::NOERROR) {
        LogLine(1, "MergeFontTables: Failed to create new font table in email", 0, s);
        return false;
    }
    return true;
}

}  // namespace zodo

/*
 * Computes checksums of the configuration database. GenerateCRCForDBView walks every note of a
 * view and adds GetCRCForDocSaved for each listed item name; that function sums ItemCrc over every
 * item carrying the name. GenerateCheckNumber does this for seven views, writes each view's sum to
 * its own CRCCheck_ item of the given server document and returns the total. UpdateServerDocCRC
 * stores that total with a date on the server's own document and saves it. ConfigurationDigest
 * gives an order-independent 64-bit digest of a note's items, skipping bookkeeping items so that
 * writing the checksums leaves the digest unchanged.
 */
#include "settings/config_checksum.h"

#include <array>
#include <cctype>
#include <cstring>
#include <vector>

#include "base/config_views.h"
#include "base/log.h"
#include "base/zodo_db.h"
#include "platform/guards.h"
#include "platform/ini.h"
#include "platform/nif.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/osmem.h"
#include "platform/status.h"
#include "platform/time.h"

namespace zodo {

namespace {

// Builds the lookup table of the standard reflected CRC-32 (polynomial 0xEDB88320), evaluated at
// compile time.
constexpr std::array<std::uint32_t, 256> MakeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    return table;
}
constexpr std::array<std::uint32_t, 256> kTable = MakeTable();

// The CRC of the first `length` - 1 bytes of a buffer of `length` bytes.
double CrcWithoutLast(const void* data, std::size_t length) {
    return length <= 1 ? 0.0 : static_cast<double>(Crc32(data, length - 1));
}

double CrcAll(const void* data, std::size_t length) {
    return length == 0 ? 0.0 : static_cast<double>(Crc32(data, length));
}

// Example: a text list with entries of 4 and 6 bytes adds the CRCs of their first 3 and 5 bytes.
// Unsupported types are logged and add 0.
double ItemCrc(notes::NOTEHANDLE note, const char* item, notes::WORD type,
               notes::BLOCKID value_block, notes::DWORD value_length) {
    switch (type) {
        case notes::TYPE_TEXT: {
            char text[1024] = {};
            const notes::WORD n = notes::NSFItemGetText(note, item, text, sizeof text);
            return CrcAll(text, n);
        }
        case notes::TYPE_TEXT_LIST: {
            double total = 0;
            const notes::WORD entries = notes::NSFItemGetTextListEntries(note, item);
            std::vector<char> entry(65536);
            for (notes::WORD i = 0; i < entries; ++i) {
                const notes::WORD n = notes::NSFItemGetTextListEntry(
                    note, item, i, entry.data(), static_cast<notes::WORD>(entry.size() - 1));
                total += CrcWithoutLast(entry.data(), n);
            }
            return total;
        }
        case notes::TYPE_NUMBER: {
            char text[64] = {};
            const notes::WORD n = notes::NSFItemGetText(note, item, text, sizeof text);
            return CrcAll(text, n);
        }
        case notes::TYPE_COMPOSITE:
        case notes::TYPE_MIME_PART: {
            notes::LockedBlock value(value_block);
            if (value.get() == nullptr || value_length < 2) {
                return 0;
            }
            // Skips the leading 2-byte data-type word of the value block, so only the value bytes
            // after it are checksummed.
            return CrcWithoutLast(value.bytes() + 2, value_length - 2);
        }
        default:
            LogLine(1, "GetCRCForDocSaved unsuported data type %s %d", 0, 0, item, type);
            return 0;
    }
}

}  // namespace

// Standard CRC-32: starts at all ones, takes one table step per byte, and inverts at the end.
// Empty input gives 0.
std::uint32_t Crc32(const void* data, std::size_t length) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i) {
        c = kTable[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

// Items with the same name repeat on a note; each one's CRC is added. The loop ends when
// NSFItemInfoNext reports no further item, and that status is only logged. A doubles sum of 32-bit
// CRCs stays exact while the total is below 2^53.
double GetCRCForDocSaved(notes::NOTEHANDLE note, const char* item, notes::WORD name_length) {
    notes::BLOCKID item_block{}, value_block{};
    notes::WORD type = 0;
    notes::DWORD value_length = 0;
    notes::STATUS s = notes::NSFItemInfo(note, item, name_length, &item_block, &type, &value_block,
                                         &value_length);
    if (s != notes::NOERROR) {
        LogLine(0, "GetCRCForDocSaved-NSFItemInfo failed", 0, s);
        return 0;
    }
    double total = 0;
    for (;;) {
        total += ItemCrc(note, item, type, value_block, value_length);
        LogLine(0, "GetCRCForDocSaved-ItemFound-End", 0, 0);
        s = notes::NSFItemInfoNext(note, item_block, item, name_length, &item_block, &type,
                                   &value_block, &value_length);
        if (s != notes::NOERROR) {
            LogLine(0, "GetCRCForDocSaved-NExt Item Not Found error.", 0, s);
            break;
        }
    }
    return total;
}

// Returns 0 when the view or its collection cannot be opened. Notes that fail to open are skipped,
// so they add nothing.
double GenerateCRCForDBView(notes::DBHANDLE db, const char* view, const char* const* items,
                            int count) {
    notes::NOTEID view_id = 0;
    notes::STATUS s = notes::NIFFindDesignNoteExt(db, view, notes::NOTE_CLASS_VIEW,
                                                  notes::DFLAGPAT_VIEWS_AND_FOLDERS, &view_id);
    if (s != notes::NOERROR) {
        LogLine(1, "GenerateCRCForDBView-Lookup View Opened FAILED - %s.", 0, s, view);
        return 0;
    }
    notes::CollectionGuard collection;
    s = notes::NIFOpenCollection(db, view_id, 0, collection.out());
    if (s != notes::NOERROR) {
        LogLine(1, "GenerateCRCForDBView-Lookup View Collection Opened FAILED.", 0, s);
        return 0;
    }
    double total = 0;
    notes::COLLECTIONPOSITION position;
    // After a batch, the position stays on the last entry read, so later reads skip 1 to avoid
    // counting it twice.
    notes::WORD skip = 0;  // the first read starts at the first entry
    for (;;) {
        notes::MemoryGuard buffer;
        notes::DWORD length = 0, skipped = 0, returned = 0;
        notes::WORD signal = 0;
        s = notes::NIFReadEntries(collection.get(), &position, notes::NAVIGATE_NEXT, skip,
                                  notes::NAVIGATE_NEXT, 0xFFFFFFFFu, notes::READ_MASK_NOTEID,
                                  buffer.out(), &length, &skipped, &returned, &signal);
        if (s != notes::NOERROR || returned == 0) {
            break;
        }
        std::vector<notes::NOTEID> ids(returned);
        {
            notes::LockedObject data(buffer.get());
            if (data.get() == nullptr) {
                break;
            }
            std::memcpy(ids.data(), data.bytes(), returned * sizeof(notes::NOTEID));
        }
        for (notes::DWORD i = 0; i < returned; ++i) {
            notes::NoteGuard note;
            if (notes::NSFNoteOpen(db, ids[i], 0x02000000, note.out()) != notes::NOERROR) {
                LogLine(0, "GenerateCRCForDBView-OPENNOTE FAILED.%s", 0, 0, view);
                continue;
            }
            for (int k = 0; k < count; ++k) {
                const double crc = GetCRCForDocSaved(note.get(), items[k], 0);
                total += crc;
                LogLine(0, "crc %s,%d %f %f", 0, 0, items[k], static_cast<int>(i), crc, total);
            }
        }
        // More reads happen only while NIFReadEntries signals that more entries remain.
        if ((signal & notes::SIGNAL_MORE_TO_DO) == 0) {
            break;
        }
        skip = 1;
    }
    return total;
}

// Each view's sum is also written to its own item of `server_document` before being added to the
// total. The note is not saved here; the caller does that.
double GenerateCheckNumber(notes::NOTEHANDLE server_document) {
    static const char* const kCommandLookup[] = {
        "Key",          "Type",    "DBName",  "ViewName",   "LookupKeyType",   "LookupOtherLookup",
        "FieldName",    "formula", "Command", "ldapconfig", "LDAPSearchStart", "LDAPSearchEnd",
        "LDAPAttribute"};
    static const char* const kConfigurations[] = {
        "ConfigName",           "Description",      "SignatureType",      "GroupName",
        "GroupDescription",     "ExclusionGroup",   "ConfigurationType",  "EmailInsertType",
        "ModifierName",         "UnsignFlag",       "UseEmailCharset",    "SignatureCharset",
        "SignatureEncoding",    "UseHTMLFile",      "ErizaVavMime",       "ErizaVavMimeCopy",
        "ErizaVavMimePlain",    "ErizaVavMimeText", "ErizaVavText",       "SubSigName",
        "LinkNumber",           "ConvertTextToRT",  "ConvertPlainToHtml", "UsePlainTextFile",
        "ErizaVavPlainTextFile"};
    static const char* const kLinkGroups[] = {"LinkGroupName", "LinkDescription",
                                              "LinkGroupMembers"};
    static const char* const kModifiers[] = {"MailModifierName",
                                             "MailModifierDescription",
                                             "LinkNumber",
                                             "MailModifierItemDescription",
                                             "MailModifierItemType",
                                             "MailModifierItemTypeField",
                                             "MailModifierItemOtherField",
                                             "MailModifierItemRegExp",
                                             "MailModifierItemReplaceText",
                                             "MailModifierItemViewName",
                                             "MailModifierItemFieldName"};
    static const char* const kSubSignatures[] = {
        "SubSigName",           "SubSigDescription",      "SubSigType",
        "SubSigLinkGroup",      "SubSigAddressBookGroup", "EmailInsertType",
        "ModifierName",         "SubSigFormula",          "UseHTMLFile",
        "ErizaVavMime",         "ErizaVavMimeCopy",       "ErizaVavMimePlain",
        "ErizaVavMimeText",     "ErizaVavText",           "UsePlainTextFile",
        "ErizaVavPlainTextFile"};
    static const char* const kLdap[] = {"LDAPKey",  "LDAPDescription", "LDAPServer", "LDAPPort",
                                        "LDAPUser", "LDAPPassword",    "LDAPBase"};
    static const char* const kServerConfig[] = {
        "ServerName",           "UseServerAccess",
        "AllowExternalUsers",   "RestrictUserCache",
        "CacheGroupsAndUsers",  "FilterFormula",
        "RefreshCacheInterval", "UserGroupRefreshCacheInterval"};
    struct ViewSum {
        const char* view;
        const char* const* items;
        int count;
        const char* log;
        const char* item;
    };
// The count comes from std::size of each list, so adding a name to a list needs no other edit.
#define ZODO_VIEW(v, list, text, item) \
    { v, list, static_cast<int>(std::size(list)), text, item }
    static const ViewSum kViews[] = {
        ZODO_VIEW("CommandLookup", kCommandLookup, "CRC for CommandLookup %f",
                  "CRCCheck_CommandLookup"),
        ZODO_VIEW("ErizaVavWithLinks", kConfigurations, "CRC for ErizaVavWithLinks %f",
                  "CRCCheck_ErizaVavWithLinks"),
        ZODO_VIEW("LinkGroups", kLinkGroups, "CRC for LinkGroups %f", "CRCCheck_LinkGroups"),
        ZODO_VIEW("MailModiferWithLinks", kModifiers, "CRC for MailModiferWithLinks %f",
                  "CRCCheck_MailModifierWithLinks"),
        ZODO_VIEW("SubSignature", kSubSignatures, "CRC for SubSignature %f",
                  "CRCCheck_SubSignature"),
        ZODO_VIEW("LDAPLookup", kLdap, "CRC for LDAP Configuration %f", "CRCCheck_LDAP"),
        ZODO_VIEW("ServerConfig", kServerConfig, "CRC for Server Configuration %f",
                  "CRCCheck_ServerConfig"),
    };
#undef ZODO_VIEW
    notes::DatabaseGuard db;
    notes::STATUS s = OpenZodoDatabase(db);
    if (s != notes::NOERROR) {
        LogLine(1, "GenerateCheckNumber- failed to open zodo database", 0, s);
        return 0;
    }
    double total = 0;
    // The views are summed in table order; a view that fails adds 0 but still gets its item
    // written.
    for (const ViewSum& v : kViews) {
        const double crc = GenerateCRCForDBView(db.get(), v.view, v.items, v.count);
        LogLine(0, v.log, 0, 0, crc);
        notes::NSFItemSetNumber(server_document, v.item, &crc);
        total += crc;
    }
    return total;
}

void UpdateServerDocCRC() {
    notes::DatabaseGuard db;
    notes::STATUS s = OpenZodoDatabase(db);
    if (s != notes::NOERROR) {
        LogLine(1, "UpdateServerDocCRC- Failed to open zodo database", 0, s);
        return;
    }
    notes::NOTEID view_id = 0;
    s = notes::NIFFindDesignNoteExt(db.get(), "ServerLog", notes::NOTE_CLASS_VIEW,
                                    notes::DFLAGPAT_VIEWS_AND_FOLDERS, &view_id);
    if (s != notes::NOERROR) {
        LogLine(1, "UpdateServerDocCRC-Failed to open server view", 0, s);
        return;
    }
    notes::CollectionGuard collection;
    s = notes::NIFOpenCollection(db.get(), view_id, 0, collection.out());
    if (s != notes::NOERROR) {
        LogLine(1, "UpdateServerDocCRC-Failed to open View collection", 0, s);
        return;
    }
    char server[256] = {};
    notes::GetServerName(server, sizeof server);
    notes::COLLECTIONPOSITION position;
    notes::DWORD matches = 0;
    s = notes::NIFFindByName(collection.get(), server, notes::FIND_CASE_INSENSITIVE, &position,
                             &matches);
    // Only a not-found status is logged at level 0; other failures are logged at level 1.
    if (s != notes::NOERROR) {
        // A server without a document of its own runs on the one for all
        // servers ("*") or on the defaults: a setup, not an error. Its
        // checksum is not written into the shared document, which every
        // server would then overwrite.
        LogLine(notes::ERR(s) == notes::ERR_NOT_FOUND ? 0 : 1,
                "UpdateServerDocCRC- failed to fin server document", 0, s);
        return;
    }
    notes::MemoryGuard buffer;
    notes::DWORD length = 0, skipped = 0, returned = 0;
    notes::WORD signal = 0;
    // Only the first matching entry's note id is used, even when several match.
    s = notes::NIFReadEntries(collection.get(), &position, notes::NAVIGATE_CURRENT, 0,
                              notes::NAVIGATE_NEXT, matches, notes::READ_MASK_NOTEID, buffer.out(),
                              &length, &skipped, &returned, &signal);
    if (s != notes::NOERROR) {
        LogLine(1, "UpdateServerDocCRC- NifRead Failed", 0, s);
        return;
    }
    notes::NOTEID note_id = 0;
    {
        notes::LockedObject ids(buffer.get());
        if (returned == 0 || ids.get() == nullptr) {
            LogLine(1, "UpdateServerDocCRC-Invalid buffer on NifRead", 0, 0);
            return;
        }
        std::memcpy(&note_id, ids.bytes(), sizeof note_id);
    }
    notes::NoteGuard note;
    s = notes::NSFNoteOpen(db.get(), note_id, 0, note.out());
    if (s != notes::NOERROR) {
        LogLine(1, "UpdateServerDocCRC-failed to open server document", 0, s);
        return;
    }
    // GenerateCheckNumber has already set the per-view items on this note, so the single update
    // below saves them together with CRCCheck and CRCCheckDate.
    const double total = GenerateCheckNumber(note.get());
    notes::NSFItemSetNumber(note.get(), "CRCCheck", &total);
    notes::TIMEDATE now;
    notes::OSCurrentTIMEDATE(&now);
    notes::NSFItemSetTime(note.get(), "CRCCheckDate", &now);
    s = notes::NSFNoteUpdate(note.get(), 0);
    if (s != notes::NOERROR) {
        LogLine(1, "UpdateServerDocCRC-Failed to update server Note", 0, s);
    }
}

namespace {

// `name` is not NUL-terminated and is bounded by `length`; the comparison ignores case. With
// `prefix`, longer names also match. Example: "CRCCheckDate" (12 chars) matches prefix "CRCCheck"
// (8), but "$Revisions2" does not match exact "$Revisions".
bool NameIs(const char* name, notes::WORD length, const char* wanted, bool prefix) {
    const std::size_t n = std::strlen(wanted);
    if (length < n || (!prefix && length != n)) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const auto a = static_cast<unsigned char>(name[i]);
        const auto b = static_cast<unsigned char>(wanted[i]);
        if (std::tolower(a) != std::tolower(b)) {
            return false;
        }
    }
    return true;
}

// One FNV-1a 64-bit step per byte, continuing from `hash`, so calls can be chained.
std::uint64_t Fnv1a(const void* data, std::size_t length, std::uint64_t hash) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < length; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

notes::STATUS AddItemDigest(notes::WORD, notes::WORD, const char* name, notes::WORD name_length,
                            const void* value, notes::DWORD value_length, void* context) {
    if (IsBookkeepingItem(name, name_length)) {
        return notes::NOERROR;
    }
    // The name is hashed lowercased, so items whose names differ only in case hash alike. The NUL
    // after the name separates it from the value, so name "ab" with value "c" differs from name
    // "a" with value "bc".
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (notes::WORD i = 0; i < name_length; ++i) {
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
        hash = Fnv1a(&lower, 1, hash);
    }
    hash = Fnv1a("\0", 1, hash);
    hash = Fnv1a(value, value_length, hash);
    // A sum does not depend on the order the items are stored in.
    *static_cast<std::uint64_t*>(context) += hash;
    return notes::NOERROR;
}

}  // namespace

// Matches every item whose name starts with CRCCheck (CRCCheck, CRCCheckDate and the per-view
// CRCCheck_ items), plus exactly $UpdatedBy and $Revisions.
bool IsBookkeepingItem(const char* name, notes::WORD name_length) {
    return NameIs(name, name_length, "CRCCheck", true) ||
           NameIs(name, name_length, "$UpdatedBy", false) ||
           NameIs(name, name_length, "$Revisions", false);
}

// A note with no counted items gives 0. The status of NSFItemScan is not checked.
std::uint64_t ConfigurationDigest(notes::NOTEHANDLE note) {
    std::uint64_t digest = 0;
    notes::NSFItemScan(note, AddItemDigest, &digest);
    return digest;
}

// Maps each note id listed in the ServerLog view to its digest. Notes that fail to open get no
// entry.
std::unordered_map<notes::NOTEID, std::uint64_t> ServerDocumentDigests(notes::DBHANDLE db) {
    std::unordered_map<notes::NOTEID, std::uint64_t> digests;
    const ConfigViewRead read = ReadWholeView(db, "ServerLog");
    for (notes::NOTEID id : read.note_ids) {
        notes::NoteGuard note;
        if (notes::NSFNoteOpen(db, id, 0, note.out()) == notes::NOERROR) {
            digests[id] = ConfigurationDigest(note.get());
        }
    }
    return digests;
}

}  // namespace zodo

#include "settings/metadata.h"

#include <string>

#include "base/config_views.h"
#include "base/ds_unicode_string.h"
#include "base/log.h"
#include "base/note_text.h"
#include "platform/ini.h"
#include "platform/names.h"
#include "platform/nsf_item.h"

namespace zodo {

std::vector<icu::UnicodeString> GETMETADATA(notes::DBHANDLE db, const char* key) {
    std::vector<icu::UnicodeString> values;
    const ConfigViewRead read = ReadByKey(db, "Metadata", key);
    switch (read.failed) {
        case ConfigViewRead::kFindView:
            LogLine(1, "GETMETADATA-Lookup View Opened FAILED.", 0, read.status);
            return values;
        case ConfigViewRead::kOpenCollection:
            LogLine(1,
                    "GETMETADATA-LookupDBOpened-NifFindView-Lookup View Collection Opened FAILED.",
                    0, read.status);
            return values;
        case ConfigViewRead::kFindKey:
            LogLine(0, "GETMETADATA-LookupDBOpened-NifFindView-CollectionOpened-not found.", 0,
                    read.status);
            return values;
        default:
            break;
    }
    for (const notes::NOTEID id : read.note_ids) {
        notes::NoteGuard note;
        const notes::STATUS status = notes::NSFNoteOpen(db, id, 0, note.out());
        if (status != notes::NOERROR) {
            LogLine(0, "GETMETADATA-Failed to open note", 0, status);
            continue;
        }
        for (icu::UnicodeString& entry : ReadItemTextList(note.get(), "MetaList")) {
            values.push_back(std::move(entry));
        }
    }
    return values;
}

namespace {

// The domain part of a recipient, without a trailing ">", upper-cased.
icu::UnicodeString DomainOf(const char* address) {
    char domain[notes::MAXUSERNAME] = {};
    notes::MailParseAddress(address, nullptr, 0, domain, sizeof domain);
    std::string text(domain);
    if (!text.empty() && text.back() == '>') {
        LogLine(0, "ISANYRECIPIENTINTEXT-RemoveCheck", 0, 0);
        text.pop_back();
    }
    DSUnicodeString out;
    out.setLMBCSString(text.c_str());
    out.toUpper();
    return out;
}

}  // namespace

bool ISANYRECIPIENTINTEXT(notes::DBHANDLE db, notes::NOTEHANDLE mail, int mode) {
    std::vector<icu::UnicodeString> others = GETMETADATA(db, "OtherDomains");
    for (icu::UnicodeString& domain : others) {
        domain.toUpper();
    }
    LogLine(0, "ISANYRECIPIENTINTEXT-found %d meta domains", 0, 0, static_cast<int>(others.size()));
    const notes::WORD count = notes::NSFItemGetTextListEntries(mail, "Recipients");
    if (count == 0) {
        LogLine(0, "ISANYRECIPIENTINTEXT-End-true-norecipients", 0, 0);
        return true;
    }
    char server_domain[notes::MAXUSERNAME] = {};
    notes::GetServerDomain(server_domain, sizeof server_domain);
    DSUnicodeString server;
    server.setLMBCSString(server_domain);
    server.toUpper();
    int internal = 0, external = 0;
    char entry[257];
    for (notes::WORD i = 0; i < count; ++i) {
        notes::NSFItemGetTextListEntry(mail, "Recipients", i, entry, sizeof entry);
        const icu::UnicodeString domain = DomainOf(entry);
        bool is_internal = false;
        if (domain.isEmpty()) {
            LogLine(0, "ISANYRECIPIENTINTEXT-Recipient Match-no domain", 0, 0);
            is_internal = true;
        } else if (!server.isEmpty() && domain == server) {
            LogLine(0, "ISANYRECIPIENTINTEXT-Recipient Match-Server Match", 0, 0);
            is_internal = true;
        } else {
            for (const icu::UnicodeString& other : others) {
                if (domain == other) {
                    LogLine(0, "ISANYRECIPIENTINTEXT-Recipient Match-Meta Data match", 0, 0);
                    is_internal = true;
                    break;
                }
            }
        }
        ++(is_internal ? internal : external);
    }
    LogLine(0, "ISANYRECIPIENTINTEXT-Internal Count %d", 0, 0, internal);
    LogLine(0, "ISANYRECIPIENTINTEXT-External Count %d", 0, 0, external);
    if (mode == 0) {
        if (external > 0) {
            LogLine(0, "ISANYRECIPIENTINTEXT-End-True(3)", 0, 0);
            return true;
        }
        LogLine(0, "ISANYRECIPIENTINTEXT-End-FALSE(4)", 0, 0);
        return false;
    }
    if (internal == 0) {
        LogLine(0, "ISANYRECIPIENTINTEXT-End-FALSE(2)", 0, 0);
        return false;
    }
    if (external == 0) {
        LogLine(0, "ISANYRECIPIENTINTEXT-End-True(1)", 0, 0);
        return true;
    }
    LogLine(0, "ISANYRECIPIENTINTEXT-End-False(1a-Externals present)", 0, 0);
    return false;
}

}  // namespace zodo

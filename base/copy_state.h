// The state of one signature insertion run into a mail body. The rich-text
// rewrite keeps its stream position and output here; the MIME driver uses
// only what it shares with it: the notes, the message's look-up cache with
// its LDAP connections, and the modifier to apply to the mail's text.
//
// One per configuration of one message, on the stack of the body
// processing; nothing here is owned.
#pragma once

#include <cstdint>

#include "base/cached_lookups.h"
#include "platform/types.h"

namespace zodo {

class EmailModifier;
class LDAPLookup;
struct ReplyMarkerLists;

struct RichTextCopyState {
    notes::NOTEHANDLE note{};          // the mail
    notes::DBHANDLE config_db{};       // the configuration database
    notes::NOTEHANDLE config_note{};   // the configuration being applied
    LookupContext* lookups = nullptr;  // the message's template result cache
    LDAPLookup* ldap = nullptr;        // the message's LDAP connections
    const EmailModifier* modifier = nullptr;
    // The administrator's reply markers as the signature cache holds them;
    // null: the MIME driver reads them from config_db itself.
    const ReplyMarkerLists* reply_markers = nullptr;
    std::uint32_t insert_mode = 0;  // EmailInsertType: 0 any, 1 new only, 2 replies only
    bool insert_at_top = false;     // InsertAsHeader
    bool scanning_mail = true;      // looking for the insertion point
    bool inserted = false;
    bool error = false;
};

// A fresh state for `note`: everything cleared, scanning the mail.
inline RichTextCopyState INITIALISECOPYSTRUCTURE(notes::NOTEHANDLE note) {
    RichTextCopyState state;
    state.note = note;
    return state;
}

}  // namespace zodo

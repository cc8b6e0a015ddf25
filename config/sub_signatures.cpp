#include "config/sub_signatures.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/config_fields.h"
#include "base/configuration_collection.h"
#include "base/ds_unicode_string.h"
#include "base/log.h"
#include "base/note_text.h"
#include "base/pipeline_observer.h"
#include "config/signature_cache.h"
#include "config/sub_signature_conditions.h"
#include "platform/guards.h"
#include "platform/nsf_note.h"
#include "platform/status.h"

namespace zodo {

namespace {

struct Linked {
    icu::UnicodeString name;
    double order = 0;
};

// The responses of `configuration` with their SubSigName and LinkNumber,
// in the response table's order. False (logged) when the table cannot be had.
bool ReadResponses(notes::DBHANDLE db, notes::NOTEID configuration, std::vector<Linked>& out) {
    notes::DWORD count = 0;
    notes::MemoryGuard table;
    const notes::STATUS status = notes::NSFNoteGetResponses(db, configuration, &count, table.out());
    if (status == notes::NOERROR && count == 0) {
        return true;
    }
    if (status != notes::NOERROR || !table) {
        LogLine(1, "ADDSUBSIGNATURES-Invalid IDTable Handle", 0, status);
        return false;
    }
    std::vector<notes::NOTEID> ids;
    {
        notes::LockedObject data(table.get());
        if (data.get() == nullptr) {
            LogLine(1, "ADDSUBSIGNATURES-Invalid IDTable Handle", 0, 0);
            return false;
        }
        const char* bytes = static_cast<const char*>(data.get());
        notes::DWORD held = 0;
        std::memcpy(&held, bytes, sizeof held);
        ids.resize(held);
        std::memcpy(ids.data(), bytes + sizeof held, held * sizeof(notes::NOTEID));
    }
    out.reserve(ids.size());
    for (notes::NOTEID id : ids) {
        Linked linked;
        notes::NoteGuard response;
        const notes::STATUS open = notes::NSFNoteOpen(db, id, 0, response.out());
        if (open != notes::NOERROR) {
            LogLine(1, "ADDSUBSIGNATURES-Failed to open liked resposne", 0, open);
        } else {
            linked.name = ReadTextField(response.get(), "SubSigName", kNameBuffer);
            linked.order = ReadNumberField(response.get(), "LinkNumber", 0);
        }
        out.push_back(std::move(linked));
    }
    return true;
}

// Stable exchange sort by order number: a pair is swapped only when the
// first is strictly greater, so equal numbers keep the table's order.
void SortByLinkNumber(std::vector<Linked>& links) {
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (std::size_t i = 1; i < links.size(); ++i) {
            if (links[i - 1].order > links[i].order) {
                std::swap(links[i - 1], links[i]);
                swapped = true;
            }
        }
    }
}

}  // namespace

std::vector<icu::UnicodeString> LinkedSubSignatureNames(notes::DBHANDLE db,
                                                        notes::NOTEID configuration) {
    std::vector<Linked> links;
    std::vector<icu::UnicodeString> names;
    if (ReadResponses(db, configuration, links)) {
        SortByLinkNumber(links);
        for (Linked& link : links) {
            names.push_back(std::move(link.name));
        }
    }
    return names;
}

void AddSubSignatures(const SearchScope& scope, notes::NOTEID configuration, bool from_database) {
    const std::vector<icu::UnicodeString> named = ReadItemTextList(scope.mail, "LinkedSignatures");
    if (!named.empty()) {
        for (const icu::UnicodeString& name : named) {
            ADDSUBSIGNATURES(scope, name, true, from_database);
        }
        return;
    }
    std::vector<Linked> links;
    if (!ReadResponses(scope.db, configuration, links) || links.empty()) {
        return;
    }
    SortByLinkNumber(links);
    for (const Linked& link : links) {
        ADDSUBSIGNATURES(scope, link.name, false, from_database, link.order);
    }
}

void ADDSUBSIGNATURES(const SearchScope& scope, const icu::UnicodeString& name, bool forced,
                      bool from_database, double link_number) {
    notes::NOTEID id = 0;
    const std::int32_t index = scope.cache.GetNoteIDFromSubSignatureName(name, &id);
    if (index < 0) {
        LogLine(1, "ADDSUBSIGNATURES-Failed to find linked response in cache:%s", 0, 0,
                ToLmbcs(name).c_str());
        if (scope.observer != nullptr) {
            scope.observer->SubSignatureTried({name, false, 0, false, forced, link_number});
        }
        return;
    }
    static const icu::UnicodeString kNobody;
    const icu::UnicodeString& sender =
        scope.collection.sender != nullptr ? *scope.collection.sender : kNobody;
    // The condition is asked even of a forced sub-signature.
    const bool condition = ShouldLinkBeAddedToCollection(scope.db, scope.mail, scope.cache,
                                                         static_cast<std::uint32_t>(index), sender,
                                                         scope.collection.ldap);
    if (scope.observer != nullptr) {
        const SubSignature& sub = scope.cache.GetSubSignature(static_cast<std::uint32_t>(index));
        scope.observer->SubSignatureTried({name, true, sub.type, condition, forced, link_number});
    }
    if (!condition && !forced) {
        LogLine(0, "ADDSUBSIGNATURES-Not addec link", 0, 0);
        return;
    }
    notes::NOTEHANDLE document{};
    const notes::STATUS status = notes::NSFNoteOpen(scope.db, id, 0, &document);
    if (status != notes::NOERROR) {
        LogLine(1, "ADDSUBSIGNATURES-Failed to open SubSignature resposne(2)", 0, status);
        return;
    }
    IADDNEWNOTETOCOLLECTION(scope.mail, document, scope.collection, from_database, scope.observer);
}

}  // namespace zodo

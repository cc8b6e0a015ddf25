/*
 * Decides whether a sub-signature's condition holds for one mail. ShouldLinkBeAddedToCollection
 * takes the sub-signature by index from the cache and dispatches on its type. It runs a recipient
 * text test, a link-group match, a sender or recipient group test, a formula or a rule. Link-group
 * tests upper-case each entry of a recipient item and look for any group member inside it.
 */
#include "config/sub_signature_conditions.h"

#include "base/formula_evaluation.h"
#include "base/log.h"
#include "base/note_text.h"
#include "config/signature_cache.h"
#include "directory/membership.h"
#include "settings/metadata.h"
#include "template/parser.h"
#include "template/rules.h"

namespace zodo {

bool IsRecipientInLinkGroup(notes::NOTEHANDLE mail, const LinkGroup& group, const char* item) {
    // Entries are upper-cased because link-group members are stored upper-case; the first matching
    // entry ends the scan.
    for (icu::UnicodeString& entry : ReadItemTextList(mail, item)) {
        entry.toUpper();
        if (SignatureCache::IsInLinkGroup(group, entry)) {
            return true;
        }
    }
    return false;
}

bool SubSigIsFormulaTrue(notes::NOTEHANDLE mail, const SubSignature& sub, LDAPLookup* ldap) {
    // Expansion works on a copy, so the cached formula keeps its template for the next mail.
    icu::UnicodeString formula(sub.formula);
    ExpandFormulaTemplate(nullptr, mail, formula, ldap);
    return RunFormula(mail, ToLmbcs(formula));
}

namespace {

bool AnyAddresseeInLinkGroup(notes::NOTEHANDLE mail, const LinkGroup& group) {
    // Items are tried in this order, and the first item with a match stops the search.
    return IsRecipientInLinkGroup(mail, group, "SendTo") ||
           IsRecipientInLinkGroup(mail, group, "CopyTo") ||
           IsRecipientInLinkGroup(mail, group, "BlindCopyTo");
}

}  // namespace

bool ShouldLinkBeAddedToCollection(notes::DBHANDLE db, notes::NOTEHANDLE mail,
                                   SignatureCache& cache, std::uint32_t index,
                                   const icu::UnicodeString& sender, LDAPLookup* ldap) {
    const SubSignature& sub = cache.GetSubSignature(index);
    // Looked up only by the link-group types. A link_group_index of -1 casts to 4294967295, so
    // GetLinkGroups returns the empty group, and then type 4 answers false and type 5 answers
    // true.
    auto link_group = [&]() -> const LinkGroup& {
        return cache.GetLinkGroups(static_cast<std::uint32_t>(sub.link_group_index));
    };
    auto sender_in_group = [&] {
        // The nesting depth starts at 0 on every call.
        int depth = 0;
        return ISUSERINGROUP(sub.address_book_group, sender, depth, &cache.GetGroupCache());
    };
    switch (sub.type) {
        case 1:
            return true;
        case 2:
            return ISANYRECIPIENTINTEXT(db, mail, 1);
        case 3:
            return ISANYRECIPIENTINTEXT(db, mail, 0);
        case 4:
            return IsRecipientInLinkGroup(mail, link_group(), "Recipients");
        case 5:
            return !IsRecipientInLinkGroup(mail, link_group(), "Recipients");
        case 6:
            return SubSigIsFormulaTrue(mail, sub, ldap);
        case 7:
            return sender_in_group();
        case 8:
            return !sender_in_group();
        case 9:
            return AnyAddresseeInLinkGroup(mail, link_group());
        case 10:
            return !AnyAddresseeInLinkGroup(mail, link_group());
        case 11:
            return IsAnyRecipientInGroup(mail, sub.address_book_group, "Recipients",
                                         &cache.GetGroupCache());
        case 12:
            return !IsAnyRecipientInGroup(mail, sub.address_book_group, "Recipients",
                                          &cache.GetGroupCache());
        case 13:
            return DoesRuleEvaluateToTrue(db, mail, sub.rule_selection, ldap);
        default:
            // Also reached by the empty sub-signature (type 0) that an unloaded array or an
            // out-of-range index returns.
            LogLine(1, "ShouldLinkBeAddedToCollection-Unknown Type %d", 0, 0, int{sub.type});
            return false;
    }
}

}  // namespace zodo

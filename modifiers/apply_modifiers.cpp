/*
 * Applies an e-mail modifier's rules to a mail note. The field pass first fills missing
 * Internet-address fields by looking up each source entry in the directory. It then runs each
 * non-body rule against the field that rule names, choosing a single-value or a list rewrite by
 * the field's entry count. The body pass runs the body rules over a text in turn, each on the
 * previous one's output. A value is written back only when a rule changed it and every new value
 * fits a WORD length, and the context's observer hears of each rule that fired.
 */
#include "modifiers/apply_modifiers.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/config_fields.h"
#include "base/ds_unicode_string.h"
#include "base/log.h"
#include "base/note_text.h"
#include "base/pipeline_observer.h"
#include "modifiers/email_modifier.h"
#include "platform/guards.h"
#include "platform/ini.h"
#include "platform/name_lookup.h"
#include "platform/names.h"
#include "platform/nsf_item.h"
#include "platform/status.h"

namespace zodo {

namespace {

// One source field and the Internet-address field filled from it.
struct AddressPair {
    const char* source;
    const char* inet;
};
constexpr AddressPair kAddressPairs[] = {{"From", "iNetFrom"},
                                         {"SendTo", "iNetSendTo"},
                                         {"CopyTo", "iNetCopyTo"},
                                         {"BlindCopyTo", "iNetBlindCopyTo"}};

// Buffer sizes of the address completion.
constexpr notes::WORD kEntryBuffer = 2048;  // one source entry (2047 bytes)
constexpr notes::WORD kNamePartBuffer = 256;
constexpr notes::WORD kDomainBuffer = 32;  // entry and server domains
constexpr std::size_t kDirectoryValueBuffer = 1024;

// Upper-casing lets domains compare without regard to letter case.
icu::UnicodeString UpperFromLmbcs(const char* lmbcs) {
    DSUnicodeString text;
    text.setLMBCSString(lmbcs);
    text.toUpper();
    return text;
}

}  // namespace

void ApplyOtherFieldRegularExpression(notes::NOTEHANDLE note, const EmailModifier* modifier,
                                      LookupContext* context) {
    if (modifier == nullptr) {
        LogLine(0,
                "ApplyOtherFieldRegularExpression-no EmailModidifier associated with this "
                "configuration document in cache",
                0, 0);
        return;
    }
    // Completion runs before the rules, so a rule naming an iNet field sees the completed values.
    if (modifier->CompleteInternetAddresses()) {
        CorrectInetAddressesField(note);
    }
    // Rules run in item order, and each sees the fields as the earlier rules left them.
    for (std::uint32_t i = 0; i < modifier->GetItemCount(); ++i) {
        EmailModifyItems* rule = modifier->GetItem(i);
        if (rule == nullptr) {
            LogLine(0, "ApplyOtherFieldRegularExpression-Field Item null %d", 0, 0,
                    static_cast<int>(i));
            continue;
        }
        // Only a rule that actually rewrote a field is reported; body rules and unchanged fields
        // return false.
        if (ApplyRegualtExpressionToField(note, *rule, context) && context != nullptr &&
            context->observer != nullptr) {
            context->observer->RuleFired(
                {modifier->GetModifierName(), rule->name, &rule->other_field});
        }
    }
}

void CorrectInetAddressesField(notes::NOTEHANDLE note) {
    for (const AddressPair& pair : kAddressPairs) {
        // An existing field is never extended or replaced, even if it is empty.
        if (notes::NSFItemIsPresent(note, pair.inet, 0)) {
            continue;
        }
        const notes::WORD count = notes::NSFItemGetTextListEntries(note, pair.source);
        if (count == 0) {
            LogLine(0, "CorrectInetAddressesField %s field is empty", 0, 0, pair.source);
            continue;
        }
        // A single entry that reads back empty counts as an empty field, so no lone "." entry is
        // produced for it.
        if (count == 1) {
            char first[kEntryBuffer] = {};
            if (notes::NSFItemGetTextListEntry(note, pair.source, 0, first, kEntryBuffer) == 0) {
                LogLine(0, "CorrectInetAddressesField %s field is empty(2)", 0, 0, pair.source);
                continue;
            }
        }
        AddAllUsersToListFromField(note, pair.source, pair.inet);
    }
}

void AddAllUsersToListFromField(notes::NOTEHANDLE note, const char* source_field,
                                const char* inet_field) {
    char server_domain[kDomainBuffer] = {};
    notes::GetServerDomain(server_domain, kDomainBuffer);
    // The server's domain decides, entry by entry, whether the name part or the whole entry is
    // looked up.
    const icu::UnicodeString own_domain = UpperFromLmbcs(server_domain);

    // Each source entry appends exactly one value, a found address or ".", so the two lists stay
    // aligned entry for entry.
    const notes::WORD count = notes::NSFItemGetTextListEntries(note, source_field);
    for (notes::WORD i = 0; i < count; ++i) {
        char entry[kEntryBuffer] = {};
        notes::NSFItemGetTextListEntry(note, source_field, i, entry, kEntryBuffer);
        char name_part[kNamePartBuffer] = {};
        char domain_part[kDomainBuffer] = {};
        const notes::STATUS parsed =
            notes::MailParseAddress(entry, name_part, kNamePartBuffer, domain_part, kDomainBuffer);
        LogLine(0, "AddAllUsersToListFromField:Got Users Domain:%s", 0, 0, domain_part);
        // A domain too long for its buffer, or an entry that does not
        // parse, is looked up whole: it can't be the server's own domain.
        const icu::UnicodeString domain = UpperFromLmbcs(domain_part);
        const char* key = entry;
        // An empty domain never matches, even when the server domain is empty too, so such entries
        // are looked up whole.
        if (parsed == notes::NOERROR && !domain.isEmpty() && domain == own_domain) {
            LogLine(0, "AddAllUsersToListFromField:Domains Equal", 0, 0);
            key = name_part;
        } else {
            LogLine(0, "AddAllUsersToListFromField:Domains NOT Equal", 0, 0);
        }
        char address[kEntryBuffer] = {};
        GetInetAddress(key, address, sizeof address);
        const notes::STATUS s = notes::NSFItemAppendTextList(
            note, inet_field, address, static_cast<notes::WORD>(std::strlen(address)), true);
        if (s != notes::NOERROR) {
            LogLine(1, "AddAllUsersToListFromField:Failed to add %s to %s", 0, s, address,
                    inet_field);
        }
    }
}

void GetInetAddress(const char* name, char* out, std::size_t size) {
    if (out == nullptr || size == 0) {
        return;
    }
    // Zeroed first so that every early return leaves a terminated string, even when size is 1 and
    // not_found cannot write ".".
    std::memset(out, 0, size);
    auto not_found = [&] {
        // "." needs two bytes, the dot and its terminator.
        if (size >= 2) {
            out[0] = '.';
            out[1] = '\0';
        }
    };
    notes::MemoryGuard lookup;
    const notes::STATUS s =
        notes::NAMELookup2(nullptr, notes::NAME_LOOKUP_EXHAUSTIVE, 1, "$Users", 1,
                           name != nullptr ? name : "", 1, "InternetAddress", lookup.out());
    if (s != notes::NOERROR) {
        LogLine(0, "GetInetAddress-NAMELOOKUP FAILED", 0, s);
        return not_found();
    }
    if (!lookup) {
        LogLine(1, "GetInetAddress-Invalid Handle", 0, 0);
        return not_found();
    }
    notes::LockedObject buffer(lookup.get());
    if (buffer.get() == nullptr) {
        LogLine(0, "GetInetAddress-failed to lock hLookup", 0, 0);
        return not_found();
    }
    notes::DWORD matches = 0;
    const void* record = notes::NAMELocateNextName2(buffer.get(), nullptr, &matches);
    // Only the first match is used; any further matches for the name are ignored.
    const void* match = record != nullptr && matches > 0
                            ? notes::NAMELocateNextMatch2(buffer.get(), record, nullptr)
                            : nullptr;
    if (match == nullptr) {
        LogLine(0, "GetInetAddress-Not a valid user", 0, 0);
        return not_found();
    }
    char value[kDirectoryValueBuffer] = {};
    const notes::STATUS v = notes::NAMEGetTextItem2(match, 0, 0, value, sizeof value);
    // An empty value counts as not found, so the caller gets "." rather than an empty entry.
    if (v != notes::NOERROR || value[0] == '\0') {
        LogLine(1, "GetInetAddress-Failed to get fullname from NAMEGetItemText", 0, v);
        return not_found();
    }
    // At most size - 1 bytes are copied into the zeroed buffer, so the result stays terminated
    // even when value is longer.
    std::strncpy(out, value, size - 1);
}

bool ApplyRegualtExpressionToField(notes::NOTEHANDLE note, EmailModifyItems& rule,
                                   LookupContext* context) {
    // Body rules work on body text through ApplyRegularExpressionToUncodeString, not on fields.
    if (rule.rule_type_ == EmailModifyItems::kBodyRule) {
        LogLine(0, "ApplyRegualtExporesasionToField - Type Body Field %d", 0, 0,
                static_cast<int>(rule.GetOrderNumber()));
        return false;
    }
    const std::string field = ToLmbcs(rule.other_field);
    if (field.empty()) {
        return false;
    }
    // The entry count picks the rewrite: one entry goes to the simple path, more go to the list
    // path, and zero (an absent or empty field) leaves the field alone.
    const notes::WORD count = notes::NSFItemGetTextListEntries(note, field.c_str());
    if (count == 1) {
        return ApplyExpressionToSimpleField(note, rule, field.c_str(), context);
    }
    if (count > 1) {
        return ApplyExpressionToListField(note, rule, field.c_str(), context);
    }
    return false;
}

bool ApplyExpressionToSimpleField(notes::NOTEHANDLE note, EmailModifyItems& rule, const char* field,
                                  LookupContext* context) {
    // Read whole, not into a fixed buffer: a value cut to the buffer would
    // be written back cut.
    icu::UnicodeString input;
    ReadItemText(note, field, input);
    if (input.isEmpty()) {
        LogLine(0, "ApplyExpressionToSimpleField no text: %s", 0, 0, field);
        return false;
    }
    icu::UnicodeString output;
    // DoReplaceAll returns true when nothing changed, so only a false result carries a rewritten
    // output.
    if (rule.DoReplaceAll(input, output, note, context)) {
        LogLine(0, "ApplyExpressionToSimpleField:No Modification DoReplaceAll on Field %s", 0, 0,
                field);
        return false;
    }
    const std::string lmbcs = ToLmbcs(output);
    // NSFItemSetText takes a WORD length, and a longer value would be cut by the cast, so the old
    // value is kept instead.
    if (lmbcs.size() >= notes::MAXWORD) {
        LogLine(1, "ApplyExpressionToSimpleField:new value of %s too long, field kept", 0, 0,
                field);
        return false;
    }
    LogLine(0, "ApplyExpressionToSimpleField Replease field", 0, 0);
    const notes::STATUS s =
        notes::NSFItemSetText(note, field, lmbcs.data(), static_cast<notes::WORD>(lmbcs.size()));
    if (s != notes::NOERROR) {
        LogLine(1, "ApplyExpressionToSimpleField:Failed to replace field %s", 0, s, field);
        return false;
    }
    return true;
}

bool ApplyExpressionToListField(notes::NOTEHANDLE note, EmailModifyItems& rule, const char* field,
                                LookupContext* context) {
    // The entries as the mail holds them: unescaping is for stored
    // patterns, and would change entries the rule never matched.
    const std::vector<icu::UnicodeString> entries = ReadItemTextList(note, field);
    if (entries.empty()) {
        LogLine(0, "ApplyExpressionToListField There are no Items: %s", 0, 0, field);
        return false;
    }
    std::vector<std::string> outputs;
    outputs.reserve(entries.size());
    bool changed = false;
    // Every entry yields an output, with unchanged ones copied, so the rebuilt list keeps the
    // original order and count.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        icu::UnicodeString output;
        if (!rule.DoReplaceAll(entries[i], output, note, context)) {
            changed = true;
            LogLine(0, "ApplyExpressionToListField DoingReplaceAllOnItem Replaced OK:%d -  %s", 0,
                    0, static_cast<int>(i), ToNative(output).c_str());
        } else {
            // An invalid rule leaves its output empty: keep the entry.
            output = entries[i];
            LogLine(0, "ApplyExpressionToListField DoingReplaceAllOnItem Not Replaced OK:%d -  %s",
                    0, 0, static_cast<int>(i), ToNative(output).c_str());
        }
        outputs.push_back(ToLmbcs(output));
    }
    // When no entry changed, the field is left untouched.
    if (!changed) {
        return false;
    }
    // Checked before anything is deleted, so one too-long entry leaves the whole list as it was.
    for (const std::string& value : outputs) {
        if (value.size() >= notes::MAXWORD) {
            LogLine(1, "ApplyExpressionToListField:new value of %s too long, field kept", 0, 0,
                    field);
            return false;
        }
    }
    LogLine(0, "ApplyExpressionToListField Creating New List: %s", 0, 0, field);
    // From here on the result is true even if an append fails, because the old value has already
    // been deleted.
    notes::NSFItemDelete(note, field, 0);
    notes::STATUS s = notes::NSFItemAppendTextList(
        note, field, outputs[0].data(), static_cast<notes::WORD>(outputs[0].size()), true);
    if (s != notes::NOERROR) {
        LogLine(1, "ApplyExpressionToListField:Failed to Create New Text List %s", 0, s, field);
        return true;
    }
    for (std::size_t i = 1; i < outputs.size(); ++i) {
        s = notes::NSFItemAppendTextList(note, field, outputs[i].data(),
                                         static_cast<notes::WORD>(outputs[i].size()), true);
        if (s != notes::NOERROR) {
            LogLine(1, "ApplyExpressionToListField:Failed to Append New Text List %s:item %d", 0, s,
                    field, static_cast<int>(i));
        }
    }
    return true;
}

bool ApplyRegularExpressionToUncodeString(const EmailModifier* modifier, icu::UnicodeString& text,
                                          LookupContext* context) {
    if (modifier == nullptr) {
        LogLine(0,
                "ApplyRegularExpressionToUncodeString-no EmailModidifier associated with this "
                "configuration document in cache",
                0, 0);
        return false;
    }
    bool changed = false;
    // Body rules chain: each runs on the text that the previous changing rule left behind.
    for (std::uint32_t i = 0; i < modifier->GetItemCount(); ++i) {
        EmailModifyItems* rule = modifier->GetItem(i);
        if (rule == nullptr || rule->rule_type_ != EmailModifyItems::kBodyRule) {
            continue;
        }
        icu::UnicodeString output;
        if (!rule->DoReplaceAll(text, output, notes::NOTEHANDLE{}, context)) {
            text = output;
            changed = true;
            if (context != nullptr && context->observer != nullptr) {
                context->observer->RuleFired({modifier->GetModifierName(), rule->name, nullptr});
            }
        }
    }
    // True when at least one rule changed the text.
    return changed;
}

}  // namespace zodo

#include "modifiers/email_modifier.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/config_fields.h"
#include "base/ds_unicode_string.h"
#include "base/log.h"
#include "base/note_text.h"
#include "platform/guards.h"
#include "platform/nsf_item.h"
#include "template/expansion_values.h"
#include "template/parser.h"

namespace zodo {

std::vector<icu::UnicodeString> AddTextItemToListArray(notes::NOTEHANDLE note, const char* item) {
    std::vector<icu::UnicodeString> entries;
    notes::DWORD length = 0;
    if (notes::NSFItemInfo(note, item, 0, nullptr, nullptr, nullptr, &length) != notes::NOERROR) {
        return entries;
    }
    const notes::WORD count = notes::NSFItemGetTextListEntries(note, item);
    const notes::WORD size = static_cast<notes::WORD>(std::min<notes::DWORD>(length + 1, 0xFFFF));
    std::vector<char> buffer(size, '\0');
    for (notes::WORD i = 0; i < count; ++i) {
        std::fill(buffer.begin(), buffer.end(), '\0');
        notes::NSFItemGetTextListEntry(note, item, i, buffer.data(), size);
        DSUnicodeString text;
        text.setLMBCSString(buffer.data());
        icu::UnicodeString unescaped = text.unescape();
        if (unescaped.isEmpty() && !text.isEmpty()) {
            LogLine(1, "AddTextItemToListArray-malformed escape kept as written in %s: %s", 0, 0,
                    item, text.getNativeString());
            unescaped = text;
        }
        entries.push_back(unescaped);
    }
    if (entries.size() == 1 && entries[0].isEmpty()) {
        entries.clear();
    }
    return entries;
}

void EmailModifyItems::SetRegularExpression(const std::vector<icu::UnicodeString>& patterns) {
    valid = false;
    patterns_.clear();
    matchers_.clear();
    pattern_texts.clear();
    if (patterns.empty()) {
        LogLine(1, "EmailModifyItems::SetRegularExpression-zero items passed in!", 0, 0);
        return;
    }
    bool error = false;
    int number = 0;
    for (const icu::UnicodeString& text : patterns) {
        ++number;
        pattern_texts.push_back(text);
        UErrorCode status = U_ZERO_ERROR;
        UParseError parse{};
        std::unique_ptr<icu::RegexPattern> pattern(
            icu::RegexPattern::compile(text, 0, parse, status));
        if (pattern == nullptr) {
            LogLine(1,
                    "EmailModifyItems::SetRegularExpression INTERNAL ERROR - Failed to compile "
                    "RegexMatcher:%d - %d",
                    0, 0, static_cast<int>(status), number);
            error = true;
            patterns_.emplace_back();
            matchers_.emplace_back();
            continue;
        }
        if (U_FAILURE(status)) {
            LogLine(1,
                    "EmailModifyItems::SetRegularExpression INTERNAL ERROR - Failed to create "
                    "RegexPattern:%s - %d - %d",
                    0, 0, ToNative(text).c_str(), static_cast<int>(status), number);
            error = true;
        }
        status = U_ZERO_ERROR;
        // The matcher keeps a reference to its input; it is reset to the
        // real text before every use.
        static const icu::UnicodeString placeholder(u"abc");
        std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(placeholder, status));
        if (matcher == nullptr || U_FAILURE(status)) {
            LogLine(1,
                    "EmailModifyItems::SetRegularExpression INTERNAL ERROR - Failed to create "
                    "RegexMatcher:%s - %d - %d",
                    0, 0, ToNative(text).c_str(), static_cast<int>(status), number);
            error = true;
        } else {
            // A pattern that backtracks without end must not hold a router
            // thread: past these limits the match fails.
            matcher->setTimeLimit(kRegexTimeLimit, status);
            matcher->setStackLimit(kRegexStackLimit, status);
        }
        patterns_.push_back(std::move(pattern));
        matchers_.push_back(std::move(matcher));
    }
    if (!error) {
        LogLine(0, "EmailModifyItems::SetRegularExpression-bError false", 0, 0);
        valid = true;
    }
}

bool EmailModifyItems::DoReplaceAll(const icu::UnicodeString& input, icu::UnicodeString& output,
                                    notes::NOTEHANDLE note, LookupContext* context) {
    if (!valid) {
        LogLine(1, "EmailModifyItems::DoReplaceAll INTERNAL ERROR - called on invalid opject:", 0,
                0);
        return true;
    }
    if (IsLookupMode()) {
        // The input is the mail's: it goes into the tag as one sealed
        // value, so that no quote or tag in it can change the look-up.
        ValueScope values;
        icu::UnicodeString tag(u"(!namelookup view=\"");
        tag += view_name;
        tag += u"\" key=\"";
        tag += values.Seal(DataValue(input));
        tag += u"\" field=\"";
        tag += field_name;
        tag += u"\"!)";
        const bool expanded = FINDCOMMAND(context, note, tag, kOutputValue, nullptr,
                                          context != nullptr ? context->ldap : nullptr);
        if (!expanded || tag.isEmpty()) {
            output = input;
            return true;
        }
        output = tag;
        return false;
    }
    icu::UnicodeString current(input);
    bool changed = false;
    for (std::size_t i = 0; i < matchers_.size(); ++i) {
        icu::RegexMatcher* matcher = matchers_[i].get();
        if (matcher == nullptr) {
            continue;
        }
        CriticalSectionLock hold(lock_);
        UErrorCode status = U_ZERO_ERROR;
        matcher->reset(current);
        const bool found = matcher->find(status);
        if (U_SUCCESS(status) && found) {
            icu::UnicodeString replaced = matcher->replaceAll(replace_text, status);
            if (U_SUCCESS(status)) {
                current = replaced;
                changed = true;
                continue;
            }
        }
        if (status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW) {
            LogLine(1,
                    "EmailModifyItems::DoReplaceAll-regular expression %d of rule '%s' stopped "
                    "at its %s limit: no match",
                    0, 0, static_cast<int>(i + 1), ToNative(name).c_str(),
                    status == U_REGEX_TIME_OUT ? "time" : "stack");
        } else if (U_FAILURE(status)) {
            LogLine(
                1, "EmailModifyItems::DoReplaceAll-regular expression %d of rule '%s' failed: %d",
                0, 0, static_cast<int>(i + 1), ToNative(name).c_str(), static_cast<int>(status));
        }
    }
    output = changed ? current : input;
    return !changed;
}

void EmailModifier::ExtractItemDetails(EmailModifyItems& rule, notes::NOTEHANDLE document) {
    rule.SetOrderNumber(static_cast<std::int32_t>(ReadNumberField(document, "LinkNumber", 0)));
    const std::string type = ReadTextFieldLMBCS(document, "MailModifierItemType", kLoadBuffer);
    rule.rule_type_ = type == "1" ? EmailModifyItems::kBodyRule : EmailModifyItems::kFieldRule;
    const long mode =
        std::atol(ReadTextFieldLMBCS(document, "MailModifierItemTypeField", kLoadBuffer).c_str());
    rule.mode_ = mode == 0 ? 1 : static_cast<std::int32_t>(mode);
    rule.description = ReadTextField(document, "MailModifierItemDescription", kLoadBuffer);
    rule.name = name_;
    rule.name += u"/";
    rule.name += rule.description.isEmpty()
                     ? icu::UnicodeString::fromUTF8(std::to_string(rule.GetOrderNumber()))
                     : rule.description;
    if (rule.IsLookupMode()) {
        LogLine(0, "EmailModifier::ExtractItemDetails - Set Valid", 0, 0);
        rule.valid = true;
    } else {
        rule.SetRegularExpression(AddTextItemToListArray(document, "MailModifierItemRegExp"));
    }
    rule.replace_text = ReadTextField(document, "MailModifierItemReplaceText", kLoadBuffer);
    rule.other_field = ReadTextField(document, "MailModifierItemOtherField", kLoadBuffer);
    rule.field_name = ReadTextField(document, "MailModifierItemFieldName", kLoadBuffer);
    rule.view_name = ReadTextField(document, "MailModifierItemViewName", kLoadBuffer);
}

void EmailModifier::ExtractItems(notes::DBHANDLE db, notes::NOTEHANDLE document) {
    notes::NOTE_INFO info;
    notes::NSFNoteGetInfo(document, &info);
    notes::DWORD count = 0;
    notes::MemoryGuard table;
    const notes::STATUS status = notes::NSFNoteGetResponses(db, info.NoteID, &count, table.out());
    if (status != notes::NOERROR || count == 0) {
        LogLine(1, "EmailModifier::ExtractItems-There are no items", 0, status);
        return;
    }
    notes::LockedObject ids(table.get());
    if (!table || ids.get() == nullptr) {
        LogLine(1, "EmailModifier::ExtractItems-Invalid IDTable Handle", 0, 0);
        return;
    }
    notes::DWORD stored = 0;
    std::memcpy(&stored, ids.get(), sizeof stored);
    const auto* id = reinterpret_cast<const notes::NOTEID*>(ids.bytes() + sizeof stored);
    items_.clear();
    items_.resize(std::min(stored, count));
    for (std::size_t i = 0; i < items_.size(); ++i) {
        notes::NoteGuard rule_note;
        const notes::STATUS open = notes::NSFNoteOpen(db, id[i], 0, rule_note.out());
        if (open != notes::NOERROR) {
            LogLine(1, "EmailModifier::ExtractItems-Failed to open liked resposne", 0, open);
            continue;
        }
        items_[i] = std::make_unique<EmailModifyItems>();
        ExtractItemDetails(*items_[i], rule_note.get());
    }
    // Stable by order number: equal numbers keep the response table's order;
    // empty slots count as 0.
    std::stable_sort(items_.begin(), items_.end(), [](const auto& a, const auto& b) {
        return (a ? a->GetOrderNumber() : 0) < (b ? b->GetOrderNumber() : 0);
    });
}

namespace {
thread_local LookupContext* t_lookup_context = nullptr;
}

void EmailModifier::SetLookupContext(LookupContext* context) {
    t_lookup_context = context;
}
LookupContext* EmailModifier::GetLookupContext() const {
    return t_lookup_context;
}

}  // namespace zodo

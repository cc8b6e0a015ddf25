#include "template/parser.h"

#include <optional>
#include <string>

#include "base/log.h"
#include "template/commands.h"
#include "template/expansion_dependence.h"
#include "template/expansion_values.h"
#include "template/ldap_lookup.h"
#include "template/optional_segments.h"
#include "template/tags.h"
#include "template/trace.h"

namespace zodo {

namespace {

std::string NativeCut(const icu::UnicodeString& text, size_t max_bytes) {
    std::string out;
    text.toUTF8String(out);
    if (out.size() > max_bytes) {
        size_t cut = max_bytes;
        // Never leave half a UTF-8 character at the end.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        out.resize(cut);
    }
    return out;
}

// Runs the handler of a built-in row. Rows without a handler in this build
// are treated like a tag that names no built-in command.
bool RunBuiltIn(notes::NOTEHANDLE note, int command, icu::UnicodeString& tag, OutputFormat format,
                BinaryData* images, LDAPLookup* ldap, bool& handled) {
    handled = true;
    switch (command) {
        case kCmdDbLookup:
            return DODBLOOKUP(tag, format);
        case kCmdNameLookup:
            return DONAMELOOKUP(tag, format);
        case kCmdField:
            return DoField(note, tag);
        case kCmdFormula:
            return DOFORMULA(note, tag);
        case kCmdCrlf:
            return DoCrlf(tag, format);
        case kCmdFormat:
            return DoFormat(tag, format);
        case kCmdSpace:
            return DoSpace(tag, format);
        case kCmdLdap:
            if (ldap == nullptr) {
                LogLine(1, "RUNCOMMAND-Uning temp LDAP Objext", 0, 0);
                LDAPLookup temporary;  // its connections close with it
                return DoLDAPLookup(temporary, tag, format);
            }
            return DoLDAPLookup(*ldap, tag, format);
        case kCmdUserName:
            return DoUserName(note, tag);
        case kCmdInText:
            return DOSUBSIGLOOKUP(note, tag);
        case kCmdImage:
            return DoImageLookup(note, tag, format, images);
        case kCmdRule:
            return DORULE(note, tag);
        case kCmdGroupMember:
            return DOGROUPMEMBER(note, tag);
        case kCmdMd5Hash:
            return DoMD5Hash(tag);
        default:
            handled = false;
            return false;
    }
}

// What a built-in command reads besides the sender's directory entry and
// the databases it looks up (template/expansion_dependence.h). A formula
// tells for itself.
unsigned DependenceOf(int command) {
    switch (command) {
        case kCmdField:
        case kCmdInText:
        case kCmdRule:
            return ExpansionDependence::kMail;
        case kCmdCrlf:
        case kCmdFormat:
        case kCmdSpace:
            return ExpansionDependence::kFormat;
        case kCmdImage:
            return ExpansionDependence::kImage;
        case kCmdGroupMember:
            return ExpansionDependence::kGroups;
        default:
            return 0;
    }
}

bool NeverCached(int command) {
    return command == kCmdCrlf || command == kCmdFormat || command == kCmdSpace ||
           command == kCmdImage;
}

}  // namespace

bool RUNCOMMAND(notes::NOTEHANDLE note, int command, icu::UnicodeString& tag, OutputFormat format,
                bool& no_cache, BinaryData* images, LDAPLookup* ldap) {
    icu::UnicodeString no_cache_value;
    if (GETNAMEDPARAM(u"NoCache=", tag, no_cache_value) && no_cache_value.startsWith(u"1")) {
        no_cache = true;
    }
    if (command >= 0 && command < kRecognisedCommands) {
        if (DependenceRecorded()) {
            RecordDependence(DependenceOf(command));
        }
        bool handled = false;
        bool ok = RunBuiltIn(note, command, tag, format, images, ldap, handled);
        if (handled) {
            if (NeverCached(command)) {
                no_cache = true;
            }
            if (!ok && !TagFailureReported()) {
                ReportTagFailure("", CommandWord(command),
                                 " failed (the console lines above say why)");
            }
            if (!ok && command == kCmdInText) {
                // an undecidable recipient test counts as external
                tag = u"@True";
            } else if (!ok && command != kCmdField) {
                tag.remove();
            }
            return true;
        }
    }
    if (!RUNLOOKUPCOMMAND(tag)) {
        if (!TagFailureReported()) {
            ReportTagFailure("",
                             "not a built-in command, and its user-defined command cannot "
                             "be read (the console lines above say why)");
        }
        tag = u"command not present";
        LogLine(0, "RUNCOMMAND-default-command not present", 0, 0);
        return false;
    }
    return false;
}

icu::UnicodeString TagCacheKey(const icu::UnicodeString& tag, OutputFormat format) {
    icu::UnicodeString key;
    key.append(static_cast<char16_t>(u'0' + static_cast<int>(format))).append(u'\x1f');
    return key.append(tag);
}

namespace {

// What a message's cache keeps of a data result: its flat form behind this
// mark, so that a hit seals it again instead of scanning it as template.
constexpr char16_t kSealedResult = 0xFDEF;

// Commands whose result comes from the mail, a formula or a look-up: data.
// The others give the engine's own text (layout, truth words, picture
// placeholders) or a template of the configuration database (a rule's
// text, a user-defined command), which is scanned in turn.
bool ResultIsData(int command) {
    switch (command) {
        case kCmdDbLookup:
        case kCmdNameLookup:
        case kCmdField:
        case kCmdFormula:
        case kCmdLdap:
        case kCmdUserName:
        case kCmdMd5Hash:
            return true;
        default:
            return false;
    }
}

// The list commands write their result in flat form themselves, their
// separators outside the values; the others give one value.
bool ResultIsFlat(int command) {
    return command == kCmdDbLookup || command == kCmdNameLookup || command == kCmdLdap;
}

std::string Readable(const icu::UnicodeString& text, const ValueScope& values) {
    return NativeCut(RenderFlat(values.Flatten(text), ValueContext::kText), 1023);
}

// Expands every tag of `text`; true when the text was expanded to its end.
// Data results stand in the text as references until the end, where
// everything is rendered for `landing`.
// With `flat_out`, the result is left in flat form there (`text` is then
// undefined) instead of being rendered for `landing`.
bool ExpandTags(CachedLookups* cache, notes::NOTEHANDLE note, icu::UnicodeString& text,
                OutputFormat format, BinaryData* images, LDAPLookup* ldap, ValueContext landing,
                icu::UnicodeString* flat_out = nullptr) {
    auto finish = [&] {
        if (flat_out != nullptr) {
            *flat_out = ValueScope::Current()->Flatten(text);
        } else {
            text = RenderFlat(ValueScope::Current()->Flatten(text), landing);
        }
    };
    std::optional<ValueScope> own;
    if (ValueScope::Current() == nullptr) {
        own.emplace();
        NeutraliseReserved(text);
    }
    ValueScope& values = *ValueScope::Current();
    int32_t start = 0;
    int32_t end = 0;
    if (!GETTAGS(text, start, end)) {
        LogLine(0, "FINDCOMMAND-No tags Found : Nothing to Do", 0, 0);
        finish();
        return false;
    }
    bool complete = false;
    for (int pass = 1;; ++pass) {
        if (pass > kMaxTagPasses) {
            LogLine(1, "FINDCOMMAND-Possible infinte loop - 1000 interations of a command - %s", 0,
                    0, Readable(text, values).c_str());
            break;
        }
        const icu::UnicodeString tag(text, start, end - start);
        // The tag with the values inside it: what the cache is keyed by and
        // what an administrator is shown.
        const icu::UnicodeString flat_tag = values.Flatten(tag);
        const icu::UnicodeString shown_tag = RenderFlat(flat_tag, ValueContext::kText);
        icu::UnicodeString replacement;
        icu::UnicodeString cached;
        // One message expands its HTML signature, then its plain one: a
        // result keeps the format it was made for ("<br>" between list
        // entries is right in HTML only). Entries stored under the bare tag
        // text (the per-user view's) hold format-free values, data all.
        const icu::UnicodeString cache_key = TagCacheKey(flat_tag, format);
        if (cache != nullptr && cache->GetCacheValue(cache_key, cached)) {
            if (cached.charAt(0) == kSealedResult) {
                cached.remove(0, 1);
                replacement = values.Seal(cached);
            } else {
                replacement = cached;
            }
            if (TagsObserved()) {
                TraceTag({shown_tag, kCmdNone, RenderFlat(cached, ValueContext::kText), true});
            }
        } else if (cache != nullptr && cache->GetCacheValue(flat_tag, cached)) {
            replacement = values.Seal(DataValue(cached));
            TraceTag({shown_tag, kCmdNone, cached, true});
        } else {
            bool no_cache = false;
            const int command = GETCOMMAND(tag);
            icu::UnicodeString result(tag);
            const TagBeingExpanded expanding(shown_tag);
            const bool built_in = RUNCOMMAND(note, command, result, format, no_cache, images, ldap);
            if (built_in) {
                LogLine(0, "FINDCOMMAND-TagLoop-RUN Command Returned OK", 0, 0);
            } else {
                LogLine(0, "FINDCOMMAND-TagLoop-RUN Command Failed", 0, 0);
            }
            icu::UnicodeString to_cache;
            if (built_in && ResultIsData(command)) {
                const icu::UnicodeString flat = ResultIsFlat(command) ? result : DataValue(result);
                replacement = values.Seal(flat);
                to_cache.append(kSealedResult).append(flat);
                if (TagsObserved()) {
                    TraceTag({shown_tag, command, RenderFlat(flat, ValueContext::kText), false});
                }
            } else {
                NeutraliseReserved(result);
                replacement = result;
                to_cache = result;
                TraceTag({shown_tag, built_in ? command : kCmdNone, result, false});
            }
            if (cache != nullptr && !no_cache) {
                cache->AddToCache(cache_key, to_cache);
            }
        }
        text.replace(start, end - start, replacement);
        // No tag opened after the one replaced; one may open in its
        // replacement (a template's) or across the replacement's last
        // character and the next.
        if (!GETTAGS(text, start, end, start + replacement.length() + 1)) {
            complete = true;
            break;
        }
    }
    finish();
    return complete;
}

}  // namespace

bool FINDCOMMAND(CachedLookups* cache, notes::NOTEHANDLE note, icu::UnicodeString& text,
                 OutputFormat format, BinaryData* images, LDAPLookup* ldap) {
    const ValueContext landing = format == kOutputHtml ? ValueContext::kHtml : ValueContext::kText;
    // Optional segments belong to the template as written: only the
    // outermost expansion of a signature looks for them.
    if (format == kOutputValue || ValueScope::Current() != nullptr ||
        text.indexOf(icu::UnicodeString(kOptionalOpen)) < 0) {
        return ExpandTags(cache, note, text, format, images, ldap, landing);
    }
    return ExpandOptionalSegments(
        text,
        [&](icu::UnicodeString& run) {
            return ExpandTags(cache, note, run, format, images, ldap, landing);
        },
        [](icu::UnicodeString run) {
            int32_t start = 0;
            int32_t end = 0;
            for (int pass = 0; pass < kMaxTagPasses && GETTAGS(run, start, end); ++pass) {
                run.remove(start, end - start);
            }
            return run;
        });
}

bool ExpandRichTextRun(CachedLookups* cache, notes::NOTEHANDLE note, const icu::UnicodeString& text,
                       BinaryData* images, LDAPLookup* ldap, std::vector<FlatPiece>& pieces) {
    icu::UnicodeString work(text);
    icu::UnicodeString flat;
    // The flat form refers to this expansion's values: keep its table
    // alive until the pieces are out.
    std::optional<ValueScope> own;
    if (ValueScope::Current() == nullptr) {
        own.emplace();
        NeutraliseReserved(work);
    }
    const bool found =
        ExpandTags(cache, note, work, kOutputRichText, images, ldap, ValueContext::kText, &flat);
    pieces = SplitFlat(flat);
    return found;
}

bool ExpandFormulaTemplate(CachedLookups* cache, notes::NOTEHANDLE note, icu::UnicodeString& text,
                           LDAPLookup* ldap) {
    return ExpandTags(cache, note, text, kOutputValue, nullptr, ldap, ValueContext::kFormula);
}

}  // namespace zodo

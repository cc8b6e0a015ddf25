#include "template/parser.h"

#include <string>

#include "base/log.h"
#include "template/commands.h"
#include "template/ldap_filter.h"
#include "template/ldap_lookup.h"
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

bool FINDCOMMAND(CachedLookups* cache, notes::NOTEHANDLE note, icu::UnicodeString& text,
                 OutputFormat format, BinaryData* images, LDAPLookup* ldap) {
    int32_t start = 0;
    int32_t end = 0;
    if (!GETTAGS(text, start, end)) {
        LogLine(0, "FINDCOMMAND-No tags Found : Nothing to Do", 0, 0);
        return false;
    }
    for (int pass = 1;; ++pass) {
        if (pass > kMaxTagPasses) {
            LogLine(1, "FINDCOMMAND-Possible infinte loop - 1000 interations of a command - %s", 0,
                    0, NativeCut(text, 1023).c_str());
            return false;
        }
        icu::UnicodeString tag(text, start, end - start);
        icu::UnicodeString result;
        int command = kCmdNone;  // not known for a cached result
        // One message expands its HTML signature, then its plain one: a
        // result keeps the format it was made for ("<br>" between list
        // entries is right in HTML only). Entries stored under the bare tag
        // text hold format-free values and serve every format.
        const icu::UnicodeString cache_key = TagCacheKey(tag, format);
        if (cache != nullptr &&
            (cache->GetCacheValue(cache_key, result) || cache->GetCacheValue(tag, result))) {
            TraceTag({tag, kCmdNone, result, true});
        } else {
            bool no_cache = false;
            command = GETCOMMAND(tag);
            result = tag;
            const TagBeingExpanded expanding(tag);
            if (RUNCOMMAND(note, command, result, format, no_cache, images, ldap)) {
                LogLine(0, "FINDCOMMAND-TagLoop-RUN Command Returned OK", 0, 0);
            } else {
                LogLine(0, "FINDCOMMAND-TagLoop-RUN Command Failed", 0, 0);
            }
            if (cache != nullptr && !no_cache) {
                cache->AddToCache(cache_key, result);
            }
            TraceTag({tag, command, result, false});
        }
        // A built-in command's result (a mail field, a formula, a directory
        // value) landing in an LDAP filter is a value, never filter syntax.
        // A user-defined command's text is a template: its own tags are
        // escaped when they are expanded in turn.
        if (IsInLDAPFilter(text, start) && (command != kCmdNone || GETCOMMAND(tag) != kCmdNone)) {
            result = EscapeLDAPFilterValue(result);
        }
        text.replace(start, end - start, result);
        if (!GETTAGS(text, start, end)) {
            return true;
        }
    }
}

}  // namespace zodo

#include "template/ldap_filter.h"

namespace zodo {

icu::UnicodeString EscapeLDAPFilterValue(const icu::UnicodeString& value) {
    static constexpr char16_t kHex[] = u"0123456789abcdef";
    icu::UnicodeString out;
    for (int32_t i = 0; i < value.length(); ++i) {
        const char16_t c = value.charAt(i);
        switch (c) {
            case u'*':
            case u'(':
            case u')':
            case u'\\':
            case u'\0':
            case u' ':
            case u'"':
            case u';':
            case u'=':
            case u'!':
            case u'\r':
            case u'\n':
            case u'\t':
                out.append(u'\\').append(kHex[c >> 4]).append(kHex[c & 0xF]);
                break;
            default:
                out.append(c);
        }
    }
    return out;
}

bool IsInLDAPFilter(const icu::UnicodeString& text, std::int32_t tag_start) {
    if (text.indexOf(u"!ldap") < 0) {
        return false;
    }
    // The enclosing tag opens at the nearest "(!" before the tag that is
    // not closed again before it.
    int32_t open = -1;
    int depth = 0;
    for (int32_t i = tag_start - 2; i >= 0; --i) {
        if (text.charAt(i) == u'!' && text.charAt(i + 1) == u')') {
            ++depth;
        } else if (text.charAt(i) == u'(' && text.charAt(i + 1) == u'!') {
            if (depth == 0) {
                open = i;
                break;
            }
            --depth;
        }
    }
    if (open < 0) {
        return false;
    }
    const icu::UnicodeString prefix(text, open, tag_start - open);
    if (prefix.indexOf(u"!ldap") < 0) {
        return false;
    }
    icu::UnicodeString lower(prefix);
    lower.toLower();
    const int32_t key = lower.lastIndexOf(u"key=");
    if (key < 0) {
        return false;
    }
    const int32_t value = key + 4;
    if (value >= prefix.length()) {
        return true;  // the tag is the first thing of the value
    }
    // Tags still unexpanded before this one (the rightmost goes first) are
    // part of the value, whatever blanks or quotes they hold.
    const bool quoted = prefix.charAt(value) == u'"';
    int nested = 0;
    for (int32_t i = value + 1; i < prefix.length(); ++i) {
        const char16_t c = prefix.charAt(i);
        const char16_t next = i + 1 < prefix.length() ? prefix.charAt(i + 1) : u'\0';
        if (c == u'(' && next == u'!') {
            ++nested;
            ++i;
        } else if (c == u'!' && next == u')' && nested > 0) {
            --nested;
            ++i;
        } else if (nested > 0) {
            continue;
        } else if (quoted ? c == u'"' && prefix.charAt(i - 1) != u'\\'
                          : c == u' ' || c == u'\r' || c == u'\n' || c == u';') {
            return false;  // the value ended before the tag
        }
    }
    return true;
}

}  // namespace zodo

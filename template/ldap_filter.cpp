/*
 * Each listed character becomes a backslash and two lowercase hex digits of its code, and all
 * others are copied unchanged. For example, "*(" becomes "\2a\28". Every listed code is below
 * 0x80, so two digits always suffice.
 */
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

}  // namespace zodo

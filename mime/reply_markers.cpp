#include "mime/reply_markers.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "mime/ds_unicode_string.h"
#include "platform/nsf_item.h"
#include "settings/log.h"
#include "settings/log_switches.h"

namespace zodo {
namespace {

constexpr std::int32_t kNotFound = std::numeric_limits<std::int32_t>::max();

// The Italian group is searched too: phone clients write it as they write
// the other four, and leaving it out put signatures under the quoted
// history of Italian replies.
constexpr std::array<ReplyHeaderGroup, 5> kGroups{{
    {u"On", u"at", u"wrote:", u"Begin forwarded message:"},
    {u"Den", u"kl", u"skrev", u"Start p\u00e5 videresendt besked"},
    {u"Le", u"\u00e0", u"\u00e9crit", u"D\u00e9but du message transf\u00e9r\u00e9"},
    {u"Am", u"um", u"schrieb", u"Anfang der weitergeleiteten"},
    {u"Il giorno", u"alle", u"scritto", u"Inizio messaggio inoltrato"},
}};

// Held as Unicode: the French phrases were once Windows-1252 bytes read in
// the native code page, which on a UTF-8 system never matched.
constexpr std::array<const char16_t*, 8> kForwardPhrases{
    u"Forwarded by", u"Weitergeleitet von",      u"R\u00e9achemin\u00e9 par",
    u"Remitido por", u"Doorgestuurd door",       u"Videresendt af",
    u"Inoltrato da", u"Transf\u00e9r\u00e9 par",
};

void Lower(std::int32_t& position, std::int32_t found) {
    if (found >= 0 && (position < 0 || found < position)) {
        position = found;
    }
}

bool CanLower(std::int32_t position, std::int32_t found) {
    return position < 0 || found < position;
}

// The first "<br>" in any letter case at or after `from`. No non-ASCII
// letter lower-cases to "b" or "r", so an ASCII comparison is exact.
std::int32_t FindBr(const icu::UnicodeString& text, std::int32_t from) {
    const std::int32_t length = text.length();
    for (std::int32_t i = std::max(from, 0); i + 4 <= length; ++i) {
        if (text[i] == u'<' && (text[i + 1] | 0x20) == u'b' && (text[i + 2] | 0x20) == u'r' &&
            text[i + 3] == u'>') {
            return i;
        }
    }
    return kNotFound;
}

std::int32_t FindLineBreak(const icu::UnicodeString& text, std::int32_t from) {
    const std::int32_t length = text.length();
    for (std::int32_t i = std::max(from, 0); i < length; ++i) {
        if (text[i] == u'\r' || text[i] == u'\n') {
            return i;
        }
    }
    return kNotFound;
}

void TraceMarker(const char* format, const icu::UnicodeString& marker) {
    if (!IsDebugLogOn()) {
        return;
    }
    std::string utf8;
    marker.toUTF8String(utf8);
    LogLine(0, format, 0, 0, utf8.c_str());
}

}  // namespace

std::span<const ReplyHeaderGroup> BuiltInReplyHeaderGroups() {
    return kGroups;
}

std::span<const char16_t* const> ForwardPhrases() {
    return kForwardPhrases;
}

ReplyMarkerLists ReadReplyMarkerLists(const MetadataListReader& read) {
    ReplyMarkerLists lists;
    if (read) {
        lists.forwardReplyStrings = read(kForwardReplyStringKey);
        lists.iphoneReplyStrings = read(kForwardReplyStringIPhoneKey);
    }
    return lists;
}

void CheckForReplyString(const icu::UnicodeString& text, const icu::UnicodeString& marker,
                         std::int32_t& position) {
    TraceMarker("CheckForReplyString-Looking for:-%s", marker);
    if (marker.isEmpty()) {
        return;
    }
    Lower(position, text.indexOf(marker));
}

void CheckForwardStrings(const icu::UnicodeString& text, const icu::UnicodeString& prefix,
                         std::int32_t& position) {
    for (const char16_t* phrase : kForwardPhrases) {
        icu::UnicodeString marker(prefix);
        marker.append(icu::UnicodeString(phrase));
        CheckForReplyString(text, marker, position);
    }
}

void GetIphoneReplyStringWL(const icu::UnicodeString& text, const icu::UnicodeString& start,
                            const icu::UnicodeString& middle, const icu::UnicodeString& end,
                            ReplyHeaderMode mode, std::int32_t& position) {
    if (start.isEmpty() || middle.isEmpty() || end.isEmpty()) {
        return;
    }
    icu::UnicodeString search;
    if (mode == ReplyHeaderMode::kHtml) {
        search.append(u"<div><br>", 9);
    }
    search.append(start);

    // Each later start finds its middle, end, line break and "<br>" at or
    // after the earlier one's, so they are searched again only once passed:
    // one pass over the text however often the start word occurs.
    std::int32_t middleAt = -1;
    std::int32_t endAt = -1;
    std::int32_t lineBreakAt = -1;
    std::int32_t brAt = -1;
    for (std::int32_t s = text.indexOf(search); s >= 0 && CanLower(position, s);
         s = text.indexOf(search, s + 1)) {
        if (middleAt < s) {
            middleAt = text.indexOf(middle, s);
            if (middleAt < 0) {
                return;
            }
        }
        if (endAt < middleAt) {
            endAt = text.indexOf(end, middleAt);
            if (endAt < 0) {
                return;
            }
        }
        const std::int32_t excerptEnd = endAt + end.length();
        if (mode == ReplyHeaderMode::kPlain) {
            if (lineBreakAt < s) {
                lineBreakAt = FindLineBreak(text, s);
            }
            if (lineBreakAt < excerptEnd) {
                continue;
            }
        }
        if (brAt < s + 9) {
            brAt = FindBr(text, s + 9);
        }
        if (brAt != kNotFound && brAt + 4 <= excerptEnd) {
            continue;
        }
        Lower(position, s);
        return;
    }
}

void CheckIphoneReplyString(const ReplyMarkerLists& lists, const icu::UnicodeString& text,
                            ReplyHeaderMode mode, std::int32_t& position) {
    for (const ReplyHeaderGroup& group : kGroups) {
        GetIphoneReplyStringWL(text, icu::UnicodeString(group.start),
                               icu::UnicodeString(group.middle), icu::UnicodeString(group.end),
                               mode, position);
        icu::UnicodeString header(group.forwardHeader);
        if (mode == ReplyHeaderMode::kHtml) {
            header.append(u"<br>", 4);
        }
        CheckForReplyString(text, header, position);
    }

    if (lists.iphoneReplyStrings.empty()) {
        LogLine(0, "CheckIphoneReplyString-pStringArrayNULL", 0, 0);
        return;
    }
    for (const icu::UnicodeString& entry : lists.iphoneReplyStrings) {
        const std::int32_t i1 = entry.indexOf(u'|');
        if (i1 < 1) {
            LogLine(0, "CheckIphoneReplyString-iPosI1 = 0", 0, 0);
            continue;
        }
        const std::int32_t i2 = entry.indexOf(u'|', i1 + 1);
        if (i2 < 1) {
            LogLine(0, "CheckIphoneReplyString-iPosI2 = 0", 0, 0);
            continue;
        }
        GetIphoneReplyStringWL(text, icu::UnicodeString(entry, 0, i1),
                               icu::UnicodeString(entry, i1 + 1, i2 - i1 - 1),
                               icu::UnicodeString(entry, i2 + 1), mode, position);
    }
}

void CheckRtToHtmlReplyString(const icu::UnicodeString& text, std::int32_t& position) {
    static const icu::UnicodeString kImage(u"<img width=\"16\" height=\"16\" src=\"");
    static const icu::UnicodeString kHide(u"border=\"0\" alt=\"Inactive hide details");
    // As for reply headers: every image is tried, each search resumes where
    // the previous one stopped.
    std::int32_t hideAt = -1;
    std::int32_t brAt = -1;
    for (std::int32_t s = text.indexOf(kImage); s >= 0 && CanLower(position, s);
         s = text.indexOf(kImage, s + 1)) {
        if (hideAt < s) {
            hideAt = text.indexOf(kHide, s);
            if (hideAt < 0) {
                return;
            }
        }
        if (brAt < s) {
            brAt = FindBr(text, s);
        }
        if (brAt != kNotFound && brAt + 4 <= hideAt) {
            continue;
        }
        Lower(position, s);
        return;
    }
}

std::int32_t FindReplyMarker(const ReplyMarkerLists& lists, const icu::UnicodeString& form,
                             const icu::UnicodeString& text) {
    std::int32_t position = kNoReplyMarker;
    const icu::UnicodeString notesPrefix(
        u"<br><font size=1 color=#800080 face=\"sans-serif\">----- ");
    CheckForwardStrings(text, notesPrefix, position);

    icu::UnicodeString upperForm(form);
    upperForm.toUpper();
    if (upperForm.indexOf(u"MEMO", 4, 0) < 0) {
        CheckForReplyString(text, u"<br>\r\n<br>\r\n<br>\r\n<table width=100%>", position);
        CheckForReplyString(text, u"<br>\n<br>\n<br>\n<table width=100%>", position);
    }

    static const std::array<const char16_t*, 4> kNotesMarkers{
        u"<FONT color=3D#990099>-----",
        u"<FONT color=#990099>-----",
        u"<font color=\"#990099\">-----",
        u"<TABLE cellSpacing=0 cellPadding=0 width=\"100%\" border=0 V5DOTBL=\"true\">",
    };
    for (const char16_t* marker : kNotesMarkers) {
        CheckForReplyString(text, marker, position);
    }

    CheckForwardStrings(text, notesPrefix, position);
    CheckForwardStrings(text, u"<br><font size=3D1 color=3D#800080 face=3D\"sans-serif\">----- ",
                        position);
    CheckForwardStrings(text, u"----- ", position);

    static const std::array<const char16_t*, 7> kClientMarkers{
        u"----- Original Message",
        u"<div class=MsoNormal align=center style='text-align:center'><font size=3",
        u"<div class=MsoNormal align=center style='margin-left:36.0pt;text-align:center'><font",
        u"<br>\r\n<br>\r\n<br>\r\n<br><font size=1 color=#5f5f5f face=\"sans-serif\">",
        u"\r\n\r\nFrom:  ",
        u"<hr><font size=\"2\"><p><b>&nbsp; ",
        u"<br><br><div class=\"domino-section\"><div class=\"domino-section-head\"><span "
        u"class=\"domino-section-title\"><font color=\"#424282\">",
    };
    for (const char16_t* marker : kClientMarkers) {
        CheckForReplyString(text, marker, position);
    }

    CheckIphoneReplyString(lists, text, ReplyHeaderMode::kHtml, position);
    CheckIphoneReplyString(lists, text, ReplyHeaderMode::kPlain, position);
    CheckRtToHtmlReplyString(text, position);
    for (const icu::UnicodeString& marker : lists.forwardReplyStrings) {
        CheckForReplyString(text, marker, position);
    }
    return position;
}

std::int32_t FindReplyMarker(const ReplyMarkerLists& lists, notes::NOTEHANDLE mail,
                             const icu::UnicodeString& text) {
    DSUnicodeString form;
    if (mail != notes::NOTEHANDLE{}) {
        // Form names are short; a longer one is cut, which cannot hide "MEMO"
        // from a form that starts with it.
        char buffer[256] = {};
        notes::NSFItemGetText(mail, "Form", buffer, sizeof(buffer));
        form.setLMBCSString(buffer);
    }
    return FindReplyMarker(lists, form, text);
}

}  // namespace zodo

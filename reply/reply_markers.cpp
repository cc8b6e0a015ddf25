#include "reply/reply_markers.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/ds_unicode_string.h"
#include "base/log.h"
#include "base/log_switches.h"
#include "platform/nsf_item.h"
#include "reply/quote_headers.h"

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

// What the platform's templates put in front of a forward phrase, as HTML
// and as quoted-printable HTML, and in plain text.
constexpr const char16_t* kNotesForwardPrefix =
    u"<br><font size=1 color=#800080 face=\"sans-serif\">----- ";
constexpr const char16_t* kNotesForwardPrefixQP =
    u"<br><font size=3D1 color=3D#800080 face=3D\"sans-serif\">----- ";
constexpr const char16_t* kForwardPrefix = u"----- ";

// The reply table of the platform's templates: looked for outside memos.
constexpr std::array<const char16_t*, 2> kReplyTableMarkers{
    u"<br>\r\n<br>\r\n<br>\r\n<table width=100%>",
    u"<br>\n<br>\n<br>\n<table width=100%>",
};

constexpr std::array<const char16_t*, 4> kNotesMarkers{
    u"<FONT color=3D#990099>-----",
    u"<FONT color=#990099>-----",
    u"<font color=\"#990099\">-----",
    u"<TABLE cellSpacing=0 cellPadding=0 width=\"100%\" border=0 V5DOTBL=\"true\">",
};

constexpr std::array<const char16_t*, 7> kClientMarkers{
    u"----- Original Message",
    u"<div class=MsoNormal align=center style='text-align:center'><font size=3",
    u"<div class=MsoNormal align=center style='margin-left:36.0pt;text-align:center'><font",
    u"<br>\r\n<br>\r\n<br>\r\n<br><font size=1 color=#5f5f5f face=\"sans-serif\">",
    u"\r\n\r\nFrom:  ",
    u"<hr><font size=\"2\"><p><b>&nbsp; ",
    u"<br><br><div class=\"domino-section\"><div class=\"domino-section-head\"><span "
    u"class=\"domino-section-title\"><font color=\"#424282\">",
};

// The collapsed "hide details" section of the platform's web mail.
constexpr const char16_t* kHideDetailsImage = u"<img width=\"16\" height=\"16\" src=\"";
constexpr const char16_t* kHideDetailsText = u"border=\"0\" alt=\"Inactive hide details";

constexpr const char16_t* kHtmlHeaderLead = u"<div><br>";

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

bool IsMemoForm(const icu::UnicodeString& form) {
    icu::UnicodeString upper(form);
    upper.toUpper();
    return upper.indexOf(u"MEMO", 4, 0) >= 0;
}

bool IsLead(char16_t c) {
    return (c & 0xFC00) == 0xD800;
}
bool IsTrail(char16_t c) {
    return (c & 0xFC00) == 0xDC00;
}

}  // namespace

// All markers in one pass over the text. Every check of the search reports
// the place where its first string (its trigger) starts: a separator where
// it stands, a reply header where its start word (or the "<div><br>" ahead
// of it) stands, the collapsed section where its image stands. So the
// earliest marker is the first place, left to right, where some trigger
// stands and its check holds; the pass stops there. A reply header's
// further searches (middle, end, line break, "<br>") resume where they
// stopped, as in GetIphoneReplyStringWL.
class MarkerScanner {
  public:
    enum class Kind : std::uint8_t { kSeparator, kReplyTable, kHeader, kHideDetails };

    void AddSeparator(std::u16string marker, Kind kind = Kind::kSeparator) {
        if (!marker.empty()) {
            triggers_.push_back({std::move(marker), kind, 0});
        }
    }
    void AddHeader(const icu::UnicodeString& start, const icu::UnicodeString& middle,
                   const icu::UnicodeString& end, ReplyHeaderMode mode) {
        if (start.isEmpty() || middle.isEmpty() || end.isEmpty()) {
            return;
        }
        std::u16string trigger = mode == ReplyHeaderMode::kHtml ? kHtmlHeaderLead : u"";
        trigger.append(start.getBuffer(), static_cast<std::size_t>(start.length()));
        triggers_.push_back({std::move(trigger), Kind::kHeader, headers_.size()});
        headers_.push_back({middle, end, mode});
    }
    void AddHideDetails() {
        triggers_.push_back({kHideDetailsImage, Kind::kHideDetails, headers_.size()});
        headers_.push_back({icu::UnicodeString(kHideDetailsText), {}, ReplyHeaderMode::kHtml});
    }
    // Call after the last Add.
    void Index() {
        for (auto& list : ascii_) {
            list.clear();
        }
        other_.clear();
        for (std::size_t i = 0; i < triggers_.size(); ++i) {
            const char16_t first = triggers_[i].text.front();
            (first < ascii_.size() ? ascii_[first] : other_).push_back(i);
        }
    }

    std::int32_t Scan(const icu::UnicodeString& text, bool memo) const {
        const char16_t* units = text.getBuffer();
        const std::int32_t length = text.length();
        if (units == nullptr || length <= 0) {
            return kNoReplyMarker;
        }
        std::vector<HeaderState> states(headers_.size());
        for (std::int32_t i = 0; i < length; ++i) {
            const char16_t c = units[i];
            const std::vector<std::size_t>& candidates = c < ascii_.size() ? ascii_[c] : other_;
            for (const std::size_t index : candidates) {
                const Trigger& trigger = triggers_[index];
                if (trigger.text.front() != c || (memo && trigger.kind == Kind::kReplyTable) ||
                    !StandsAt(units, length, i, trigger.text)) {
                    continue;
                }
                if (Holds(trigger, text, i, states)) {
                    return i;
                }
            }
        }
        return kNoReplyMarker;
    }

  private:
    struct Trigger {
        std::u16string text;
        Kind kind;
        std::size_t header;  // kHeader, kHideDetails: index into headers_
    };
    struct Header {
        icu::UnicodeString middle;  // kHideDetails: the text
        icu::UnicodeString end;
        ReplyHeaderMode mode;
    };
    struct HeaderState {
        bool dead = false;
        std::int32_t middleAt = -1;
        std::int32_t endAt = -1;
        std::int32_t lineBreakAt = -1;
        std::int32_t brAt = -1;
    };

    // `marker` at `at`, not cutting a surrogate pair in two (as the
    // string search of the text from its beginning takes it).
    static bool StandsAt(const char16_t* units, std::int32_t length, std::int32_t at,
                         const std::u16string& marker) {
        const auto size = static_cast<std::int32_t>(marker.size());
        if (length - at < size ||
            std::char_traits<char16_t>::compare(units + at, marker.data(), marker.size()) != 0) {
            return false;
        }
        if (IsTrail(marker.front()) && at > 0 && IsLead(units[at - 1])) {
            return false;
        }
        return !(IsLead(marker.back()) && at + size < length && IsTrail(units[at + size]));
    }

    bool Holds(const Trigger& trigger, const icu::UnicodeString& text, std::int32_t s,
               std::vector<HeaderState>& states) const {
        if (trigger.kind == Kind::kSeparator || trigger.kind == Kind::kReplyTable) {
            return true;
        }
        HeaderState& state = states[trigger.header];
        if (state.dead) {
            return false;
        }
        const Header& header = headers_[trigger.header];
        if (trigger.kind == Kind::kHideDetails) {
            if (state.middleAt < s) {
                state.middleAt = text.indexOf(header.middle, s);
                if (state.middleAt < 0) {
                    state.dead = true;
                    return false;
                }
            }
            if (state.brAt < s) {
                state.brAt = FindBr(text, s);
            }
            return !(state.brAt != kNotFound && state.brAt + 4 <= state.middleAt);
        }
        if (state.middleAt < s) {
            state.middleAt = text.indexOf(header.middle, s);
            if (state.middleAt < 0) {
                state.dead = true;
                return false;
            }
        }
        if (state.endAt < state.middleAt) {
            state.endAt = text.indexOf(header.end, state.middleAt);
            if (state.endAt < 0) {
                state.dead = true;
                return false;
            }
        }
        const std::int32_t excerptEnd = state.endAt + header.end.length();
        if (header.mode == ReplyHeaderMode::kPlain) {
            if (state.lineBreakAt < s) {
                state.lineBreakAt = FindLineBreak(text, s);
            }
            if (state.lineBreakAt < excerptEnd) {
                return false;
            }
        }
        if (state.brAt < s + 9) {
            state.brAt = FindBr(text, s + 9);
        }
        return !(state.brAt != kNotFound && state.brAt + 4 <= excerptEnd);
    }

    std::vector<Trigger> triggers_;
    std::vector<Header> headers_;
    std::array<std::vector<std::size_t>, 128> ascii_;
    std::vector<std::size_t> other_;
};

namespace {

void AddForwardStrings(MarkerScanner& scanner, const char16_t* prefix) {
    for (const char16_t* phrase : kForwardPhrases) {
        scanner.AddSeparator(std::u16string(prefix) + phrase);
    }
}

// Calls `use(start, middle, end)` for each administrator's reply header
// "start|middle|end", logging the entries it skips and an empty list as
// CheckIphoneReplyString does; the one-pass scan and the marker-by-marker
// search share it.
template <typename Use>
void ForEachAdministratorHeader(const ReplyMarkerLists& lists, Use use) {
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
        use(icu::UnicodeString(entry, 0, i1), icu::UnicodeString(entry, i1 + 1, i2 - i1 - 1),
            icu::UnicodeString(entry, i2 + 1));
    }
}

// The administrator's reply headers of one mode, as CheckIphoneReplyString
// reads them.
void AddAdministratorHeaders(MarkerScanner& scanner, const ReplyMarkerLists& lists,
                             ReplyHeaderMode mode) {
    ForEachAdministratorHeader(
        lists, [&](const icu::UnicodeString& start, const icu::UnicodeString& middle,
                   const icu::UnicodeString& end) { scanner.AddHeader(start, middle, end, mode); });
}

// The built-in markers, in no particular order (the earliest wins).
MarkerScanner BuiltInScanner() {
    MarkerScanner scanner;
    AddForwardStrings(scanner, kNotesForwardPrefix);
    AddForwardStrings(scanner, kNotesForwardPrefixQP);
    AddForwardStrings(scanner, kForwardPrefix);
    for (const char16_t* marker : kReplyTableMarkers) {
        scanner.AddSeparator(marker, MarkerScanner::Kind::kReplyTable);
    }
    for (const char16_t* marker : kNotesMarkers) {
        scanner.AddSeparator(marker);
    }
    for (const char16_t* marker : kClientMarkers) {
        scanner.AddSeparator(marker);
    }
    for (const ReplyHeaderMode mode : {ReplyHeaderMode::kHtml, ReplyHeaderMode::kPlain}) {
        for (const ReplyHeaderGroup& group : kGroups) {
            scanner.AddHeader(icu::UnicodeString(group.start), icu::UnicodeString(group.middle),
                              icu::UnicodeString(group.end), mode);
            std::u16string header(group.forwardHeader);
            if (mode == ReplyHeaderMode::kHtml) {
                header += u"<br>";
            }
            scanner.AddSeparator(std::move(header));
        }
    }
    scanner.AddHideDetails();
    scanner.Index();
    return scanner;
}

// The built-in markers and the administrator's, ready for the one-pass
// search.
std::shared_ptr<const MarkerScanner> PrepareScanner(const ReplyMarkerLists& lists) {
    static const auto kBuiltIn = std::make_shared<const MarkerScanner>(BuiltInScanner());
    if (lists.iphoneReplyStrings.empty() && lists.forwardReplyStrings.empty()) {
        return kBuiltIn;
    }
    auto scanner = std::make_shared<MarkerScanner>(*kBuiltIn);
    AddAdministratorHeaders(*scanner, lists, ReplyHeaderMode::kHtml);
    AddAdministratorHeaders(*scanner, lists, ReplyHeaderMode::kPlain);
    for (const icu::UnicodeString& marker : lists.forwardReplyStrings) {
        if (!marker.isEmpty()) {
            scanner->AddSeparator(
                std::u16string(marker.getBuffer(), static_cast<std::size_t>(marker.length())));
        }
    }
    scanner->Index();
    return scanner;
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
    lists.scanner = PrepareScanner(lists);
    return lists;
}

void CheckForReplyString(const icu::UnicodeString& text, const icu::UnicodeString& marker,
                         std::int32_t& position) {
    TraceMarker("CheckForReplyString-Looking for:-%s", marker);
    if (marker.isEmpty()) {
        return;
    }
    LowerToEarliest(position, text.indexOf(marker));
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
        search.append(kHtmlHeaderLead);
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
        LowerToEarliest(position, s);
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

    ForEachAdministratorHeader(
        lists, [&](const icu::UnicodeString& start, const icu::UnicodeString& middle,
                   const icu::UnicodeString& end) {
            GetIphoneReplyStringWL(text, start, middle, end, mode, position);
        });
}

void CheckRtToHtmlReplyString(const icu::UnicodeString& text, std::int32_t& position) {
    static const icu::UnicodeString kImage(kHideDetailsImage);
    static const icu::UnicodeString kHide(kHideDetailsText);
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
        LowerToEarliest(position, s);
        return;
    }
}

std::int32_t FindReplyMarkerOneByOne(const ReplyMarkerLists& lists, const icu::UnicodeString& form,
                                     const icu::UnicodeString& text) {
    std::int32_t position = kNoReplyMarker;
    const icu::UnicodeString notesPrefix(kNotesForwardPrefix);
    CheckForwardStrings(text, notesPrefix, position);

    if (!IsMemoForm(form)) {
        for (const char16_t* marker : kReplyTableMarkers) {
            CheckForReplyString(text, marker, position);
        }
    }
    for (const char16_t* marker : kNotesMarkers) {
        CheckForReplyString(text, marker, position);
    }

    CheckForwardStrings(text, notesPrefix, position);
    CheckForwardStrings(text, kNotesForwardPrefixQP, position);
    CheckForwardStrings(text, kForwardPrefix, position);
    for (const char16_t* marker : kClientMarkers) {
        CheckForReplyString(text, marker, position);
    }

    CheckIphoneReplyString(lists, text, ReplyHeaderMode::kHtml, position);
    CheckIphoneReplyString(lists, text, ReplyHeaderMode::kPlain, position);
    CheckRtToHtmlReplyString(text, position);
    for (const icu::UnicodeString& marker : lists.forwardReplyStrings) {
        CheckForReplyString(text, marker, position);
    }
    CheckQuoteHeaders(text, position);
    return position;
}

std::int32_t FindReplyMarker(const ReplyMarkerLists& lists, const icu::UnicodeString& form,
                             const icu::UnicodeString& text) {
    // The debug log traces every marker looked for: one search per marker.
    if (IsDebugLogOn()) {
        return FindReplyMarkerOneByOne(lists, form, text);
    }
    const bool memo = IsMemoForm(form);
    if (lists.iphoneReplyStrings.empty() && lists.forwardReplyStrings.empty()) {
        LogLine(0, "CheckIphoneReplyString-pStringArrayNULL", 0, 0);
        LogLine(0, "CheckIphoneReplyString-pStringArrayNULL", 0, 0);
    }
    // Lists read by ReadReplyMarkerLists come prepared; others (made by
    // hand) are prepared for this search.
    const std::shared_ptr<const MarkerScanner> scanner =
        lists.scanner != nullptr ? lists.scanner : PrepareScanner(lists);
    std::int32_t position = scanner->Scan(text, memo);
    CheckQuoteHeaders(text, position);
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

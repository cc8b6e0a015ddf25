/*
 * Decides whether the quoted history of a reply or forward starts at a given offset by reading the
 * records that follow it within one item's record bytes. RecordAt and After provide the basic
 * step: read a header at an offset, then move to the next even offset. Each public test chains
 * these steps over an expected sequence of records. IsEmailReplyNew ends in IsSectionAt and
 * IsSectionReply. IsReplyAfterDefinition leads into IsEmailVAZUReply and TextRunsHoldMarker. Every
 * text check goes through FindTextMarker.
 */
#include "richtext/reply_detection.h"

#include <cstring>
#include <string>

#include "base/log.h"
#include "base/note_text.h"
#include "base/unicode_conversion.h"
#include "platform/names.h"
#include "platform/nsf_item.h"
#include "platform/ods.h"

namespace zodo {

namespace {

// The header read is bounded by the bytes left after `at`; `rec.offset` is set only on success,
// and After relies on it.
bool RecordAt(const notes::BYTE* records, notes::DWORD length, notes::DWORD at,
              notes::CDRecord& rec) {
    if (at >= length ||
        notes::CDReadRecordHeader(records + at, length - at, rec) != notes::NOERROR) {
        return false;
    }
    rec.offset = at;
    return true;
}

notes::DWORD After(const notes::CDRecord& rec) {
    // A record at offset 10 with length 7 or 8 is followed by the next record at 18.
    return rec.offset + rec.length + (rec.length & 1);
}

bool IsText(const notes::CDRecord& rec) {
    // The length check guarantees that the text length computed by TextOf cannot go below zero.
    return rec.signature == notes::SIG_CD_TEXT && rec.form == notes::CDHeaderForm::Word &&
           rec.length >= notes::ODSLengthOf<notes::CDTEXT>();
}

icu::UnicodeString TextOf(const notes::CDRecord& rec) {
    const std::size_t fixed = notes::ODSLengthOf<notes::CDTEXT>();
    return LmbcsLinesToUnicode(reinterpret_cast<const char*>(rec.record) + fixed,
                               rec.length - fixed);
}

const ReplyMarkerLists& ListsOf(const ReplyScan& scan) {
    // A null list pointer falls back to one shared empty list, so FindReplyMarker always gets a
    // valid reference.
    static const ReplyMarkerLists kNone;
    return scan.lists != nullptr ? *scan.lists : kNone;
}

// Blank means space, tab, CR, LF or no-break space, checked over the first `end` UTF-16 units.
bool OnlyBlank(const icu::UnicodeString& text, int32_t end) {
    for (int32_t i = 0; i < end; ++i) {
        const char16_t c = text.charAt(i);
        if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n' && c != 0xA0) {
            return false;
        }
    }
    return true;
}

// The text-run test proper, from the record after a paragraph reference.
bool TextRunsHoldMarker(const ReplyScan& scan, const notes::BYTE* records, notes::DWORD length,
                        notes::DWORD at) {
    if (at >= length) {
        LogLine(0, "RichText::IsEmailVAZUReply-past end of RT Buffer1 Local=%d  Total=%d", 0, 0,
                static_cast<int>(at), static_cast<int>(length));
        return false;
    }
    bool blank_so_far = true;
    for (int run = 0; run < kMaxTextRunsTested; ++run) {
        notes::CDRecord rec;
        if (!RecordAt(records, length, at, rec)) {
            LogLine(0, "RichText::IsEmailVAZUReply-past end of RT Buffer2 Local=%d  Total=%d", 0, 0,
                    static_cast<int>(at), static_cast<int>(length));
            return false;
        }
        if (!IsText(rec)) {
            return false;
        }
        const icu::UnicodeString text = TextOf(rec);
        const std::int32_t marker = FindTextMarker(scan, text);
        // For example, runs "  " and then "-----Original Message-----" give true. "Thanks"
        // followed by that same line gives false.
        if (marker != kNoReplyMarker) {
            // Only a marker that opens the paragraph takes it whole.
            return blank_so_far && OnlyBlank(text, marker);
        }
        blank_so_far = blank_so_far && OnlyBlank(text, text.length());
        at = After(rec);
    }
    LogLine(0, "RichText::IsEmailVAZUReply-10loops", 0, 0);
    return false;
}

bool IsBeginOf(const notes::CDRecord& rec, notes::WORD announced) {
    // The begin record's body names the signature of the construct it opens; only a match with
    // `announced` counts.
    if (rec.signature != notes::SIG_CD_BEGIN || rec.form != notes::CDHeaderForm::Byte) {
        return false;
    }
    const notes::BYTE* p = rec.record;
    notes::CDBEGINRECORD begin;
    return notes::ODSRead(p, rec.record + rec.length, begin) == notes::NOERROR &&
           begin.Signature == announced;
}

// The begin record at `at`, or right after the paragraph record there.
bool BeginAtOrAfter(const notes::BYTE* records, notes::DWORD length, notes::DWORD at,
                    notes::CDRecord& rec) {
    if (!RecordAt(records, length, at, rec)) {
        return false;
    }
    // At most one paragraph record is skipped.
    if (rec.signature == notes::SIG_CD_PARAGRAPH) {
        return RecordAt(records, length, After(rec), rec) && rec.signature == notes::SIG_CD_BEGIN;
    }
    return rec.signature == notes::SIG_CD_BEGIN;
}

}  // namespace

std::int32_t FindTextMarker(const ReplyScan& scan, const icu::UnicodeString& text) {
    if (text.isEmpty()) {
        return kNoReplyMarker;
    }
    std::int32_t position = FindReplyMarker(ListsOf(scan), scan.form, text);
    CheckForReplyString(text, u"----- Forwarded by", position);
    CheckForReplyString(text, u"-----Original Message-----", position);
    CheckForReplyString(text, u"-------- Original Message --------", position);
    CheckForReplyString(text, u"--------Original Message--------", position);
    return position;
}

bool IsEmailVAZUReply(const ReplyScan& scan, const notes::BYTE* records, notes::DWORD length,
                      notes::DWORD at) {
    notes::CDRecord rec;
    // Only a paragraph reference starts this test, and the text runs are read from the record
    // after it.
    if (!RecordAt(records, length, at, rec) || rec.signature != notes::SIG_CD_PABREFERENCE) {
        return false;
    }
    return TextRunsHoldMarker(scan, records, length, After(rec));
}

bool IsReplyAfterDefinition(const ReplyScan& scan, const notes::BYTE* records, notes::DWORD length,
                            notes::DWORD at) {
    notes::CDRecord rec;
    if (!RecordAt(records, length, at, rec) || rec.signature != notes::SIG_CD_PABDEFINITION) {
        return false;
    }
    return IsEmailVAZUReply(scan, records, length, After(rec));
}

bool IsEmailForward2(const ReplyScan& scan, const notes::BYTE* records, notes::DWORD length,
                     notes::DWORD at) {
    notes::CDRecord begin;
    if (!BeginAtOrAfter(records, length, at, begin) || !IsBeginOf(begin, notes::SIG_CD_TEXT)) {
        return false;
    }
    notes::CDRecord text;
    if (!RecordAt(records, length, After(begin), text) || !IsText(text)) {
        LogLine(0, "IsEmailForward2:Expecting a CDTEXT but not there!", 0, 0);
        return false;
    }
    return FindTextMarker(scan, TextOf(text)) != kNoReplyMarker;
}

bool IsSectionAt(const ReplyScan& scan, const notes::BYTE* records, notes::DWORD length,
                 notes::DWORD at) {
    notes::CDRecord r0;
    notes::CDRecord r1;
    notes::CDRecord r2;
    notes::CDRecord r3;
    // The expected shape is: a begin that announces a hotspot, one word-form record of exactly 12
    // bytes, a second such begin, then the hotspot-begin record that carries the title.
    if (!BeginAtOrAfter(records, length, at, r0) || !IsBeginOf(r0, notes::SIG_CD_HOTSPOTBEGIN) ||
        !RecordAt(records, length, After(r0), r1) || r1.form != notes::CDHeaderForm::Word ||
        r1.length != 12 || !RecordAt(records, length, After(r1), r2) ||
        !IsBeginOf(r2, notes::SIG_CD_HOTSPOTBEGIN) || !RecordAt(records, length, After(r2), r3) ||
        r3.signature != notes::SIG_CD_HOTSPOTBEGIN) {
        return false;
    }
    const notes::BYTE* p = r3.record;
    const notes::BYTE* end = r3.record + r3.length;
    notes::CDHOTSPOTBEGIN hs;
    if (notes::ODSRead(p, end, hs) != notes::NOERROR) {
        return false;
    }
    // When the signed flag is set, two more bytes after the fixed part are skipped before the
    // title.
    if ((hs.Flags & notes::HOTSPOTREC_RUNFLAG_SIGNED) != 0) {
        p += 2;
    }
    if (p > end) {
        return false;
    }
    // The title is bounded by the announced data length, by the record's end and by its first zero
    // byte.
    std::size_t n = std::min<std::size_t>(hs.DataLength, static_cast<std::size_t>(end - p));
    const char* title = reinterpret_cast<const char*>(p);
    n = strnlen(title, n);
    (void)scan;
    return IsSectionReply(scan.mail, title, n);
}

bool IsSectionReply(notes::NOTEHANDLE mail, const char* title, std::size_t length) {
    char inherited[1024] = {};
    const notes::WORD n = notes::NSFItemGetText(mail, "InheritedFrom", inherited, sizeof inherited);
    // A text that filled the buffer is logged but still used, cut to what fit.
    if (n + 1u >= sizeof inherited) {
        LogLine(1, "IsSectionReply-buffer to small", 0, 0);
    }
    std::string author(inherited, n);
    if (author.empty()) {
        LogLine(0, "IsSectionReply-Empty InheritedFrom", 0, 0);
    }
    // The address is cut at '<', or at '@' when there is no '<', and then spaces and quotes are
    // trimmed from both ends. For example, `"A B" <a@b>` becomes `A B`.
    std::size_t cut = author.find('<');
    if (cut == std::string::npos) {
        cut = author.find('@');
    }
    if (cut != std::string::npos) {
        author.resize(cut);
    }
    while (!author.empty() && (author.back() == ' ' || author.back() == '"')) {
        author.pop_back();
    }
    while (!author.empty() && (author.front() == ' ' || author.front() == '"')) {
        author.erase(0, 1);
    }
    notes::DN_COMPONENTS dn{};
    // A parsed name with a common name decides the result alone: the section is the history when
    // its title starts with that name.
    if (!author.empty() && notes::DNParse(author.c_str(), &dn) == notes::NOERROR && dn.CN[0] != 0) {
        icu::UnicodeString cn;
        icu::UnicodeString heading;
        LMBCSToUnicode(cn, dn.CN, std::strlen(dn.CN));
        LMBCSToUnicode(heading, title, length);
        if (heading.startsWith(cn)) {
            LogLine(0, "IsSectionReply-Match", 0, 0);
            return true;
        }
        LogLine(0, "IsSectionReply-End", 0, 0);
        return false;
    }
    // Without a usable author, only the `$Mailer` text decides.
    char mailer[256] = {};
    notes::NSFItemGetText(mail, "$Mailer", mailer, sizeof mailer);
    const std::string program(mailer);
    // A Notes client's section without a known author is no reply marker;
    // another program's section is taken as the quoted history.
    return program.find("Lotus Notes") == std::string::npos &&
           program.find("IBM Notes") == std::string::npos;
}

bool IsEmailReplyNew(const ReplyScan& scan, const notes::BYTE* records, notes::DWORD length,
                     notes::DWORD at) {
    notes::CDRecord rec;
    if (!RecordAt(records, length, at, rec) || rec.signature != notes::SIG_CD_PARAGRAPH) {
        return false;
    }
    static const char* const kPast[] = {"RichText::IsEmailReplyNew-past end of RT Buffer1",
                                        "RichText::IsEmailReplyNew-past end of RT Buffer2",
                                        "RichText::IsEmailReplyNew-past end of RT Buffer3",
                                        "RichText::IsEmailReplyNew-past end of RT Buffer4"};
    const notes::WORD wanted[] = {notes::SIG_CD_PABDEFINITION, notes::SIG_CD_PABREFERENCE,
                                  notes::SIG_CD_TEXT, notes::SIG_CD_BEGIN};
    for (int step = 0; step < 4; ++step) {
        // After step 0 found a reference instead of a definition, step 1 rereads that same record
        // instead of moving past it.
        const notes::DWORD next = step == 1 && rec.signature == notes::SIG_CD_PABREFERENCE
                                      ? rec.offset  // no definition: the reference is here
                                      : After(rec);
        if (!RecordAt(records, length, next, rec)) {
            LogLine(0, kPast[step], 0, 0);
            return false;
        }
        // A paragraph that reuses a style has no definition of its own.
        if (step == 0 && rec.signature == notes::SIG_CD_PABREFERENCE) {
            continue;
        }
        if (rec.signature != wanted[step] ||
            (step == 2 && rec.length != notes::ODSLengthOf<notes::CDTEXT>())) {
            return false;
        }
    }
    // `rec` is now the begin record, which is where the section test starts.
    return IsSectionAt(scan, records, length, rec.offset);
}

}  // namespace zodo

/*
 * Streams a configuration note's rich-text signature into a RecordOutput, one record at a time.
 * StreamSignature walks every value of the signature field and passes each record to StreamRecord,
 * which acts on the record's signature. With `expand` set, text runs, hotspot texts and URL
 * resources go through the template engine; with `renumber` set, paragraph ids move by the offset;
 * a font table is dropped when fonts were merged. Everything else is copied. Failures are recorded
 * on the output with a reason, and WriteSignatureRecords runs the same stream into a fresh output
 * for callers that only want the bytes.
 */
#include "richtext/signature_records.h"

#include <cstring>

#include "base/log.h"
#include "base/note_text.h"
#include "base/unicode_conversion.h"
#include "platform/guards.h"
#include "platform/nsf_item.h"
#include "platform/ods.h"
#include "platform/status.h"
#include "template/image_collection.h"
#include "template/parser.h"

namespace zodo {

namespace {

// LMBCS text -> expanded LMBCS text (no NUL inside); false when the text
// holds no command.
bool ExpandPlainText(const char* text, std::size_t length, const SignatureStream& how,
                     std::string& out) {
    const icu::UnicodeString unicode = LinesToUnicode(text, length);
    std::vector<FlatPiece> pieces;
    if (!ExpandRichTextRun(how.lookups, how.mail, unicode, nullptr, how.ldap, pieces)) {
        return false;
    }
    icu::UnicodeString joined;
    for (const FlatPiece& piece : pieces) {
        joined.append(piece.text);
    }
    // NUL characters are removed so the LMBCS result can carry one terminator at most;
    // ParseHotSpotText appends it again when the original had one.
    joined.findAndReplace(icu::UnicodeString(char16_t(0)), icu::UnicodeString());
    out = ToLmbcs(joined);
    return true;
}

// The number of the picture whose placeholder "<<imageN>>" starts at `at`
// in `text`, and its length; 0 when none of `count` pictures.
notes::WORD PlaceholderAt(const icu::UnicodeString& text, int32_t at, notes::WORD count,
                          int32_t& length) {
    static const icu::UnicodeString kOpen(u"<<image");
    if (text.compare(at, kOpen.length(), kOpen) != 0) {
        return 0;
    }
    int32_t i = at + kOpen.length();
    unsigned number = 0;
    const int32_t digits = i;
    while (i < text.length() && text.charAt(i) >= u'0' && text.charAt(i) <= u'9' &&
           i - digits < 6) {
        number = number * 10 + (text.charAt(i) - u'0');
        ++i;
    }
    // Example: "<<image2>>" at 0 with count 3 reads digit 2 at index 7 and finds '>' at 8 and 9,
    // so it returns 2 with length 10. "<<image0>>", "<<image4>>" with count 3, or a missing ">>"
    // all return 0.
    if (i == digits || number == 0 || number > count || i + 1 >= text.length() ||
        text.charAt(i) != u'>' || text.charAt(i + 1) != u'>') {
        return 0;
    }
    length = i + 2 - at;
    return static_cast<notes::WORD>(number);
}

// ParseCDText: one text run of the signature.
void ParseCDText(RecordOutput& out, const notes::CDRecord& rec, const SignatureStream& how) {
    notes::CDTEXT header;
    // A header that cannot be read leaves the record copied as it is, without the font shift.
    if (!ReadTextHeader(rec.record, rec.length, header)) {
        out.AppendRecord(rec.record, rec.length);
        return;
    }
    const std::size_t fixed = notes::ODSLengthOf<notes::CDTEXT>();
    const char* text = reinterpret_cast<const char*>(rec.record) + fixed;
    const std::size_t length = rec.length - fixed;
    // An empty run is copied through COPYCDTEXTRECORD, which applies the signature's font shift.
    if (length == 0) {
        LogLine(0, "PARSECDTEXT-ContentBuffer lestahnor 0 = %d", 0, 0, 0);
        COPYCDTEXTRECORD(out, rec.record, rec.length, how.fonts);
        return;
    }
    const icu::UnicodeString unicode = LmbcsLinesToUnicode(text, length);
    BinaryData images;
    std::vector<FlatPiece> pieces;
    if (!ExpandRichTextRun(how.lookups, how.mail, unicode, &images, how.ldap, pieces)) {
        COPYCDTEXTRECORD(out, rec.record, rec.length, how.fonts);
        return;
    }
    icu::UnicodeString pending;
    bool wrote = false;
    for (const FlatPiece& piece : pieces) {
        // Substituted values are added without a placeholder scan, so a looked-up value cannot
        // insert a picture.
        if (piece.value) {
            pending.append(piece.text);
            continue;
        }
        int32_t from = 0;
        for (int32_t i = 0; i < piece.text.length(); ++i) {
            int32_t n = 0;
            const notes::WORD picture = piece.text.charAt(i) == u'<'
                                            ? PlaceholderAt(piece.text, i, images.GetCount(), n)
                                            : 0;
            if (picture == 0) {
                continue;
            }
            // Text before the placeholder is flushed as text records in the run's own style, so
            // the picture lands between the two parts.
            pending.append(piece.text, from, i - from);
            if (!pending.isEmpty()) {
                WRITENEWCONTENTS(out, header, how.fonts, pending);
                pending.remove();
            }
            InsertImageIntoRichTextStream(out, images.GetData(picture), images.GetSize(picture),
                                          images.GetType(picture));
            wrote = true;
            // i moves to the placeholder's last '>', and the loop's ++i resumes right after it.
            // Example: a 10-character placeholder at 4 sets i to 13 and from to 14.
            i += n - 1;
            from = i + 1;
        }
        pending.append(piece.text, from, piece.text.length() - from);
    }
    // A run that expands to nothing and holds no picture still writes one empty text record, so
    // the run is kept.
    if (!pending.isEmpty() || !wrote) {
        WRITENEWCONTENTS(out, header, how.fonts, pending);
    }
}

// ParseHotSpotText: a hotspot's text (a link's URL, a section's title).
void ParseHotSpotText(RecordOutput& out, const notes::CDRecord& rec, const SignatureStream& how) {
    const notes::BYTE* p = rec.record;
    const notes::BYTE* end = rec.record + rec.length;
    notes::CDHOTSPOTBEGIN hs;
    if (notes::ODSRead(p, end, hs) != notes::NOERROR) {
        out.AppendRecord(rec.record, rec.length);
        return;
    }
    // A signed hotspot keeps two bytes ahead of its text; they are copied through unchanged.
    const std::size_t prefix = (hs.Flags & notes::HOTSPOTREC_RUNFLAG_SIGNED) != 0 ? 2 : 0;
    // The prefix and text must fit in what follows the fixed part, so every read stays inside the
    // record.
    if (static_cast<std::size_t>(end - p) < prefix + hs.DataLength || hs.DataLength == 0) {
        out.AppendRecord(rec.record, rec.length);
        return;
    }
    const char* data = reinterpret_cast<const char*>(p) + prefix;
    std::size_t length = hs.DataLength;
    // A trailing NUL is kept out of the expansion and appended again afterwards.
    const bool terminated = data[length - 1] == '\0';
    if (terminated) {
        --length;
    }
    std::string expanded;
    if (!ExpandPlainText(data, length, how, expanded)) {
        out.AppendRecord(rec.record, rec.length);
        return;
    }
    if (terminated) {
        expanded.push_back('\0');
    }
    const std::size_t fixed = notes::ODSLengthOf<notes::CDHOTSPOTBEGIN>();
    const std::size_t old_length = hs.DataLength;
    // `rest` is whatever follows the text in the record; it is copied behind the expanded text.
    const std::size_t rest = static_cast<std::size_t>(end - p) - prefix - old_length;
    const std::size_t total = fixed + prefix + expanded.size() + rest;
    // The whole stream fails rather than cutting a link short.
    if (total > kMaxItemRecords || expanded.size() > 0xFFFF) {
        out.Fail("an expanded link longer than one record holds");
        return;
    }
    hs.DataLength = static_cast<notes::WORD>(expanded.size());
    hs.Header.Length = static_cast<notes::WORD>(total);
    std::vector<notes::BYTE> record(fixed);
    notes::BYTE* w = record.data();
    // The header is rewritten with the new DataLength and record Length, then the prefix, the
    // expanded text and the rest are appended.
    notes::ODSWrite(w, record.data() + record.size(), hs);
    record.insert(record.end(), p, p + prefix);
    record.insert(record.end(), expanded.begin(), expanded.end());
    record.insert(record.end(), p + prefix + old_length, end);
    LogLine(0, "RichText::ParseHotSpotText written back text %s", 0, 0, expanded.c_str());
    out.AppendRecord(record);
}

// ParseURLText: a URL resource's string.
void ParseURLText(RecordOutput& out, const notes::CDRecord& rec, const SignatureStream& how) {
    const notes::BYTE* p = rec.record;
    const notes::BYTE* end = rec.record + rec.length;
    notes::CDRESOURCE res;
    // Only URL resources are expanded. The record is read as the fixed part, the server and file
    // hints, then Length1 bytes of URL, and the lengths must fit in the record.
    if (notes::ODSRead(p, end, res) != notes::NOERROR || res.Type != notes::CDRESOURCE_TYPE_URL ||
        res.Length1 == 0 ||
        static_cast<std::size_t>(end - p) <
            std::size_t(res.ServerHintLength) + res.FileHintLength + res.Length1) {
        out.AppendRecord(rec.record, rec.length);
        return;
    }
    const std::size_t hints = std::size_t(res.ServerHintLength) + res.FileHintLength;
    const char* url = reinterpret_cast<const char*>(p) + hints;
    std::string expanded;
    if (!ExpandPlainText(url, res.Length1, how, expanded)) {
        out.AppendRecord(rec.record, rec.length);
        return;
    }
    const notes::BYTE* after = p + hints + res.Length1;
    const std::size_t fixed = notes::ODSLengthOf<notes::CDRESOURCE>();
    const std::size_t total =
        fixed + hints + expanded.size() + static_cast<std::size_t>(end - after);
    // As with hotspots, a result too long for one record fails the stream instead of being
    // truncated.
    if (total > kMaxItemRecords || expanded.size() > 0xFFFF) {
        out.Fail("an expanded URL longer than one record holds");
        return;
    }
    res.Length1 = static_cast<notes::WORD>(expanded.size());
    res.Header.Length = static_cast<notes::WORD>(total);
    std::vector<notes::BYTE> record(fixed);
    notes::BYTE* w = record.data();
    notes::ODSWrite(w, record.data() + record.size(), res);
    record.insert(record.end(), p, p + hints);
    record.insert(record.end(), expanded.begin(), expanded.end());
    record.insert(record.end(), after, end);
    LogLine(0, "RichText::ParseURLText written back text %s", 0, 0, expanded.c_str());
    out.AppendRecord(record);
}

// A paragraph reference or definition with its id moved by the offset.
void Renumber(RecordOutput& out, const notes::CDRecord& rec, const SignatureStream& how) {
    // The id is the first word after the header in both records.
    const std::size_t at = static_cast<std::size_t>(rec.form);
    if (rec.length < at + 2) {
        out.AppendRecord(rec.record, rec.length);
        return;
    }
    std::vector<notes::BYTE> copy(rec.record, rec.record + rec.length);
    const unsigned id = unsigned(copy[at]) | (unsigned(copy[at + 1]) << 8);
    // Example: id 3 with offset 7 becomes 10, written back little-endian. Id 65530 with offset 10
    // would be 65540, so the stream fails.
    const unsigned moved = id + how.paragraph_offset;
    if (moved > 0xFFFF) {
        out.Fail("paragraph numbers would pass 65535");
        return;
    }
    copy[at] = static_cast<notes::BYTE>(moved & 0xFF);
    copy[at + 1] = static_cast<notes::BYTE>(moved >> 8);
    out.AppendRecord(copy);
}

void StreamRecord(RecordOutput& out, const notes::CDRecord& rec, const SignatureStream& how) {
    const std::size_t fixed_text = notes::ODSLengthOf<notes::CDTEXT>();
    switch (rec.signature) {
        case notes::SIG_CD_FONTTABLE:
            if (how.merged_fonts) {
                return;  // merged into the mail's `$Fonts`
            }
            break;
        case notes::SIG_CD_TEXT:
            // Every text run returns from this case. Runs with no text, or any run when expansion
            // is off, still get the font shift.
            if (!how.expand || rec.length <= fixed_text) {
                COPYCDTEXTRECORD(out, rec.record, rec.length, how.fonts);
            } else {
                ParseCDText(out, rec, how);
            }
            return;
        case notes::SIG_CD_HOTSPOTBEGIN:
            if (how.expand && rec.length > notes::ODSLengthOf<notes::CDHOTSPOTBEGIN>()) {
                ParseHotSpotText(out, rec, how);
                return;
            }
            break;
        case notes::SIG_CD_HREF:
            if (how.expand) {
                ParseURLText(out, rec, how);
                return;
            }
            break;
        case notes::SIG_CD_PABREFERENCE:
            // Only the byte-header form of a reference is renumbered; other forms are copied as
            // they are.
            if (how.renumber && rec.form == notes::CDHeaderForm::Byte) {
                Renumber(out, rec, how);
                return;
            }
            break;
        case notes::SIG_CD_PABDEFINITION:
            if (how.renumber) {
                Renumber(out, rec, how);
                return;
            }
            break;
        default:
            break;
    }
    out.AppendRecord(rec.record, rec.length);
}

}  // namespace

bool StreamSignature(RecordOutput& out, notes::NOTEHANDLE config_note, const char* field,
                     const SignatureStream& how) {
    notes::BLOCKID item;
    notes::BLOCKID value;
    notes::WORD type = 0;
    notes::DWORD length = 0;
    // NSFItemInfo finds the field's first item and NSFItemInfoNext the following ones of the same
    // name, so a signature split over several items streams in item order.
    notes::STATUS s = notes::NSFItemInfo(config_note, field, 0, &item, &type, &value, &length);
    if (s != notes::NOERROR) {
        out.Fail("the configuration has no rich-text signature");
        return false;
    }
    bool first = true;
    while (s == notes::NOERROR && !out.error()) {
        if (type != notes::TYPE_COMPOSITE) {
            out.Fail("the rich-text signature holds an item that is not rich text");
            return false;
        }
        // A value of two bytes or fewer holds no records after its leading type word; only the
        // first such value is logged.
        if (length <= 2 && first) {
            LogLine(1, "InsertSigIntoRTField:Empty siognature field dwBodyValueLength == 0", 0, 0);
        }
        first = false;
        if (length > 2) {
            // The template engine may read the configuration database but
            // never changes this note: the locked value stays valid.
            notes::LockedBlock locked(value);
            if (locked.get() == nullptr) {
                LogLine(1, "ProcessEmailBodyField-NULL POINTER TO BLOCKID", 0, 0);
                out.Fail("the rich-text signature could not be read");
                return false;
            }
            // The leading two bytes, the value's type word, are skipped, and the records are
            // copied out of the locked block before the walk.
            const std::vector<notes::BYTE> records(locked.bytes() + 2, locked.bytes() + length);
            notes::CDRecordWalker walker(records.data(), static_cast<notes::DWORD>(records.size()));
            notes::CDRecord rec;
            while (!out.error() && walker.Next(rec)) {
                StreamRecord(out, rec, how);
            }
            if (walker.status() != notes::NOERROR) {
                LogLine(1, "PROCESSONECDRECORD-FAILED TO INSERT BEFORE SECTION", 0, 0);
                out.Fail("the rich-text signature has a damaged record");
                return false;
            }
        }
        // The loop ends on any status other than NOERROR, including the item-not-found that marks
        // the last item.
        s = notes::NSFItemInfoNext(config_note, item, field, 0, &item, &type, &value, &length);
    }
    // Item-not-found is the normal end. Any other failure of the next lookup is only logged, and
    // the records already streamed stand.
    if (notes::ERR(s) == notes::ERR_ITEM_NOT_FOUND) {
        LogLine(0, "InsertSigIntoRTField:NSFItemInfoNext No Next Item", 0, 0);
    } else if (s != notes::NOERROR) {
        LogLine(1, "InsertSigIntoRTField:NSFItemInfoNext Failed", 0, s);
    }
    return !out.error();
}

bool WriteSignatureRecords(notes::NOTEHANDLE config_note, const char* field,
                           notes::NOTEHANDLE scratch_note, CachedLookups* lookups, LDAPLookup* ldap,
                           std::vector<notes::BYTE>& records, std::string& reason) {
    // Streams into a fresh output with the scratch note as the mail to expand against; font tables
    // are kept because merged_fonts is false.
    RecordOutput out;
    SignatureStream how;
    how.mail = scratch_note;
    how.lookups = lookups;
    how.ldap = ldap;
    how.merged_fonts = false;
    if (!StreamSignature(out, config_note, field, how)) {
        // A fallback reason covers an output that failed without one.
        reason = out.reason() != nullptr ? out.reason() : "the signature could not be written";
        return false;
    }
    records = out.bytes();
    return true;
}

}  // namespace zodo

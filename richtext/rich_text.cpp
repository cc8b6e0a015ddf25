/*
 * Signs a mail's rich-text body. ReadBody copies the Body item values, and ParagraphOffset works
 * out how far the signature's paragraph ids must move. Rewrite then walks the copied records,
 * copying them into a RecordOutput and streaming the signature in at the first insertion point it
 * meets. A probe walk of the same class, which writes nothing, can run first to decide whether the
 * mail is a reply. GetInsertionPoint runs these steps in that order, and ReplaceBody stores the
 * output only when a signature was streamed and no step failed.
 */
#include "richtext/rich_text.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/item_values.h"
#include "base/log.h"
#include "base/mail_items.h"
#include "base/note_text.h"
#include "base/unicode_conversion.h"
#include "modifiers/apply_modifiers.h"
#include "platform/guards.h"
#include "platform/nsf_item.h"
#include "platform/ods.h"
#include "platform/status.h"
#include "richtext/record_output.h"
#include "richtext/reply_detection.h"
#include "richtext/signature_records.h"

namespace zodo {

namespace {

using Bytes = std::vector<notes::BYTE>;

// The rich-text body's items as Notes clients name them (names compare
// without regard to case).
constexpr char kRichTextBody[] = "Body";

// The mail's `Body` values (records only), in item order; false with
// `reason` when one is not rich text.
bool ReadBody(notes::NOTEHANDLE mail, std::vector<Bytes>& items, const char*& reason) {
    // Set by the callback when it meets a non-composite value. It is checked before `whole`, so
    // this reason is the one reported whenever both apply.
    bool rich_text = true;
    const bool whole = ForEachItemValue(
        mail, kBodyItem, [&](notes::WORD type, const notes::BYTE* data, notes::DWORD length) {
            if (type != notes::TYPE_COMPOSITE) {
                LogLine(0, "GetInsertionPoint-NExt Item is NOT a Rich Text FIELD! - %d.", 0, 0,
                        static_cast<int>(type));
                rich_text = false;
                return false;
            }
            // Each value is copied into its own vector, so these bytes stay usable after the body
            // is deleted; ReplaceBody restores the old body from them.
            items.emplace_back(data, data + length);
            return true;
        });
    if (!rich_text) {
        reason = "a Body item of the mail is not rich text";
        return false;
    }
    if (!whole) {
        LogLine(1, "ProcessEmailBodyField-NULL POINTER TO BLOCKID", 0, 0);
        reason = "the mail's rich text could not be read";
        return false;
    }
    LogLine(0, "GetInsertionPoint-NExt Item Not Found error.", 0, 0);
    // Even a walk that read everything is refused when it collected nothing, since there is no
    // body to insert into.
    if (items.empty()) {
        reason = "the mail has no rich-text body";
        return false;
    }
    return true;
}

// The paragraph-number offset: past every paragraph id the mail uses (its
// count of definitions, or its highest id when they are not numbered from
// 1). -1 when it would pass 65535.
long ParagraphOffset(const std::vector<Bytes>& items) {
    // Example: definitions numbered 1, 2 and 7 give count 3 and highest 7, so the offset is 7 and
    // a signature id of 1 becomes 8. Definitions numbered 1 to 3 give an offset of 3.
    long count = 0;
    long highest = 0;
    for (const Bytes& records : items) {
        notes::CDRecordWalker walker(records.data(), static_cast<notes::DWORD>(records.size()));
        notes::CDRecord rec;
        while (walker.Next(rec)) {
            // The id is read as a little-endian word at bytes 4 and 5; definition records shorter
            // than 6 bytes are not counted at all.
            if (rec.signature == notes::SIG_CD_PABDEFINITION && rec.length >= 6) {
                ++count;
                highest = std::max<long>(highest, rec.record[4] | (rec.record[5] << 8));
            }
        }
    }
    const long offset = std::max(count, highest);
    // Run casts the offset to a word, so anything above 0xFFFF is refused here rather than
    // wrapped.
    return offset > 0xFFFF ? -1 : offset;
}

// One walk over the copied Body values. With `probe` set it writes nothing and only records in
// found_ whether a reply or forward marker exists. Otherwise it copies every record into out_ and
// attempts the signature once: at the header position, at the first marker, or at the end. Any
// attempt, even one the insert mode refuses, sets inserted_ and ends the search, so at most one
// signature goes in per walk.
class Rewrite {
  public:
    Rewrite(const RichTextInsert& insert, const std::vector<Bytes>& items, bool probe)
        : in_(insert), st_(*insert.state), items_(items), probe_(probe) {
        scan_.mail = st_.note;
        scan_.lists = st_.reply_markers;
        ReadItemText(st_.note, "Form", scan_.form);
        sig_.mail = st_.note;
        sig_.lookups = st_.lookups;
        sig_.ldap = st_.ldap;
        sig_.fonts = insert.fonts;
        // A footer walk never looks for markers; its signature goes after the last record.
        scanning_ = !insert.insert_as_footer;
        // The probe never takes the header position, so it keeps scanning for the markers a header
        // walk skips.
        header_ = st_.insert_at_top && !probe;
    }

    // Walks every item; false when the walk failed (the output's reason).
    bool Run(long paragraph_offset, bool mail_is_reply) {
        // The caller has already refused offsets above 0xFFFF, so this cast keeps the value.
        sig_.paragraph_offset = static_cast<notes::WORD>(paragraph_offset);
        is_reply_ = mail_is_reply;
        for (const Bytes& records : items_) {
            if (out_.error()) {
                LogLine(0, "GetInsertionPoint:bInError set existing", 0, 0);
                return false;
            }
            out_.StartSegment();
            // The probe stops at its first marker, and a damaged item stops the whole walk.
            if (!WalkItem(records) || (probe_ && found_)) {
                break;
            }
        }
        if (probe_ || out_.error()) {
            return !out_.error();
        }
        // No header or marker insertion happened, so the signature goes at the end. Without a
        // footer it counts as new mail, so replies-only mode 2 places nothing here; a footer uses
        // the probe's answer.
        if (!inserted_) {
            LogLine(0, "GetInsertionPoints-Not inserted", 0, 0);
            const SignaturePlacement::Where where =
                in_.insert_as_footer ? SignaturePlacement::kFooter : SignaturePlacement::kEnd;
            InsertSignature(where, is_reply_ && in_.insert_as_footer, false);
        }
        return !out_.error();
    }

    bool found() const { return found_; }
    bool streamed() const { return streamed_; }
    const RecordOutput& output() const { return out_; }

  private:
    bool WalkItem(const Bytes& records) {
        const notes::DWORD length = static_cast<notes::DWORD>(records.size());
        notes::CDRecordWalker walker(records.data(), length);
        notes::CDRecord rec;
        // Stops as soon as out_ records an error, so nothing more is copied after a failure.
        while (!out_.error() && walker.Next(rec)) {
            Handle(records.data(), length, rec);
            if (probe_ && found_) {
                return true;
            }
        }
        // A walker that stopped on a bad record, rather than at the end of the buffer, fails the
        // walk instead of leaving the body truncated.
        if (walker.status() != notes::NOERROR) {
            out_.Fail("the mail's rich text has a damaged record");
            return false;
        }
        return !out_.error();
    }

    // True while a marker insertion is still possible: this is not a footer walk and no signature
    // has been attempted yet.
    bool Looking() const { return scanning_ && !inserted_; }

    void Handle(const notes::BYTE* records, notes::DWORD length, const notes::CDRecord& rec) {
        // The record's end includes its pad byte when its length is odd. Example: in a 100-byte
        // value, a 9-byte record at offset 90 ends at 100, so it is the last one; reply detection
        // is skipped for it and only logged.
        const bool at_end = rec.offset + rec.length + (rec.length & 1) >= length;
        switch (rec.signature) {
            case notes::SIG_CD_PARAGRAPH:
                // The header signature goes before the first paragraph record. That record is
                // appended after the signature at the end of Handle.
                if (header_ && !inserted_) {
                    InsertSignature(SignaturePlacement::kTop, is_reply_, false);
                } else if (Looking() && !at_end) {
                    if (IsEmailReplyNew(scan_, records, length, rec.offset) ||
                        IsSectionAt(scan_, records, length, rec.offset) ||
                        IsEmailForward2(scan_, records, length, rec.offset)) {
                        // No restart is needed here, because the paragraph record itself is
                        // appended right after the signature.
                        InsertAtMarker(false, false);
                    }
                } else if (Looking()) {
                    LogLine(0, "PROCESSONECDRECORD-End of buffer(1) - unable to scan further", 0,
                            0);
                }
                break;
            case notes::SIG_CD_BEGIN:
                if (Looking() && !header_ &&
                    (IsSectionAt(scan_, records, length, rec.offset) ||
                     IsEmailForward2(scan_, records, length, rec.offset))) {
                    // A section or forward begin record sits inside a paragraph, so a new
                    // paragraph carrying the last seen reference follows the signature.
                    InsertAtMarker(true, true);
                }
                break;
            case notes::SIG_CD_PABREFERENCE:
                if (!probe_) {
                    // Remembered even when not looking, so a later split or header insertion can
                    // reapply the style of the paragraph it interrupts.
                    last_reference_.assign(rec.record, rec.record + rec.length);
                }
                if (Looking() && !header_) {
                    if (at_end) {
                        LogLine(0, "PROCESSONECDRECORD-End of buffer(3) - unable to scan further",
                                0, 0);
                    } else if (IsEmailVAZUReply(scan_, records, length, rec.offset)) {
                        // No reference is added by Restart here: the reference being handled is
                        // appended right after and gives the new paragraph its style.
                        InsertAtMarker(true, false);
                    }
                }
                break;
            case notes::SIG_CD_PABDEFINITION:
                if (Looking() && !header_) {
                    if (at_end) {
                        LogLine(0, "PROCESSONECDRECORD-End of buffer(2) - unable to scan further",
                                0, 0);
                    } else if (IsReplyAfterDefinition(scan_, records, length, rec.offset)) {
                        InsertAtMarker(true, false);
                    }
                }
                break;
            case notes::SIG_CD_TEXT:
                if (header_ && !inserted_) {
                    InsertSignature(SignaturePlacement::kTop, is_reply_, false);
                    // The body opened with a text run rather than a paragraph record, so the run
                    // is moved into a new paragraph after the signature.
                    Restart(true);
                } else if (Looking() && SplitAtMarker(rec)) {
                    return;
                }
                // Both a run after the header signature and an unsplit run still go through the
                // modifier. A true result means the changed record is already written.
                if (Modify(rec)) {
                    return;
                }
                break;
            case notes::SIG_CD_HOTSPOTTEXT:
                if (Modify(rec)) {
                    return;
                }
                break;
            default:
                break;
        }
        // Every record not consumed above is copied unchanged; the probe copies nothing.
        if (!probe_) {
            out_.AppendRecord(rec.record, rec.length);
        }
    }

    // A new paragraph after a signature placed inside one, in the style of
    // the paragraph it interrupted.
    void Restart(bool with_reference) {
        // Writes nothing unless a signature was streamed just now, so a refused insertion leaves
        // the paragraph structure as it was.
        if (probe_ || !streamed_here_) {
            return;
        }
        // A paragraph record of two bytes: its signature byte and a length byte of 2, with no
        // body.
        const notes::BYTE paragraph[2] = {static_cast<notes::BYTE>(notes::SIG_CD_PARAGRAPH), 2};
        out_.AppendRecord(paragraph, 2);
        if (with_reference && !last_reference_.empty()) {
            out_.AppendRecord(last_reference_);
        }
    }

    void InsertAtMarker(bool inside_paragraph, bool with_reference) {
        if (probe_) {
            found_ = true;
            return;
        }
        // Marker insertions always count as a reply. They are the only insertions that renumber
        // the signature's paragraph ids by the offset.
        InsertSignature(SignaturePlacement::kAboveReplyMarker, true, true);
        if (inside_paragraph) {
            Restart(with_reference);
        }
    }

    // The text-marker split: the run is written in two around the
    // signature, when its bytes come back whole from the two halves.
    bool SplitAtMarker(const notes::CDRecord& rec) {
        // The run's text follows the fixed CDTEXT part; a run with no text cannot hold a marker.
        const std::size_t fixed = notes::ODSLengthOf<notes::CDTEXT>();
        if (rec.length <= fixed) {
            return false;
        }
        const char* bytes = reinterpret_cast<const char*>(rec.record) + fixed;
        const std::size_t length = rec.length - fixed;
        const icu::UnicodeString text = LinesToUnicode(bytes, length);
        const std::int32_t at = FindTextMarker(scan_, text);
        if (at == kNoReplyMarker) {
            return false;
        }
        // In the probe, the marker counts as found before the round-trip check below.
        if (probe_) {
            found_ = true;
            return true;
        }
        const std::string before = LinesToLmbcs(text.tempSubString(0, at));
        const std::string after = LinesToLmbcs(text.tempSubString(at));
        // Both halves are converted back and compared byte for byte with the run. Example: a
        // 40-byte run with its marker at character 12 is split only if the halves come back as
        // exactly those bytes, 12 plus 28 when every character takes one byte.
        if (before.size() + after.size() != length ||
            before.compare(0, before.size(), bytes, before.size()) != 0 ||
            after.compare(0, after.size(), bytes + before.size(), after.size()) != 0) {
            return false;  // the halves would not give the user's bytes back: no split
        }
        notes::CDTEXT header;
        if (!ReadTextHeader(rec.record, rec.length, header)) {
            return false;
        }
        // An empty first half writes no text record, so a marker at the run's start puts the
        // signature before the whole run.
        if (!before.empty()) {
            WriteTextRecords(out_, header, before.data(), before.size());
        }
        // Up to 60 characters from the marker onward are kept for the placement report.
        marker_ = text.tempSubString(at, 60);
        InsertSignature(SignaturePlacement::kAboveReplyMarker, true, true);
        Restart(true);
        // Neither half goes through Modify.
        WriteTextRecords(out_, header, after.data(), after.size());
        return true;
    }

    // The modifier's body rules over a text run or hotspot text.
    bool Modify(const notes::CDRecord& rec) {
        // In the probe, or with no modifier, the record is left for Handle to copy unchanged.
        if (probe_ || st_.modifier == nullptr) {
            return false;
        }
        std::size_t fixed = rec.signature == notes::SIG_CD_TEXT
                                ? notes::ODSLengthOf<notes::CDTEXT>()
                                : notes::ODSLengthOf<notes::CDHOTSPOTBEGIN>();
        if (rec.signature == notes::SIG_CD_HOTSPOTTEXT && rec.length >= fixed) {
            const notes::BYTE* p = rec.record;
            notes::CDHOTSPOTBEGIN hs;
            if (notes::ODSRead(p, rec.record + rec.length, hs) != notes::NOERROR) {
                return false;
            }
            // A signed hotspot carries two more bytes before its text, so they are kept as part of
            // the fixed prefix.
            if ((hs.Flags & notes::HOTSPOTREC_RUNFLAG_SIGNED) != 0) {
                fixed += 2;
            }
        }
        if (rec.length <= fixed) {
            return false;
        }
        const char* bytes = reinterpret_cast<const char*>(rec.record) + fixed;
        const std::size_t length = rec.length - fixed;
        icu::UnicodeString text = LinesToUnicode(bytes, length);
        // A false result leaves the original record for Handle to copy.
        if (!ApplyRegularExpressionToUncodeString(st_.modifier, text, st_.lookups)) {
            return false;
        }
        const std::string changed = LinesToLmbcs(text);
        // The record's length field is one word, so a result longer than 0xFFFF bytes cannot be
        // written back.
        if (fixed + changed.size() > 0xFFFF) {
            LogLine(1, "ProcessOneCDRecord-MALLOC failed for regexp", 0, 0);
            return false;  // copied unchanged
        }
        Bytes record(rec.record, rec.record + fixed);
        record.insert(record.end(), changed.begin(), changed.end());
        // Bytes 2 and 3 hold the record length as a little-endian word. Example: a 30-byte fixed
        // part plus 50 bytes of text gives 80, written as 0x50, 0x00.
        record[2] = static_cast<notes::BYTE>(record.size() & 0xFF);
        record[3] = static_cast<notes::BYTE>(record.size() >> 8);
        if (rec.signature == notes::SIG_CD_HOTSPOTTEXT) {
            // DataLength (the last word of the fixed part) follows the text.
            const std::size_t data = record.size() - fixed;
            record[10] = static_cast<notes::BYTE>(data & 0xFF);
            record[11] = static_cast<notes::BYTE>(data >> 8);
        }
        out_.AppendRecord(record);
        return true;
    }

    // InsertSigIntoRTField: the signature here, unless the insert mode
    // keeps it out of this kind of mail.
    void InsertSignature(SignaturePlacement::Where where, bool reply, bool renumber) {
        // Cleared first, so Restart writes nothing after a call that streams no signature.
        streamed_here_ = false;
        if (out_.error()) {
            LogLine(1, "InsertSigIntoRTField:bInError set existing", 0, 0);
            return;
        }
        // Set before the mode checks, so a refused signature also ends the search for an insertion
        // point.
        inserted_ = true;
        SignaturePlacement* placement = in_.placement;
        if (placement != nullptr) {
            placement->mail = reply ? SignaturePlacement::kReply : SignaturePlacement::kNewMail;
            placement->marker = marker_;
            placement->part = 1;
            placement->parts = 1;
        }
        // Mode 0 signs both kinds of mail and mode 2 signs only replies; any other nonzero mode
        // keeps the signature out of replies.
        if (reply && st_.insert_mode != 0 && st_.insert_mode != 2) {
            LogLine(0, "InsertSigIntoRTField:Found a reply but New Only signature", 0, 0);
            if (placement != nullptr) {
                placement->why = "a new-mail-only signature and the mail is a reply";
            }
            return;
        }
        if (!reply && st_.insert_mode == 2) {
            LogLine(0, "InsertSigIntoRTField:Not a reply but reply only sub signature", 0, 0);
            if (placement != nullptr) {
                placement->why = "a reply-only signature and the mail is new";
            }
            return;
        }
        out_.StartSegment();
        sig_.renumber = renumber;
        // Every false return from StreamSignature comes with an error recorded in out_, which Run
        // then reports.
        if (!StreamSignature(out_, st_.config_note, in_.field, sig_)) {
            return;
        }
        out_.StartSegment();
        streamed_ = true;
        streamed_here_ = true;
        if (placement != nullptr) {
            // The position is recorded only once the signature is actually in the output.
            placement->where = where;
        }
    }

    const RichTextInsert& in_;
    RichTextCopyState& st_;
    const std::vector<Bytes>& items_;
    const bool probe_;
    ReplyScan scan_;
    SignatureStream sig_;
    RecordOutput out_;
    Bytes last_reference_;
    icu::UnicodeString marker_;
    bool scanning_ = true;
    bool header_ = false;
    bool inserted_ = false;
    bool streamed_ = false;
    bool streamed_here_ = false;
    bool found_ = false;
    bool is_reply_ = false;
};

// Replaces the mail's `Body` items by `items`; on a failure the old items
// come back. False when the note could not be written.
bool ReplaceBody(notes::NOTEHANDLE mail, const std::vector<Bytes>& items,
                 const std::vector<Bytes>& old_items) {
    // Appends each value as its own Body item, in order, and stops at the first failure.
    auto append_all = [&](const std::vector<Bytes>& values) {
        for (const Bytes& v : values) {
            const notes::STATUS s =
                notes::NSFItemAppend(mail, 0, kRichTextBody, 0, notes::TYPE_COMPOSITE, v.data(),
                                     static_cast<notes::DWORD>(v.size()));
            if (s != notes::NOERROR) {
                LogLine(1, "Failed to readd Richtext Item to email", 0, s);
                return false;
            }
            LogLine(0, "CONVERTRTFIELD-Item Added RTFIELD", 0, 0);
        }
        return true;
    };
    notes::STATUS s = notes::NSFItemDelete(mail, kBodyItem, 0);
    if (s != notes::NOERROR) {
        LogLine(0, "CONVERTRTFIELD-ItemFound-INSERT-Failed to delete body Item", 0, s);
        return false;
    }
    if (append_all(items)) {
        return true;
    }
    // Rollback: the partly appended new items are removed and the old values appended again.
    // Failures here are only logged, and the result stays false.
    notes::NSFItemDelete(mail, kBodyItem, 0);
    append_all(old_items);
    return false;
}

}  // namespace

RichTextOutcome GetInsertionPoint(const RichTextInsert& insert) {
    RichTextOutcome outcome;
    std::vector<Bytes> items;
    const char* reason = nullptr;
    if (insert.state == nullptr) {
        return {RichTextResult::kError, "no copy state"};
    }
    // Without the configuration's signature field, the outcome stays kUnchanged and the reason
    // goes only to the placement.
    if (!notes::NSFItemIsPresent(insert.state->config_note, insert.field, 0)) {
        if (insert.placement != nullptr) {
            insert.placement->kind = SignaturePlacement::kRichText;
            insert.placement->configured = false;
            insert.placement->why = "the configuration has no rich-text signature";
        }
        LogLine(0, "InsertSigIntoRTField:no signature field %s", 0, 0, insert.field);
        return outcome;
    }
    if (!ReadBody(insert.state->note, items, reason)) {
        return {RichTextResult::kNotSignable, reason};
    }
    const long offset = ParagraphOffset(items);
    if (offset < 0) {
        return {RichTextResult::kNotSignable, "the mail's paragraph numbers would pass 65535"};
    }
    if (insert.placement != nullptr) {
        insert.placement->kind = SignaturePlacement::kRichText;
    }
    // A header or footer signature learns from a first walk whether the
    // mail is a reply, for its insert mode.
    bool reply = false;
    // Mode 0 signs either kind of mail, and a marker insertion already counts as a reply, so the
    // probe runs only for a header or footer signature under an insert mode.
    if (insert.state->insert_mode != 0 &&
        (insert.state->insert_at_top || insert.insert_as_footer)) {
        RichTextInsert probe_insert = insert;
        // The probe clears the footer flag so that it scans for markers.
        probe_insert.insert_as_footer = false;
        Rewrite probe(probe_insert, items, true);
        probe.Run(offset, false);
        reply = probe.found();
    }
    Rewrite rewrite(insert, items, false);
    if (!rewrite.Run(offset, reply)) {
        LogLine(0, "GetInsertionPoints-Not inserted as error was detected", 0, 0);
        const char* why = rewrite.output().reason();
        // Example: "the rich-text signature has a damaged record" names the signature and gives
        // kError. "the mail's rich text has a damaged record" or "paragraph numbers would pass
        // 65535" gives kNotSignable.
        const bool signature_fault =
            why != nullptr && std::string(why).find("signature") != std::string::npos;
        return {signature_fault ? RichTextResult::kError : RichTextResult::kNotSignable, why};
    }
    // When the insert mode kept the signature out, the note is left untouched and the outcome is
    // kUnchanged.
    if (!rewrite.streamed()) {
        return outcome;  // the insert mode kept it out: the body as it came
    }
    std::vector<Bytes> values;
    try {
        // Building the item values can throw std::bad_alloc; that becomes an error before the note
        // is touched.
        values = rewrite.output().Items();
    } catch (const std::bad_alloc&) {
        return {RichTextResult::kError, "out of memory while rewriting the rich text"};
    }
    if (!ReplaceBody(insert.state->note, values, items)) {
        return {RichTextResult::kError, "the rewritten rich text could not be stored"};
    }
    return {RichTextResult::kInserted, nullptr};
}

}  // namespace zodo

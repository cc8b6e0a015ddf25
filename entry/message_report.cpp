#include "entry/message_report.h"

#include <string>

#include "base/log.h"
#include "base/note_text.h"
#include "codec/lmbcs.h"
#include "platform/nsf_item.h"
#include "platform/status.h"

namespace zodo {

namespace {

const char* KindWord(SignaturePlacement::Kind kind) {
    switch (kind) {
        case SignaturePlacement::kHtml:
            return "html";
        case SignaturePlacement::kPlain:
            return "plain";
        default:
            return "richtext";
    }
}

const char* WhereWord(SignaturePlacement::Where where) {
    switch (where) {
        case SignaturePlacement::kTop:
            return "top";
        case SignaturePlacement::kAboveReplyMarker:
            return "reply-marker";
        case SignaturePlacement::kFooter:
            return "footer";
        case SignaturePlacement::kEnd:
            return "end";
        default:
            return "none";
    }
}

}  // namespace

bool MessageReportRequested(notes::NOTEHANDLE note) {
    return notes::NSFItemIsPresent(note, codec::kMessageReportItem, 0);
}

void MessageReportRecorder::Sender(const icu::UnicodeString& from, const icu::UnicodeString& sender,
                                   bool internal) {
    report_.sender = ToUtf8(internal ? sender : from);
}

void MessageReportRecorder::DocumentOffered(const icu::UnicodeString& name, bool added,
                                            const char*) {
    if (added) {
        report_.configurations.push_back(ToUtf8(name));
    }
}

void MessageReportRecorder::DocumentStarted(std::size_t, const icu::UnicodeString& name) {
    document_ = ToUtf8(name);
}

void MessageReportRecorder::SignaturePlaced(const SignaturePlacement& placement) {
    if (placement.mail == SignaturePlacement::kReply) {
        report_.mail = "reply";
    } else if (placement.mail == SignaturePlacement::kNewMail && report_.mail.empty()) {
        report_.mail = "new";
    }
    report_.placements.push_back({document_, KindWord(placement.kind), WhereWord(placement.where),
                                  placement.part, ToUtf8(placement.marker),
                                  placement.why != nullptr ? placement.why : ""});
}

void MessageReportRecorder::RuleFired(const RuleFiring& firing) {
    codec::MessageReport::Rule rule{ToUtf8(firing.modifier), ToUtf8(firing.rule),
                                    firing.field != nullptr ? ToUtf8(*firing.field) : ""};
    // A body rule fires once for each text it changes: one line is enough.
    for (const codec::MessageReport::Rule& known : report_.rules) {
        if (known.modifier == rule.modifier && known.rule == rule.rule &&
            known.field == rule.field) {
            return;
        }
    }
    report_.rules.push_back(std::move(rule));
}

void MessageReportRecorder::Outcome(MessageOutcome outcome, const char* reason,
                                    std::uint64_t microseconds) {
    const char* word = OutcomeName(outcome);
    report_.outcome = word != nullptr ? word : "Unknown";
    report_.reason = reason != nullptr ? reason : "";
    report_.microseconds = microseconds;
    finished_ = true;
}

void MessageReportRecorder::WriteTo(notes::NOTEHANDLE note) const {
    if (!finished_) {
        return;
    }
    std::string text = codec::Utf8ToLmbcs(codec::EncodeMessageReport(report_));
    // LMBCS may be longer than the UTF-8 it came from: a report that an
    // item cannot hold keeps its outcome and reason only.
    if (text.size() >= notes::MAXWORD) {
        codec::MessageReport outcome_only;
        outcome_only.outcome = report_.outcome;
        outcome_only.reason = report_.reason;
        outcome_only.microseconds = report_.microseconds;
        text = codec::Utf8ToLmbcs(codec::EncodeMessageReport(outcome_only));
    }
    const notes::STATUS s = notes::NSFItemSetText(note, codec::kMessageReportItem, text.data(),
                                                  static_cast<notes::WORD>(text.size()));
    if (s != notes::NOERROR) {
        LogLine(1, "PerformErizaVavnature:message report not written", 0, s);
    }
}

}  // namespace zodo

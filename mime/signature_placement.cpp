/*
 * Keeps a per-kind record of where a signature went, for a message's observer. StartPlacement
 * clears the record and sets a default reason for not placing. RecordObservedPlacement overwrites
 * that with the merge's decision and classifies the mail as reply or new. ReportPlacement then
 * passes the finished record on, so the default reason survives only when nothing was recorded.
 */
#include "mime/signature_placement.h"

#include "base/cached_lookups.h"
#include "reply/reply_excerpt.h"
#include "reply/reply_markers.h"

namespace zodo {

PipelineObserver* ObserverOf(const RichTextCopyState* state) {
    return state != nullptr && state->lookups != nullptr ? state->lookups->observer : nullptr;
}

void StartPlacement(SignaturePlacement* placement, SignaturePlacement::Kind kind,
                    bool mail_has_kind) {
    if (placement == nullptr) {
        return;
    }
    *placement = SignaturePlacement{};
    placement->kind = kind;
    placement->mail_has_kind = mail_has_kind;
    const bool html = kind == SignaturePlacement::kHtml;
    if (!mail_has_kind) {
        placement->why = html ? "the mail has no HTML part" : "the mail has no plain-text part";
    } else {
        placement->why = html ? "the configuration's HTML signature holds no HTML text"
                              : "the configuration's plain-text signature holds no plain text";
    }
}

void ReportPlacement(PipelineObserver* observer, const SignaturePlacement* placement) {
    if (observer != nullptr && placement != nullptr) {
        observer->SignaturePlaced(*placement);
    }
}

void RecordObservedPlacement(const MergeContext& context, const icu::UnicodeString& text,
                             SignaturePlacement::Where where, std::int32_t marker,
                             const char* why) {
    SignaturePlacement* placement = context.placement;
    // The search runs here only to classify the mail when the decision itself needed no marker.
    if (marker == kMarkerNotSearched) {
        static const ReplyMarkerLists kNoLists;
        marker = FindReplyMarker(context.markers != nullptr ? *context.markers : kNoLists,
                                 context.mail, text);
    }
    placement->where = where;
    // A reason is kept only for kNotPlaced; every placed outcome clears it.
    placement->why = where == SignaturePlacement::kNotPlaced ? why : nullptr;
    placement->mail =
        marker == kNoReplyMarker ? SignaturePlacement::kNewMail : SignaturePlacement::kReply;
    placement->marker = ReplyMarkerExcerpt(text, marker);
}

}  // namespace zodo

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
    if (!mail_has_kind) {
        placement->why = "the mail has no text part of this kind";
    } else {
        placement->why = "the configuration's signature has no text of this kind";
    }
}

void ReportPlacement(PipelineObserver* observer, const SignaturePlacement* placement) {
    if (observer != nullptr && placement != nullptr) {
        observer->SignaturePlaced(*placement);
    }
}

void RecordPlacement(const MergeContext& context, const icu::UnicodeString& text,
                     SignaturePlacement::Where where, std::int32_t marker, const char* why) {
    SignaturePlacement* placement = context.placement;
    if (placement == nullptr) {
        return;
    }
    if (marker == kMarkerNotSearched) {
        static const ReplyMarkerLists kNoLists;
        marker = FindReplyMarker(context.markers != nullptr ? *context.markers : kNoLists,
                                 context.mail, text);
    }
    placement->where = where;
    placement->why = where == SignaturePlacement::kNotPlaced ? why : nullptr;
    placement->mail =
        marker == kNoReplyMarker ? SignaturePlacement::kNewMail : SignaturePlacement::kReply;
    placement->marker = ReplyMarkerExcerpt(text, marker);
}

}  // namespace zodo

// Where each kind of signature went, for the message's observer
// (base/pipeline_observer.h): the driver starts one SignaturePlacement per
// kind of signature and document, the merge (mime_insert.h) records into it
// what it decides, and the driver hands it to the observer.
//
// Nobody observes the mail hook: there the placement pointer is null and
// each of these is one pointer test. The reply-marker search that
// RecordPlacement may add (a signature placed at the top or as a footer,
// where the position does not depend on it) runs only for an observer.
#pragma once

#include <unicode/unistr.h>

#include <cstdint>

#include "base/copy_state.h"
#include "base/pipeline_observer.h"
#include "mime/mime_insert.h"

namespace zodo {

// The message's observer as the copy state reaches it (null: nobody).
PipelineObserver* ObserverOf(const RichTextCopyState* state);

// Resets `*placement` (may be null) for a signature of `kind`, which the
// mail has a text part of (`mail_has_kind`) or not.
void StartPlacement(SignaturePlacement* placement, SignaturePlacement::Kind kind,
                    bool mail_has_kind);

// Hands the placement to the observer (both may be null).
void ReportPlacement(PipelineObserver* observer, const SignaturePlacement* placement);

// What the merge of one part decided: `where` (kNotPlaced with `why`);
// `marker` is the reply-marker search's answer when the decision made
// one, else kMarkerNotSearched and the search runs here.
inline constexpr std::int32_t kMarkerNotSearched = -2;
void RecordObservedPlacement(const MergeContext& context, const icu::UnicodeString& text,
                             SignaturePlacement::Where where, std::int32_t marker, const char* why);
inline void RecordPlacement(const MergeContext& context, const icu::UnicodeString& text,
                            SignaturePlacement::Where where, std::int32_t marker,
                            const char* why = nullptr) {
    if (context.placement != nullptr) {
        RecordObservedPlacement(context, text, where, marker, why);
    }
}

}  // namespace zodo

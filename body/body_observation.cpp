/*
 * Reports the body step's progress to a PipelineObserver: which configuration document starts and
 * under which name, whether its modifier was found, and what kind of body the step ended with.
 * BodyTypeBefore has to run before GetEmailType converts the body, so that ObserveBody can compare
 * the old item type with the outcome.
 */
#include "body/body_observation.h"

#include "base/config_fields.h"
#include "base/pipeline_observer.h"
#include "platform/nsf_item.h"
#include "platform/status.h"

namespace zodo {

void ObserveDocument(PipelineObserver* observer, notes::NOTEHANDLE config_note, std::size_t index,
                     const EmailModifier* modifier) {
    if (observer == nullptr) {
        return;
    }
    // A document without a ConfigName is reported under its SubSigName instead.
    icu::UnicodeString name = ReadTextField(config_note, "ConfigName", kNameBuffer);
    if (name.isEmpty()) {
        name = ReadTextField(config_note, "SubSigName", kNameBuffer);
    }
    observer->DocumentStarted(index, name);
    // The modifier's name is reported even when no modifier was found; the flag tells the observer
    // whether one was.
    observer->ModifierChosen(ReadTextField(config_note, "ModifierName", kNameBuffer),
                             modifier != nullptr);
}

notes::WORD BodyTypeBefore(PipelineObserver* observer, notes::NOTEHANDLE note) {
    notes::WORD type = 0;
    // The && stops the item from being read when nobody listens, and a failed read leaves the type
    // at 0.
    if (observer != nullptr &&
        notes::NSFItemInfo(note, "body", 0, nullptr, &type, nullptr, nullptr) != notes::NOERROR) {
        type = 0;
    }
    return type;
}

void ObserveBody(PipelineObserver* observer, notes::WORD before, bool processable,
                 const ConfigurationCollection& collection) {
    if (observer == nullptr) {
        return;
    }
    // Example: an unprocessable text body is kTextNotConverted, and any other unprocessable body
    // is kNone. A MIME body that was TYPE_COMPOSITE before is kMimeFromRichText, and a rich-text
    // body that was TYPE_TEXT before is kRichTextFromText.
    BodyKind kind = BodyKind::kNone;
    if (!processable) {
        kind = before == notes::TYPE_TEXT ? BodyKind::kTextNotConverted : BodyKind::kNone;
    } else if (collection.is_mime) {
        kind = before == notes::TYPE_COMPOSITE ? BodyKind::kMimeFromRichText : BodyKind::kMime;
    } else {
        kind = before == notes::TYPE_TEXT ? BodyKind::kRichTextFromText : BodyKind::kRichText;
    }
    observer->BodyFound(kind);
}

}  // namespace zodo

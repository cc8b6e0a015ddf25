// What the body step tells the message's observer (base/pipeline_observer.h)
// about each document of the collection: which document, its modifier,
// and the body it found.
//
// Every function does nothing but a pointer test when `observer` is null
// (the mail hook); the reads they make for the observer (the document's
// names, the body item's type) are made only when someone listens.
#pragma once

#include <cstddef>

#include "base/configuration_collection.h"
#include "platform/types.h"

namespace zodo {

class EmailModifier;
class PipelineObserver;

// Document `index` of the collection starts, with the modifier the body
// step found for it (null: none, or not in the cache).
void ObserveDocument(PipelineObserver* observer, notes::NOTEHANDLE config_note, std::size_t index,
                     const EmailModifier* modifier);

// The type of the note's `body` item before the body step converts it (0
// when there is none, or nobody listens).
notes::WORD BodyTypeBefore(PipelineObserver* observer, notes::NOTEHANDLE note);

// The body the step found (`processable`: GetEmailType's answer) for a
// body that was of type `before`.
void ObserveBody(PipelineObserver* observer, notes::WORD before, bool processable,
                 const ConfigurationCollection& collection);

}  // namespace zodo

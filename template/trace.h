// An administrator's view of an expansion: which tag ran which command and
// what took its place. Tools set an observer for the current thread; the
// engine reports each tag to it. Without one nothing is reported and
// nothing is spent.
#pragma once

#include <unicode/unistr.h>

#include <functional>

namespace zodo {

struct TagTrace {
    const icu::UnicodeString& tag;     // the tag as found, delimiters included
    int command;                       // row of the command table, or kCmdNone
    const icu::UnicodeString& result;  // what took the tag's place
    bool from_cache;                   // answered by the message's cache
};

using TagObserver = std::function<void(const TagTrace&)>;

// Sets (or, with an empty function, clears) the current thread's observer.
void SetTagObserver(TagObserver observer);

// Reports one tag to the current thread's observer, if any.
void TraceTag(const TagTrace& trace);

}  // namespace zodo

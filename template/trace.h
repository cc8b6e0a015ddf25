// An administrator's view of an expansion: which tag ran which command and
// what took its place. Tools set an observer for the current thread; the
// engine reports each tag to it. Without one nothing is reported and
// nothing is spent.
#pragma once

#include <unicode/unistr.h>

#include <functional>
#include <string>
#include <string_view>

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

// True when the current thread has a tag observer (so that a report's text
// is built only then).
bool TagsObserved();

// A tag that failed or found nothing, told in an administrator's words: the
// parameter at fault ("key=", "view=", ...; empty for the tag as a whole)
// and the reason. The engine names the tag being expanded; the commands
// report into the current thread's failure observer. Without one (the mail
// path) a report costs one test and builds no text.
struct TagFailure {
    const icu::UnicodeString& tag;  // the tag as found, delimiters included
    std::string_view parameter;
    std::string_view reason;
};

using FailureObserver = std::function<void(const TagFailure&)>;

// Sets (or, with an empty function, clears) the current thread's failure
// observer.
void SetFailureObserver(FailureObserver observer);

// True when the current thread has a failure observer.
bool FailureObserved();

// Marks `tag` as the tag being expanded for this object's lifetime (the
// engine does, around each command).
class TagBeingExpanded {
  public:
    explicit TagBeingExpanded(const icu::UnicodeString& tag);
    ~TagBeingExpanded();
    TagBeingExpanded(const TagBeingExpanded&) = delete;
    TagBeingExpanded& operator=(const TagBeingExpanded&) = delete;

  private:
    const icu::UnicodeString* previous_tag_;
    bool previous_reported_;
};

// True once a failure of the tag being expanded has been reported.
bool TagFailureReported();

void AppendReasonPiece(std::string& reason, std::string_view piece);
void AppendReasonPiece(std::string& reason, const char* piece);
void AppendReasonPiece(std::string& reason, const icu::UnicodeString& piece);
void ReportFailureText(std::string_view parameter, const std::string& reason);

// Reports a failure of the tag being expanded; the reason is the pieces
// (text or UTF-16 values) joined, built only when someone observes.
template <typename... Pieces>
void ReportTagFailure(std::string_view parameter, const Pieces&... pieces) {
    if (!FailureObserved()) {
        return;
    }
    std::string reason;
    (AppendReasonPiece(reason, pieces), ...);
    ReportFailureText(parameter, reason);
}

}  // namespace zodo

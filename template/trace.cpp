#include "template/trace.h"

namespace zodo {

namespace {
thread_local TagObserver current_observer;
thread_local FailureObserver current_failure_observer;
// Points at a tag owned by the current TagBeingExpanded's caller; it is valid only while that
// object lives.
thread_local const icu::UnicodeString* current_tag = nullptr;
thread_local bool current_tag_reported = false;
}  // namespace

void SetTagObserver(TagObserver observer) {
    current_observer = std::move(observer);
}

void TraceTag(const TagTrace& trace) {
    if (current_observer) {
        current_observer(trace);
    }
}

bool TagsObserved() {
    return static_cast<bool>(current_observer);
}

void SetFailureObserver(FailureObserver observer) {
    current_failure_observer = std::move(observer);
}

bool FailureObserved() {
    return static_cast<bool>(current_failure_observer);
}

TagBeingExpanded::TagBeingExpanded(const icu::UnicodeString& tag)
    : previous_tag_(current_tag), previous_reported_(current_tag_reported) {
    current_tag = &tag;
    current_tag_reported = false;
}

TagBeingExpanded::~TagBeingExpanded() {
    current_tag = previous_tag_;
    current_tag_reported = previous_reported_;
}

bool TagFailureReported() {
    return current_tag_reported;
}

void AppendReasonPiece(std::string& reason, std::string_view piece) {
    reason += piece;
}

void AppendReasonPiece(std::string& reason, const char* piece) {
    reason += piece;
}

void AppendReasonPiece(std::string& reason, const icu::UnicodeString& piece) {
    piece.toUTF8String(reason);
}

void ReportFailureText(std::string_view parameter, const std::string& reason) {
    if (!current_failure_observer) {
        return;
    }
    // Stands in for the tag when a failure is reported outside any TagBeingExpanded, so the
    // reference in TagFailure always binds.
    static const icu::UnicodeString kNoTag;
    // Set only when an observer exists, so without one TagFailureReported stays false.
    current_tag_reported = true;
    current_failure_observer({current_tag != nullptr ? *current_tag : kNoTag, parameter, reason});
}

}  // namespace zodo

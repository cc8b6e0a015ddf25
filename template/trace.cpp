#include "template/trace.h"

namespace zodo {

namespace {
thread_local TagObserver current_observer;
}

void SetTagObserver(TagObserver observer) {
    current_observer = std::move(observer);
}

void TraceTag(const TagTrace& trace) {
    if (current_observer) {
        current_observer(trace);
    }
}

}  // namespace zodo

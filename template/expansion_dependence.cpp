#include "template/expansion_dependence.h"

namespace zodo {

namespace {
thread_local ExpansionDependence* current = nullptr;
}

ExpansionDependence::ExpansionDependence() : outer_(current) {
    current = this;
}

ExpansionDependence::~ExpansionDependence() {
    current = outer_;
}

void RecordDependence(unsigned reasons) {
    for (ExpansionDependence* d = current; d != nullptr; d = d->outer_) {
        d->reasons_ |= reasons;
    }
}

bool DependenceRecorded() {
    return current != nullptr;
}

}  // namespace zodo

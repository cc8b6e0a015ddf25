/*
 * Keeps a per-thread chain of ExpansionDependence recorders. Each constructor makes itself the
 * innermost, and its destructor restores the outer one, so recorders must end in reverse order of
 * creation. Each Record function walks outward from the innermost, adding to every live recorder.
 */
#include "template/expansion_dependence.h"

#include <algorithm>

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

void RecordDatabaseRead(std::string_view path) {
    for (ExpansionDependence* d = current; d != nullptr; d = d->outer_) {
        // A linear search keeps each path once per recorder.
        if (std::find(d->databases_.begin(), d->databases_.end(), path) == d->databases_.end()) {
            d->databases_.emplace_back(path);
        }
    }
}

void RecordDirectoryRead(const icu::UnicodeString& key) {
    for (ExpansionDependence* d = current; d != nullptr; d = d->outer_) {
        if (std::find(d->directory_keys_.begin(), d->directory_keys_.end(), key) ==
            d->directory_keys_.end()) {
            d->directory_keys_.push_back(key);
        }
    }
}

bool DependenceRecorded() {
    return current != nullptr;
}

}  // namespace zodo

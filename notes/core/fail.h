// The failure path of the platform's readers (JSON forms, view designs):
// the reason goes to the caller's error text and the reader answers false.
#pragma once

#include <string>
#include <utility>

namespace notes {

// Sets `*error` to `text` (when `error` is given) and returns false.
inline bool Fail(std::string* error, std::string text) {
    if (error != nullptr) {
        *error = std::move(text);
    }
    return false;
}

}  // namespace notes

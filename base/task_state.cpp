/*
 * Holds the process's one TaskState in a function-local static and gives atomic access to its
 * notInitialised flag.
 */
#include "base/task_state.h"

#include <atomic>

namespace zodo {

TaskState& GetTaskState() {
    static TaskState state;
    return state;
}

bool IsNotInitialised() {
    // Acquire here pairs with the release store in SetNotInitialised.
    return std::atomic_ref<notes::BYTE>(GetTaskState().notInitialised)
               .load(std::memory_order_acquire) != 0;
}

void SetNotInitialised(bool value) {
    std::atomic_ref<notes::BYTE>(GetTaskState().notInitialised)
        .store(value ? 1 : 0, std::memory_order_release);
}

}  // namespace zodo

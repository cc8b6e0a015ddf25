#include "entry/statistics.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/message_outcome.h"
#include "base/task_state.h"
#include "platform/stats.h"
#include "platform/translate.h"

namespace zodo {

namespace {

// Index of each kind in TaskState::statisticNames; "Total" is last.
constexpr int kKinds[] = {OutcomeUnknown,      OutcomeProcessed,   OutcomeNoConfig,
                          OutcomeNotInternal,  OutcomeSealed,      OutcomeSigned,
                          OutcomeGlobalFilter, OutcomeOtherServer, OutcomeError,
                          OutcomeNotSignable};
constexpr int kTotalIndex = 10;

const char* KindName(int index) {
    return index == kTotalIndex ? "Total" : OutcomeName(kKinds[index]);
}

int IndexOf(int outcome) {
    for (int i = 0; i < kTotalIndex; ++i) {
        if (kKinds[i] == outcome) {
            return i;
        }
    }
    return -1;
}

void Add(const char* name, std::int32_t value) {
    notes::StatUpdate(kStatFacility, name, notes::ST_ADDITIVE | notes::ST_RESETTABLE,
                      notes::VT_LONG, &value);
}

}  // namespace

void CreateStatistics() {
    TaskState& task = GetTaskState();
    for (int i = 0; i <= kTotalIndex; ++i) {
        // "Processes.<task>.<kind>", cut to 511 bytes as the name's buffer is.
        std::string native = std::string("Processes.") + task.taskName + "." + KindName(i);
        native.resize(std::min<std::size_t>(native.size(), 511));
        char* lmbcs = task.statisticNames[i];
        std::memset(lmbcs, 0, sizeof task.statisticNames[i]);
        notes::DWORD written = 0;
        notes::OSTranslate(notes::OS_TRANSLATE_UTF8_TO_LMBCS, native.data(),
                           static_cast<notes::DWORD>(native.size()), lmbcs,
                           sizeof task.statisticNames[i] - 1, &written);
        Add(lmbcs, 0);
        Add(KindName(i), 0);
    }
}

void DeleteStatistics() {
    TaskState& task = GetTaskState();
    for (auto& name : task.statisticNames) {
        if (name[0] != '\0') {
            notes::StatDelete(kStatFacility, name);
        }
    }
}

void CountOutcome(int outcome) {
    const TaskState& task = GetTaskState();
    Add(task.statisticNames[kTotalIndex], 1);
    Add("Total", 1);
    const int index = IndexOf(outcome);
    if (index >= 0) {
        Add(task.statisticNames[index], 1);
        Add(KindName(index), 1);
    }
}

}  // namespace zodo

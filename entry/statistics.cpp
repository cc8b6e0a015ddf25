#include "entry/statistics.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/message_outcome.h"
#include "base/task_state.h"
#include "entry/message_times.h"
#include "platform/nsf_item.h"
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

void Set(const char* name, std::uint64_t value) {
    const auto clamped = static_cast<std::int32_t>(std::min<std::uint64_t>(value, INT32_MAX));
    notes::StatUpdate(kStatFacility, name, notes::ST_RESETTABLE, notes::VT_LONG, &clamped);
}

constexpr const char* kConfigApplied = "MAIL_SIG_CONFIGAPPLIED";
constexpr const char* kConfigurationsPrefix = "Configurations.";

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

namespace zodo {

void CountConfigurations(notes::NOTEHANDLE note, notes::WORD first_entry, int outcome) {
    const notes::WORD entries = notes::NSFItemGetTextListEntries(note, kConfigApplied);
    const int index = IndexOf(outcome);
    for (notes::WORD i = first_entry; i < entries; ++i) {
        char name[512] = {};
        const notes::WORD length =
            notes::NSFItemGetTextListEntry(note, kConfigApplied, i, name, sizeof name);
        if (length == 0) {
            continue;
        }
        // The name is LMBCS already; the statistic's stays within 511 bytes.
        std::string base = std::string(kConfigurationsPrefix) + std::string(name, length) + ".";
        base.resize(std::min<std::size_t>(base.size(), 480));
        Add((base + "Total").c_str(), 1);
        if (index >= 0) {
            Add((base + KindName(index)).c_str(), 1);
        }
    }
}

void RecordMessageTime(std::uint64_t microseconds) {
    static MessageTimes times;
    const auto summary = times.Add(MessageTimes::Clock::now(), microseconds);
    if (summary) {
        Set("Time.LastMinute.Messages", summary->messages);
        Set("Time.LastMinute.MedianUs", summary->median_us);
        Set("Time.LastMinute.WorstUs", summary->worst_us);
    }
}

}  // namespace zodo

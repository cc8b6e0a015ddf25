#include "entry/task_gating.h"

#include <algorithm>
#include <cstring>

#include "base/ds_unicode_string.h"
#include "base/log.h"
#include "base/task_state.h"
#include "platform/console.h"
#include "platform/ini.h"
#include "platform/server.h"
#include "platform/status.h"
#include "platform/translate.h"

namespace zodo {

namespace {

std::string ToLower(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toLower();
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string IniNative(const char* name, unsigned size) {
    std::string raw(size + 1, '\0');
    notes::OSGetEnvironmentString(name, raw.data(), static_cast<notes::WORD>(raw.size()));
    raw.resize(std::strlen(raw.c_str()));
    std::string native(raw.size() * 3 + 1, '\0');
    notes::DWORD written = 0;
    if (notes::OSTranslate(notes::OS_TRANSLATE_LMBCS_TO_NATIVE, raw.data(),
                           static_cast<notes::DWORD>(raw.size()), native.data(),
                           static_cast<notes::DWORD>(native.size() - 1),
                           &written) != notes::NOERROR) {
        return raw;
    }
    native.resize(written);
    return native;
}

}  // namespace

std::string ProcessNameFromPath(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = base.find('.');
    if (dot != std::string_view::npos) {
        base = base.substr(0, dot);
    }
    if (!base.empty() && base.front() == 'n') {
        base.remove_prefix(1);
    }
    return ToLower(base);
}

bool TaskListMatches(std::string_view list, std::string_view process_name, bool trace) {
    const std::string process(process_name);
    std::size_t start = 0;
    for (int examined = 0;; ++examined) {
        if (examined == 1000) {
            return true;
        }
        const std::size_t comma = list.find(',', start);
        const std::string entry(list.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (trace) {
            notes::AddInLogMessageText("LKZodoLogLevel_HookTask:extracted task '%s'.", 0,
                                       entry.c_str());
        }
        if (process.find(entry) != std::string::npos) {
            return true;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return process.find("zodo") != std::string::npos;
}

bool IsTaskInTaskList(long hook_task_level) {
    const bool trace = hook_task_level != 0;
    char list[1024] = {};
    const bool set = notes::OSGetEnvironmentString("LKTaskList", list, sizeof list);
    const char* used = set ? list : kDefaultTaskList;
    if (trace) {
        notes::AddInLogMessageText(set ? "LKZodoLogLevel_HookTask:Using LKTaskList Task list '%s'."
                                       : "LKZodoLogLevel_HookTask:Using DEFAULT Task list '%s'.",
                                   0, used);
        notes::AddInLogMessageText("LKZodoLogLevel_HookTask:Checking for task '%s'.", 0,
                                   GetTaskState().processName);
    }
    return TaskListMatches(used, GetTaskState().processName, trace);
}

bool IsRouterTask() {
    const TaskState& task = GetTaskState();
    if (std::strstr(task.taskName, "Router") != nullptr) {
        LogLine(0, "Signature loaded for task %s", 0, 0, task.taskName);
        return true;
    }
    LogLine(0, "Signature Not loaded for task %s", 0, 0, task.taskName);
    LogLine(1,
            "Larkspur Dori Varazeded is running in Router Only Mode, it will be loaded when the "
            "router starts.",
            0, 0);
    return false;
}

bool ReadRouterOnlySetting() {
    const std::string value = IniNative("LKRouterOnly", 255);
    return value == "y" || value == "Y";
}

std::string FillTaskNames() {
    TaskState& task = GetTaskState();
    const notes::HMODULE module = notes::OSGetProgramModule();
    char name[512] = {};
    char version[256] = {};
    notes::OSLoadString(module, notes::STRING_TASK_NAME, name, sizeof name);
    notes::OSLoadString(module, notes::STRING_TASK_VERSION, version, sizeof version);
    char path[1024] = {};
    notes::OSGetExecutablePath(path, sizeof path);
    const std::string process = ProcessNameFromPath(path);
    std::memset(task.processName, 0, sizeof task.processName);
    std::memcpy(task.processName, process.data(),
                std::min(process.size(), sizeof task.processName - 1));
    std::memset(task.taskName, 0, sizeof task.taskName);
    std::memcpy(task.taskName, name, sizeof name - 1);
    if (task.taskName[0] == '\0') {
        std::memcpy(task.taskName, task.processName, sizeof task.taskName);
    }
    return version;
}

}  // namespace zodo

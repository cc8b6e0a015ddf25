/*
 * Registers the add-in's extension hooks and dispatches their notifications. MainEntryPoint runs
 * DoCommonEntryPointCode(true), which gates the task on the hook task list and the router-only
 * setting, then registers the hook tables through RegisterHooks. EMHandlerProc routes each
 * notification by its id to the mailbox, note-open, db-open or terminate handler.
 * OutputLoadedStatus does the one-time set-up under CacheLock: statistics, shared state, ini
 * details and server configuration. It runs the first time an entry without registration, a
 * mailbox event or a db-open event finds the process uninitialised. CLEANUP undoes that set-up on
 * terminate, and OnDetach takes the handlers away when the library unloads.
 */
#include "entry/extmngr.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/log.h"
#include "base/log_switches.h"
#include "base/task_state.h"
#include "config/cache_lifetime.h"
#include "entry/exports.h"
#include "entry/pipeline.h"
#include "entry/statistics.h"
#include "entry/task_gating.h"
#include "entry/version.h"
#include "platform/console.h"
#include "platform/ini.h"
#include "platform/mq.h"
#include "platform/nsf_db.h"
#include "platform/status.h"
#include "settings/server_config.h"
#include "settings/shared_state.h"

namespace zodo {

namespace {

// `handle` is filled by EMRegister; 0 means not registered, and DeregisterTable skips such
// entries.
struct HookRegistration {
    notes::WORD notification;
    notes::WORD flags;
    notes::HEMREGISTRATION handle;
    const char* name;  // null ends a table
};

// One entry and the terminating entry per table, as the server expects
// registration tables to be laid out.
HookRegistration g_mail_hooks[] = {
    {notes::EM_NSFNOTEUPDATEMAILBOX, notes::EM_REG_BEFORE, 0, "EM_NSFNOTEUPDATEMAILBOX"},
    {0, 0, 0, nullptr}};
HookRegistration g_terminate_hooks[] = {
    {notes::EM_TERMINATENSF, notes::EM_REG_BEFORE, 0, "EM_TERMINATENSF"}, {0, 0, 0, nullptr}};
// This table is registered and deregistered only when routerOnly is set.
HookRegistration g_note_open_hooks[] = {
    {notes::EM_NSFNOTEOPEN, notes::EM_REG_AFTER, 0, "EM_NSFNOTEOPEN"}, {0, 0, 0, nullptr}};
HookRegistration g_db_open_hooks[] = {
    {notes::EM_NSFDBOPENEXTENDED, notes::EM_REG_AFTER, 0, "EM_NSFDBOPENEXTENDED"},
    {0, 0, 0, nullptr}};

// Created once in RegisterHooks and passed to every EMRegister call.
notes::RECURSIONID g_recursion_id = 0;
// Set by the exchange in RegisterHooks. It is cleared by CLEANUP, DeregisterHooks and OnDetach,
// and read by HooksRegistered for the export wrapper.
std::atomic<bool> g_hooks_registered{false};

notes::STATUS REGISTERENTRY(HookRegistration& entry) {
    LogLine(0, "REGISTERENTRY-Start", 0, 0);
    // The terminating entry registers nothing and reports success.
    if (entry.name == nullptr) {
        return notes::NOERROR;
    }
    // A lambda without captures forwards every notification to the exported EMHandlerProc.
    const notes::STATUS s = notes::EMRegister(
        entry.notification, entry.flags,
        [](notes::EMRECORD* record) -> notes::STATUS { return ::EMHandlerProc(record); },
        g_recursion_id, &entry.handle);
    if (s != notes::NOERROR) {
        LogLine(1, "REGISTERENTRY-Error Registering Extension Hook", 0, s);
        // Reset to 0 so that deregistration skips this entry.
        entry.handle = 0;
        return s;
    }
    LogLine(0, "REGISTERENTRY-End", 0, 0);
    return notes::NOERROR;
}

// Keeps going after a failure so later entries are still tried. The result is false if any entry
// failed.
bool RegisterTable(HookRegistration* table, const char* error_text) {
    bool ok = true;
    for (HookRegistration* entry = table; entry->name != nullptr; ++entry) {
        if (REGISTERENTRY(*entry) != notes::NOERROR) {
            LogLine(1, error_text, 0, 0);
            ok = false;
        }
    }
    return ok;
}

// false on failure.
bool RegisterHooks() {
    // The flag is set before anything is registered and stays set whatever the outcome, so any
    // later call logs and returns false.
    if (g_hooks_registered.exchange(true)) {
        LogLine(0, "MAINENTRYPOINT-Hooks Already Registered", 0, 0);
        return false;
    }
    const notes::STATUS s = notes::EMCreateRecursionID(&g_recursion_id);
    if (s != notes::NOERROR) {
        LogLine(0, "MAINENTRYPOINT-EMCreateRecurisionID error", 0, s);
        return false;
    }
    LogLine(0, "MAINENTRYPOINT-Registering Hooks", 0, 0);
    bool ok = RegisterTable(g_mail_hooks, "MAINENTRYPOINT-Registering Mail Hooks Error");
    // RegisterTable is evaluated before `&& ok`, so each table is attempted even after an earlier
    // table failed.
    ok = RegisterTable(g_terminate_hooks,
                       "MAINENTRYPOINT-Registering ExtensionHookTerm Hooks Error") &&
         ok;
    if (GetTaskState().routerOnly != 0) {
        LogLine(1, "DoCommonEntryPointCode - Router Only detected LOADING HOOKS: Task: %s ", 0, 0,
                GetTaskState().taskName);
        ok = RegisterTable(g_note_open_hooks, "MAINENTRYPOINT-Registering Mail Hooks Error") && ok;
    }
    ok = RegisterTable(g_db_open_hooks, "MAINENTRYPOINT-Registering DBOpen Hooks Error") && ok;
    return ok;
}

void DeregisterTable(HookRegistration* table) {
    for (HookRegistration* entry = table; entry->name != nullptr; ++entry) {
        // Skips entries that failed to register, were never registered, or were already
        // deregistered.
        if (entry->handle == 0) {
            continue;
        }
        LogLine(0, "DEREGISTERENTRY-Start", 0, 0);
        const notes::STATUS s = notes::EMDeregister(entry->handle);
        if (s != notes::NOERROR) {
            LogLine(0, "DEREGISTERENTRY-Error Deregistering Extension Hook", 0, s);
        }
        // Zeroed so a repeated deregistration of the same table does nothing.
        entry->handle = 0;
    }
}

void HandleNoteOpen(notes::EMRECORD* record) {
    if (record->Status != notes::NOERROR) {
        LogLine(1, "EMHANDLERPROC-EM_NSFNOTEOPENEXTENDED-pExRecord->Status Error", 0,
                record->Status);
        return;
    }
    char path[1024] = {};
    if (notes::NSFDbPathGet(record->hDB, path, sizeof path) != notes::NOERROR) {
        return;
    }
    // Acts only on notes opened in a database whose path contains ".box", and only when a note
    // handle is supplied.
    if (std::strstr(path, ".box") != nullptr && record->phNote != nullptr) {
        PerformErizaVavnature(*record->phNote);
    }
}

void HandleDbOpen() {
    LogLine(0, "EMHANDLERPROC-EM_NSFDBOPENEXTENDED-Start", 0, 0);
    // Acts only while the process is uninitialised. Set-up runs once the server queue can be
    // opened; the queue is closed again at once.
    if (!IsNotInitialised()) {
        return;
    }
    notes::MQHANDLE queue = notes::MQHANDLE::Null;
    if (notes::MQOpen(notes::MQ_SERVER_QUEUE_NAME, 0, &queue) != notes::NOERROR) {
        LogLine(0, "EMHANDLERPROC-EM_NSFDBOPENEXTENDED-MQError Error %s", 0, 0,
                GetTaskState().taskName);
        return;
    }
    LogLine(0, "EMHANDLERPROC-EM_NSFDBOPENEXTENDED-MQError Opened-%s", 0, 0,
            GetTaskState().taskName);
    notes::MQClose(queue, 0);
    OutputLoadedStatus();
}

void HandleMailbox(notes::EMRECORD* record) {
    LogLine(0, "EMHANDLERPROC-EM_NSFNOTEUPDATEMAILBOX-Start", 0, 0);
    // The first mailbox event in an uninitialised process does the set-up before the note is
    // handled.
    if (IsNotInitialised()) {
        OutputLoadedStatus();
    }
    LogLine(0, "EMHANDLERPROC-EM_NSFNOTEUPDATEBAILBOX-Start", 0, 0);
    if (record->Status != notes::NOERROR) {
        LogLine(0, "EMHANDLERPROC-EM_NSFNOTEUPDATEBAILBOX-pExRecord->Status Error", 0,
                record->Status);
    } else if (record->NotificationType != notes::EM_BEFORE) {
        LogLine(0, "EMHANDLERPROC-EM_NSFNOTEUPDATEBAILBOX-NotificationType <> EM_BEFORE", 0, 0);
    } else {
        LogLine(0, "EMHANDLERPROC-EM_NSFNOTEUPDATEBAILBOX-NotificationType == EM_BEFORE", 0, 0);
        // Deleted notes are logged and passed by; only updates reach PerformErizaVavnature.
        if ((record->UpdateFlags & notes::UPDATE_DELETED) != 0) {
            LogLine(0, "EMHANDLERPROC-EM_NSFNOTEUPDATEBAILBOX-DeleteNote", 0, 0);
        } else {
            PerformErizaVavnature(record->hNote);
        }
    }
    LogLine(0, "EMHANDLERPROC-EM_NSFNOTEUPDATEBAILBOX-End", 0, 0);
}

}  // namespace

bool HooksRegistered() {
    return g_hooks_registered.load();
}

notes::STATUS DoCommonEntryPointCode(bool register_hooks) {
    TaskState& task = GetTaskState();
    // Marks the process uninitialised so that OutputLoadedStatus (here or from a later event)
    // performs the set-up.
    SetNotInitialised(true);
    task.routerOnly = 0;
    task.entryRegisters = register_hooks ? 1 : 0;
    task.routerOnly = ReadRouterOnlySetting() ? 1 : 0;
    // CacheLock and ThreadCountLock are function-local statics: valid for
    // the whole life of the process, nothing to initialise here.
    const std::string version = FillTaskNames();
    LogLine(0, "MAINENTRYPOINT-Task: %s Version: %s", 0, 0, task.taskName, version.c_str());

    const long hook_task_level = notes::OSGetEnvironmentLong("LKZodoLogLevel_HookTask");
    // A task outside the hook task list returns 0 without registering or initialising. The
    // setting's value only decides whether the choice is logged.
    if (!IsTaskInTaskList(hook_task_level)) {
        if (hook_task_level != 0) {
            notes::AddInLogMessageText(
                "LKZodoLogLevel_HookTask:Task will NOT register hooks for task '%s'.", 0,
                task.taskName);
        }
        return 0;
    }
    if (hook_task_level != 0) {
        notes::AddInLogMessageText(
            "LKZodoLogLevel_HookTask:Task will register hooks for task '%s'.", 0, task.taskName);
    }
    if (task.routerOnly != 0) {
        LogLine(0, "DoCommonEntryPointCode - Router Only detected: Task: %s ", 0, 0, task.taskName);
        // In router-only mode every task other than the router stops here with 0.
        if (!IsRouterTask()) {
            return 0;
        }
        LogLine(0, "DoCommonEntryPointCode - Router Only detected LOADING: Task: %s ", 0, 0,
                task.taskName);
    }
    // MainEntryPoint's path returns 0 or 1 from registration and leaves set-up to the first event.
    // The exports' path initialises at once.
    if (register_hooks) {
        return RegisterHooks() ? 0 : 1;
    }
    OutputLoadedStatus();
    return 0;
}

void OutputLoadedStatus() {
    CriticalSectionLock lock(CacheLock());
    try {
        // Checked under CacheLock, so of two racing threads only the first does the set-up.
        if (!IsNotInitialised()) {
            return;
        }
        CreateStatistics();
        const SharedAttach attach = AttachSharedState();
        // On failure the process stays uninitialised, so the next event tries again.
        if (attach == SharedAttach::Failed) {
            LogLine(1, "Failed to Create Local memory", 0, 0);
            return;
        }
        if (attach == SharedAttach::Private) {
            char local[8] = {};
            notes::OSGetEnvironmentString("LKLocalMem", local, sizeof local);
            // Asking for private memory is no failure: only a refused
            // shared block is reported.
            if (std::strcmp(local, "y") != 0 && std::strcmp(local, "Y") != 0) {
                LogLine(1,
                        "Larkspur Dori Varazeded Extention Manager Version %s - Failed "
                        "DoAttachProcess - Creating Local Memory. ",
                        0, 0, kVersionText);
            }
        }
        // Cleared before the loads below, so an exception in them is logged by the catch and not
        // retried.
        SetNotInitialised(false);
        zodo::LoadIniDetails();
        GetServerConfiguration();
        // The process that created the shared block logs the version at level 1; any later one
        // logs the reference count.
        if (GetTaskState().createdShared != 0) {
            LogLine(1, "Larkspur Dori Varazeded Extension Manager Version %s ", 0, 0, kVersionText);
        } else {
            LogLine(0, "Larkspur Mail Sig File Loaded Again %d", 0, 0,
                    static_cast<int>(SharedReferenceCount()));
        }
    } catch (...) {
        LogLine(1, "OutputLoadedStatus:internal ERROR;file %s line %d", 0, 0, "extmngr", __LINE__);
    }
}

void CLEANUP() {
    // Runs once per set-up: the flag is set again straight away, so a repeated terminate returns
    // here.
    if (IsNotInitialised()) {
        return;
    }
    SetNotInitialised(true);
    LogLine(0, "CLEANUP-Start", 0, 0);
    g_hooks_registered.store(false);
    LogLine(0, "CLEANUP-End", 0, 0);
    if (GetSharedState() != nullptr) {
        // The unload message is printed only when this process holds the last reference, checked
        // before the reference is released.
        if (SharedReferenceCount() == 1) {
            std::fputs("Larkspur Dori Varazeded Extention Manager Unloaded\n", stdout);
            std::fflush(stdout);
        }
        ReleaseSharedState();
        DeleteStatistics();
        DestroySignatureCache();
    }
}

void DeregisterHooks() {
    // The note-open table is deregistered only in router-only mode, matching how it was
    // registered.
    g_hooks_registered.store(false);
    DeregisterTable(g_mail_hooks);
    if (GetTaskState().routerOnly != 0) {
        DeregisterTable(g_note_open_hooks);
    }
    DeregisterTable(g_db_open_hooks);
    DeregisterTable(g_terminate_hooks);
}

namespace {

// The library's detach step: a process that unloads the add-in without the
// terminate notification still takes its handlers away, so the platform
// never calls into unloaded code.
__attribute__((destructor)) void OnDetach() {
    // Without registered hooks only the deregistration runs; handles left at 0 are skipped. Shared
    // state is not released here.
    if (!g_hooks_registered.load()) {
        DeregisterHooks();
        return;
    }
    SetNotInitialised(true);
    LogLine(0, "CLEANUP-Start", 0, 0);
    g_hooks_registered.store(false);
    LogLine(0, "CLEANUP-End", 0, 0);
    DeregisterHooks();
}

}  // namespace
}  // namespace zodo

extern "C" std::uint16_t MainEntryPoint() {
    try {
        // Passes on DoCommonEntryPointCode's 0 or 1; an exception also answers 1.
        return zodo::DoCommonEntryPointCode(true);
    } catch (...) {
        zodo::LogLine(1, "GLOBAL ERROR;file %s line %d", 0, 0, "extmngr", __LINE__);
        return 1;
    }
}

extern "C" std::uint16_t EMHandlerProc(notes::EMRECORD* record) {
    using namespace zodo;
    try {
        LogLine(0, "EMHANDLERPROC-Start", 0, 0);
        // A null record is only logged at start and end.
        if (record != nullptr) {
            switch (record->EId) {
                case notes::EM_NSFNOTEOPEN:
                    HandleNoteOpen(record);
                    break;
                case notes::EM_NSFDBOPENEXTENDED:
                    HandleDbOpen();
                    break;
                case notes::EM_TERMINATENSF:
                    CLEANUP();
                    break;
                case notes::EM_NSFNOTEUPDATEMAILBOX:
                    HandleMailbox(record);
                    break;
                default:
                    break;
            }
        }
        LogLine(0, "EMHANDLERPROC-End", 0, 0);
    } catch (...) {
        LogLine(1, "GLOBAL ERROR;file %s line %d", 0, 0, "extmngr", __LINE__);
    }
    // Every path, including an exception, lets the platform continue its own processing.
    return notes::ERR_EM_CONTINUE;
}

/*
 * Runs a named agent of a database, optionally on one document, and copies what it prints into the
 * log. RunBBAgent and RunBBDeleteAgent each choose the agent and the failure texts and pass them
 * to RunAgent, which finds, opens, sets up and runs the agent in that order.
 */
#include "localsig/handheld_agents.h"

#include "base/log.h"
#include "platform/agent.h"
#include "platform/guards.h"
#include "platform/nif.h"
#include "platform/nsf_note.h"
#include "platform/osmem.h"
#include "platform/status.h"

namespace zodo {

namespace {

using AgentGuard = notes::HandleGuard<notes::HAGENT, notes::AgentClose>;
using RunContextGuard = notes::HandleGuard<notes::HAGENTCTX, notes::AgentDestroyRunContext>;

// Runs agent `name`; `document` (may be Null) is the one document it works
// on. The texts are the failure lines of the caller.
bool RunAgent(notes::DBHANDLE db, const char* name, notes::NOTEHANDLE document,
              const char* not_found, const char* not_opened, const char* no_context,
              const char* not_run) {
    notes::NOTEID id = 0;
    // Agents are stored as filter-class design notes, looked up here by name.
    notes::STATUS status = notes::NIFFindDesignNoteExt(db, name, notes::NOTE_CLASS_FILTER, "", &id);
    if (status != notes::NOERROR) {
        LogLine(1, "%s", 0, status, not_found);
        return false;
    }
    // The guards close the agent and destroy its run context on every return, the context first as
    // it was made last.
    AgentGuard agent;
    status = notes::AgentOpen(db, id, agent.out());
    if (status != notes::NOERROR) {
        LogLine(1, "%s", 0, status, not_opened);
        return false;
    }
    RunContextGuard context;
    status = notes::AgentCreateRunContext(agent.get(), nullptr, 0, context.out());
    if (status != notes::NOERROR) {
        LogLine(1, "%s", 0, status, no_context);
        return false;
    }
    // With a Null handle the agent runs with no document set.
    if (document != notes::NOTEHANDLE::Null) {
        notes::AgentSetDocumentInRunContext(context.get(), document);
    }
    // A failed redirect is logged and does not stop the run.
    if (notes::AgentRedirectStdout(context.get(), notes::AGENT_REDIR_MEMORY) != notes::NOERROR) {
        LogLine(1, "RunBBDeleteAgent: Failed to redirect stdout", 0, 0);
    }
    status = notes::AgentRun(agent.get(), context.get(), 0, 0);
    if (status != notes::NOERROR) {
        LogLine(1, "%s", 0, status, not_run);
        return false;
    }
    notes::MemoryGuard output;
    notes::DWORD length = 0;
    // The output comes back as a memory block of `length` bytes, printed with %.*s so no
    // terminating zero is needed.
    if (notes::AgentQueryStdoutBuffer(context.get(), output.out(), &length) != notes::NOERROR) {
        LogLine(1, "Failed to allocate memory for agent output", 0, 0);
    } else if (length > 0) {
        LogLine(0, "%.*s", 0, 0, static_cast<int>(length),
                static_cast<const char*>(notes::OSLockObject(output.get())));
    }
    // True once the agent has run, even when its output could not be read.
    return true;
}

}  // namespace

bool RunBBAgent(notes::DBHANDLE db) {
    return RunAgent(db, "ProcessStage1", notes::NOTEHANDLE::Null,
                    "RunBBAgent: Failed to find agent design element",
                    "RunBBAgent: Failed to open agent",
                    "RunBBDeleteAgent: Failed to create runtime context",
                    "RunBBDeleteAgent: Failed to execute Install Agent");
}

// signed_agent picks one of two delete agents; the user log document is the one it works on.
bool RunBBDeleteAgent(notes::DBHANDLE db, notes::NOTEHANDLE user_log, bool signed_agent) {
    return RunAgent(db, signed_agent ? "DeleteBBLocalSigned" : "DeleteBBLocal", user_log,
                    "RunBBDeleteAgent: Failed to find agent design element",
                    "RunBBDeleteAgent: Failed to open agent",
                    "RunBBDeleteAgent: Failed to create runtime context",
                    "RunBBDeleteAgent: Failed to execute Install Agent");
}

}  // namespace zodo

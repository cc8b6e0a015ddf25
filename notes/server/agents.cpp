// Formula agents (platform/agent.h): open an agent note, list its targets,
// evaluate its formula on each and write back what it changed.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "notes/core/handle_table.h"
#include "notes/store/documents.h"
#include "platform/agent.h"
#include "platform/formula.h"
#include "platform/guards.h"
#include "platform/nif.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/osmem.h"
#include "platform/status.h"

namespace notes {

namespace {

struct Agent {
    DBHANDLE db = DBHANDLE::Null;
    std::string name;
    std::string formula;
    std::string view;
};

struct RunContext {
    std::shared_ptr<Agent> agent;
    NOTEHANDLE document = NOTEHANDLE::Null;
    WORD redirection = AGENT_REDIR_NONE;
    std::string output;
};

store::HandleTable<Agent>& Agents() {
    static store::HandleTable<Agent> table;
    return table;
}

store::HandleTable<RunContext>& Contexts() {
    static store::HandleTable<RunContext> table;
    return table;
}

// The whole text of a text item (first entry of a list), without the
// 64 KB cut of NSFItemGetText's caller buffers mattering: items stop there.
std::string ItemText(NOTEHANDLE note, const char* name) {
    std::string text(65536, '\0');
    const WORD length = NSFItemGetText(note, name, text.data(), static_cast<WORD>(text.size() - 1));
    text.resize(length);
    return text;
}

// The note ids of view `view`'s entries, in view order.
STATUS ViewTargets(DBHANDLE db, const std::string& view, std::vector<NOTEID>* ids) {
    NOTEID view_id = 0;
    STATUS status = NIFFindDesignNoteExt(db, view.c_str(), NOTE_CLASS_VIEW,
                                         DFLAGPAT_VIEWS_AND_FOLDERS, &view_id);
    if (status != NOERROR) {
        return status;
    }
    CollectionGuard collection;
    status = NIFOpenCollection(db, view_id, 0, collection.out());
    if (status != NOERROR) {
        return status;
    }
    COLLECTIONPOSITION position;
    const DWORD skip = 1;  // from "before the first" to the first, then past the last read
    for (;;) {
        MemoryGuard buffer;
        DWORD length = 0;
        DWORD returned = 0;
        WORD signal = 0;
        status =
            NIFReadEntries(collection.get(), &position, NAVIGATE_NEXT, skip, NAVIGATE_NEXT, 0xFFFF,
                           READ_MASK_NOTEID, buffer.out(), &length, nullptr, &returned, &signal);
        if (status != NOERROR) {
            return status;
        }
        if (returned > 0 && buffer) {
            LockedObject data(buffer.get());
            const BYTE* bytes = data.bytes();
            for (DWORD i = 0; i < returned && (i + 1) * sizeof(NOTEID) <= length; ++i) {
                NOTEID id = 0;
                std::memcpy(&id, bytes + i * sizeof(NOTEID), sizeof id);
                ids->push_back(id);
                if (ids->size() >= kAgentMaxTargets) {
                    return NOERROR;
                }
            }
        }
        if (returned == 0 || !(signal & SIGNAL_MORE_TO_DO)) {
            return NOERROR;
        }
    }
}

// One evaluation of the computation on `note`: whether it was changed
// (and so must be written) or is to be deleted.
STATUS Evaluate(HCOMPUTE compute, NOTEHANDLE note, bool* modified, bool* deleted) {
    MemoryGuard result;
    DWORD length = 0;
    bool matches = false;
    const STATUS status =
        NSFComputeEvaluate(compute, note, result.out(), &length, &matches, modified, deleted);
    if (!matches) {
        *modified = false;
        *deleted = false;
    }
    return status;
}

void Output(RunContext& context, const std::string& line) {
    if (context.redirection == AGENT_REDIR_MEMORY &&
        context.output.size() + line.size() + 1 <= kAgentMaxOutputBytes) {
        context.output += line;
        context.output += '\n';
    }
}

STATUS RunOn(RunContext& context, HCOMPUTE compute, NOTEHANDLE note, DWORD* modified,
             DWORD* deleted) {
    bool changed = false;
    bool remove = false;
    STATUS status = Evaluate(compute, note, &changed, &remove);
    if (status != NOERROR) {
        return status;
    }
    NOTE_INFO info;
    NSFNoteGetInfo(note, &info);
    if (remove) {
        status = NSFNoteDelete(info.Db, info.NoteID, 0);
        if (status == NOERROR) {
            ++*deleted;
            Output(context, "deleted " + std::to_string(info.NoteID));
        }
        return status;
    }
    if (changed) {
        status = NSFNoteUpdate(note, 0);
        if (status == NOERROR) {
            ++*modified;
            Output(context, "modified " + std::to_string(info.NoteID));
        }
    }
    return status;
}

}  // namespace

STATUS AgentOpen(DBHANDLE db, NOTEID agent_note, HAGENT* agent) {
    if (agent == nullptr) {
        return ERR_BAD_PARAM;
    }
    *agent = HAGENT::Null;
    NoteGuard note;
    STATUS status = NSFNoteOpen(db, agent_note, 0, note.out());
    if (status != NOERROR) {
        return status;
    }
    NOTE_INFO info;
    status = NSFNoteGetInfo(note.get(), &info);
    if (status != NOERROR) {
        return status;
    }
    if (info.Class != NOTE_CLASS_FILTER) {
        return ERR_WRONG_TYPE;
    }
    auto opened = std::make_shared<Agent>();
    opened->db = db;
    opened->name = ItemText(note.get(), "$TITLE");
    opened->formula = ItemText(note.get(), "$AgentFormula");
    opened->view = ItemText(note.get(), "$AgentView");
    *agent = static_cast<HAGENT>(Agents().Add(std::move(opened)));
    return NOERROR;
}

STATUS AgentClose(HAGENT agent) {
    return Agents().Remove(static_cast<std::uint32_t>(agent)) ? NOERROR : ERR_INVALID_HANDLE;
}

STATUS AgentCreateRunContext(HAGENT agent, void*, DWORD, HAGENTCTX* context) {
    if (context == nullptr) {
        return ERR_BAD_PARAM;
    }
    *context = HAGENTCTX::Null;
    auto opened = Agents().Get(static_cast<std::uint32_t>(agent));
    if (!opened) {
        return ERR_INVALID_HANDLE;
    }
    auto made = std::make_shared<RunContext>();
    made->agent = std::move(opened);
    *context = static_cast<HAGENTCTX>(Contexts().Add(std::move(made)));
    return NOERROR;
}

STATUS AgentDestroyRunContext(HAGENTCTX context) {
    return Contexts().Remove(static_cast<std::uint32_t>(context)) ? NOERROR : ERR_INVALID_HANDLE;
}

STATUS AgentSetDocumentInRunContext(HAGENTCTX context, NOTEHANDLE note) {
    auto found = Contexts().Get(static_cast<std::uint32_t>(context));
    if (!found) {
        return ERR_INVALID_HANDLE;
    }
    NOTE_INFO info;
    if (NSFNoteGetInfo(note, &info) != NOERROR) {
        return ERR_INVALID_HANDLE;
    }
    found->document = note;
    return NOERROR;
}

STATUS AgentRedirectStdout(HAGENTCTX context, WORD redirection) {
    auto found = Contexts().Get(static_cast<std::uint32_t>(context));
    if (!found) {
        return ERR_INVALID_HANDLE;
    }
    if (redirection != AGENT_REDIR_NONE && redirection != AGENT_REDIR_MEMORY) {
        return ERR_BAD_PARAM;
    }
    found->redirection = redirection;
    return NOERROR;
}

STATUS AgentRun(HAGENT agent, HAGENTCTX context, DWORD, DWORD) {
    auto opened = Agents().Get(static_cast<std::uint32_t>(agent));
    auto run = Contexts().Get(static_cast<std::uint32_t>(context));
    if (!opened || !run || run->agent != opened) {
        return ERR_INVALID_HANDLE;
    }
    run->output.clear();
    if (opened->formula.empty()) {
        return ERR_BAD_PARAM;
    }
    FORMULAHANDLE formula = FORMULAHANDLE::Null;
    WORD formula_length = 0;
    STATUS status =
        NSFFormulaCompile(opened->formula.c_str(), 0, &formula, &formula_length, nullptr, nullptr);
    if (status != NOERROR) {
        return status;
    }
    struct FormulaFreer {
        FORMULAHANDLE formula;
        ~FormulaFreer() { NSFFormulaFree(formula); }
    } freer{formula};
    HCOMPUTE compute = HCOMPUTE::Null;
    status = NSFComputeStart(0, formula, &compute);
    if (status != NOERROR) {
        return status;
    }
    struct ComputeStopper {
        HCOMPUTE compute;
        ~ComputeStopper() { NSFComputeStop(compute); }
    } stopper{compute};

    DWORD modified = 0;
    DWORD deleted = 0;
    if (run->document != NOTEHANDLE::Null) {
        status = RunOn(*run, compute, run->document, &modified, &deleted);
    } else {
        std::vector<NOTEID> targets;
        status = opened->view.empty() ? store::ListDocuments(opened->db, &targets)
                                      : ViewTargets(opened->db, opened->view, &targets);
        if (targets.size() > kAgentMaxTargets) {
            targets.resize(kAgentMaxTargets);
        }
        for (std::size_t i = 0; status == NOERROR && i < targets.size(); ++i) {
            NoteGuard note;
            const STATUS open = NSFNoteOpen(opened->db, targets[i], 0, note.out());
            if (open == ERR_NOTE_NOT_FOUND || open == ERR_NOTE_DELETED) {
                continue;  // gone since the listing
            }
            status = open != NOERROR ? open : RunOn(*run, compute, note.get(), &modified, &deleted);
        }
    }
    char summary[160];
    std::snprintf(summary, sizeof summary, "%s: %u documents modified, %u deleted",
                  opened->name.c_str(), static_cast<unsigned>(modified),
                  static_cast<unsigned>(deleted));
    Output(*run, summary);
    return status;
}

STATUS AgentQueryStdoutBuffer(HAGENTCTX context, MEMHANDLE* buffer, DWORD* length) {
    if (buffer == nullptr || length == nullptr) {
        return ERR_BAD_PARAM;
    }
    *buffer = MEMHANDLE::Null;
    *length = 0;
    auto run = Contexts().Get(static_cast<std::uint32_t>(context));
    if (!run) {
        return ERR_INVALID_HANDLE;
    }
    if (run->output.empty()) {
        return NOERROR;
    }
    MEMHANDLE made = MEMHANDLE::Null;
    const STATUS status = OSMemAlloc(0, static_cast<DWORD>(run->output.size()), &made);
    if (status != NOERROR) {
        return status;
    }
    std::memcpy(OSLockObject(made), run->output.data(), run->output.size());
    OSUnlockObject(made);
    *buffer = made;
    *length = static_cast<DWORD>(run->output.size());
    return NOERROR;
}

}  // namespace notes

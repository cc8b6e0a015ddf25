// Agents: small programs kept in a database's design, run by a server task
// on that database's documents.
//
// An agent is a design note of class NOTE_CLASS_FILTER, found by its name
// (`$TITLE`) with NIFFindDesignNoteExt. This platform runs formula agents:
//
//   $TITLE         the agent's name ("ProcessStage1"; "|" separates aliases)
//   $AgentFormula  the formula (text, LMBCS) run against each target document
//   $AgentView     optional: the view whose documents are the targets
//
// Targets: the run context's document when one was set
// (AgentSetDocumentInRunContext); otherwise every document of `$AgentView`;
// otherwise every document of the database. The targets are listed before
// the first one is evaluated, so a document that leaves the view through
// the agent's own change is still handled once and no document twice.
//
// Per target the formula is evaluated (platform/formula.h): when its SELECT
// chooses the document and FIELD or @SetField changed it, the document is
// written back (NSFNoteUpdate); @DeleteDocument deletes it. The run
// context's own document is changed in the caller's note handle and written
// back through it. The agent's output (AgentRedirectStdout to memory) is
// one line per document it changed ("modified NOTEID" or "deleted NOTEID")
// and a last line "AGENTNAME: N documents modified, M deleted".
//
// Results: AgentRun answers NOERROR when every target was evaluated, the
// formula's compile or evaluation status otherwise (the documents changed
// before the failure stay changed: each is its own update), ERR_BAD_PARAM
// for an agent note without `$AgentFormula`, the store's errors as they
// come.
//
// Ownership: an HAGENT from AgentOpen is closed with AgentClose, an
// HAGENTCTX from AgentCreateRunContext with AgentDestroyRunContext (both
// also release what they refer to when the caller forgets, at process
// end). The output buffer from AgentQueryStdoutBuffer is a new memory
// handle the caller frees with OSMemFree. A run context refers to the
// agent and to the document set in it; it must not outlive either.
//
// Limits: at most kAgentMaxTargets documents per run (further ones are
// left for the next run); output beyond kAgentMaxOutputBytes is dropped.
//
// BUGS: there is no LotusScript or Java: an agent without `$AgentFormula`
// cannot run. Agents run with the rights of the caller: there is no
// signer and no access control.
#pragma once

#include "platform/types.h"

namespace notes {

enum class HAGENT : std::uint32_t { Null = 0 };
enum class HAGENTCTX : std::uint32_t { Null = 0 };

// AgentRedirectStdout: where the agent's output goes.
constexpr WORD AGENT_REDIR_NONE = 0;
constexpr WORD AGENT_REDIR_MEMORY = 2;

constexpr DWORD kAgentMaxTargets = 1000000;
constexpr DWORD kAgentMaxOutputBytes = 1u << 20;

// Opens agent `agent_note` of `db` (a note of class NOTE_CLASS_FILTER).
// ERR_NOTE_NOT_FOUND when there is no such note, ERR_WRONG_TYPE when it is
// not an agent.
STATUS AgentOpen(DBHANDLE db, NOTEID agent_note, HAGENT* agent);
STATUS AgentClose(HAGENT agent);

// A run context for one run of `agent`. `reserved` and `flags` are
// accepted and not used.
STATUS AgentCreateRunContext(HAGENT agent, void* reserved, DWORD flags, HAGENTCTX* context);
STATUS AgentDestroyRunContext(HAGENTCTX context);

// Makes `note` (an open note) the one document the run works on.
STATUS AgentSetDocumentInRunContext(HAGENTCTX context, NOTEHANDLE note);

// AGENT_REDIR_MEMORY keeps the output for AgentQueryStdoutBuffer;
// AGENT_REDIR_NONE drops it. ERR_BAD_PARAM for other values.
STATUS AgentRedirectStdout(HAGENTCTX context, WORD redirection);

// Runs the agent (see the header comment). `reserved` and `flags` are
// accepted and not used.
STATUS AgentRun(HAGENT agent, HAGENTCTX context, DWORD reserved, DWORD flags);

// The output of the last run into a new memory handle (`*length` bytes,
// not zero terminated; Null and 0 when there was none).
STATUS AgentQueryStdoutBuffer(HAGENTCTX context, MEMHANDLE* buffer, DWORD* length);

}  // namespace notes

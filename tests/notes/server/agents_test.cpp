// Formula agents: which documents a run changes, the run context's one
// document, the output, and agents that cannot run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notes/store/documents.h"
#include "notes/store/json_database.h"
#include "platform/agent.h"
#include "platform/guards.h"
#include "platform/nif.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/osmem.h"
#include "platform/status.h"
#include "tests/support/scratch_dir.h"

namespace zodo::test {
namespace {

using namespace notes;

using AgentGuard = HandleGuard<HAGENT, AgentClose>;
using ContextGuard = HandleGuard<HAGENTCTX, AgentDestroyRunContext>;

// Three logs in stage 1, one in stage 0; the agent moves stage 1 to 2 and
// runs on the view of stage 1 only.
constexpr char kDatabase[] = R"({"database": "agents.nsf",
  "views": [{"name": "Stage1", "selection": {"formula": "SELECT ProcStage = \"1\""},
             "columns": [{"item": "UserName", "sort": "ascending"}]}],
  "documents": [
    {"key": "a", "items": [{"name": "UserName", "type": "text", "value": "Ann"},
                           {"name": "ProcStage", "type": "text", "value": "1"}]},
    {"key": "b", "items": [{"name": "UserName", "type": "text", "value": "Bob"},
                           {"name": "ProcStage", "type": "text", "value": "1"}]},
    {"key": "c", "items": [{"name": "UserName", "type": "text", "value": "Cy"},
                           {"name": "ProcStage", "type": "text", "value": "0"}]},
    {"key": "agent/stage", "class": 512, "items": [
      {"name": "$TITLE", "type": "text", "value": "Stage|ProcessStage1"},
      {"name": "$AgentView", "type": "text", "value": "Stage1"},
      {"name": "$AgentFormula", "type": "text", "value": "SELECT ProcStage = \"1\"; FIELD ProcStage := \"2\""}]},
    {"key": "agent/broken", "class": 512, "items": [
      {"name": "$TITLE", "type": "text", "value": "Broken"}]}]})";

// Each test builds this fixture afresh: the JSON database is imported under the scratch path and
// then opened by its bare file name.
class Agents : public ::testing::Test {
  protected:
    Agents() : scratch_("Agents") {
        notes::store::json::ImportSummary summary;
        std::string error;
        // Constructors cannot use ASSERT_*, so import and open failures are recorded here and the
        // test still runs with whatever db_ holds.
        EXPECT_TRUE(
            notes::store::json::ImportDatabase(kDatabase, scratch_.path(), &summary, &error))
            << error;
        EXPECT_EQ(NSFDbOpen("agents.nsf", db_.out()), NOERROR);
    }

    // Looks up a design note by name. The tests find "Stage|ProcessStage1" by either of its two
    // parts, "Stage" or "ProcessStage1", and "Broken" by its whole title. On failure it returns 0
    // after recording the error.
    NOTEID Find(const char* name) {
        NOTEID id = 0;
        EXPECT_EQ(NIFFindDesignNoteExt(db_.get(), name, NOTE_CLASS_FILTER, "", &id), NOERROR);
        return id;
    }
    // The document of user `name`.
    NoteGuard Document(const std::string& name) {
        // Scans every document in the database, opening each one and comparing its UserName with
        // `name`. Names are read into a 16-byte buffer. If no document matches, an empty guard is
        // returned.
        std::vector<NOTEID> ids;
        EXPECT_EQ(store::ListDocuments(db_.get(), &ids), NOERROR);
        for (NOTEID id : ids) {
            NoteGuard note;
            char user[16] = {};
            if (NSFNoteOpen(db_.get(), id, 0, note.out()) == NOERROR &&
                NSFItemGetText(note.get(), "UserName", user, sizeof user) > 0 && name == user) {
                return note;
            }
        }
        return {};
    }
    // ProcStage of each document, by name.
    std::string Stages() {
        // Reopens each user's document on every call, so the string shows the stored ProcStage
        // after a run, for example "Ann=2 Bob=2 Cy=0 ", trailing space included.
        std::string out;
        for (const char* name : {"Ann", "Bob", "Cy"}) {
            NoteGuard note = Document(name);
            char stage[8] = {};
            NSFItemGetText(note.get(), "ProcStage", stage, sizeof stage);
            out += std::string(name) + "=" + stage + " ";
        }
        return out;
    }
    // Fetches the context's redirected stdout as a memory handle. When the length is 0 it returns
    // an empty string without locking the handle. Otherwise it copies exactly `length` bytes, so
    // no terminator is needed.
    static std::string Output(HAGENTCTX context) {
        MemoryGuard buffer;
        DWORD length = 0;
        EXPECT_EQ(AgentQueryStdoutBuffer(context, buffer.out(), &length), NOERROR);
        return length == 0
                   ? std::string()
                   : std::string(static_cast<const char*>(OSLockObject(buffer.get())), length);
    }

    ScratchDir scratch_;
    DatabaseGuard db_;
};

TEST_F(Agents, AViewAgentChangesTheDocumentsItSelectsAndSaysWhich) {
    AgentGuard agent;
    ASSERT_EQ(AgentOpen(db_.get(), Find("ProcessStage1"), agent.out()), NOERROR);
    ContextGuard context;
    ASSERT_EQ(AgentCreateRunContext(agent.get(), nullptr, 0, context.out()), NOERROR);
    // Stdout must be redirected to memory before the run, or Output finds nothing, as the next
    // test shows.
    ASSERT_EQ(AgentRedirectStdout(context.get(), AGENT_REDIR_MEMORY), NOERROR);
    ASSERT_EQ(AgentRun(agent.get(), context.get(), 0, 0), NOERROR);
    // Ann and Bob are selected by the Stage1 view and moved to stage 2. Cy is stage 0, outside the
    // view, so it is untouched.
    EXPECT_EQ(Stages(), "Ann=2 Bob=2 Cy=0 ");
    const std::string output = Output(context.get());
    EXPECT_NE(output.find("Stage|ProcessStage1: 2 documents modified, 0 deleted"),
              std::string::npos)
        << output;

    // The view is empty now: a second run changes nothing.
    ASSERT_EQ(AgentRun(agent.get(), context.get(), 0, 0), NOERROR);
    // The agent and context are reused. The count line reports the new run with 0 modified.
    EXPECT_NE(Output(context.get()).find(": 0 documents modified"), std::string::npos);
}

// Ann is also in stage 1, yet only Bob changes. Once a document is set in the run context, the run
// affects only that document, not the agent's view.
TEST_F(Agents, ARunContextDocumentIsTheOnlyTarget) {
    NoteGuard bob = Document("Bob");
    ASSERT_TRUE(bob);
    AgentGuard agent;
    ASSERT_EQ(AgentOpen(db_.get(), Find("Stage"), agent.out()), NOERROR);
    ContextGuard context;
    ASSERT_EQ(AgentCreateRunContext(agent.get(), nullptr, 0, context.out()), NOERROR);
    ASSERT_EQ(AgentSetDocumentInRunContext(context.get(), bob.get()), NOERROR);
    ASSERT_EQ(AgentRun(agent.get(), context.get(), 0, 0), NOERROR);
    EXPECT_EQ(Stages(), "Ann=1 Bob=2 Cy=0 ");
    // This context was never redirected, so nothing can be read back.
    EXPECT_EQ(Output(context.get()), "") << "output goes nowhere unless redirected";
}

// "Broken" has only a title, with no $AgentFormula or $AgentView. It opens and gets a context, but
// running it gives ERR_BAD_PARAM.
TEST_F(Agents, WhatCannotRunSaysSo) {
    AgentGuard broken;
    ASSERT_EQ(AgentOpen(db_.get(), Find("Broken"), broken.out()), NOERROR);
    ContextGuard context;
    ASSERT_EQ(AgentCreateRunContext(broken.get(), nullptr, 0, context.out()), NOERROR);
    EXPECT_EQ(AgentRun(broken.get(), context.get(), 0, 0), ERR_BAD_PARAM);

    NoteGuard ann = Document("Ann");
    NOTE_INFO info;
    // The NoteID of an ordinary data document is passed to AgentOpen, which refuses it with
    // ERR_WRONG_TYPE because it is not an agent note.
    NSFNoteGetInfo(ann.get(), &info);
    AgentGuard document;
    EXPECT_EQ(AgentOpen(db_.get(), info.NoteID, document.out()), ERR_WRONG_TYPE);
    NOTEID none = 0;
    EXPECT_EQ(NIFFindDesignNoteExt(db_.get(), "Missing", NOTE_CLASS_FILTER, "", &none),
              ERR_NOT_FOUND);
    // 7 is not a redirection mode the call accepts.
    EXPECT_EQ(AgentRedirectStdout(context.get(), 7), ERR_BAD_PARAM);
}

}  // namespace
}  // namespace zodo::test

#include "entry/observed_message.h"

#include <chrono>

#include "base/log.h"
#include "base/pipeline_observer.h"
#include "base/zodo_db.h"
#include "config/signature_cache.h"
#include "entry/pipeline.h"
#include "platform/guards.h"
#include "platform/ini.h"
#include "platform/status.h"
#include "settings/server_config.h"

namespace zodo {

namespace {

// The server configuration document's values, as the server reads them,
// for this process alone (nothing shared is written).
void LoadServerOptions(notes::DBHANDLE db) {
    ServerSettings settings;
    char server[256] = {};
    if (notes::GetServerName(server, sizeof server) != notes::NOERROR ||
        !LoadServerConfiguration(db, server, &settings)) {
        LoadServerConfiguration(db, "*", &settings);
    }
    PublishServerOptions(settings);
}

}  // namespace

notes::STATUS ObserveMessage(notes::NOTEHANDLE note, PipelineObserver& observer,
                             MessageOutcome* outcome) {
    const auto started = std::chrono::steady_clock::now();
    notes::DatabaseGuard db;
    const notes::STATUS status = OpenZodoDatabase(db);
    if (status != notes::NOERROR) {
        return status;
    }
    LoadServerOptions(db.get());
    MessageOutcome result = OutcomeError;
    const char* reason = "internal error (console log)";
    try {
        SignatureCache cache;
        MessageRun run{db.get(), note, &cache, &observer};
        result = DecideMessage(run);
        reason = run.reason;
    } catch (...) {
        LogLine(1, "PerformErizaVavnature:internal ERROR;file %s line %d", 0, 0, "extmngr",
                __LINE__);
    }
    const auto spent = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
    observer.Outcome(result, reason, static_cast<std::uint64_t>(spent.count()));
    if (outcome != nullptr) {
        *outcome = result;
    }
    return notes::NOERROR;
}

}  // namespace zodo

// Stand-ins for the subsystems the mailbox pipeline calls out to (see
// entry/pipeline_callouts.h). Replaced function by function as filter/,
// config/, body/ and userview/ land; until then a message finds no
// configuration.
#include "entry/pipeline_callouts.h"

#include "settings/log.h"

namespace zodo {

// Placeholders with no content: the real types come with their subsystems.
class SignatureCache {};
class LookupContext {};
class ConfigurationCollection {
  public:
    bool unsign = false;
};

namespace callouts {

void SignatureCacheDeleter::operator()(SignatureCache* cache) const {
    delete cache;
}
void LookupContextDeleter::operator()(LookupContext* context) const {
    delete context;
}
void CollectionDeleter::operator()(ConfigurationCollection* collection) const {
    delete collection;
}

SignatureCachePtr NewSignatureCache() {
    return SignatureCachePtr(new SignatureCache);
}

LookupContextPtr NewLookupContext() {
    return LookupContextPtr(new LookupContext);
}

bool HasEmailPassedFilter(notes::DBHANDLE, notes::NOTEHANDLE, LookupContext*) {
    return true;
}

bool ISINTERNALUSER(notes::NOTEHANDLE, std::string* sender, LookupContext*) {
    if (sender != nullptr) {
        sender->clear();
    }
    return true;
}

bool IsTextOnlyMessage(notes::DBHANDLE, notes::NOTEHANDLE) {
    return false;
}

CollectionPtr NewConfigurationCollection(const std::string&, LookupContext*, bool) {
    return CollectionPtr(new ConfigurationCollection);
}

int SearchConfigurations(notes::DBHANDLE, notes::NOTEHANDLE, ConfigurationCollection*) {
    return 0;
}

bool CollectionAllowsUnsign(const ConfigurationCollection* collection) {
    return collection != nullptr && collection->unsign;
}

void PrepareUserLookupView(notes::DBHANDLE, const std::string&, LookupContext*) {}

MessageOutcome CONVERTRTFIELD(notes::DBHANDLE, notes::NOTEHANDLE, ConfigurationCollection*,
                              LookupContext*) {
    return OutcomeUnknown;
}

void DumpMembershipCaches(const char* task_name) {
    LogLine(1, "---Cache Dump(Group) for process '%s' - Entries %d---", 0, 0, task_name, 0);
    LogLine(1, "---END Cache Dump(Group) for process '%s'---", 0, 0, task_name);
    LogLine(1, "---Cache Dump(Config) for process '%s' - Entries %d---", 0, 0, task_name, 0);
    LogLine(1, "---END Cache Dump(Config) for process '%s'---", 0, 0, task_name);
}

}  // namespace callouts
}  // namespace zodo

// Stand-ins for the configuration search, the user view and the body
// processing (see entry/pipeline_callouts.h): until they land a message
// finds no configuration.
#include "config/configuration_collection.h"
#include "entry/pipeline_callouts.h"

namespace zodo {

namespace callouts {

void CollectionDeleter::operator()(ConfigurationCollection* collection) const {
    delete collection;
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

}  // namespace callouts
}  // namespace zodo

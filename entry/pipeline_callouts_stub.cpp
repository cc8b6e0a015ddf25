// Stand-ins for the user view and the body processing (see
// entry/pipeline_callouts.h): until they land nothing is rewritten.
#include "entry/pipeline_callouts.h"

namespace zodo {

namespace callouts {

void PrepareUserLookupView(notes::DBHANDLE, const std::string&, LookupContext*) {}

MessageOutcome CONVERTRTFIELD(notes::DBHANDLE, notes::NOTEHANDLE, ConfigurationCollection*,
                              LookupContext*) {
    return OutcomeUnknown;
}

}  // namespace callouts
}  // namespace zodo

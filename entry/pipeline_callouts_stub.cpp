// Stand-in for the per-user look-up view (see entry/pipeline_callouts.h):
// until it lands a message starts with an empty look-up cache.
#include "entry/pipeline_callouts.h"

namespace zodo {

namespace callouts {

void PrepareUserLookupView(notes::DBHANDLE, const std::string&, LookupContext*) {}

}  // namespace callouts
}  // namespace zodo

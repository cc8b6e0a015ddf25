// The per-user look-up view (userview/): the sender's pre-computed values
// into the message's look-up cache.
#include "entry/pipeline_callouts.h"
#include "userview/lookup_cache.h"

namespace zodo::callouts {

void PrepareUserLookupView(notes::DBHANDLE db, const std::string& sender, LookupContext* context) {
    if (context != nullptr && !sender.empty()) {
        userview::PopulateLookupCache(db, sender, *context);
    }
}

}  // namespace zodo::callouts

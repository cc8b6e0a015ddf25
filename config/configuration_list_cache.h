// The configurations of each selection view, loaded once per signature
// cache instead of once per message: reading them opens every
// configuration document, which was a sixth of the hook's time.
//
// The list is kept by the signature cache (config/signature_cache.h), so
// it goes when the cache is rebuilt for a changed configuration database.
// Between the change and the rebuild (a reload is pending while other
// messages hold the old cache) a message reads the view afresh and nothing
// is kept, as before this cache existed.
//
// Threads: Get may be called from every mail thread; each caller gets its
// own copy (a record converts its group name on demand).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "config/signature_configuration.h"
#include "platform/types.h"

namespace zodo {

class ConfigurationListCache {
  public:
    // The configurations of `collection` (view `view_name` of `db`) in
    // evaluation order (LoadConfigurationNames): the kept copy when there
    // is one; otherwise read, and kept unless `reload_pending`. An empty
    // list (a failed read, an empty view) is not kept.
    std::vector<SignatureConfiguration> Get(notes::DBHANDLE db, notes::HCOLLECTION collection,
                                            const char* view_name, bool reload_pending);

  private:
    std::mutex mutex_;
    std::map<std::string, std::vector<SignatureConfiguration>> lists_;
};

}  // namespace zodo

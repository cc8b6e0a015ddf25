// The Extension Manager: registrations in a list kept in registration
// order, dispatched from a snapshot so that no lock is held while a
// handler runs.
//
// Re-entry: each thread keeps the recursion identifiers whose handlers are
// running on it; a notification raised on that thread (an error mail the
// handler deposits in mail.box, a database the handler opens) skips every
// handler registered with one of those identifiers. Handlers on other
// threads are not affected. Identifier 0 means "none" and never skips.
//
// Deregistration: once EMDeregister returns, the handler is not running on
// any other thread and is never called again, so the caller may unload the
// code it lives in. A handler that deregisters itself (or a registration
// running further up its own thread) does not wait for itself.
//
// BUGS: a handler that blocks until another thread deregisters it
// deadlocks that thread's EMDeregister.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "notes/core/em_dispatch.h"
#include "platform/em.h"
#include "platform/status.h"

namespace notes {

namespace {

struct Registration {
    HEMREGISTRATION id = 0;
    WORD eid = 0;
    DWORD flags = 0;
    EMHANDLER handler = nullptr;
    RECURSIONID recursion_id = 0;
    std::atomic<bool> active{true};
    std::atomic<int> in_flight{0};
};

// Never destroyed: an add-in unloaded while the process exits deregisters
// its handlers after the exit handlers ran, and must still find the list.
struct RegistryHolder {
    std::shared_mutex mutex;
    std::vector<std::shared_ptr<Registration>> list;
};
union KeptRegistry {
    RegistryHolder holder;
    KeptRegistry() : holder() {}
    ~KeptRegistry() {}
};
KeptRegistry kept_registry;
std::shared_mutex& registry_mutex = kept_registry.holder.mutex;
std::vector<std::shared_ptr<Registration>>& Registry() {
    return kept_registry.holder.list;
}
std::atomic<HEMREGISTRATION> next_registration{1};
std::atomic<RECURSIONID> next_recursion_id{1};

// Per thread: the registrations whose handlers are running on it, innermost
// last.
thread_local std::vector<const Registration*> running_here;

bool RecursionActiveHere(RECURSIONID id) {
    if (id == 0) {
        return false;
    }
    return std::any_of(running_here.begin(), running_here.end(),
                       [id](const Registration* r) { return r->recursion_id == id; });
}

// Marks a handler as running on this thread for the length of its call.
class RunningScope {
  public:
    explicit RunningScope(Registration& registration) : registration_(registration) {
        running_here.push_back(&registration_);
    }
    ~RunningScope() {
        running_here.pop_back();
        registration_.in_flight.fetch_sub(1);
        registration_.in_flight.notify_all();
    }
    RunningScope(const RunningScope&) = delete;
    RunningScope& operator=(const RunningScope&) = delete;

  private:
    Registration& registration_;
};

}  // namespace

STATUS EMCreateRecursionID(RECURSIONID* id) {
    if (id == nullptr) {
        return ERR_BAD_PARAM;
    }
    RECURSIONID next = next_recursion_id.fetch_add(1);
    if (next == 0) {  // wrapped after 65535 identifiers: 0 would mean "none"
        next = next_recursion_id.fetch_add(1);
    }
    *id = next;
    return NOERROR;
}

STATUS EMRegister(WORD eid, DWORD flags, EMHANDLER handler, RECURSIONID recursion_id,
                  HEMREGISTRATION* registration) {
    if (registration != nullptr) {
        *registration = 0;
    }
    if (handler == nullptr || registration == nullptr ||
        (flags & (EM_REG_BEFORE | EM_REG_AFTER)) == 0) {
        return ERR_BAD_PARAM;
    }
    auto entry = std::make_shared<Registration>();
    entry->id = next_registration.fetch_add(1);
    entry->eid = eid;
    entry->flags = flags;
    entry->handler = handler;
    entry->recursion_id = recursion_id;
    {
        std::unique_lock lock(registry_mutex);
        Registry().push_back(entry);
    }
    *registration = entry->id;
    return NOERROR;
}

STATUS EMDeregister(HEMREGISTRATION registration) {
    std::shared_ptr<Registration> entry;
    {
        std::unique_lock lock(registry_mutex);
        auto& registry = Registry();
        auto it = std::find_if(registry.begin(), registry.end(),
                               [registration](const auto& r) { return r->id == registration; });
        if (it == registry.end()) {
            return ERR_EM_NOT_REGISTERED;
        }
        entry = *it;
        registry.erase(it);
    }
    entry->active.store(false);
    // Calls of this handler further up this thread's stack cannot finish
    // before we return; wait only for the other threads'.
    const int mine =
        static_cast<int>(std::count(running_here.begin(), running_here.end(), entry.get()));
    for (int n = entry->in_flight.load(); n > mine; n = entry->in_flight.load()) {
        entry->in_flight.wait(n);
    }
    return NOERROR;
}

namespace server {

STATUS RaiseNotification(EMRECORD& record) {
    const bool before = record.NotificationType != EM_AFTER;
    const DWORD when = before ? EM_REG_BEFORE : EM_REG_AFTER;
    std::vector<std::shared_ptr<Registration>> handlers;
    {
        std::shared_lock lock(registry_mutex);
        for (const auto& r : Registry()) {
            if (r->eid == record.EId && (r->flags & when) != 0) {
                handlers.push_back(r);
            }
        }
    }
    for (const auto& r : handlers) {
        if (RecursionActiveHere(r->recursion_id)) {
            continue;
        }
        // Count ourselves in before the second look at `active`, so that
        // EMDeregister either sees us in flight or we see it inactive.
        r->in_flight.fetch_add(1);
        if (!r->active.load()) {
            r->in_flight.fetch_sub(1);
            r->in_flight.notify_all();
            continue;
        }
        STATUS status = ERR_EM_CONTINUE;
        {
            RunningScope scope(*r);
            try {
                status = r->handler(&record);
            } catch (...) {
                status = ERR_EM_CONTINUE;
            }
        }
        if (before && status != ERR_EM_CONTINUE && status != NOERROR) {
            return status;
        }
    }
    return NOERROR;
}

void Terminate() {
    EMRECORD record;
    record.EId = EM_TERMINATENSF;
    record.NotificationType = EM_BEFORE;
    RaiseNotification(record);
}

}  // namespace server

}  // namespace notes

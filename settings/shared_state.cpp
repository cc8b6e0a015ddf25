/*
 * Maps the partition's shared block once per process and handles every access to it.
 * AttachSharedState, under a process mutex, gets the mapping (shared or private) and records in
 * the task state whether this process made it. It then seeds a new block with this process's log
 * switches, binds the switches, and only then publishes the address in g_state; ReleaseSharedState
 * undoes these steps in reverse order. Readers go through g_state and fall back to zero or
 * defaults while it is null. Scalar fields use relaxed atomic_ref; the filter text is copied with
 * memcpy.
 */
#include "settings/shared_state.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>

#include "base/log_switches.h"
#include "base/task_state.h"
#include "platform/shared_memory.h"

namespace zodo {

namespace {

// Serialises attach, release and reference-count reads within this process only.
std::mutex& BlockMutex() {
    static std::mutex m;
    return m;
}

// Owns the mapping; readers use g_state instead so they never need the mutex.
std::optional<SharedMemory>& Block() {
    static std::optional<SharedMemory> block;
    return block;
}

std::atomic<SharedState*> g_state{nullptr};

// atomic_ref needs a non-const T, hence the const_cast; a load never writes.
template <typename T>
T LoadRelaxed(const T& field) {
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

template <typename T>
void StoreRelaxed(T& field, T value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

}  // namespace

SharedAttach AttachSharedState() {
    std::lock_guard lock(BlockMutex());
    // A repeated attach rebuilds its answer from createdShared. Private also set that flag to 1,
    // so a second call after a Private attach returns Created.
    if (g_state.load() != nullptr) {
        return GetTaskState().createdShared != 0 ? SharedAttach::Created : SharedAttach::Attached;
    }
    std::optional<SharedMemory> block = SharedMemory::AttachOrPrivate(kSharedStateSize);
    if (!block) {
        return SharedAttach::Failed;
    }
    auto* state = static_cast<SharedState*>(block->data());
    SharedAttach result = SharedAttach::Attached;
    // Private memory gets privateFlag 1 and a newly created shared block gets 0. An attached block
    // keeps whatever its creator wrote.
    if (block->IsPrivate()) {
        StoreRelaxed<notes::BYTE>(state->privateFlag, 1);
        result = SharedAttach::Private;
    } else if (block->Created()) {
        StoreRelaxed<notes::BYTE>(state->privateFlag, 0);
        result = SharedAttach::Created;
    }
    GetTaskState().createdShared = result == SharedAttach::Attached ? 0 : 1;
    if (result != SharedAttach::Attached) {
        // A new block starts with the switches this process already had.
        StoreRelaxed(state->debugSwitch, static_cast<notes::WORD>(IsDebugLogOn() ? 1 : 0));
        StoreRelaxed(state->databaseSwitch, static_cast<notes::WORD>(IsDatabaseLogOn() ? 1 : 0));
    }
    BindLogSwitches(&state->debugSwitch, &state->databaseSwitch);
    Block() = std::move(block);
    // Published last with a sequentially consistent store, so a reader whose acquire load in
    // GetSharedState sees the pointer also sees the seeded switches.
    g_state.store(state);
    return result;
}

void ReleaseSharedState() {
    std::lock_guard lock(BlockMutex());
    if (g_state.load() == nullptr) {
        return;
    }
    // The switches are unbound before the pointer is cleared and the mapping released, so they
    // stop using the block before it goes away.
    BindLogSwitches(nullptr, nullptr);
    g_state.store(nullptr);
    Block()->Release();
    Block().reset();
}

SharedState* GetSharedState() {
    return g_state.load(std::memory_order_acquire);
}

std::uint16_t SharedReferenceCount() {
    std::lock_guard lock(BlockMutex());
    return Block() ? Block()->ReferenceCount() : 0;
}

notes::WORD CacheGeneration() {
    SharedState* state = GetSharedState();
    return state == nullptr ? 0 : LoadRelaxed(state->cacheGeneration);
}

notes::WORD RaiseCacheGeneration() {
    SharedState* state = GetSharedState();
    if (state == nullptr) {
        return 0;
    }
    // fetch_add returns the old value, so 1 is added to get the new one; the cast wraps, for
    // example 65535 becomes 0.
    return static_cast<notes::WORD>(
        std::atomic_ref<notes::WORD>(state->cacheGeneration).fetch_add(1) + 1);
}

ServerSettings LoadServerSettings(bool with_filter) {
    ServerSettings s;
    SharedState* state = GetSharedState();
    if (state == nullptr) {
        return s;
    }
    s.useServerAccess = LoadRelaxed(state->useServerAccess) != 0;
    s.restrictUserCache = LoadRelaxed(state->restrictUserCache) != 0;
    s.allowExternalUsers = LoadRelaxed(state->allowExternalUsers) != 0;
    s.cacheGroupsAndUsers = LoadRelaxed(state->cacheGroupsAndUsers) != 0;
    s.refreshCacheInterval = LoadRelaxed(state->refreshCacheInterval);
    s.userGroupRefreshCacheInterval = LoadRelaxed(state->userGroupRefreshCacheInterval);
    s.timeStampEmails = LoadRelaxed(state->timeStampEmails) != 0;
    s.signAutomaticMail = LoadRelaxed(state->signAutomaticMail) != 0;
    if (!with_filter) {
        return s;
    }
    // The whole field is copied and its last byte forced to NUL, so an unterminated field yields
    // at most 4095 characters; the string stops at the first NUL.
    char filter[kFilterFormulaSize];
    std::memcpy(filter, state->filterFormula, sizeof filter);
    filter[sizeof filter - 1] = '\0';
    s.filterFormula = filter;
    return s;
}

void StoreServerSettings(const ServerSettings& s) {
    SharedState* state = GetSharedState();
    if (state == nullptr) {
        return;
    }
    StoreRelaxed<notes::BYTE>(state->useServerAccess, s.useServerAccess ? 1 : 0);
    StoreRelaxed<notes::BYTE>(state->restrictUserCache, s.restrictUserCache ? 1 : 0);
    StoreRelaxed<notes::BYTE>(state->allowExternalUsers, s.allowExternalUsers ? 1 : 0);
    StoreRelaxed<notes::BYTE>(state->cacheGroupsAndUsers, s.cacheGroupsAndUsers ? 1 : 0);
    StoreRelaxed(state->refreshCacheInterval, s.refreshCacheInterval);
    StoreRelaxed(state->userGroupRefreshCacheInterval, s.userGroupRefreshCacheInterval);
    StoreRelaxed<notes::BYTE>(state->timeStampEmails, s.timeStampEmails ? 1 : 0);
    StoreRelaxed<notes::BYTE>(state->signAutomaticMail, s.signAutomaticMail ? 1 : 0);
    // The zeroed buffer cuts a longer formula to its first 4095 bytes, for example 5000 becomes
    // 4095, and clears any tail left by an earlier, longer text.
    char filter[kFilterFormulaSize] = {};
    std::memcpy(filter, s.filterFormula.data(),
                std::min(s.filterFormula.size(), sizeof filter - 1));
    std::memcpy(state->filterFormula, filter, sizeof filter);
}

}  // namespace zodo

#include "config/cache_lifetime.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "base/log.h"
#include "base/zodo_db.h"
#include "config/signature_cache.h"
#include "platform/guards.h"
#include "platform/nif.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/osmem.h"
#include "platform/status.h"
#include "platform/time.h"
#include "settings/config_checksum.h"
#include "settings/server_config.h"
#include "settings/shared_state.h"

namespace zodo {

namespace {

constexpr int kIncompleteRetrySeconds = 5;

struct CacheSlot {
    std::unique_ptr<SignatureCache> cache;
    std::atomic<SignatureCache*> current{nullptr};
    std::atomic<notes::WORD> generation{0};
    std::atomic<notes::DWORD> built_time[2] = {0, 0};
    // Changes up to this time were looked at and found to be bookkeeping
    // only (the checksums a rebuild writes); 0 when none were.
    std::atomic<notes::DWORD> seen_time[2] = {0, 0};
    // What the server documents said, apart from bookkeeping, when the
    // cache was built.
    std::mutex baseline_mutex;
    std::unordered_map<notes::NOTEID, std::uint64_t> server_documents;
};

void StoreTime(std::atomic<notes::DWORD> (&slot)[2], const notes::TIMEDATE& t) {
    slot[0].store(t.Innards[0]);
    slot[1].store(t.Innards[1]);
}

notes::TIMEDATE LoadTime(const std::atomic<notes::DWORD> (&slot)[2]) {
    notes::TIMEDATE t;
    t.Innards[0] = slot[0].load();
    t.Innards[1] = slot[1].load();
    return t;
}

CacheSlot& Slot() {
    static CacheSlot slot;
    return slot;
}

void Drop(CacheSlot& slot) {
    slot.current.store(nullptr);
    slot.cache.reset();
    slot.generation.store(0);
    slot.built_time[0].store(0);
    slot.built_time[1].store(0);
    slot.seen_time[0].store(0);
    slot.seen_time[1].store(0);
    std::lock_guard lock(slot.baseline_mutex);
    slot.server_documents.clear();
}

// A cache that the store's failure left incomplete (a sub-signature, link
// group or modifier could not be read) is built again, at most every
// kIncompleteRetrySeconds while the failure lasts, so that mail does not go
// on without its disclaimer until the next configuration change.
bool RetryIncomplete(CacheSlot& slot) {
    if (!slot.cache || !slot.cache->Incomplete()) {
        return false;
    }
    notes::TIMEDATE retry = LoadTime(slot.built_time);
    notes::TimeDateAdjust(&retry, 0, kIncompleteRetrySeconds, 0, 0, 0, 0, 0);
    notes::TIMEDATE now;
    notes::OSCurrentTIMEDATE(&now);
    if (notes::TimeDateCompare(&now, &retry) < 0) {
        return false;
    }
    LogLine(1,
            "RefreshCache-the configuration database could not be read whole last time: "
            "loading the cache again",
            0, 0);
    return true;
}

// Remembers the server documents as the new cache saw them, so that a later
// save that only changed their checksums is known for what it is.
void RecordBaseline(CacheSlot& slot) {
    std::unordered_map<notes::NOTEID, std::uint64_t> digests;
    notes::DatabaseGuard db;
    if (OpenZodoDatabase(db) == notes::NOERROR) {
        digests = ServerDocumentDigests(db.get());
    }
    std::lock_guard lock(slot.baseline_mutex);
    slot.server_documents = std::move(digests);
}

// True when document `id` differs from the baseline only in bookkeeping.
bool OnlyBookkeepingChanged(CacheSlot& slot, notes::DBHANDLE db, notes::NOTEID id) {
    std::uint64_t baseline = 0;
    {
        std::lock_guard lock(slot.baseline_mutex);
        const auto it = slot.server_documents.find(id);
        if (it == slot.server_documents.end()) {
            return false;
        }
        baseline = it->second;
    }
    notes::NoteGuard note;
    if (notes::NSFNoteOpen(db, id, 0, note.out()) != notes::NOERROR) {
        return false;
    }
    return ConfigurationDigest(note.get()) == baseline;
}

}  // namespace

// Entries of "UpdatedConfig" one change test reads: enough for every
// server document's bookkeeping to sit above a real change.
constexpr notes::DWORD kChangedEntriesRead = 32;

CriticalSection& CacheLock() {
    static CriticalSection lock;
    return lock;
}

CriticalSection& ThreadCountLock() {
    static CriticalSection lock;
    return lock;
}

AtomicCounter& ActiveMessageCount() {
    static AtomicCounter count;
    return count;
}

SignatureCache* CurrentSignatureCache() {
    return Slot().current.load(std::memory_order_acquire);
}

notes::WORD CacheBuiltGeneration() {
    return Slot().generation.load();
}

notes::TIMEDATE CacheBuiltTime() {
    return LoadTime(Slot().built_time);
}

void DestroySignatureCache() {
    Drop(Slot());
}

void RefreshCache(notes::BYTE request) {
    bool deleted = false;
    try {
        CacheSlot& slot = Slot();
        if (request == 1) {
            RaiseCacheGeneration();
            LogLine(0, "RefreshCache-Cache will be reloaded on next pass", 0, 0);
            return;
        }
        if (slot.cache) {
            // Generations wrap at 16 bits: compare by distance, so a cache
            // built just before the wrap is still seen as stale after it.
            const auto behind =
                static_cast<notes::WORD>(CacheGeneration() - slot.generation.load());
            const bool stale = behind != 0 && behind < 0x8000;
            if (!stale && !RetryIncomplete(slot)) {
                return;
            }
            Drop(slot);
            deleted = true;
            LogLine(0, "RefreshCache-Cache Deleted", 0, 0);
        }
        GetServerConfiguration();
        auto cache = std::make_unique<SignatureCache>();
        const notes::WORD generation = CacheGeneration();
        slot.cache = std::move(cache);
        slot.generation.store(generation);
        LogLine(1, "RefreshCache-Cache Loaded:ID=%d", 0, 0, static_cast<int>(generation));
        UpdateServerDocCRC();
        RecordBaseline(slot);
        notes::TIMEDATE now;
        notes::OSCurrentTIMEDATE(&now);
        StoreTime(slot.built_time, now);
        slot.current.store(slot.cache.get(), std::memory_order_release);
    } catch (const std::bad_alloc&) {
        Drop(Slot());
        LogLine(1,
                deleted ? "RefreshCache:Failed to allocate memory for SignatureCache(2)"
                        : "RefreshCache:Failed to allocate memory for SignatureCache",
                0, 0);
    } catch (const std::exception&) {
        LogLine(1, "RefreshCache:internal ERROR;file %s line %d", 0, 0, "extmngr", __LINE__);
    }
}

bool RefreshCacheEmailCheck(notes::NOTEHANDLE note) {
    try {
        if (note == notes::NOTEHANDLE::Null) {
            return false;
        }
        if (notes::NSFItemIsPresent(note, "LKReloadCache", 0)) {
            LogLine(0, "RefreshCacheEmailCheck-Refresh Detected", 0, 0);
            return true;
        }
        return false;
    } catch (const std::exception&) {
        LogLine(1, "RefreshCacheEmailCheck:internal ERROR;file %s line %d", 0, 0, "extmngr",
                __LINE__);
        return false;
    }
}

bool IsConfigChanged(notes::DBHANDLE db) {
    LogLine(0, "IsConfigChanged: Start", 0, 0);
    const notes::TIMEDATE built = CacheBuiltTime();
    const notes::DWORD interval = LoadServerSettings(false).refreshCacheInterval;
    if (interval != 0) {
        notes::TIMEDATE limit;
        notes::OSCurrentTIMEDATE(&limit);
        // Minutes as days and minutes, so that a huge interval cannot
        // overflow the adjustment.
        notes::TimeDateAdjust(&limit, 0, 0, -static_cast<int>(interval % 1440), 0,
                              -static_cast<int>(interval / 1440), 0, 0);
        if (notes::TimeDateCompare(&built, &limit) < 0) {
            LogLine(1, "Regenerating zodo cache - refresh period is %d minutes", 0, 0,
                    static_cast<int>(interval));
            return true;
        }
    }
    notes::NOTEID view_id = 0;
    notes::STATUS s = notes::NIFFindDesignNoteExt(db, "UpdatedConfig", notes::NOTE_CLASS_VIEW,
                                                  notes::DFLAGPAT_VIEWS_AND_FOLDERS, &view_id);
    if (s != notes::NOERROR) {
        LogLine(1, "IsConfigChanged:Opened view FAILED.", 0, s);
        LogLine(0, "IsConfigChanged: END", 0, 0);
        return false;
    }
    notes::CollectionGuard collection;
    s = notes::NIFOpenCollection(db, view_id, 0, collection.out());
    if (s != notes::NOERROR) {
        LogLine(1, "IsConfigChanged:Opened connection FAILED.", 0, s);
        return false;
    }
    LogLine(0, "IsConfigChange-Lookup View Opened.", 0, 0);
    LogLine(0, "IsConfigChange: StartDoLoop", 0, 0);
    // Newest first. An entry newer than the cache is a change unless it is
    // a server document whose only difference is the checksums some
    // process's rebuild wrote: that bookkeeping must not make every other
    // process rebuild (and write, and make this one rebuild in turn).
    CacheSlot& slot = Slot();
    notes::TIMEDATE threshold = built;
    const notes::TIMEDATE seen = LoadTime(slot.seen_time);
    if (notes::TimeDateCompare(&seen, &threshold) > 0) {
        threshold = seen;
    }
    notes::COLLECTIONPOSITION position;
    notes::MemoryGuard buffer;
    notes::DWORD length = 0, skipped = 0, returned = 0;
    notes::WORD signal = 0;
    s = notes::NIFReadEntries(collection.get(), &position, notes::NAVIGATE_CURRENT, 0,
                              notes::NAVIGATE_NEXT, kChangedEntriesRead,
                              notes::READ_MASK_NOTEID | notes::READ_MASK_SUMMARYVALUES,
                              buffer.out(), &length, &skipped, &returned, &signal);
    if (s != notes::NOERROR) {
        LogLine(1, "IsConfigChanged:NIFReadEntries Failed", 0, s);
        return false;
    }
    LogLine(0, "IsConfigChanged: notes Found %d", 0, 0, static_cast<int>(returned));
    if (returned == 0 || !buffer) {
        LogLine(1, "IsConfigChanged: There are no configuration documents", 0, 0);
        return false;
    }
    struct Entry {
        notes::NOTEID id = 0;
        bool is_time = false;
        notes::TIMEDATE modified;
    };
    std::vector<Entry> entries;
    {
        notes::LockedObject data(buffer.get());
        const notes::BYTE* p = data.bytes();
        notes::DWORD left = data.get() != nullptr ? length : 0;
        for (notes::DWORD i = 0; i < returned && left >= sizeof(notes::NOTEID) + 2; ++i) {
            Entry entry;
            std::memcpy(&entry.id, p, sizeof entry.id);
            p += sizeof entry.id;
            left -= sizeof entry.id;
            notes::WORD table_length = 0;
            std::memcpy(&table_length, p, sizeof table_length);
            if (table_length > left) {
                break;
            }
            const notes::BYTE* value = nullptr;
            notes::WORD value_length = 0;
            if (notes::NIFSummaryValue(p, table_length, 0, &value, &value_length) &&
                value_length >= 2 + sizeof(notes::TIMEDATE)) {
                notes::WORD type = 0;
                std::memcpy(&type, value, sizeof type);
                if (type == notes::TYPE_TIME) {
                    std::memcpy(&entry.modified, value + 2, sizeof entry.modified);
                    entry.is_time = true;
                }
            }
            entries.push_back(entry);
            p += table_length;
            left -= table_length;
        }
    }
    if (entries.empty() || !entries.front().is_time) {
        LogLine(1, "IsConfigChanged:first item is not DATETIME.", 0, 0);
        return false;
    }
    for (const Entry& entry : entries) {
        if (!entry.is_time || notes::TimeDateCompare(&entry.modified, &threshold) <= 0) {
            break;
        }
        if (OnlyBookkeepingChanged(slot, db, entry.id)) {
            continue;
        }
        char text[80] = {};
        notes::ConvertTIMEDATEToText(&entry.modified, text, sizeof text, nullptr);
        LogLine(1, "Changed detected in zodo database forcing cache refresh (DB/Cache)- %s", 0, 0,
                text);
        return true;
    }
    // Only bookkeeping is newer than the cache: remember up to where, so
    // that the next message need not open those documents again.
    if (notes::TimeDateCompare(&entries.front().modified, &threshold) > 0) {
        StoreTime(slot.seen_time, entries.front().modified);
    }
    LogLine(0, "IsConfigChanged: free mem", 0, 0);
    LogLine(0, "IsConfigChanged: END", 0, 0);
    return false;
}

}  // namespace zodo

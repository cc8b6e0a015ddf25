#include "config/cache_lifetime.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "base/log.h"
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

struct CacheSlot {
    std::unique_ptr<SignatureCache> cache;
    std::atomic<SignatureCache*> current{nullptr};
    std::atomic<notes::WORD> generation{0};
    std::atomic<notes::DWORD> built_time[2] = {0, 0};
};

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
}

}  // namespace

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
    notes::TIMEDATE t;
    t.Innards[0] = Slot().built_time[0].load();
    t.Innards[1] = Slot().built_time[1].load();
    return t;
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
            if (behind == 0 || behind >= 0x8000) {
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
        notes::TIMEDATE now;
        notes::OSCurrentTIMEDATE(&now);
        slot.built_time[0].store(now.Innards[0]);
        slot.built_time[1].store(now.Innards[1]);
        slot.current.store(slot.cache.get(), std::memory_order_release);
    } catch (const std::bad_alloc&) {
        Drop(Slot());
        LogLine(1,
                deleted ? "RefreshCache:Failed to allocate memory for SignatureCache(2)"
                        : "RefreshCache:Failed to allocate memory for SignatureCache",
                0, 0);
    } catch (...) {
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
    } catch (...) {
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
    notes::COLLECTIONPOSITION position;
    notes::MemoryGuard buffer;
    notes::DWORD length = 0, skipped = 0, returned = 0;
    notes::WORD signal = 0;
    s = notes::NIFReadEntries(collection.get(), &position, notes::NAVIGATE_CURRENT, 0,
                              notes::NAVIGATE_NEXT, 1, notes::READ_MASK_SUMMARYVALUES, buffer.out(),
                              &length, &skipped, &returned, &signal);
    if (s != notes::NOERROR) {
        LogLine(1, "IsConfigChanged:NIFReadEntries Failed", 0, s);
        return false;
    }
    LogLine(0, "IsConfigChanged: notes Found %d", 0, 0, static_cast<int>(returned));
    if (returned == 0 || !buffer) {
        LogLine(1, "IsConfigChanged: There are no configuration documents", 0, 0);
        return false;
    }
    notes::TIMEDATE newest;
    bool is_time = false;
    {
        notes::LockedObject data(buffer.get());
        const notes::BYTE* value = nullptr;
        notes::WORD value_length = 0;
        if (data.get() != nullptr &&
            notes::NIFSummaryValue(data.bytes(), length, 0, &value, &value_length) &&
            value_length >= 2 + sizeof(notes::TIMEDATE)) {
            notes::WORD type = 0;
            std::memcpy(&type, value, sizeof type);
            if (type == notes::TYPE_TIME) {
                std::memcpy(&newest, value + 2, sizeof newest);
                is_time = true;
            }
        }
    }
    if (!is_time) {
        LogLine(1, "IsConfigChanged:first item is not DATETIME.", 0, 0);
        return false;
    }
    if (notes::TimeDateCompare(&newest, &built) > 0) {
        char text[80] = {};
        notes::ConvertTIMEDATEToText(&newest, text, sizeof text, nullptr);
        LogLine(1, "Changed detected in zodo database forcing cache refresh (DB/Cache)- %s", 0, 0,
                text);
        return true;
    }
    LogLine(0, "IsConfigChanged: free mem", 0, 0);
    LogLine(0, "IsConfigChanged: END", 0, 0);
    return false;
}

}  // namespace zodo

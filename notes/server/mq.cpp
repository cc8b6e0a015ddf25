// Message queues: a registry of names and handles under one lock. Queues
// carry no messages here; only their existence matters to the callers.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/mq.h"
#include "platform/status.h"

namespace notes {

namespace {

struct Queue {
    std::string name;
};

struct Handle {
    std::shared_ptr<Queue> queue;
    bool owner = false;
};

std::mutex mq_mutex;
std::map<std::string, std::shared_ptr<Queue>> queues_by_name;  // upper-cased name
std::map<std::uint32_t, Handle> handles;
std::uint32_t next_handle = 1;

std::string QueueKey(const char* name) {
    std::string key(name);
    for (char& c : key) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return key;
}

bool ValidQueueName(const char* name) {
    return name != nullptr && *name != '\0' && std::strlen(name) <= kMaxQueueNameBytes;
}

// Caller holds mq_mutex.
MQHANDLE NewHandle(std::shared_ptr<Queue> queue, bool owner) {
    std::uint32_t id = next_handle++;
    while (id == 0 || handles.count(id) != 0) {
        id = next_handle++;
    }
    handles.emplace(id, Handle{std::move(queue), owner});
    return static_cast<MQHANDLE>(id);
}

}  // namespace

STATUS MQCreate(const char* name, WORD, DWORD, MQHANDLE* queue) {
    if (!ValidQueueName(name) || queue == nullptr) {
        return ERR_BAD_PARAM;
    }
    *queue = MQHANDLE::Null;
    const std::string key = QueueKey(name);
    std::lock_guard lock(mq_mutex);
    if (queues_by_name.count(key) != 0) {
        return ERR_QUEUE_EXISTS;
    }
    auto created = std::make_shared<Queue>(Queue{name});
    queues_by_name.emplace(key, created);
    *queue = NewHandle(std::move(created), true);
    return NOERROR;
}

STATUS MQOpen(const char* name, DWORD, MQHANDLE* queue) {
    if (!ValidQueueName(name) || queue == nullptr) {
        return ERR_BAD_PARAM;
    }
    *queue = MQHANDLE::Null;
    std::lock_guard lock(mq_mutex);
    auto it = queues_by_name.find(QueueKey(name));
    if (it == queues_by_name.end()) {
        return ERR_QUEUE_NOT_FOUND;
    }
    *queue = NewHandle(it->second, false);
    return NOERROR;
}

STATUS MQClose(MQHANDLE queue, DWORD) {
    std::lock_guard lock(mq_mutex);
    auto it = handles.find(static_cast<std::uint32_t>(queue));
    if (it == handles.end()) {
        return ERR_INVALID_HANDLE;
    }
    if (it->second.owner) {
        auto named = queues_by_name.find(QueueKey(it->second.queue->name.c_str()));
        if (named != queues_by_name.end() && named->second == it->second.queue) {
            queues_by_name.erase(named);
        }
    }
    handles.erase(it);
    return NOERROR;
}

}  // namespace notes

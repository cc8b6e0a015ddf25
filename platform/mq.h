// Message queues: named queues that tasks of the server open to talk to
// each other. The add-in only tests that the server's own queue, "_SERVER",
// exists, which tells it the server is up.
//
// A queue exists from MQCreate until the handle MQCreate returned is
// closed; handles from MQOpen stay valid until closed but no longer find
// the queue by name once its creator closed it. Names compare without
// regard to ASCII case and are at most kMaxQueueNameBytes bytes.
#pragma once

#include "platform/types.h"

namespace notes {

enum class MQHANDLE : std::uint32_t { Null = 0 };

constexpr char MQ_SERVER_QUEUE_NAME[] = "_SERVER";
constexpr unsigned kMaxQueueNameBytes = 63;

// Creates queue `name` and returns its owning handle in `*queue`. `quota`
// and `options` are accepted for the server's callers and not used.
// ERR_QUEUE_EXISTS when the name is taken; ERR_BAD_PARAM for a null,
// empty or over-long name or a null `queue`.
STATUS MQCreate(const char* name, WORD quota, DWORD options, MQHANDLE* queue);

// Opens the existing queue `name` into `*queue`. ERR_QUEUE_NOT_FOUND when
// no such queue exists.
STATUS MQOpen(const char* name, DWORD options, MQHANDLE* queue);

// Closes a handle from MQCreate or MQOpen; closing the creator's handle
// removes the queue's name. ERR_INVALID_HANDLE for an unknown or closed
// handle.
STATUS MQClose(MQHANDLE queue, DWORD options);

}  // namespace notes

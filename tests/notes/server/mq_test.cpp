// Message queues: the server's queue exists while its creator holds it.
#include <gtest/gtest.h>

#include <string>

#include "platform/mq.h"
#include "platform/status.h"

namespace {

using namespace notes;

// A name is found only between its creation and its creator's close. Each open handle is separate
// and closes exactly once, and a name freed by the creator can be created again.
TEST(MessageQueueTest, OpenFindsTheQueueOnlyWhileItsCreatorHoldsIt) {
    MQHANDLE probe = MQHANDLE::Null;
    EXPECT_EQ(MQOpen(MQ_SERVER_QUEUE_NAME, 0, &probe), ERR_QUEUE_NOT_FOUND);
    // A failed open leaves the out handle null.
    EXPECT_EQ(probe, MQHANDLE::Null);

    MQHANDLE server = MQHANDLE::Null;
    ASSERT_EQ(MQCreate(MQ_SERVER_QUEUE_NAME, 0, 0, &server), NOERROR);
    EXPECT_NE(server, MQHANDLE::Null);
    MQHANDLE second = MQHANDLE::Null;
    // "_server" clashes with the existing queue, and creating it again is refused rather than
    // shared.
    EXPECT_EQ(MQCreate("_server", 0, 0, &second), ERR_QUEUE_EXISTS);  // names ignore case

    MQHANDLE opened = MQHANDLE::Null;
    ASSERT_EQ(MQOpen("_SERVER", 0, &opened), NOERROR);
    // Each open returns its own handle, distinct from the creator's.
    EXPECT_NE(opened, server);
    EXPECT_EQ(MQClose(opened, 0), NOERROR);
    // A second close of the same handle is refused as invalid.
    EXPECT_EQ(MQClose(opened, 0), ERR_INVALID_HANDLE);

    ASSERT_EQ(MQOpen("_SERVER", 0, &opened), NOERROR);
    // Closing the creator withdraws the name, even while another handle is still open.
    EXPECT_EQ(MQClose(server, 0), NOERROR);
    EXPECT_EQ(MQOpen("_SERVER", 0, &probe), ERR_QUEUE_NOT_FOUND);
    EXPECT_EQ(MQClose(opened, 0), NOERROR);  // an open handle outlives the name

    // The name is free again.
    ASSERT_EQ(MQCreate("_SERVER", 0, 0, &server), NOERROR);
    EXPECT_EQ(MQClose(server, 0), NOERROR);
}

TEST(MessageQueueTest, RefusesBadArguments) {
    MQHANDLE queue = MQHANDLE::Null;
    // Null or empty names, a null out pointer and a name one byte over kMaxQueueNameBytes are each
    // refused.
    EXPECT_EQ(MQCreate(nullptr, 0, 0, &queue), ERR_BAD_PARAM);
    EXPECT_EQ(MQCreate("", 0, 0, &queue), ERR_BAD_PARAM);
    EXPECT_EQ(MQCreate("Q", 0, 0, nullptr), ERR_BAD_PARAM);
    const std::string too_long(kMaxQueueNameBytes + 1, 'q');
    EXPECT_EQ(MQCreate(too_long.c_str(), 0, 0, &queue), ERR_BAD_PARAM);
    EXPECT_EQ(MQOpen(nullptr, 0, &queue), ERR_BAD_PARAM);
    // The null handle is never valid to close.
    EXPECT_EQ(MQClose(MQHANDLE::Null, 0), ERR_INVALID_HANDLE);
}

}  // namespace

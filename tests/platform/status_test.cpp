/*
 * Checks that status codes keep only their low fourteen bits, that known and unknown codes get
 * text which a short buffer cuts but keeps terminated, and that the version string is cut to its
 * buffer the same way.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "entry/exports.h"
#include "platform/status.h"

namespace {

TEST(Status, MaskKeepsTheLowFourteenBits) {
    EXPECT_EQ(notes::ERR(0x8000 | notes::ERR_ITEM_NOT_FOUND), notes::ERR_ITEM_NOT_FOUND);
    // 0xC404 masked with 0x3FFF leaves 0x0404, which is 1028.
    EXPECT_EQ(notes::ERR(0xC404), 1028);
}

TEST(Status, TextNamesKnownAndUnknownCodes) {
    char text[256];
    notes::OSLoadString(0, notes::ERR_ITEM_NOT_FOUND, text, sizeof text);
    EXPECT_STREQ(text, "Note item not found");
    notes::OSLoadString(0, 0x3ABC, text, sizeof text);
    EXPECT_STREQ(text, "Error code 15036");
    // A short buffer cuts the text and stays terminated.
    EXPECT_EQ(notes::OSLoadString(0, notes::ERR_NOEXIST, text, 5), 4);
    EXPECT_STREQ(text, "File");
}

TEST(Version, IsTruncatedToTheBuffer) {
    char text[6];
    EXPECT_EQ(GetVersionString(text, sizeof text), 5);
    EXPECT_STREQ(text, "4.020");
    char full[32];
    EXPECT_EQ(GetVersionString(full, sizeof full), 9);
    EXPECT_STREQ(full, "4.020-FP7");
}

}  // namespace

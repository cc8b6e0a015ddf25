// Secrets in files of the data directory: made owner-only whatever the
// umask, never replaced, read whole, with what their mode gives away.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/key_file.h"
#include "tests/support/scratch_dir.h"

namespace zodo::test {
namespace {

TEST(KeyFile, IsMadeOwnerOnlyAndNeverReplaced) {
    ScratchDir scratch("KeyFile");
    const std::string path = (scratch.path() / "k").string();
    // Clearing the umask means the 0600 checked below comes from CreateKeyFile itself; the old
    // mask is put back before the first ASSERT, which could end the test early.
    const mode_t umask = ::umask(0);
    const bool made = notes::CreateKeyFile(path, "secret\n");
    ::umask(umask);
    ASSERT_TRUE(made);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The path now exists, so a second create fails and the first secret stays in place.
    EXPECT_FALSE(notes::CreateKeyFile(path, "other"));

    const notes::KeyFile read = notes::ReadKeyFile(path, 4096);
    EXPECT_EQ(read.state, notes::KeyFileState::kRead);
    EXPECT_EQ(read.bytes, "secret\n");
    EXPECT_FALSE(read.readable_by_others);
    // Adding only the group read bit with 0640 is enough for readable_by_others to turn true.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    EXPECT_TRUE(notes::ReadKeyFile(path, 4096).readable_by_others);

    // "secret\n" is seven bytes, more than the limit of 3, so it is refused as kTooLarge.
    EXPECT_EQ(notes::ReadKeyFile(path, 3).state, notes::KeyFileState::kTooLarge);
    EXPECT_EQ(notes::ReadKeyFile(path + ".none", 4096).state, notes::KeyFileState::kMissing);
    EXPECT_EQ(notes::ReadKeyFile(scratch.path().string(), 4096).state,
              notes::KeyFileState::kUnreadable);
    EXPECT_FALSE(notes::CreateKeyFile((scratch.path() / "no" / "such").string(), "x"));
}

}  // namespace
}  // namespace zodo::test

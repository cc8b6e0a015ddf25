// The shared state block: create against attach (also from another
// process), reference counting, release, the private fallback and names.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/ini.h"
#include "platform/shared_memory.h"
#include "platform/status.h"
#include "tests/support/scratch_dir.h"

namespace {

using zodo::SharedMemory;
using zodo::SharedOrigin;

constexpr std::size_t kStateSize = 6192;

// Views the block as bytes; data() reads null once a block has been released or moved from, as the
// tests check.
unsigned char* Bytes(const SharedMemory& block) {
    return static_cast<unsigned char*>(block.data());
}

class SharedMemoryTest : public ::testing::Test {
  protected:
    // Derives the object name from the mapping name and the Directory variable; the tests rely on
    // this matching the object that CreateOrAttach uses.
    std::string ObjectName() {
        char directory[4096];
        EXPECT_TRUE(notes::OSGetEnvironmentString("Directory", directory, sizeof directory));
        return SharedMemory::ObjectName(SharedMemory::MappingName(), directory);
    }
    bool ObjectExists() {
        // Opening read-only without O_CREAT tells whether the object is still there without making
        // one; the descriptor is closed at once.
        const int fd = ::shm_open(ObjectName().c_str(), O_RDONLY, 0);
        if (fd < 0) {
            return false;
        }
        ::close(fd);
        return true;
    }
    std::string ConsoleLog() {
        std::ifstream in(dir_.path() / "console.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    zodo::test::ScratchDir dir_{"shm"};
};

TEST_F(SharedMemoryTest, FirstCreatesSecondAttachesLastRemoves) {
    auto first = SharedMemory::CreateOrAttach(kStateSize);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->origin(), SharedOrigin::Created);
    EXPECT_EQ(first->size(), kStateSize);
    EXPECT_EQ(first->ReferenceCount(), 1);
    // Bytes 0 and 1 are left out of the zero check; the stale-block cases below write their count
    // into those two bytes.
    for (std::size_t i = 2; i < kStateSize; ++i) {
        ASSERT_EQ(Bytes(*first)[i], 0) << i;  // a new block is all zero
    }
    Bytes(*first)[100] = 0x5A;

    // A second CreateOrAttach in the same process attaches instead of creating, and the byte
    // written through first shows through second.
    auto second = SharedMemory::CreateOrAttach(kStateSize);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->origin(), SharedOrigin::Attached);
    EXPECT_EQ(Bytes(*second)[100], 0x5A);  // the same memory
    EXPECT_EQ(first->ReferenceCount(), 2);

    // The first Release drops the count to 1 and clears data(); the second finds nothing left to
    // release.
    second->Release();
    second->Release();  // harmless twice
    EXPECT_EQ(second->data(), nullptr);
    EXPECT_EQ(first->ReferenceCount(), 1);
    EXPECT_TRUE(ObjectExists());

    // Dropping the last holder removes the object, so the next call creates a fresh block with
    // byte 100 back at zero.
    first.reset();  // destruction releases too
    EXPECT_FALSE(ObjectExists());

    auto fresh = SharedMemory::CreateOrAttach(kStateSize);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(fresh->origin(), SharedOrigin::Created);
    EXPECT_EQ(Bytes(*fresh)[100], 0);
}

TEST_F(SharedMemoryTest, AnotherProcessAttachesToTheSameBlock) {
    auto block = SharedMemory::CreateOrAttach(kStateSize);
    ASSERT_TRUE(block.has_value());
    ASSERT_TRUE(block->Created());
    Bytes(*block)[200] = 0x11;

    // The child attaches through its own mapping, writes byte 201 and releases; the parent then
    // sees that byte and its count back at 1.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit codes tell the parent what went wrong; no destructors run.
        auto mine = SharedMemory::CreateOrAttach(kStateSize);
        if (!mine) {
            ::_exit(10);
        }
        if (mine->origin() != SharedOrigin::Attached) {
            ::_exit(11);
        }
        if (Bytes(*mine)[200] != 0x11) {
            ::_exit(12);
        }
        if (mine->ReferenceCount() != 2) {
            ::_exit(13);
        }
        Bytes(*mine)[201] = 0x22;
        // Released by hand because _exit will not run the destructor that would do it.
        mine->Release();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Checking WIFEXITED first means a crash in the child is reported as such, not read as an exit
    // code.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Bytes(*block)[201], 0x22);
    EXPECT_EQ(block->ReferenceCount(), 1);
}

TEST_F(SharedMemoryTest, LocalMemAsksForPrivateMemory) {
    ASSERT_EQ(notes::OSSetEnvironmentVariable("LKLocalMem", "y"), notes::NOERROR);
    // With LKLocalMem set to y, CreateOrAttach refuses to make shared memory at all and logs the
    // setting; falling back to private memory is left to AttachOrPrivate.
    EXPECT_FALSE(SharedMemory::CreateOrAttach(kStateSize).has_value());
    EXPECT_NE(ConsoleLog().find("ZARurazOzi-Detected LKLocalMem setting\n"), std::string::npos);
    EXPECT_FALSE(ObjectExists());

    auto fallback = SharedMemory::AttachOrPrivate(kStateSize);
    ASSERT_TRUE(fallback.has_value());
    EXPECT_TRUE(fallback->IsPrivate());

    // Private blocks count one reference and are zeroed, checked here at the last byte.
    auto local = SharedMemory::AllocatePrivate(kStateSize);
    ASSERT_TRUE(local.has_value());
    EXPECT_TRUE(local->IsPrivate());
    EXPECT_EQ(local->ReferenceCount(), 1);
    EXPECT_EQ(Bytes(*local)[kStateSize - 1], 0);
    auto other = SharedMemory::AllocatePrivate(kStateSize);
    ASSERT_TRUE(other.has_value());
    EXPECT_NE(other->data(), local->data());  // each keeps its own

    // Only exactly "y" or "Y" counts.
    for (const char* value : {"yes", "Y ", "n"}) {
        ASSERT_EQ(notes::OSSetEnvironmentVariable("LKLocalMem", value), notes::NOERROR);
        auto shared = SharedMemory::AttachOrPrivate(kStateSize);
        ASSERT_TRUE(shared.has_value()) << value;
        EXPECT_FALSE(shared->IsPrivate());
    }
}

TEST_F(SharedMemoryTest, FailuresRefuseWithTheSystemError) {
    zodo::SharedMemoryError error;
    // An invalid name fails at the Open stage and carries a nonzero system error.
    EXPECT_FALSE(SharedMemory::CreateOrAttachObject("/not/valid", kStateSize, &error).has_value());
    EXPECT_EQ(error.stage, zodo::SharedMemoryError::Stage::Open);
    EXPECT_NE(error.error, 0);
    // A size of 1 is refused for a named object and for private memory alike, and no object is
    // left behind.
    EXPECT_FALSE(SharedMemory::CreateOrAttachObject(ObjectName(), 1, &error).has_value());
    EXPECT_FALSE(SharedMemory::AllocatePrivate(1).has_value());
    EXPECT_FALSE(ObjectExists());
}

// Blocks whose holders are all gone: a creator that died before counting
// itself in (count 0), and processes that counted themselves in and ended
// without releasing (a count, but no owner mark). Each is made anew.
TEST_F(SharedMemoryTest, BlockLeftWithoutHolderStartsAfresh) {
    // bytes holds the seven characters written plus the terminating null; recovered is what
    // Recovered() must report for that case.
    struct Case {
        const char* what;
        const char bytes[8];
        bool recovered;
    };
    const Case cases[] = {
        {"creator died before counting itself in", "\0\0stale", false},
        {"three holders ended without releasing", "\3\0stale", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = ObjectName();
        // O_EXCL makes the stale object here, so the test fails rather than reusing one left
        // behind by an earlier run.
        const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, kStateSize), 0);
        // Only the seven case bytes are written; ftruncate has already filled the rest of the
        // object with zeros.
        ASSERT_EQ(::pwrite(fd, c.bytes, 7, 0), 7);
        ::close(fd);

        auto block = SharedMemory::CreateOrAttachObject(name, kStateSize);
        ASSERT_TRUE(block.has_value());
        EXPECT_EQ(block->origin(), SharedOrigin::Created);
        // Both come back as Created with a count of 1 and byte 2 cleared, but only the case with a
        // leftover count is flagged as recovered.
        EXPECT_EQ(block->Recovered(), c.recovered);
        EXPECT_EQ(block->ReferenceCount(), 1);
        EXPECT_EQ(Bytes(*block)[2], 0);
        block->Release();
        EXPECT_FALSE(ObjectExists());  // the last reference removes it again
    }
}

// A server process killed while it holds the block: the next one to start
// makes it anew and says so; while another holder lives, nothing is reset.
TEST_F(SharedMemoryTest, BlockOfAKilledProcessIsMadeAnewOnStart) {
    int ready[2];
    // The pipe lets the parent wait until the child holds its reference before attaching itself.
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto mine = SharedMemory::CreateOrAttach(kStateSize);
        if (mine) {
            Bytes(*mine)[300] = 0x33;
        }
        // The child reports success through the pipe because a failed check in the child would not
        // reach the parent's test result.
        char ok = mine ? 'y' : 'n';
        (void)::write(ready[1], &ok, 1);
        ::pause();  // killed here, holding its reference
        ::_exit(0);
    }
    ::close(ready[1]);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(ok, 'y');
    {
        // The child lives: this is an ordinary attach.
        auto alive = SharedMemory::CreateOrAttach(kStateSize);
        ASSERT_TRUE(alive.has_value());
        EXPECT_EQ(alive->origin(), SharedOrigin::Attached);
        EXPECT_EQ(Bytes(*alive)[300], 0x33);
        // Released at once so that after the kill only the child's reference is left in the
        // object.
        alive->Release();
    }
    // SIGKILL gives the child no chance to release, so its count stays behind in the object.
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(ObjectExists());  // left behind with the child's reference

    auto block = SharedMemory::CreateOrAttach(kStateSize);
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->origin(), SharedOrigin::Created);
    EXPECT_TRUE(block->Recovered());
    EXPECT_EQ(block->ReferenceCount(), 1);
    // Byte 300 reads zero, so nothing the killed child wrote survives the reset.
    EXPECT_EQ(Bytes(*block)[300], 0);
    EXPECT_NE(ConsoleLog().find("ZARurazOzi-Shared memory left behind by processes that ended "
                                "without releasing it was made anew"),
              std::string::npos);
    block->Release();
    EXPECT_FALSE(ObjectExists());
}

TEST_F(SharedMemoryTest, NamesFollowPartitionAndDataDirectory) {
    // Without PartitionNumber the name is the bare base; the value "2" then goes in front of it.
    EXPECT_EQ(SharedMemory::MappingName(), "ESIGSHAREDMEMORYPART");
    ASSERT_EQ(notes::OSSetEnvironmentVariable("PartitionNumber", "2"), notes::NOERROR);
    EXPECT_EQ(SharedMemory::MappingName(), "2ESIGSHAREDMEMORYPART");
    ASSERT_EQ(notes::OSSetEnvironmentVariable("PartitionNumber", std::string(300, 'p').c_str()),
              notes::NOERROR);
    // A 300-character partition value gives a name cut to exactly 255 characters.
    EXPECT_EQ(SharedMemory::MappingName().size(), 255u);

    const std::string a = SharedMemory::ObjectName("2ESIGSHAREDMEMORYPART", "/srv/a");
    // rfind from position 0 is a starts-with test: the name opens with a slash, the mapping name
    // and a dot, and the rest depends on the directory, so changing either input changes it while
    // the same inputs repeat it.
    EXPECT_EQ(a.rfind("/2ESIGSHAREDMEMORYPART.", 0), 0u);
    EXPECT_NE(a, SharedMemory::ObjectName("2ESIGSHAREDMEMORYPART", "/srv/b"));
    EXPECT_NE(a, SharedMemory::ObjectName("3ESIGSHAREDMEMORYPART", "/srv/a"));
    EXPECT_EQ(a, SharedMemory::ObjectName("2ESIGSHAREDMEMORYPART", "/srv/a"));

    // A hostile partition text can neither add a "/" nor exceed the limit.
    const std::string odd = SharedMemory::ObjectName(std::string(255, '/'), "/srv/a");
    // From 255 slashes the result has no slash after the first character and at most 250
    // characters.
    EXPECT_EQ(odd.find('/', 1), std::string::npos);
    EXPECT_LE(odd.size(), 250u);

    // And it still works as a name.
    ASSERT_EQ(notes::OSSetEnvironmentVariable("PartitionNumber", "../x y/"), notes::NOERROR);
    auto block = SharedMemory::CreateOrAttach(kStateSize);
    ASSERT_TRUE(block.has_value());
    EXPECT_TRUE(block->Created());
}

TEST_F(SharedMemoryTest, MovedBlockKeepsItsSingleReference) {
    auto block = SharedMemory::CreateOrAttach(kStateSize);
    ASSERT_TRUE(block.has_value());
    // Moving leaves the source empty with null data, and the single reference passes to moved.
    SharedMemory moved = std::move(*block);
    EXPECT_EQ(block->data(), nullptr);
    EXPECT_EQ(moved.ReferenceCount(), 1);
    block.reset();  // the moved-from shell releases nothing
    EXPECT_TRUE(ObjectExists());
    moved.Release();
    EXPECT_FALSE(ObjectExists());
}

}  // namespace

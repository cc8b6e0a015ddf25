// The process's shared directory handle: replaced files, several threads.
#include <atomic>
#include <thread>

#include "tests/notes/names/directory_fixture.h"

namespace {

using namespace notes;
using zodo::test::DirectoryTest;

using SharedDirectoryTest = DirectoryTest;

// Checks the directory handle that lookups and names lists share across the process. After
// names.nsf is created again and refilled, a lookup sees only the new file's entries. Four threads
// running lookups and names lists at once report no failures.
TEST_F(SharedDirectoryTest, AReplacedNamesNsfIsReopened) {
    Person({"CN=Ann Lee/O=Acme"}, "alee");
    EXPECT_EQ(Lookup({"$Users"}, {"alee"}, {"Form"})[0].size(), 1u);

    // Another names.nsf takes the file's place (a restore, say).
    db_.reset();
    // db_ was reset first so that the fixture's old handle is released before the file is created
    // anew; the new file is reopened into db_ so that Person writes into it.
    ASSERT_EQ(NSFDbCreate(names::kDirectoryPath, DBCLASS_NOTEFILE, true), NOERROR);
    ASSERT_EQ(NSFDbOpen(names::kDirectoryPath, db_.out()), NOERROR);
    Person({"CN=Bob Fox/O=Acme"}, "bfox");

    // alee existed only in the old file, so an empty answer shows the directory was reopened
    // rather than read through a stale handle.
    EXPECT_TRUE(Lookup({"$Users"}, {"alee"}, {"Form"})[0].empty());
    EXPECT_EQ(Lookup({"$Users"}, {"bfox"}, {"Form"})[0].size(), 1u);
}

TEST_F(SharedDirectoryTest, ThreadsLookUpAtOnce) {
    for (int i = 0; i < 50; ++i) {
        Person({"CN=Person " + std::to_string(i) + "/O=Acme"}, ("p" + std::to_string(i)).c_str());
    }
    Group({"All"}, {"Person 7/Acme", "Person 8/Acme"});
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 100; ++i) {
                // (i * 7 + t) % 50 spreads each thread's 100 keys over the 50 short names: for t =
                // 1 and i = 7, it gives 50 % 50 = 0, which is p0.
                const std::string key = "p" + std::to_string((i * 7 + t) % 50);
                MemoryGuard result;
                if (NAMELookup2(nullptr, 32, 1, "$Users", 1, key.c_str(), 1, "FullName",
                                result.out()) != NOERROR) {
                    ++failures;
                    continue;
                }
                LockedObject data(result.get());
                DWORD matches = 0;
                NAMELocateNextName2(data.get(), nullptr, &matches);
                MemoryGuard list;
                // Each key names one person, so anything other than one match, or a failed names
                // list for Person 7, counts as a failure.
                if (matches != 1 ||
                    NAMECreateNamesList(nullptr, "CN=Person 7/O=Acme", list.out()) != NOERROR) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace

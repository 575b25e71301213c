/*
 * Checks comn::Map, a keyed container that hands out copies of its values and may be used from
 * several threads, and the re-entrant lock comn::CriticalSection with its guard AutoLock. The
 * concurrent tests give threads separate work and look at the result after joining them.
 */
#include "Map.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(MapTest, PutFindRemove)
{
    comn::Map<std::string, std::string> map;
    EXPECT_EQ(map.put("a", "1"), "") << "a new key answers an empty value";
    EXPECT_EQ(map.put("a", "2"), "1") << "the replaced value";
    std::string out = "untouched";
    EXPECT_TRUE(map.find("a", out));
    EXPECT_EQ(out, "2");

    // The marker text shows that a failed find or remove leaves the output argument alone.
    out = "untouched";
    EXPECT_FALSE(map.find("b", out));
    EXPECT_FALSE(map.remove("b", out));
    EXPECT_EQ(out, "untouched");

    EXPECT_TRUE(map.remove("a", out));
    EXPECT_EQ(out, "2");
    EXPECT_FALSE(map.contains("a"));
    EXPECT_TRUE(map.empty());
}

TEST(MapTest, ValuesCopiedOutOutliveTheEntry)
{
    // The key is just an address and is never dereferenced.
    comn::Map<void*, std::shared_ptr<int>> map;
    int handle = 0;
    map.put(&handle, std::make_shared<int>(42));
    std::shared_ptr<int> held;
    ASSERT_TRUE(map.find(&handle, held));
    map.clear();
    ASSERT_TRUE(held);
    EXPECT_EQ(*held, 42);
    // A count of 1 means clear() dropped the map's own reference and held is the last owner.
    EXPECT_EQ(held.use_count(), 1);
}

TEST(MapTest, TakeFirstAndForEachGoInKeyOrder)
{
    comn::Map<int, int> map;
    for (int key : {3, 1, 2})
        map.put(key, key * 10);
    std::vector<int> walked;
    // The value comes by reference, so the increment stays in the map: 10 becomes 11, which
    // takeFirst returns later.
    map.forEach([&](const int& key, int& value) {
        walked.push_back(key);
        value += 1;
    });
    EXPECT_EQ(walked, (std::vector<int>{1, 2, 3}));

    std::vector<int> taken;
    int key = 0;
    int value = 0;
    while (map.takeFirst(key, value))
        taken.push_back(value);
    EXPECT_EQ(taken, (std::vector<int>{11, 21, 31}));
    EXPECT_EQ(map.size(), 0u);
}

TEST(MapTest, ConcurrentUseKeepsEveryEntry)
{
    comn::Map<int, int> map;
    constexpr int kThreads = 8;
    constexpr int kKeys = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&map, t] {
            // Each thread owns the 500 keys from t * 500 upwards, then removes those with even i,
            // so 8 * 500 / 2 = 2000 must remain.
            for (int i = 0; i < kKeys; ++i)
                map.put(t * kKeys + i, i);
            for (int i = 0; i < kKeys; i += 2) {
                int out = -1;
                map.remove(t * kKeys + i, out);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(map.size(), size_t(kThreads * kKeys / 2));
    int out = -1;
    // Key 1507 is i = 7 of thread 3, an odd one that was kept.
    EXPECT_TRUE(map.find(3 * kKeys + 7, out));
    EXPECT_EQ(out, 7);
}

TEST(CriticalSectionTest, ReentrantAndEarlyUnlock)
{
    comn::CriticalSection cs;
    {
        comn::AutoLock outer(cs);
        comn::AutoLock inner(cs);  // the owner may enter again
        inner.unlock();
        // The guard's destructor follows as well, and must not release the level that outer still
        // holds.
        inner.unlock();  // second unlock does nothing
    }
    // Released by both guards: another thread can take it.
    bool taken = false;
    // The check needs a second thread, because the owner of a re-entrant lock could enter even if
    // a level were still held.
    std::thread other([&] {
        taken = cs.try_lock();
        if (taken)
            cs.unlock();
    });
    other.join();
    EXPECT_TRUE(taken);
}

}  // namespace

#include "app/decode/buffers.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mirvo::decode {
namespace {

// Kept buffers by the size they were made with; a take reports which one it got (or 0 for a
// new buffer).
TEST(BufferStore, TakeReusesTheSmallestBufferThatIsNotTooLarge) {
    struct Case {
        const char* name;
        std::vector<std::size_t> kept;
        std::size_t take;
        std::size_t got;                 // capacity of the kept buffer reused, 0: a new one
        std::vector<std::size_t> after;  // kept capacities afterwards, smallest first
    };
    const Case cases[] = {
        {"exact", {100}, 100, 100, {}},
        {"smallest that holds it", {40, 100, 300}, 90, 100, {40, 300}},
        {"twice the need", {200}, 100, 200, {}},
        {"more than twice: a new one", {201}, 100, 0, {201}},
        {"none large enough: the largest goes", {40, 100}, 150, 0, {40}},
        {"empty store", {}, 10, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BufferStore store;
        std::vector<const std::uint8_t*> where;
        for (std::size_t n : c.kept) {
            PixelBuffer b(n);
            where.push_back(b.data());
            store.give(std::move(b));
        }
        PixelBuffer b = store.take(c.take);
        EXPECT_EQ(b.size(), c.take);
        if (c.got != 0) {
            EXPECT_EQ(b.capacity(), c.got);
            EXPECT_NE(std::find(where.begin(), where.end(), b.data()), where.end());
        }
        std::uint64_t sum = 0;
        for (std::size_t n : c.after)
            sum += n;
        EXPECT_EQ(store.kept_bytes(), sum);
    }
}

TEST(BufferStore, KeepsAFewBuffersAndTrimsLargestFirst) {
    BufferStore store;
    for (std::size_t n : {10, 20, 30, 40, 50})
        store.give(PixelBuffer(n));
    EXPECT_EQ(store.kept_bytes(), 20U + 30 + 40 + 50);  // the smallest went
    store.give(PixelBuffer());                          // nothing to keep
    EXPECT_EQ(store.kept_bytes(), 140U);
    store.trim_to(100);
    EXPECT_EQ(store.kept_bytes(), 90U);  // 50 and then nothing more
    store.trim_to(90);
    EXPECT_EQ(store.kept_bytes(), 90U);  // on the bound
    store.keep_largest();
    EXPECT_EQ(store.kept_bytes(), 40U);
    store.release_all();
    EXPECT_EQ(store.kept_bytes(), 0U);
}

TEST(BufferStore, GivenBuffersAreFreedWhileNoPictureMayCome) {
    BufferStore store;
    bool more = true;
    store.keep_while([&] { return more; });
    store.give(PixelBuffer(64));
    EXPECT_EQ(store.kept_bytes(), 64U);
    more = false;
    store.give(PixelBuffer(32));
    EXPECT_EQ(store.kept_bytes(), 64U);  // what was kept stays until taken or trimmed
}

TEST(BufferStore, TakePixelsUsesTheThreadsStoreWhileItIsSet) {
    BufferStore store;
    {
        const ScopedBufferStore use(store);
        give_pixels(PixelBuffer(64));
        EXPECT_EQ(store.kept_bytes(), 64U);
        PixelBuffer b = take_pixels(64);
        EXPECT_EQ(store.kept_bytes(), 0U);
        give_pixels(std::move(b));
    }
    give_pixels(PixelBuffer(64));  // no store: freed
    EXPECT_EQ(take_pixels(8).size(), 8U);
    EXPECT_EQ(store.kept_bytes(), 64U);
}

}  // namespace
}  // namespace mirvo::decode

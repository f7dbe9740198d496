#include <gtest/gtest.h>

#include "server/descriptor_reserve.h"

namespace kelvoran::server {
namespace {

TEST(DescriptorReserve, KeepsTheLastDescriptorsFromPeers) {
    struct Case {
        std::size_t lowest_free, limit;
        bool has_room;
    };
    const Case cases[] = {
        {.lowest_free = 10, .limit = 1024, .has_room = true},
        {.lowest_free = 767, .limit = 1024, .has_room = true},
        {.lowest_free = 768, .limit = 1024, .has_room = false},
        // Nothing is free: the probe couldn't be opened.
        {.lowest_free = 1024, .limit = 1024, .has_room = false},
        {.lowest_free = 19'743, .limit = 20'000, .has_room = true},
        {.lowest_free = 19'744, .limit = 20'000, .has_room = false},
        // A small limit keeps a quarter.
        {.lowest_free = 74, .limit = 100, .has_room = true},
        {.lowest_free = 75, .limit = 100, .has_room = false},
        {.lowest_free = 0, .limit = 0, .has_room = false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DescriptorReserve::has_room({.lowest_free = c.lowest_free, .limit = c.limit}), c.has_room)
            << c.lowest_free << " of " << c.limit;
    }
}

}  // namespace
}  // namespace kelvoran::server

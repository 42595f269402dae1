// The block a delivery's copies live in: reused from one delivery to the
// next, but never shared by two deliveries at once, and never kept for a
// delivery larger than the reuse limit.
#include <gtest/gtest.h>

#include <cstring>

#include "protocol/DeliveryBuffer.h"

namespace {

using nuvix::DeliveryBuffer;
using nuvix::kReusedDeliveryBytes;

TEST(DeliveryBuffer, ReusesOneBlockAndNeverHandsItOutTwiceAtOnce) {
    DeliveryBuffer buffer;
    char* first = buffer.Take(100);
    ASSERT_NE(first, nullptr);
    std::memset(first, 'a', 100);
    // A delivery that starts while the block is in use gets its own.
    char* nested = buffer.Take(100);
    ASSERT_NE(nested, nullptr);
    EXPECT_NE(nested, first);
    std::memset(nested, 'b', 100);
    EXPECT_EQ(first[99], 'a');
    buffer.Release(nested);
    buffer.Release(first);

    // Growing keeps working and every byte asked for is usable.
    for (size_t size : {size_t{1}, size_t{300}, size_t{5000}, kReusedDeliveryBytes}) {
        char* block = buffer.Take(size);
        ASSERT_NE(block, nullptr);
        std::memset(block, 'c', size);
        buffer.Release(block);
    }
    char* once = buffer.Take(10);
    buffer.Release(once);
    char* again = buffer.Take(10);
    EXPECT_EQ(again, once);  // given back, the same block serves the next one
    buffer.Release(again);
}

TEST(DeliveryBuffer, ALargerDeliveryGetsABlockOfItsOwn) {
    DeliveryBuffer buffer;
    char* small = buffer.Take(64);
    buffer.Release(small);
    char* large = buffer.Take(kReusedDeliveryBytes + 1);
    ASSERT_NE(large, nullptr);
    std::memset(large, 'd', kReusedDeliveryBytes + 1);
    EXPECT_NE(large, small);
    buffer.Release(large);
    EXPECT_EQ(buffer.Take(64), small);  // the reused block is free again
}

}  // namespace

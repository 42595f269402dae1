// Applications built with another compiler reach the link by slot position
// in its table of function pointers. These tests call through that raw table
// so that a reordered, added or removed virtual operation fails here.
#include <gtest/gtest.h>

#include <cstring>

#include "api/Nuvix15SE.h"

namespace {

using VersionFn = const char* (*)(INuvix15SELink*);
using IntFn = int (*)(INuvix15SELink*);
using IntIntFn = int (*)(INuvix15SELink*, int);
using VoidFn = void (*)(INuvix15SELink*);

void* const* Table(INuvix15SELink* link) { return *reinterpret_cast<void* const* const*>(link); }

template <typename F>
F Slot(INuvix15SELink* link, int slot) {
    F f;
    void* entry = Table(link)[slot];
    std::memcpy(&f, &entry, sizeof f);
    return f;
}

class SlotOrder : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CreateNuvix15SELink(&link)); }
    void TearDown() override { Slot<VoidFn>(link, 1)(link); }  // slot 1: Release
    INuvix15SELink* link = nullptr;
};

TEST_F(SlotOrder, VersionIsSlot22) { EXPECT_STREQ("1.0.9", Slot<VersionFn>(link, 22)(link)); }

TEST_F(SlotOrder, GettersAreSlots17_19_21) {
    EXPECT_EQ(100, Slot<IntFn>(link, 17)(link));
    EXPECT_EQ(1012, Slot<IntFn>(link, 19)(link));
    EXPECT_EQ(70, Slot<IntFn>(link, 21)(link));
}

TEST_F(SlotOrder, SettersAreSlots16_18_20) {
    EXPECT_EQ(300, Slot<IntIntFn>(link, 16)(link, 1000));
    EXPECT_EQ(16, Slot<IntIntFn>(link, 18)(link, 8));
    EXPECT_EQ(20, Slot<IntIntFn>(link, 20)(link, 5));
    EXPECT_EQ(300, link->GetBlockDelay());
    EXPECT_EQ(16, link->GetBlockSize());
    EXPECT_EQ(20, link->GetKeepAliveTimeout());
}

TEST_F(SlotOrder, AddRefIsSlot0AndReleaseSlot1) {
    Slot<VoidFn>(link, 0)(link);  // count 2
    Slot<VoidFn>(link, 1)(link);  // count 1: still alive
    EXPECT_STREQ("1.0.9", link->GetVersion());
}

TEST_F(SlotOrder, DisconnectIsSlot5AndSucceedsOnAFreshLink) { EXPECT_NE(0, Slot<IntFn>(link, 5)(link)); }

TEST_F(SlotOrder, SubscriptionSlotsRejectAnEmptyList) {
    using ListFn = int (*)(INuvix15SELink*, const char*);
    EXPECT_EQ(NUVIX_INVALID_CHANNEL, Slot<ListFn>(link, 6)(link, ""));
    EXPECT_EQ(NUVIX_INVALID_CHANNEL, Slot<ListFn>(link, 7)(link, nullptr));
    EXPECT_EQ(NUVIX_INVALID_SUBJECT, Slot<ListFn>(link, 8)(link, ""));
    EXPECT_EQ(NUVIX_INVALID_SUBJECT, Slot<ListFn>(link, 9)(link, nullptr));
}

// Slot 23 came after the others: they keep their places, and it is the last.
TEST_F(SlotOrder, PublishMessagesIsSlot23) {
    using BatchFn = int (*)(INuvix15SELink*, const NuvixMessage*, int, int*);
    const unsigned char data[] = {'h', 'i'};
    const NuvixMessage messages[] = {
        {"AB", nullptr, data, 2, 0},      // no connection: not written
        {"A", nullptr, data, 2, 0},       // a one-letter channel
        {"", nullptr, data, 2, 1},        // an empty subject
        {"news", nullptr, nullptr, 0, 1}, // no data
    };
    int results[4] = {0, 0, 0, 0};
    EXPECT_EQ(0, Slot<BatchFn>(link, 23)(link, messages, 4, results));
    EXPECT_EQ(NUVIX_SEND_FAILED, results[0]);
    EXPECT_EQ(NUVIX_INVALID_CHANNEL, results[1]);
    EXPECT_EQ(NUVIX_INVALID_SUBJECT, results[2]);
    EXPECT_EQ(NUVIX_INVALID_DATA, results[3]);
    EXPECT_EQ(NUVIX_INVALID_DATA, Slot<BatchFn>(link, 23)(link, messages, -1, results));
    EXPECT_STREQ("1.0.9", Slot<VersionFn>(link, 22)(link));
}

}  // namespace

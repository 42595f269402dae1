// Hexadecimal channel names read alike by the link (publish and subscribe)
// and by the C++ layer's own check: "0x" followed by anything but
// hexadecimal digits is refused everywhere with -140, and the digits read
// case-blind. The link here is not connected, so a name it takes fails
// later, at the write (-129): the two codes tell the name's fate apart.
#include <gtest/gtest.h>

#include <string>

#include "Nuvix15SE.h"
#include "NuvixPublishRules.h"

namespace {

struct NameCase {
    const char* name;
    bool readable;
};

const NameCase kCases[] = {
    {"0x+f", false}, {"0x f", false}, {"0x-1", false}, {"0x", false},   {"0xZZ", false},
    {"0x4G", false}, {"0X+F", false}, {"0x0f", true},  {"0x0F", true},  {"0X41", true},
    {"0x41424344", true},
};

class HexChannelNames : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CreateNuvix15SELink(&link_)); }
    void TearDown() override {
        if (link_ != nullptr) link_->Release();
    }
    INuvix15SELink* link_ = nullptr;
};

TEST_F(HexChannelNames, LinkAndLayerGiveTheSameAnswer) {
    const unsigned char payload[] = {'a', 'b', 'c'};
    for (const NameCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const int refusedOrLater = c.readable ? NUVIX_SEND_FAILED : NUVIX_INVALID_CHANNEL;
        EXPECT_EQ(link_->PublishChannelMessage(c.name, nullptr, payload, 3), refusedOrLater);
        EXPECT_EQ(link_->SubscribeChannels(c.name), refusedOrLater);
        EXPECT_EQ(link_->UnsubscribeChannels(c.name), refusedOrLater);
        EXPECT_EQ(nuvix::detail::CheckChannelMessage(c.name, "", 3), c.readable ? 0 : NUVIX_INVALID_CHANNEL);
    }
}

TEST_F(HexChannelNames, AnUnreadableNameAnywhereInAListRefusesTheList) {
    // As a name among others, as a range's start and as a range's end.
    for (const char* list : {"AB,0x+f", "0x+f-0x41", "0x41-0x4G", "AB 0x"}) {
        SCOPED_TRACE(list);
        EXPECT_EQ(link_->SubscribeChannels(list), NUVIX_INVALID_CHANNEL);
    }
    EXPECT_EQ(link_->SubscribeChannels("AB,0x41-0x4F"), NUVIX_SEND_FAILED);
}

}  // namespace

// A connection object whose socket is open to a scripted peer, without a
// login: the test sets the scramble seed and whatever else it needs.
#pragma once

#include <gtest/gtest.h>

#include "connection/Nuvix2TCP.h"
#include "tests/support/RecordingSink.h"
#include "tests/support/ScriptedPeer.h"

namespace nuvix {
namespace testing {

class ConnectionAtPeer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.Listening());
        ASSERT_EQ(connection.channel.Open("127.0.0.1", peer.Port()), 1);
        ASSERT_TRUE(peer.Accept());
    }

    ScriptedPeer peer;
    RecordingSink sink;
    Nuvix2TCP connection{&sink};
};

}  // namespace testing
}  // namespace nuvix

// A connection whose socket is open to a scripted peer, with no login: the
// scramble seed is whatever the test gives. Shared by the tests of the lines
// the client writes (subscriptions and publishing).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/ConnectionAtPeer.h"
#include "tests/support/ServerScript.h"

namespace nuvix {
namespace testing {

class ConnectedPeerTest : public ConnectionAtPeer {
protected:
    explicit ConnectedPeerTest(int32_t seed) : seed_(seed) {}

    void SetUp() override {
        ConnectionAtPeer::SetUp();
        connection.scrambleSeed = seed_;
    }

    // Proves nothing was written before it: the sentinel is the next line.
    void ExpectNothingWritten() {
        static const std::string kSentinel = "sentinel\r\n";
        ASSERT_EQ(connection.SendRaw(reinterpret_cast<const uint8_t*>(kSentinel.data()), 0,
                                     static_cast<int>(kSentinel.size())),
                  1);
        EXPECT_EQ(peer.ReadLine(), kSentinel);
    }

    // The next line from the client, unscrambled with the test's seed.
    std::string ReadUnscrambled() { return Unscrambled(peer.ReadLine(), seed_); }

private:
    const int32_t seed_;
};

}  // namespace testing
}  // namespace nuvix

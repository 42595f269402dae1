#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/LineScramble.h"
#include "connection/Nuvix2TCP.h"
#include "support/TrafficLog.h"
#include "tests/support/ConnectionAtPeer.h"
#include "tests/support/LoggingDay.h"
#include "tests/support/RecordingSink.h"
#include "tests/support/ScriptedPeer.h"

namespace nuvix {
namespace {

using testing::RecordingSink;
using testing::ScriptedPeer;

std::string Unscrambled(std::string line, int32_t seed) {
    UnscrambleLine(reinterpret_cast<uint8_t*>(&line[0]), 0, static_cast<int>(line.size()), seed);
    return line;
}

using LoggingDay = testing::LoggingDay;

TEST_F(LoggingDay, SendLineOnClosedConnectionFailsButLogsThePlainLine) {
    RecordingSink sink;
    Nuvix2TCP connection(&sink);
    connection.scrambleSeed = 0x1A2B;
    const std::string plain = "xsubscribe one two\r\n";
    std::string line = plain;

    EXPECT_EQ(connection.SendString(&line[0]), 0);

    EXPECT_EQ(ReadFile("apiout_2016-02-21.txt"), "2016-02-21_09:05:03:007 " + plain + "\n");
    // The caller's buffer was scrambled all the same.
    EXPECT_NE(line, plain);
    EXPECT_EQ(Unscrambled(line, 0x1A2B), plain);
    EXPECT_TRUE(sink.Statuses().empty());
}

using ConnectedPeer = testing::ConnectionAtPeer;

TEST_F(ConnectedPeer, PeerReceivesTheScrambledLineAndUnscramblesItToThePlainLine) {
    const int32_t seed = ComputeScrambleSeed("1a2B");
    connection.scrambleSeed = seed;
    const std::string plain = "x$js %Tnews.sports\r\n";
    std::string line = plain;

    ASSERT_EQ(connection.SendString(&line[0]), 1);

    const std::string received = peer.ReadLine();
    ASSERT_EQ(received.size(), plain.size());
    EXPECT_EQ(received, line);  // exactly the bytes of the scrambled buffer
    EXPECT_NE(received, plain);
    EXPECT_EQ(received.substr(0, 3), "x$j");
    EXPECT_EQ(Unscrambled(received, seed), plain);

    // The member form undoes the scramble with the connection's own seed.
    std::string again = received;
    EXPECT_EQ(connection.UnscrambleLine(reinterpret_cast<uint8_t*>(&again[0]), 0, static_cast<int>(again.size())),
              static_cast<int>(again.size()));
    EXPECT_EQ(again, plain);
}

// The plain line sent number `seq` by sender `tag` ('s': through SendLine,
// scrambled; 'r': through SendRaw, plain). Lengths vary from a few bytes to
// a few kilobytes; every 50th line is large enough (200 kB) that the socket
// takes it only in pieces, which is where unserialised writes would mix. No
// interior line feed or zero byte.
std::string MakeLine(char tag, int seq) {
    std::string line = std::string(1, tag) + "q " + std::to_string(seq) + ' ';
    const int fill = seq % 50 == 0 ? 200000 + seq : (seq * 397) % 6000;
    for (int i = 0; i < fill; ++i) line += static_cast<char>('!' + (seq + i) % 90);
    return line + "\r\n";
}

TEST_F(ConnectedPeer, LinesFromTwoThreadsArriveWholeAndInOrder) {
    constexpr int kLinesPerThread = 1000;
    const int32_t seed = ComputeScrambleSeed("c0ffee");
    connection.scrambleSeed = seed;

    int scrambledSent = 0;
    int rawSent = 0;
    std::thread scrambledSender([&] {
        for (int seq = 0; seq < kLinesPerThread; ++seq) {
            std::string line = MakeLine('s', seq);
            scrambledSent += connection.SendLine(reinterpret_cast<uint8_t*>(&line[0]), 0,
                                                 static_cast<int>(line.size()));
        }
    });
    std::thread rawSender([&] {
        for (int seq = 0; seq < kLinesPerThread; ++seq) {
            const std::string line = MakeLine('r', seq);
            rawSent += connection.SendRaw(reinterpret_cast<const uint8_t*>(line.data()), 0,
                                          static_cast<int>(line.size()));
        }
    });

    // Let both senders fill the socket first: a sender blocked in the middle
    // of a line is where an unserialised write of the other would slip in.
    // (The pause only makes a fault likelier to show; it bounds nothing.)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    int nextScrambled = 0;
    int nextRaw = 0;
    bool intact = true;
    for (int n = 0; n < 2 * kLinesPerThread && intact; ++n) {
        std::string line = peer.ReadLine();
        if (line.empty()) {
            ADD_FAILURE() << "no line after " << n << " lines";
            break;
        }
        if (line[0] == 's') {
            line = Unscrambled(line, seed);
            intact = line == MakeLine('s', nextScrambled++);
        } else {
            intact = line == MakeLine('r', nextRaw++);
        }
        EXPECT_TRUE(intact) << "line " << n << " mixed or garbled: " << line.substr(0, 40);
    }
    scrambledSender.join();
    rawSender.join();
    EXPECT_EQ(scrambledSent, kLinesPerThread);
    EXPECT_EQ(rawSent, kLinesPerThread);
    EXPECT_EQ(nextScrambled, kLinesPerThread);
    EXPECT_EQ(nextRaw, kLinesPerThread);
}

}  // namespace
}  // namespace nuvix

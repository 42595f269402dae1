// The connection object on its own: defaults, the three settings, status
// report texts, the raw send and Quit.
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "connection/Nuvix2TCP.h"
#include "tests/support/ConnectionAtPeer.h"
#include "tests/support/RecordingSink.h"
#include "tests/support/ScriptedPeer.h"

namespace nuvix {
namespace {

using testing::RecordingSink;
using testing::ScriptedPeer;

TEST(ConnectionObjectTest, StartsWithTheDefaults) {
    // The sink is declared before the connection, so it is destroyed after it and the stored
    // pointer stays valid for the connection's whole life.
    RecordingSink sink;
    Nuvix2TCP connection(&sink);
    EXPECT_EQ(connection.scrambleSeed, 0);
    EXPECT_EQ(connection.lastMessageId, -1);
    EXPECT_EQ(connection.blockDelay, 100);
    EXPECT_EQ(connection.subjectBlockSize, 5120);
    EXPECT_EQ(connection.blockSize, 1012);
    EXPECT_EQ(connection.replyTimeout, 5000);
    EXPECT_EQ(connection.keepAliveTimeout, 70);
    EXPECT_EQ(connection.authorized, 0);
    EXPECT_EQ(connection.eventSink, &sink);
    EXPECT_EQ(connection.quitRequested, 0);
    EXPECT_FALSE(connection.channel.IsOpen());
    EXPECT_EQ(connection.receiveCapacity, 16384);
    EXPECT_EQ(connection.receiveFill, 0);
    EXPECT_EQ(connection.receiveWaitMs, 10000u);
    const char zeros[64] = {};
    EXPECT_EQ(std::memcmp(connection.initToken, zeros, sizeof zeros), 0);
    // The buffer holds eight of the longest lines but takes its memory as
    // the peer sends enough to need it: zero bytes so far.
    EXPECT_EQ(connection.receiveBuffer.Capacity(), 131072);
    ASSERT_NE(connection.receiveBuffer.Data(), nullptr);
    // Without this an empty buffer would let the loop below pass without checking a byte.
    ASSERT_GT(connection.receiveBuffer.Size(), 0);
    // The capacity of 131072 is eight times 16384, so the memory taken at first is less than one
    // longest line needs.
    EXPECT_LT(connection.receiveBuffer.Size(), connection.receiveCapacity);
    for (int i = 0; i < connection.receiveBuffer.Size(); ++i) ASSERT_EQ(connection.receiveBuffer.Data()[i], 0) << i;
}

// The ranges are 10 to 300 for the delay, 16 to 1012 for the block size and 20 to 86400 for the
// keep-alive. A positive argument outside its range moves to the nearer end, so a delay of 5 gives
// 10 and 301 gives 300. Zero or less changes nothing.
TEST(ConnectionObjectTest, SettersClampAndReturnTheValueInForce) {
    enum Setting { kDelay, kSize, kKeepAlive };
    struct Case {
        Setting setting;
        int argument;
        int expected;
    };
    const Case cases[] = {
        {kDelay, 0, 100},        {kDelay, -1, 100},     {kDelay, 5, 10},         {kDelay, 9, 10},
        {kDelay, 10, 10},        {kDelay, 250, 250},    {kDelay, 300, 300},      {kDelay, 301, 300},
        {kDelay, 1000, 300},     {kSize, 0, 1012},      {kSize, -5, 1012},       {kSize, 8, 16},
        {kSize, 15, 16},         {kSize, 16, 16},       {kSize, 500, 500},       {kSize, 1013, 1012},
        {kSize, 5000, 1012},     {kKeepAlive, 0, 70},   {kKeepAlive, -70, 70},   {kKeepAlive, 5, 20},
        {kKeepAlive, 19, 20},    {kKeepAlive, 45, 45},  {kKeepAlive, 86400, 86400}, {kKeepAlive, 86401, 86400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "setting " << c.setting << " argument " << c.argument);
        // Each case gets a new connection, so an argument of zero or less meets the default and
        // not the value left by the case before.
        Nuvix2TCP connection(nullptr);
        switch (c.setting) {
            case kDelay:
                EXPECT_EQ(connection.SetBlockDelay(c.argument), c.expected);
                EXPECT_EQ(connection.blockDelay, c.expected);
                break;
            case kSize:
                EXPECT_EQ(connection.SetBlockSize(c.argument), c.expected);
                EXPECT_EQ(connection.blockSize, c.expected);
                break;
            case kKeepAlive:
                EXPECT_EQ(connection.SetKeepAliveTimeout(c.argument), c.expected);
                EXPECT_EQ(connection.keepAliveTimeout, c.expected);
                break;
        }
    }
}

// Values other than the defaults tell keeping apart from resetting: a delay of 42 must stay 42 and
// not go back to 100.
TEST(ConnectionObjectTest, NonPositiveArgumentKeepsAChangedValue) {
    Nuvix2TCP connection(nullptr);
    connection.SetBlockDelay(42);
    connection.SetBlockSize(100);
    connection.SetKeepAliveTimeout(600);
    EXPECT_EQ(connection.SetBlockDelay(0), 42);
    EXPECT_EQ(connection.SetBlockSize(-1), 100);
    EXPECT_EQ(connection.SetKeepAliveTimeout(0), 600);
}

// The separator appears only when both parts have text, and null counts the same as empty. With
// neither part the report is still delivered, but without text, so every case yields one status.
TEST(ConnectionObjectTest, ReportStatusJoinsDetailAndMessage) {
    struct Case {
        const char* detail;
        const char* message;
        bool hasText;
        const char* text;
    };
    const Case cases[] = {
        {"server.example", "Connect failed", true, "server.example - Connect failed"},
        {nullptr, "Connection Lost", true, "Connection Lost"},
        {"", "Connection Lost", true, "Connection Lost"},
        {"only detail", nullptr, true, "only detail"},
        {"only detail", "", true, "only detail"},
        {nullptr, nullptr, false, ""},
        {"", "", false, ""},
    };
    RecordingSink sink;
    Nuvix2TCP connection(&sink);
    for (const Case& c : cases) connection.ReportStatus(-101, c.detail, c.message);
    const auto statuses = sink.Statuses();
    ASSERT_EQ(statuses.size(), sizeof cases / sizeof cases[0]);
    for (size_t i = 0; i < statuses.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(statuses[i].code, -101);
        EXPECT_EQ(statuses[i].hasText, cases[i].hasText);
        EXPECT_EQ(statuses[i].text, cases[i].text);
    }
    Nuvix2TCP withoutSink(nullptr);
    withoutSink.ReportStatus(-100, nullptr, "Connection Lost");  // must simply do nothing
}

// Joined texts around the length a report makes without the heap (a 61-byte
// detail with a 63-byte message just fits) and far past it come out whole.
TEST(ConnectionObjectTest, ReportStatusTextsOfAnyLength) {
    const std::string detail(61, 'd');
    // With the three-byte separator, 61 and 63 make 127 characters, or 128 bytes with a
    // terminator. The lengths 62 to 65 step across that edge, and 600 goes far past it.
    const size_t lengths[] = {62, 63, 64, 65, 600};
    RecordingSink sink;
    Nuvix2TCP connection(&sink);
    // The temporary message is gone when this statement ends, so the texts compared below must be
    // copies.
    for (size_t n : lengths) connection.ReportStatus(-101, detail.c_str(), std::string(n, 'm').c_str());
    const auto statuses = sink.Statuses();
    ASSERT_EQ(statuses.size(), sizeof lengths / sizeof lengths[0]);
    for (size_t i = 0; i < statuses.size(); ++i) {
        EXPECT_EQ(statuses[i].text, detail + " - " + std::string(lengths[i], 'm')) << lengths[i];
    }
}

TEST(ConnectionObjectTest, SendRawOnANeverOpenedConnectionSendsNothing) {
    Nuvix2TCP connection(nullptr);
    const uint8_t line[] = {'x', 'p', 'i', 'n', '\r', '\n'};
    // The arguments are the data, the offset of the first byte and the count. A closed channel
    // gives 0, the same result as a failed write.
    EXPECT_EQ(connection.SendRaw(line, 0, 6), 0);
    EXPECT_EQ(connection.SendRaw(line, 0, 0), 0);
}

TEST(ConnectionObjectTest, QuitOnANeverConnectedObjectSendsNothing) {
    RecordingSink sink;
    Nuvix2TCP connection(&sink);
    // Nonzero means success, even with nothing to close. The request is remembered all the same.
    EXPECT_NE(connection.Quit(), 0);
    EXPECT_TRUE(connection.QuitRequested());
    EXPECT_FALSE(connection.channel.IsOpen());
    EXPECT_TRUE(sink.Statuses().empty());
    EXPECT_NE(connection.Quit(), 0);  // again: still nothing to close
}

using OpenConnectionTest = testing::ConnectionAtPeer;

TEST_F(OpenConnectionTest, SendRawWritesTheBytesUnchanged) {
    const uint8_t data[] = {'-', '-', 'A', 'B', 'C', 'D', 0x01, 0xFF, '\r', '\n', '-'};
    // Offset 2 and count 8 select indexes 2 to 9, leaving out the dashes on both sides. The quiet
    // wait below would catch the last dash if it were sent too.
    EXPECT_EQ(connection.SendRaw(data, 2, 8), 1);
    EXPECT_EQ(peer.ReadBytes(8), std::string("ABCD\x01\xFF\r\n"));
    EXPECT_TRUE(peer.StaysQuiet(50));
}

TEST_F(OpenConnectionTest, QuitWritesXquitAndCloses) {
    EXPECT_NE(connection.Quit(), 0);
    EXPECT_TRUE(connection.QuitRequested());
    EXPECT_FALSE(connection.channel.IsOpen());
    EXPECT_TRUE(peer.WaitForClose());
    // Having waited for the close, the pending bytes are all the peer will ever get, so this also
    // rules out anything sent besides the one line.
    EXPECT_EQ(peer.Pending(), "xquit\r\n");
    const uint8_t line[] = {'x', '\n'};
    EXPECT_EQ(connection.SendRaw(line, 0, 2), 0);
    // A close the application asked for is not reported as a lost connection.
    EXPECT_TRUE(sink.Statuses().empty());
}

// A busy publisher writes line after line; a Quit from another thread still
// gets "xquit" out, after whole lines, so the peer sees a Disconnect and not
// a dropped connection.
TEST(BusyConnectionTest, QuitWritesXquitWhileAnotherThreadKeepsWriting) {
    // The point where Quit meets the writes differs from run to run, so several rounds try more
    // interleavings.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        testing::ScriptedPeer peer;
        RecordingSink sink;
        Nuvix2TCP connection(&sink);
        ASSERT_TRUE(peer.Listening());
        ASSERT_EQ(connection.channel.Open("127.0.0.1", peer.Port()), 1);
        ASSERT_TRUE(peer.Accept());
        const std::string line = "ABCDbusy publisher\r\n";
        std::atomic<int> written{0};
        // The publisher has no stop flag: it ends when SendRaw stops returning 1, which the close
        // in Quit brings about. Only lines reported as sent are counted.
        std::thread publisher([&] {
            while (connection.SendRaw(reinterpret_cast<const uint8_t*>(line.data()), 0,
                                      static_cast<int>(line.size())) == 1) {
                ++written;
            }
        });
        // Reading one line first makes sure the publisher is already writing when Quit starts.
        ASSERT_EQ(peer.ReadLine(), line);
        // Quit runs on its own thread so that this one can keep draining the peer. Otherwise the
        // publisher's lines could fill the socket buffers and stall both.
        std::future<int> quit = std::async(std::launch::async, [&] { return connection.Quit(); });
        const std::string rest = peer.ReadUntilClosed(30000);
        EXPECT_NE(quit.get(), 0);
        // The count is final only after this join, and the expected text below is built from it.
        publisher.join();
        const std::string quitLine = "xquit\r\n";
        const bool endsWithQuit =
            rest.size() >= quitLine.size() && rest.compare(rest.size() - quitLine.size(), quitLine.size(), quitLine) == 0;
        EXPECT_TRUE(endsWithQuit) << "the last bytes: " << rest.substr(rest.size() > 40 ? rest.size() - 40 : 0);
        // Whole lines only before the end: every line the publisher was told
        // went out, the first one already read above.
        std::string expected;
        // Starting at 1 skips the line already read. With three lines written, two are expected
        // here: 40 bytes, followed by the 7 of the quit line.
        for (int i = 1; i < written.load(); ++i) expected += line;
        // If the quit line is missing, everything received is compared, so the check of the lines
        // still tells something. The comparison also fails on a different length, which catches a
        // partial or lost line.
        const size_t linesEnd = endsWithQuit ? rest.size() - quitLine.size() : rest.size();
        EXPECT_TRUE(rest.compare(0, linesEnd, expected) == 0)
            << linesEnd << " bytes of lines, " << expected.size() << " expected";
    }
}

TEST_F(OpenConnectionTest, QuitDoesNotQueueBehindAStalledWrite) {
    peer.StopReading();
    // The write has no budget to speak of: only the close can end it, so a
    // Quit that waited for it would never return.
    connection.channel.SetSendWaitsForTesting(50, INT_MAX);
    // The 64 MiB are meant to exceed what the socket buffers take while the peer is not reading,
    // so the write stalls partway.
    std::vector<uint8_t> big(64 << 20, 'a');
    // The -1 is a value SendRaw is not expected to return, so the 0 checked later must come from
    // the call. The variable is read only after the join, so it needs no lock.
    int sent = -1;
    std::thread writer([&] { sent = connection.SendRaw(big.data(), 0, static_cast<int>(big.size())); });
    // Wait until the writer is inside its write, then quit from another thread.
    while (connection.sendsInFlight.load() == 0) std::this_thread::yield();
    // A separate thread lets the wait below time out instead of hanging the test when Quit is
    // stuck.
    std::future<int> quit = std::async(std::launch::async, [&] { return connection.Quit(); });
    const bool quitReturned = quit.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!quitReturned) connection.channel.Close();  // ends the write, and so the queued Quit
    // This must not be an ASSERT: returning early would destroy the writer thread before its join,
    // which ends the whole program.
    EXPECT_TRUE(quitReturned);
    EXPECT_NE(quit.get(), 0);
    writer.join();
    // A write cut short by the close reports 0, even though part of the data may have gone out.
    EXPECT_EQ(0, sent);
    EXPECT_FALSE(connection.channel.IsOpen());
}

}  // namespace
}  // namespace nuvix

// The receive loop on its own thread against a scripted peer: cutting lines,
// the overflow drop, keep-alive and its limit, the unfinished line at the end, and the
// end by Quit. The wait per turn is shortened to 50 ms.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "connection/Nuvix2TCP.h"
#include "tests/support/RecordingSink.h"
#include "tests/support/ScriptedPeer.h"

namespace nuvix {
namespace {

using testing::RecordingSink;
using testing::ScriptedPeer;
using testing::StatusEvent;

constexpr int kBoundMs = 10000;

struct SeenLine {
    std::string bytes;
    long offset;             // where the line starts in the receive buffer
    size_t statusesBefore;   // status reports made before the line was handed over
};

// A connection opened to a scripted peer, with its receive loop on a thread.
class LoopRig {
public:
    LoopRig() {
        connection.receiveWaitMs = 50;
        connection.authorized = 1;
        connection.keepAliveTimeout = 86400;
        connection.lineObserver = &LoopRig::Observe;
        connection.lineObserverContext = this;
    }
    ~LoopRig() {
        if (loop_.joinable()) {
            connection.Quit();
            loop_.join();
        }
    }

    bool Connect() {
        return peer.Listening() && connection.channel.Open("127.0.0.1", peer.Port()) == 1 && peer.Accept();
    }

    void Start() {
        loop_ = std::thread([this] {
            connection.ReceiveLoop();
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
            changed_.notify_all();
        });
    }

    // Waits (bounded) for the loop to end and joins it.
    bool Finish() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::milliseconds(kBoundMs), [&] { return finished_; })) return false;
        lock.unlock();
        loop_.join();
        return true;
    }

    bool WaitForLines(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(kBoundMs), [&] { return lines_.size() >= n; });
    }

    std::vector<SeenLine> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

    RecordingSink sink;
    Nuvix2TCP connection{&sink};
    ScriptedPeer peer;
    // Optional: called on the loop's thread with each line, after recording.
    std::function<void(const std::string&)> onLine;

private:
    static void Observe(void* context, const uint8_t* line, int length) {
        auto* rig = static_cast<LoopRig*>(context);
        const size_t statuses = rig->sink.Statuses().size();
        const std::string bytes(reinterpret_cast<const char*>(line), static_cast<size_t>(length));
        {
            std::lock_guard<std::mutex> lock(rig->mutex_);
            rig->lines_.push_back(
                SeenLine{bytes, static_cast<long>(line - rig->connection.receiveBuffer.Data()), statuses});
            rig->changed_.notify_all();
        }
        if (rig->onLine) rig->onLine(bytes);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool finished_ = false;
    std::vector<SeenLine> lines_;
    std::thread loop_;
};

std::vector<std::string> Texts(const std::vector<SeenLine>& lines) {
    std::vector<std::string> texts;
    for (const SeenLine& line : lines) texts.push_back(line.bytes);
    return texts;
}

size_t CountOf(const std::vector<StatusEvent>& statuses, int code, const char* text) {
    size_t n = 0;
    for (const StatusEvent& s : statuses) n += s.code == code && s.hasText && s.text == text ? 1 : 0;
    return n;
}

class ReceiveLoopTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rig.Connect()); }
    LoopRig rig;
};

TEST_F(ReceiveLoopTest, CutsLinesInOrderAndMovesTheRemainderToTheFront) {
    rig.Start();
    ASSERT_TRUE(rig.peer.Send("AB\r\nCDE\r\nFG"));
    ASSERT_TRUE(rig.WaitForLines(2));
    ASSERT_TRUE(rig.peer.Send("H\r\n"));
    ASSERT_TRUE(rig.WaitForLines(3));
    const auto lines = rig.Lines();
    EXPECT_EQ(Texts(lines), (std::vector<std::string>{"AB\r\n", "CDE\r\n", "FGH\r\n"}));
    EXPECT_EQ(lines[0].offset, 0);
    EXPECT_EQ(lines[1].offset, 4);
    EXPECT_EQ(lines[2].offset, 0);  // "FG" was moved to the front before "H" arrived
}

TEST_F(ReceiveLoopTest, ALineFeedAloneIsALineOfOneByte) {
    rig.Start();
    ASSERT_TRUE(rig.peer.Send("A\n\nB\r\n"));
    ASSERT_TRUE(rig.WaitForLines(3));
    EXPECT_EQ(Texts(rig.Lines()), (std::vector<std::string>{"A\n", "\n", "B\r\n"}));
}

TEST_F(ReceiveLoopTest, BytesLeftByTheLoginAreHandledBeforeTheFirstWait) {
    const std::string left = "xy\r\nzw\r\nab";
    std::copy(left.begin(), left.end(), rig.connection.receiveBuffer.Data());
    rig.connection.receiveFill = static_cast<int>(left.size());
    rig.connection.receiveWaitMs = 30000;  // the lines must not wait for a turn to end
    rig.Start();
    ASSERT_TRUE(rig.WaitForLines(2));
    ASSERT_TRUE(rig.peer.Send("c\r\n"));
    ASSERT_TRUE(rig.WaitForLines(3));
    const auto lines = rig.Lines();
    EXPECT_EQ(Texts(lines), (std::vector<std::string>{"xy\r\n", "zw\r\n", "abc\r\n"}));
    EXPECT_EQ(lines[2].offset, 0);  // the unfinished "ab" was moved to the front
}

// An over-long line is dropped whole, up to and including its line feed:
// its tail must not pass as a line of its own (a publisher could forge one).
TEST(ReceiveLoopOverflowTest, AnOverlongLineIsDroppedUpToItsLineFeed) {
    struct Case {
        size_t extra;      // bytes beyond a full buffer before the line feed
        std::string tail;  // the last bytes of the over-long line
    };
    const Case cases[] = {
        {0, ""},
        {3, "aaa"},
        {static_cast<size_t>(kReceiveBufferBytes) + 5, "ABCDforged"},  // longer than the whole buffer
        {100, "xauc 200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        LoopRig rig;
        ASSERT_TRUE(rig.Connect());
        rig.Start();
        ASSERT_TRUE(rig.peer.Send(std::string(kReceiveCapacity + c.extra, 'a') + c.tail));
        ASSERT_TRUE(rig.peer.Send("\r\nnext\r\n"));
        ASSERT_TRUE(rig.WaitForLines(1));
        rig.peer.CloseClient();
        ASSERT_TRUE(rig.Finish());
        EXPECT_EQ(Texts(rig.Lines()), (std::vector<std::string>{"next\r\n"}));
        EXPECT_EQ(rig.sink.Statuses().size(), 1u);  // only the loss of the connection
    }
}

// The buffer starts small and grows to its whole capacity (several of the
// longest lines) at the first receive that fills it. A line of any length up
// to the longest allowed (line feed included) arrives whole, however its
// bytes come and wherever it falls in the buffer (behind a run of short
// lines it straddles the buffer's end and moves to the front), and so do the
// lines around it; one byte more and it is dropped.
TEST(ReceiveLoopGrowthTest, LinesUpToTheLongestArriveWholeAcrossTheGrowth) {
    const size_t start = static_cast<size_t>(kReceiveStartBytes);
    const size_t longest = static_cast<size_t>(kReceiveCapacity);
    const size_t straddle = static_cast<size_t>(kReceiveBufferBytes) - longest / 2;
    struct Case {
        size_t length;  // of the long line, CR LF included
        size_t piece;   // bytes per send; 0: everything in one send
        bool whole;     // the long line arrives (else it is dropped)
        size_t lead;    // bytes of three-byte lines before it
    };
    const Case cases[] = {
        {start - 1, 0, true, 0},        {start, 0, true, 0},
        {start + 1, 0, true, 0},        {start + 1, 7, true, 0},
        {longest - 1, 0, true, 0},      {longest, 0, true, 0},
        {longest, 100, true, 0},        {longest, start, true, 0},
        {longest + 1, 0, false, 0},     {longest + 1, 100, false, 0},
        {longest, 0, true, straddle},   {longest + 1, 0, false, straddle},
        {longest, 4096, true, straddle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "length " << c.length << " piece " << c.piece << " lead " << c.lead);
        LoopRig rig;
        ASSERT_TRUE(rig.Connect());
        rig.Start();
        std::vector<std::string> expected(c.lead / 3, "s\r\n");
        const std::string line = std::string(c.length - 2, 'q') + "\r\n";
        std::string bytes;
        for (const std::string& s : expected) bytes += s;
        bytes += "a\r\n" + line + "b\r\n";
        expected.push_back("a\r\n");
        if (c.whole) expected.push_back(line);
        expected.push_back("b\r\n");
        const size_t piece = c.piece == 0 ? bytes.size() : c.piece;
        for (size_t at = 0; at < bytes.size(); at += piece) ASSERT_TRUE(rig.peer.Send(bytes.substr(at, piece)));
        ASSERT_TRUE(rig.WaitForLines(expected.size()));
        rig.peer.CloseClient();
        ASSERT_TRUE(rig.Finish());
        EXPECT_EQ(Texts(rig.Lines()), expected);
        EXPECT_EQ(rig.connection.receiveBuffer.Size(), kReceiveBufferBytes);
        EXPECT_EQ(rig.sink.Statuses().size(), 1u);  // only the loss of the connection
    }
}

// An idle connection, and one that only ever gets short lines one by one,
// keeps the small start.
TEST_F(ReceiveLoopTest, ShortLinesOneByOneLeaveTheBufferAtItsStart) {
    rig.Start();
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(rig.peer.Send("xpon\r\n"));
        ASSERT_TRUE(rig.WaitForLines(static_cast<size_t>(i + 1)));
    }
    EXPECT_EQ(rig.connection.receiveBuffer.Size(), kReceiveStartBytes);
}

// The loop on a silent peer ends after keepAliveTimeout / 10 empty waits,
// sends "xpin" at every second one before that, and reports -107 at each
// while the login is not accepted.
TEST(ReceiveLoopKeepAliveTest, SilentPeerCountsDownTheKeepAliveLimit) {
    struct Case {
        int keepAliveTimeout;
        int authorized;
        size_t pings;
        size_t authorizationTimeouts;
    };
    const Case cases[] = {
        {20, 1, 0, 0}, {29, 1, 0, 0}, {30, 1, 1, 0}, {39, 0, 1, 3},
        {40, 1, 1, 0}, {50, 1, 2, 0}, {70, 0, 3, 7}, {70, 1, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "keepAliveTimeout " << c.keepAliveTimeout << " authorized "
                                          << c.authorized);
        LoopRig rig;
        ASSERT_TRUE(rig.Connect());
        rig.connection.keepAliveTimeout = c.keepAliveTimeout;
        rig.connection.authorized = c.authorized;
        rig.Start();
        ASSERT_TRUE(rig.Finish());
        EXPECT_TRUE(rig.peer.WaitForClose());
        std::string pings;
        for (size_t i = 0; i < c.pings; ++i) pings += "xpin\r\n";
        EXPECT_EQ(rig.peer.Pending(), pings);

        const auto statuses = rig.sink.Statuses();
        ASSERT_EQ(statuses.size(), c.authorizationTimeouts + 1);
        EXPECT_EQ(CountOf(statuses, -107, "Authorization timeout"), c.authorizationTimeouts);
        EXPECT_EQ(statuses.back().code, -100);
        EXPECT_EQ(statuses.back().text, "Connection Lost");
        EXPECT_FALSE(rig.connection.channel.IsOpen());
        EXPECT_TRUE(rig.Lines().empty());
    }
}

TEST_F(ReceiveLoopTest, ChangedKeepAliveTimeoutCountsAtTheNextTimeOut) {
    rig.connection.authorized = 0;
    rig.Start();
    ASSERT_TRUE(rig.sink.WaitForStatuses(3, kBoundMs));  // a few empty waits have passed
    rig.connection.keepAliveTimeout = 20;
    ASSERT_TRUE(rig.Finish());
    const auto statuses = rig.sink.Statuses();
    EXPECT_EQ(statuses.back().code, -100);
    EXPECT_EQ(statuses.back().text, "Connection Lost");
}

// A line cut by the end of the connection is no line: handed over, a
// channel line "ABCDcut-in-the-midd" arrived as the message "cut-in-the-mi".
TEST_F(ReceiveLoopTest, PeerCloseAfterAnUnfinishedLineDropsItThenReportsTheLoss) {
    rig.Start();
    ASSERT_TRUE(rig.peer.Send("one\r\nABCDcut-in-the-midd"));
    ASSERT_TRUE(rig.WaitForLines(1));
    rig.peer.CloseClient();
    ASSERT_TRUE(rig.Finish());
    EXPECT_EQ(Texts(rig.Lines()), (std::vector<std::string>{"one\r\n"}));
    EXPECT_EQ(rig.connection.receiveFill, 0);
    const auto statuses = rig.sink.Statuses();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].code, -100);
    EXPECT_EQ(statuses[0].text, "Connection Lost");
    EXPECT_FALSE(rig.connection.channel.IsOpen());
}

// A line that went out only in part (its peer stopped reading until the send
// budget ran out) can never be completed: once the peer reads again, the
// next line would join it ("ABCDafter" continuing a block line). The
// connection ends at the failed send with one loss report, and no later line
// is written on that socket.
TEST_F(ReceiveLoopTest, ALineThatFailedHalfWayEndsTheConnection) {
    rig.connection.channel.SetSendWaitsForTesting(20, 200);
    rig.connection.receiveWaitMs = 600000;  // no keep-alive line of the loop's own in between
    const std::string big = std::string(8u << 20, 'a') + "\r\n";  // far more than the socket buffers hold
    rig.Start();
    // The peer does not read until the send has failed.
    EXPECT_EQ(rig.connection.SendRaw(reinterpret_cast<const uint8_t*>(big.data()), 0, static_cast<int>(big.size())),
              0);

    const std::string received = rig.peer.ReadUntilClosed();  // reading again
    const std::string after = "ABCDafter\r\n";
    EXPECT_EQ(rig.connection.SendRaw(reinterpret_cast<const uint8_t*>(after.data()), 0,
                                     static_cast<int>(after.size())),
              0);
    ASSERT_TRUE(rig.Finish());
    EXPECT_GT(received.size(), 0u);
    EXPECT_LT(received.size(), big.size());
    EXPECT_EQ(received, big.substr(0, received.size()));  // a part of the line, and nothing after it
    EXPECT_EQ(rig.peer.ReadUntilClosed(100), "");
    const auto statuses = rig.sink.Statuses();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].code, -100);
    EXPECT_EQ(statuses[0].text, "Connection Lost");
}

TEST_F(ReceiveLoopTest, QuitWhileWaitingEndsTheLoopWithoutReport) {
    rig.Start();
    ASSERT_TRUE(rig.peer.Send("hello\r\n"));
    ASSERT_TRUE(rig.WaitForLines(1));
    EXPECT_NE(rig.connection.Quit(), 0);
    ASSERT_TRUE(rig.Finish());
    EXPECT_TRUE(rig.peer.WaitForClose());
    EXPECT_EQ(rig.peer.Pending(), "xquit\r\n");
    EXPECT_TRUE(rig.sink.Statuses().empty());
    EXPECT_EQ(Texts(rig.Lines()), (std::vector<std::string>{"hello\r\n"}));
}

// Lines already received when Quit comes are not handed over any more:
// after Quit returns, no new line reaches the handler (the one being
// handled when it came runs to its end).
TEST(ReceiveLoopQuitTest, NoLineIsHandedOverAfterQuit) {
    const char* chunks[] = {"one\r\ntwo\r\nthree\r\n", "one\r\nunfinished tail"};
    for (const char* chunk : chunks) {
        SCOPED_TRACE(chunk);
        LoopRig rig;
        ASSERT_TRUE(rig.Connect());
        std::promise<void> quitDone;
        std::shared_future<void> quitDoneFuture = quitDone.get_future().share();
        rig.onLine = [&](const std::string&) { quitDoneFuture.wait_for(std::chrono::milliseconds(kBoundMs)); };
        rig.Start();
        ASSERT_TRUE(rig.peer.Send(chunk));
        ASSERT_TRUE(rig.WaitForLines(1));  // the loop is inside the first line's hand-over
        EXPECT_NE(rig.connection.Quit(), 0);
        quitDone.set_value();
        ASSERT_TRUE(rig.Finish());
        EXPECT_EQ(Texts(rig.Lines()), (std::vector<std::string>{"one\r\n"}));
        EXPECT_TRUE(rig.sink.Statuses().empty());
    }
}

TEST_F(ReceiveLoopTest, QuitDuringALongWaitEndsTheLoopPromptly) {
    rig.connection.receiveWaitMs = 30000;
    rig.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(rig.connection.Quit(), 0);
    // Finish's bound is far below the 30 s wait: only a woken loop ends in time.
    ASSERT_TRUE(rig.Finish());
    EXPECT_TRUE(rig.sink.Statuses().empty());
}

}  // namespace
}  // namespace nuvix

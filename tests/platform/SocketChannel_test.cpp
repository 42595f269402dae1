// The socket channel against a scripted loopback peer: opening, the socket
// options, bounded sends, receive results, and Close from other threads.
#include "platform/SocketChannel.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "tests/support/ScriptedPeer.h"

namespace nuvix {
namespace {

using testing::ScriptedPeer;
using SteadyClock = std::chrono::steady_clock;

long long MillisecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
}

#ifdef _WIN32
constexpr int kHighestDescriptor = 1 << 16;  // socket handles are larger numbers
bool DescriptorIsOpen(int fd) {
    int type = 0;
    int size = sizeof type;
    return getsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &size) == 0;
}
#else
constexpr int kHighestDescriptor = 1024;
bool DescriptorIsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }
#endif

// The descriptor of this process's socket connected to 127.0.0.1:port (the
// channel's side), or -1.
int FindClientSocket(int port) {
    for (int fd = 0; fd < kHighestDescriptor; ++fd) {
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) continue;
        if (peer.sin_family == AF_INET && ntohs(peer.sin_port) == port) return fd;
    }
    return -1;
}

// More bytes than the loopback connection can buffer between a sender and a
// peer that stopped reading: the largest socket buffers the system allows,
// twice over, but at least 64 MiB and at most 1 GiB.
size_t MoreThanTheKernelBuffers() {
    size_t total = 0;
    for (const char* path : {"/proc/sys/net/ipv4/tcp_rmem", "/proc/sys/net/ipv4/tcp_wmem"}) {
        if (FILE* file = std::fopen(path, "r")) {
            unsigned long low = 0, standard = 0, high = 0;
            if (std::fscanf(file, "%lu %lu %lu", &low, &standard, &high) == 3) total += high;
            std::fclose(file);
        }
    }
    const size_t floor = 64u << 20;
    const size_t ceiling = 1u << 30;  // SendAll takes an int length
    const size_t wanted = 2 * total > floor ? 2 * total : floor;
    return wanted < ceiling ? wanted : ceiling;
}

int IntOption(int fd, int level, int name) {
    int value = -1;
    socklen_t size = sizeof value;
    if (getsockopt(fd, level, name, reinterpret_cast<char*>(&value), &size) != 0) return -1;
    return value;
}

class SocketChannelTest : public ::testing::Test {
protected:
    void OpenAndAccept() {
        ASSERT_TRUE(peer.Listening());
        ASSERT_EQ(channel.Open("127.0.0.1", peer.Port()), 1);
        ASSERT_TRUE(peer.Accept());
    }

    ScriptedPeer peer;
    SocketChannel channel;
};

TEST_F(SocketChannelTest, OpensByDottedAddressAndByName) {
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        ASSERT_EQ(channel.Open(host, peer.Port()), 1);
        EXPECT_TRUE(channel.IsOpen());
        ASSERT_TRUE(peer.Accept());
        const uint8_t hello[] = {'h', 'i', '\r', '\n'};
        EXPECT_EQ(channel.SendAll(hello, 0, 4), 1);
        EXPECT_EQ(peer.ReadLine(), "hi\r\n");
        EXPECT_NE(channel.Close(), 0);
        EXPECT_FALSE(channel.IsOpen());
    }
}

TEST_F(SocketChannelTest, FailedOpenLeavesTheChannelClosed) {
    ScriptedPeer refusing;
    const int refusedPort = refusing.Port();
    refusing.CloseListener();
    struct Case {
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"no-such-host.invalid", peer.Port()},  // the lookup fails
        {"", peer.Port()},                      // neither an address nor a name
        {nullptr, peer.Port()},
        {"127.0.0.1", refusedPort},             // connect refused
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host != nullptr ? c.host : "(null)");
        EXPECT_EQ(channel.Open(c.host, c.port), 0);
        EXPECT_FALSE(channel.IsOpen());
        const uint8_t byte = 'x';
        EXPECT_EQ(channel.SendAll(&byte, 0, 1), 0);
        uint8_t buffer[8];
        EXPECT_EQ(channel.Receive(buffer, 0, 8, 0), kReceiveClosed);
    }
}

TEST_F(SocketChannelTest, PortIsTakenModulo65536) {
    ASSERT_EQ(channel.Open("127.0.0.1", peer.Port() + 65536), 1);
    EXPECT_TRUE(peer.Accept());
}

TEST_F(SocketChannelTest, SetsReuseAddressNoLingerAndNoDelay) {
    OpenAndAccept();
    const int fd = FindClientSocket(peer.Port());
    ASSERT_GE(fd, 0);
    EXPECT_NE(IntOption(fd, SOL_SOCKET, SO_REUSEADDR), 0);
    EXPECT_NE(IntOption(fd, IPPROTO_TCP, TCP_NODELAY), 0);
    linger value{1, 1};
    socklen_t size = sizeof value;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_LINGER, reinterpret_cast<char*>(&value), &size), 0);
    EXPECT_EQ(value.l_onoff, 0);
#ifndef _WIN32
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
#endif
}

TEST_F(SocketChannelTest, CloseReleasesTheDescriptor) {
    OpenAndAccept();
    const int fd = FindClientSocket(peer.Port());
    ASSERT_GE(fd, 0);
    EXPECT_NE(channel.Close(), 0);
    EXPECT_FALSE(DescriptorIsOpen(fd));
    EXPECT_TRUE(peer.WaitForClose());
    EXPECT_NE(channel.Close(), 0);  // a second Close does nothing, still nonzero
}

TEST_F(SocketChannelTest, OpenOnAnOpenChannelClosesTheOldSocket) {
    OpenAndAccept();
    ScriptedPeer second;
    ASSERT_EQ(channel.Open("127.0.0.1", second.Port()), 1);
    ASSERT_TRUE(second.Accept());
    EXPECT_TRUE(peer.WaitForClose());
    EXPECT_EQ(FindClientSocket(peer.Port()), -1);
    const uint8_t line[] = {'o', 'k', '\n'};
    EXPECT_EQ(channel.SendAll(line, 0, 3), 1);
    EXPECT_EQ(second.ReadLine(), "ok\n");
}

TEST_F(SocketChannelTest, SendAllSendsTheRangeFromStart) {
    OpenAndAccept();
    const uint8_t data[] = {'s', 'k', 'i', 'p', 'L', 'I', 'N', 'E', '\n', 'z'};
    EXPECT_EQ(channel.SendAll(data, 4, 5), 1);
    EXPECT_EQ(channel.SendAll(data, 0, 0), 1);   // nothing to send
    EXPECT_EQ(channel.SendAll(data, 0, -3), 1);
    EXPECT_EQ(peer.ReadLine(), "LINE\n");
    EXPECT_TRUE(peer.StaysQuiet(50));
}

TEST_F(SocketChannelTest, SendAllToClosedChannelFails) {
    const uint8_t data[] = {'a'};
    EXPECT_EQ(channel.SendAll(data, 0, 1), 0);
    EXPECT_EQ(channel.SendAll(data, 0, 0), 0);
}

TEST_F(SocketChannelTest, SendAllGivesUpOnAPeerThatStopsReading) {
    OpenAndAccept();
    peer.StopReading();
    channel.SetSendWaitsForTesting(50, 500);
    std::vector<uint8_t> big(MoreThanTheKernelBuffers(), 'b');
    const auto start = SteadyClock::now();
    EXPECT_EQ(channel.SendAll(big.data(), 0, static_cast<int>(big.size())), 0);
    EXPECT_LT(MillisecondsSince(start), 20000);
    EXPECT_TRUE(channel.IsOpen());  // a failed send leaves closing to the caller
}

TEST_F(SocketChannelTest, ReceiveResults) {
    OpenAndAccept();
    uint8_t buffer[32] = {};
    EXPECT_EQ(channel.Receive(buffer, 0, 32, 0), kReceiveTimedOut);
    EXPECT_EQ(channel.Receive(buffer, 0, 32, 30), kReceiveTimedOut);

    ASSERT_TRUE(peer.Send("abc"));
    EXPECT_EQ(channel.Receive(buffer, 5, 27, 5000), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer + 5), 3), "abc");
    EXPECT_EQ(buffer[4], 0);

    ASSERT_TRUE(peer.Send("0123456789"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(channel.Receive(buffer, 0, 4, 5000), 4);  // never more than size
    EXPECT_EQ(channel.Receive(buffer, 0, 32, 5000), 6);

    peer.CloseClient();
    EXPECT_EQ(channel.Receive(buffer, 0, 32, 5000), kReceiveClosed);
    EXPECT_TRUE(channel.IsOpen());  // the caller decides to close

    channel.Close();
    EXPECT_EQ(channel.Receive(buffer, 0, 32, 0), kReceiveClosed);
}

TEST_F(SocketChannelTest, CloseFromAnotherThreadEndsABlockedReceive) {
    OpenAndAccept();
    std::atomic<int> result{1};
    std::thread receiver([&] {
        uint8_t buffer[64];
        result = channel.Receive(buffer, 0, 64, 30000);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(channel.Close(), 0);
    receiver.join();
    // A wait that the close did not end would run out its 30 s and report a
    // time-out; ended by the close, the receive reports the channel closed.
    EXPECT_NE(result, kReceiveTimedOut);
    EXPECT_TRUE(result == kReceiveClosed || result == kReceiveFailed) << result;
    EXPECT_TRUE(peer.WaitForClose());
}

TEST_F(SocketChannelTest, CloseFromAnotherThreadEndsABlockedSendAll) {
    OpenAndAccept();
    peer.StopReading();
    // A budget far beyond the bounded wait below: only the close can end
    // this SendAll within that wait.
    channel.SetSendWaitsForTesting(500, 120000);
    std::vector<uint8_t> big(MoreThanTheKernelBuffers(), 's');
    std::future<int> result = std::async(std::launch::async, [&] {
        return channel.SendAll(big.data(), 0, static_cast<int>(big.size()));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NE(channel.Close(), 0);
    EXPECT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(result.get(), 0);
}

// A connect that hangs (the peer's queue of connections is full, so the
// system drops the handshake) is ended at once by a Close from another
// thread; Open then fails and leaves the channel closed.
TEST_F(SocketChannelTest, CloseFromAnotherThreadEndsAConnectThatHangs) {
    ScriptedPeer stalled(0);
    if (!stalled.StallConnects()) GTEST_SKIP() << "connects to a full listen queue do not hang here";
    std::future<int> opened = std::async(std::launch::async, [&] { return channel.Open("127.0.0.1", stalled.Port()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NE(channel.Close(), 0);
    const bool ended = opened.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    stalled.ReleaseConnects();  // a connect that still hangs goes through now
    EXPECT_TRUE(ended);
    EXPECT_EQ(opened.get(), 0);
    EXPECT_FALSE(channel.IsOpen());
    EXPECT_FALSE(stalled.Accept(1200)) << "the aborted connect went through";
}

// The channel's socket is not handed down to child processes.
TEST_F(SocketChannelTest, SocketIsNotInherited) {
    OpenAndAccept();
    const int fd = FindClientSocket(peer.Port());
    ASSERT_GE(fd, 0);
#ifdef _WIN32
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd)), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
#else
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
#endif
}

TEST_F(SocketChannelTest, ConcurrentClosesAllSucceed) {
    OpenAndAccept();
    std::atomic<int> receiveResult{1};
    std::thread receiver([&] {
        uint8_t buffer[16];
        receiveResult = channel.Receive(buffer, 0, 16, 30000);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<std::thread> closers;
    std::atomic<int> failures{0};
    for (int i = 0; i < 8; ++i) {
        closers.emplace_back([&] {
            if (channel.Close() == 0) ++failures;
        });
    }
    for (std::thread& t : closers) t.join();
    receiver.join();
    EXPECT_EQ(failures, 0);
    EXPECT_FALSE(channel.IsOpen());
    EXPECT_LE(receiveResult, kReceiveClosed);
    EXPECT_EQ(FindClientSocket(peer.Port()), -1);
    EXPECT_TRUE(peer.WaitForClose());
}

TEST_F(SocketChannelTest, SendToAVanishedPeerFailsWithoutSignal) {
    OpenAndAccept();
    peer.CloseClient();
    const std::vector<uint8_t> chunk(4096, 'v');
    int result = 1;
    for (int attempt = 0; attempt < 200 && result == 1; ++attempt) {
        result = channel.SendAll(chunk.data(), 0, static_cast<int>(chunk.size()));
        if (result == 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(result, 0);  // reaching this line means no SIGPIPE ended the process
}

TEST(ClockTest, NowMillisecondsCountsFrom1601) {
    // 2020-01-01 and 2100-01-01 as milliseconds since 1601-01-01 UTC.
    const uint64_t year2020 = 13222310400000ULL;
    const uint64_t year2100 = 15746918400000ULL;
    uint64_t previous = NowMilliseconds();
    EXPECT_GT(previous, year2020);
    EXPECT_LT(previous, year2100);
    for (int i = 0; i < 100000; ++i) {
        const uint64_t now = NowMilliseconds();
        ASSERT_GE(now, previous);
        previous = now;
    }
}

}  // namespace
}  // namespace nuvix

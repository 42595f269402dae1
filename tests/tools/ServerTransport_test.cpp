// A client's bytes go through its transport and nowhere else: a client the
// server adopts with a transport of the test's own (a plain socket pair,
// wrapped to count) logs in, subscribes and receives what a TCP client
// publishes, and its end goes through the transport's Close.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <string>

#include "tests/support/InProcessServer.h"
#include "tests/tools/BareClient.h"
#include "tools/server/TcpTransport.h"

namespace nuvix {
namespace {

using testing::BareClient;

constexpr const char* kPassword = "transport-password";
const std::string kChannel("AB\0\0", 4);

// What the server did through the transport, read by the test's thread.
struct Traffic {
    std::atomic<size_t> read{0};
    std::atomic<size_t> written{0};
    std::atomic<int> politeCloses{0};
    std::atomic<int> closes{0};
};

class CountingTransport : public server::Transport {
public:
    CountingTransport(int fd, Traffic& traffic) : inner_(fd), traffic_(traffic) {}
    int Fd() const override { return inner_.Fd(); }
    Result Read(char* buffer, size_t capacity, size_t* count) override {
        const Result result = inner_.Read(buffer, capacity, count);
        if (result == Result::kDone) traffic_.read += *count;
        return result;
    }
    Result Write(const char* bytes, size_t n, size_t* count) override {
        const Result result = inner_.Write(bytes, n, count);
        if (result == Result::kDone) traffic_.written += *count;
        return result;
    }
    void Close(Ending ending) override {
        ++traffic_.closes;
        if (ending == Ending::kPolite) ++traffic_.politeCloses;
        inner_.Close(ending);
    }
    int Error() const override { return inner_.Error(); }

private:
    server::TcpTransport inner_;
    Traffic& traffic_;
};

TEST(ServerTransport, AnAdoptedClientIsServedThroughItsTransportAlone) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
    // The test's end blocks, as a BareClient expects.
    BareClient adopted(BareClient::OwnSocket{pair[1]});
    ASSERT_EQ(fcntl(pair[1], F_SETFL, 0), 0);

    Traffic traffic;
    server::ServerSettings settings;
    settings.port = 0;
    testing::InProcessServer running(server::UserTable::SingleUser(kPassword), settings);
    running.Server().Log().SetLevel(server::ServerLog::Level::kQuiet);
    running.Server().Adopt(std::make_unique<CountingTransport>(pair[0], traffic), "pair", 0);
    ASSERT_GT(running.Start(), 0);

    ASSERT_EQ(adopted.LogIn("demo", kPassword), "xauc 200:Welcome\r\n");
    ASSERT_TRUE(adopted.Send("xsub \"AB\r\n"));
    ASSERT_EQ(adopted.ReadLine(), "xmg 600 \"AB\r\n");
    BareClient publisher(running.Port());
    ASSERT_EQ(publisher.LogIn("demo", kPassword), "xauc 200:Welcome\r\n");
    const std::string message = kChannel + "over the pair\r\n";
    ASSERT_TRUE(publisher.Send(message));
    ASSERT_EQ(adopted.ReadLine(), message);

    ASSERT_TRUE(adopted.Send("xquit\r\n"));
    EXPECT_TRUE(adopted.EndsWithin(10000));
    running.Stop();
    // Every byte the test's end read came through the transport's Write
    // (the init line, the verdict, the reply and the message), and every
    // byte it sent through Read.
    const size_t init = 6 + 8 + 2;  // "xinit " + the token + CR LF
    EXPECT_EQ(traffic.written.load(), init + std::string("xauc 200:Welcome\r\nxmg 600 \"AB\r\n").size() + message.size());
    EXPECT_GT(traffic.read.load(), std::string("xsub \"AB\r\nxquit\r\n").size());
    EXPECT_EQ(traffic.closes.load(), 1);
    EXPECT_EQ(traffic.politeCloses.load(), 1);
}

}  // namespace
}  // namespace nuvix

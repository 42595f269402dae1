// The login handshake against a scripted server (and a scripted proxy).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>
#include <thread>

#include "api/Nuvix15SE.h"
#include "connection/Nuvix2TCP.h"
#include "tests/support/RecordingSink.h"
#include "tests/support/ServerScript.h"

namespace nuvix {
namespace testing {
namespace {

// The greeting test spells this address out in the "forward" lines it expects, so the two must
// change together.
constexpr const char* kHost = "127.0.0.1";

// Each test gets a fresh peer and connection. Login blocks its caller until the handshake ends, so
// whatever the server has to say must come from a second thread, and a test calls Login directly
// only when no reply is needed or it has started that thread itself.
class LoginTest : public ::testing::Test {
protected:
    // The port is always the peer's, even when a proxy is named. Tests in which the target and the
    // proxy have different ports call tcp.Login themselves.
    int Login(const char* host = kHost, const char* proxyHost = nullptr, int proxyPort = 0) {
        return tcp.Login(host, peer.Port(), proxyHost, proxyPort, "user", "app", "v1", "secret");
    }
    // Runs the server's side on its own thread while the test logs in.
    template <typename Script>
    int LoginWhile(Script script, const char* host = kHost) {
        // The join comes before the return, so strings the script fills through references are
        // complete when the test reads them. An ASSERT that fails inside a script leaves only the
        // script; the login still runs to its own end.
        std::thread server(script);
        const int result = Login(host);
        server.join();
        return result;
    }

    ScriptedPeer peer;
    // Declared before tcp, which holds its address: members are destroyed in reverse order, so the
    // sink outlives the connection that reports to it.
    RecordingSink sink;
    Nuvix2TCP tcp{&sink};
};

TEST_F(LoginTest, PlainInitLineLeadsToScrambledLoginWithCryptResponse) {
    std::string login;
    const int result = LoginWhile([&] { login = ServeLogin(peer, "1a2B"); });
    EXPECT_EQ(1, result);
    EXPECT_EQ(ExpectedLogin("1a2B", "user", "app", "v1", "secret"), login);
    EXPECT_STREQ("1a2B", tcp.initToken);
    // The seed is the token read as a hexadecimal number in either case: 1a2B is 4096 + 2560 + 32
    // + 11 = 6699.
    EXPECT_EQ(6699, tcp.scrambleSeed.load());
    EXPECT_TRUE(sink.Statuses().empty());
}

TEST_F(LoginTest, EachGreetingIsAnsweredWithForwardNamingTheHost) {
    std::string forward1, forward2, login;
    const int result = LoginWhile([&] {
        ASSERT_TRUE(peer.Accept());
        peer.Send("yinit hello\r\n");
        forward1 = peer.ReadLine();
        // The second greeting goes out only after the first answer has been read, so the two
        // "forward" lines are one answer each and not two answers to one greeting.
        peer.Send("yinit again\r\n");
        forward2 = peer.ReadLine();
        peer.Send("xinit 00ff\r\n");
        login = peer.ReadLine();
    });
    EXPECT_EQ(1, result);
    EXPECT_EQ("forward 127.0.0.1\r\n", forward1);
    EXPECT_EQ("forward 127.0.0.1\r\n", forward2);
    // The login line carries the token as it was sent, leading zeros included, while the seed is
    // only its value, 0xff.
    EXPECT_EQ(ExpectedLogin("00ff", "user", "app", "v1", "secret"), Unscrambled(login, 0xff));
}

TEST_F(LoginTest, ScrambledInitLineIsRecognisedOnTheSecondTry) {
    // The connection must hold this seed before the login, since the peer scrambles its init line
    // with it. Read as plain text the line does not match, and only unscrambling with the seed
    // already held reveals "xinit 1A". From then on the new token's seed counts: the login line is
    // read back with 26, which is 0x1A.
    tcp.scrambleSeed = 0x5A17;
    std::string login;
    const int result = LoginWhile([&] {
        ASSERT_TRUE(peer.Accept());
        peer.Send(Scrambled("xinit 1A\r\n", 0x5A17));
        login = peer.ReadLine();
    });
    EXPECT_EQ(1, result);
    EXPECT_STREQ("1A", tcp.initToken);
    EXPECT_EQ(ExpectedLogin("1A", "user", "app", "v1", "secret"), Unscrambled(login, 26));
}

TEST_F(LoginTest, InitLineWithoutTokenIsSkipped) {
    std::string login;
    const int result = LoginWhile([&] {
        ASSERT_TRUE(peer.Accept());
        // Both lines go out together. The first has no second word, so it neither ends the wait
        // nor fails the login, and the token comes from the line behind it.
        peer.Send("xinit\r\nxinit 7\r\n");
        login = peer.ReadLine();
    });
    EXPECT_EQ(1, result);
    EXPECT_STREQ("7", tcp.initToken);
}

TEST_F(LoginTest, LongTokenIsCutTo63Characters) {
    const std::string token(80, 'a');
    const int result = LoginWhile([&] { ServeLogin(peer, token); });
    EXPECT_EQ(1, result);
    // Comparing with initToken as a C string also checks that it is terminated right after the
    // 63rd character.
    EXPECT_EQ(token.substr(0, 63), tcp.initToken);
}

// The last case traced: "xinit 1A" and a bare line feed are nine bytes, and dropping the last two
// removes the A as well as the line feed, which leaves the token "1". A run of blanks counts as
// one separator, and words after the token are ignored.
TEST_F(LoginTest, TokenIsTheSecondWordOfTheInitLine) {
    struct Case {
        const char* initLine;
        const char* token;
    } cases[] = {
        {"xinit 1A\r\n", "1A"},
        {"xinit   1A extra words\r\n", "1A"},
        {"xinitial 2b\r\n", "2b"},  // the first word only has to begin with "xini"
        {"xinit 1A\n", "1"},         // the last two bytes are taken for CR LF
    };
    // One connection object logs in four times with no Quit between, so every round must also
    // replace the token and seed left by the round before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.initLine);
        std::string login;
        const int result = LoginWhile([&] {
            ASSERT_TRUE(peer.Accept());
            peer.Send(c.initLine);
            login = peer.ReadLine();
        });
        EXPECT_EQ(1, result);
        EXPECT_STREQ(c.token, tcp.initToken);
        EXPECT_EQ(ExpectedLogin(c.token, "user", "app", "v1", "secret"),
                  Unscrambled(login, ComputeScrambleSeed(c.token)));
    }
}

TEST_F(LoginTest, LinesAfterTheInitLineStayForTheReceiveLoop) {
    const int result = LoginWhile([&] {
        ASSERT_TRUE(peer.Accept());
        peer.Send("xinit 1\r\nxauc 200\r\nABCD");
        peer.ReadLine();
    });
    EXPECT_EQ(1, result);
    // The init line is gone from the buffer and what followed it now starts at the front.
    // receiveFill counts the valid bytes, here 14: ten of the "xauc" line and the four letters.
    EXPECT_EQ(std::string("xauc 200\r\nABCD"),
              std::string(reinterpret_cast<const char*>(tcp.receiveBuffer.Data()), tcp.receiveFill));
}

// More than the receive buffer's small start behind the init line: what the
// login read of it (the buffer grows when a receive fills it) is kept, in
// order, and the rest is still on the socket for the receive loop.
TEST_F(LoginTest, ManyBytesBehindTheInitLineStayForTheReceiveLoop) {
    const std::string behind = "xauc 200\r\n" + std::string(3 * kReceiveStartBytes, 'z');
    const int result = LoginWhile([&] {
        ASSERT_TRUE(peer.Accept());
        peer.Send("xinit 1\r\n" + behind);
        peer.ReadLine();
    });
    EXPECT_EQ(1, result);
    std::string got(reinterpret_cast<const char*>(tcp.receiveBuffer.Data()), tcp.receiveFill);
    std::vector<uint8_t> more(behind.size());
    // How much the login read beyond the init line depends on how the bytes arrived, so the test
    // joins the buffered part and the part still on the socket before comparing. A receive that
    // yields nothing ends the test instead of looping forever.
    while (got.size() < behind.size()) {
        const int n = tcp.channel.Receive(more.data(), 0, static_cast<int>(more.size()), 5000);
        ASSERT_GT(n, 0);
        got.append(reinterpret_cast<const char*>(more.data()), static_cast<size_t>(n));
    }
    EXPECT_EQ(behind, got);
}

TEST_F(LoginTest, NoInitLineWithinTheTimeLimitFailsWith105AndQuits) {
    tcp.replyTimeout = 300;
    std::string rest;
    const int result = LoginWhile([&] {
        ASSERT_TRUE(peer.Accept());
        // A complete line that is neither a greeting nor an init line is passed over, so only the
        // time limit ends this login.
        peer.Send("hello there\r\n");
        rest = peer.ReadUntilClosed();
    });
    EXPECT_EQ(NUVIX_INIT_TIMEOUT, result);
    EXPECT_EQ("xquit\r\n", rest);
    ASSERT_EQ(1u, sink.Statuses().size());
    EXPECT_EQ(NUVIX_INIT_TIMEOUT, sink.Statuses()[0].code);
    EXPECT_FALSE(sink.Statuses()[0].hasText);
    EXPECT_FALSE(tcp.channel.IsOpen());
    EXPECT_TRUE(tcp.QuitRequested());
}

// With a limit of 1000 ms and a line every 600 ms, the init line comes after 1800 ms. Behind noise
// that is too late. Behind greetings each one starts the limit again, so no wait is longer than
// 600 ms and the login succeeds.
TEST_F(LoginTest, OnlyGreetingsRestartTheTimeLimit) {
    tcp.replyTimeout = 1000;
    const auto every600ms = [&](const char* line, int count, bool thenInit) {
        // The inner script runs after the outer lambda has returned, so it copies the parameters;
        // references to them would dangle.
        return [this, line, count, thenInit] {
            ASSERT_TRUE(peer.Accept());
            for (int i = 0; i < count; ++i) {
                peer.Send(line);
                std::this_thread::sleep_for(std::chrono::milliseconds(600));
            }
            if (thenInit) peer.Send("xinit 1\r\n");
            peer.ReadUntilClosed(3000);
        };
    };
    EXPECT_EQ(NUVIX_INIT_TIMEOUT, LoginWhile(every600ms("noise\r\n", 3, true)));
    tcp.Quit();
    EXPECT_EQ(1, LoginWhile([&] {
        every600ms("yinit\r\n", 3, true)();
    }));
}

TEST_F(LoginTest, PeerClosingBeforeTheInitLineFailsWith105) {
    // A close by the peer gets the same code as a timeout, so callers cannot tell the two apart by
    // the result.
    const int result = LoginWhile([&] {
        ASSERT_TRUE(peer.Accept());
        peer.CloseClient();
    });
    EXPECT_EQ(NUVIX_INIT_TIMEOUT, result);
}

TEST_F(LoginTest, UnreachableOrUnknownServerFailsWith101) {
    peer.CloseListener();
    EXPECT_EQ(NUVIX_CONNECT_FAILED, Login());
    // The .invalid domain is reserved and never resolves, so this covers the failed name lookup,
    // while the closed listener covers the refused connection.
    EXPECT_EQ(NUVIX_CONNECT_FAILED, Login("no-such-host.invalid"));
    const auto statuses = sink.Statuses();
    ASSERT_EQ(2u, statuses.size());
    for (const auto& status : statuses) {
        EXPECT_EQ(NUVIX_CONNECT_FAILED, status.code);
        EXPECT_FALSE(status.hasText);
    }
}

// A connection object made while memory ran out has no receive buffer; its
// logins fail with the connection failure before anything is opened.
TEST_F(LoginTest, ConnectionWithoutAReceiveBufferFailsBeforeOpening) {
    tcp.receiveBuffer.DropForTesting();
    EXPECT_EQ(NUVIX_CONNECT_FAILED, Login());
    // Nobody connecting within the wait shows that the buffer is checked before the channel is
    // opened.
    EXPECT_FALSE(peer.Accept(200));
    EXPECT_FALSE(tcp.channel.IsOpen());
    const auto statuses = sink.Statuses();
    ASSERT_EQ(1u, statuses.size());
    EXPECT_EQ(NUVIX_CONNECT_FAILED, statuses[0].code);
}

// The host goes into the "forward" or CONNECT line and the words into the login line, so a line
// break in one of them would start a line of its own. The code tells which way was asked for: the
// last case names a proxy and gets the proxy failure, the others the connect failure.
TEST_F(LoginTest, TextsThatWouldSplitALineAreRefusedBeforeConnecting) {
    struct Case {
        const char* host;
        const char* word;
        const char* proxy;
        int expected;
    } cases[] = {
        {"127.0.0.1\r\nxquit", "user", nullptr, NUVIX_CONNECT_FAILED},
        {"127.0.0.1", "us\ner", nullptr, NUVIX_CONNECT_FAILED},
        {"127.0.0.1", "user\r", nullptr, NUVIX_CONNECT_FAILED},
        {"127.0.0.1", "u x$js", nullptr, NUVIX_CONNECT_FAILED},  // a blank would shift the login's fields
        {nullptr, "user", nullptr, NUVIX_CONNECT_FAILED},
        {"127.0.0.1\n", "user", "127.0.0.1", NUVIX_PROXY_FAILED},
    };
    for (const Case& c : cases) {
        const int result = tcp.Login(c.host, peer.Port(), c.proxy, c.proxy ? peer.Port() : 0, c.word, "a", "b", "pw");
        EXPECT_EQ(c.expected, result);
        EXPECT_FALSE(peer.Accept(100)) << "a connection was opened";
    }
    EXPECT_EQ(6u, sink.Statuses().size());
}

TEST_F(LoginTest, HostTooLongForTheForwardLineIsRefused) {
    const std::string host(1100, 'h');
    EXPECT_EQ(NUVIX_CONNECT_FAILED, Login(host.c_str()));
    // Through a proxy, 250 characters are too many as well, and the refusal carries the proxy's
    // code.
    EXPECT_EQ(NUVIX_PROXY_FAILED, Login(std::string(250, 'h').c_str(), kHost, peer.Port()));
    EXPECT_FALSE(peer.Accept(100));
}

TEST_F(LoginTest, LoginLineThatCannotBeSentFailsWith129) {
    const int result = LoginWhile([&] {
        ASSERT_TRUE(peer.Accept());
        peer.Send("xinit 1\r\n");
        peer.ResetClient();
    });
    // The reset may reach the client before or after the line goes out; when
    // it is first, the login line cannot be written.
    RecordProperty("result", result);
    if (result == NUVIX_SEND_FAILED) {
        const auto statuses = sink.Statuses();
        ASSERT_EQ(1u, statuses.size());
        EXPECT_EQ("Failed to send login", statuses[0].text);
        EXPECT_FALSE(tcp.channel.IsOpen());
    } else {
        // A result of 1 means the line was written before the reset was noticed; the timeout code
        // means the connection broke before the init line was read.
        EXPECT_TRUE(result == 1 || result == NUVIX_INIT_TIMEOUT) << result;
    }
}

// A server that drips bytes of a line that never ends must not hold the
// login beyond its time limit: the limit bounds the whole wait, not each
// receive.
TEST_F(LoginTest, DrippingServerCannotHoldTheLoginPastItsTimeLimit) {
    // Bytes come at most 200 ms apart, so a limit counted anew for each receive would not run out.
    // Counted over the whole wait it ends around the third drip, far below the 40 that stop the
    // loop.
    tcp.replyTimeout = 500;
    int drips = 0;
    bool clientGaveUp = false;
    const int result = LoginWhile([&] {
        ASSERT_TRUE(peer.Accept());
        for (drips = 0; drips < 40 && !clientGaveUp; ++drips) {
            peer.Send("n");
            clientGaveUp = !peer.StaysQuiet(200);  // the client's xquit, or its close
        }
    });
    EXPECT_EQ(NUVIX_INIT_TIMEOUT, result);
    EXPECT_TRUE(clientGaveUp) << "the login outlasted " << drips << " drips";
}

// Lines the application writes while a login runs on another thread are
// refused (their send-failure result): they would reach the server (or the
// proxy) before the login line, scrambled with the previous seed.
TEST_F(LoginTest, LinesBeforeTheLoginLineAreRefused) {
    tcp.scrambleSeed = 0x77;
    std::string firstLine;
    int subscribed = 0;
    int published = 0;
    int subjects = 0;
    const int result = LoginWhile([&] {
        ASSERT_TRUE(peer.Accept());
        peer.Send("yinit\r\n");
        peer.ReadLine();  // "forward": the channel is open, the login waits for its init line
        // These calls run on the server's thread while Login is still blocked on the test's
        // thread. SubscribeSubjects reports its refusal as 0, unlike the other two, which return
        // the send failure code.
        subscribed = tcp.SubscribeChannels("AB");
        const uint8_t data[] = {'h', 'i'};
        published = tcp.PublishChannelMessage("AB", nullptr, data, 2);
        subjects = tcp.SubscribeSubjects("news");
        peer.Send("xinit 1A\r\n");
        // A line let through too early would be read here in place of the login line.
        firstLine = Unscrambled(peer.ReadLine(), 26);
    });
    EXPECT_EQ(1, result);
    EXPECT_EQ(NUVIX_SEND_FAILED, subscribed);
    EXPECT_EQ(NUVIX_SEND_FAILED, published);
    EXPECT_EQ(0, subjects);
    EXPECT_EQ(ExpectedLogin("1A", "user", "app", "v1", "secret"), firstLine);
    // After the login line, the same calls go out.
    EXPECT_EQ(NUVIX_OK, tcp.SubscribeChannels("AB"));
    EXPECT_EQ("xsub \"AB\r\n", peer.ReadLine());
}

// --- through a proxy (the scripted peer plays the proxy, then the server) ---

TEST_F(LoginTest, ProxyTunnelIsRequestedAndUsed) {
    std::string request, login;
    std::thread proxy([&] {
        ASSERT_TRUE(peer.Accept());
        request = peer.ReadLine();
        request += peer.ReadLine();
        peer.Send("HTTP/1.0 200 Connection established\r\nProxy-agent: test\r\n\r\n");
        peer.Send("xinit 2f\r\n");
        login = peer.ReadLine();
    });
    // The server's name and port appear only in the CONNECT request; the socket itself goes to the
    // peer, which plays both parts. LoginWhile cannot be used, as it passes no proxy.
    const int result = tcp.Login("server.example", 7001, kHost, peer.Port(), "user", "app", "v1", "secret");
    proxy.join();
    EXPECT_EQ(1, result);
    EXPECT_EQ("CONNECT server.example:7001 HTTP/1.0\r\n\r\n", request);
    EXPECT_EQ(ExpectedLogin("2f", "user", "app", "v1", "secret"), Unscrambled(login, 0x2f));
}

// The status must be the whole word 200, so "2000" is refused although it begins with those
// digits.
TEST_F(LoginTest, ProxyRefusalsFailWith108) {
    const char* replies[] = {
        "HTTP/1.0 403 Forbidden\r\n\r\n",
        "HTTP/1.0 2000 Odd\r\n\r\n",
        "",  // the proxy closes without a word
        "HTTP/1.0 200 OK\r\nX: y\r\n",  // header never ends: the proxy closes
    };
    for (const char* reply : replies) {
        std::string rest;
        std::thread proxy([&] {
            ASSERT_TRUE(peer.Accept());
            peer.ReadLine();
            peer.ReadLine();
            peer.Send(reply);
            // After an empty reply or an unfinished 200 header the client is still waiting, so the
            // proxy has to close. The other replies are refused on their status, and there the
            // proxy reads on to see the client's farewell.
            if (reply[0] == '\0' || std::string(reply).find(" 200 ") != std::string::npos) {
                peer.CloseClient();
            } else {
                rest = peer.ReadUntilClosed();
            }
        });
        EXPECT_EQ(NUVIX_PROXY_FAILED, tcp.Login(kHost, 7001, kHost, peer.Port(), "u", "a", "v", "p")) << reply;
        proxy.join();
        if (!rest.empty()) {
            EXPECT_EQ("xquit\r\n", rest);
        }
        EXPECT_FALSE(tcp.channel.IsOpen());
    }
    for (const auto& status : sink.Statuses()) {
        EXPECT_EQ(NUVIX_PROXY_FAILED, status.code);
        EXPECT_FALSE(status.hasText);
    }
}

TEST_F(LoginTest, UnreachableProxyFailsWith108AndEmptyProxyMeansDirect) {
    // A second peer supplies a port number that was just in use and no longer has a listener,
    // while the main peer stays open for the direct logins below.
    ScriptedPeer closed;
    const int closedPort = closed.Port();
    closed.CloseListener();
    EXPECT_EQ(NUVIX_PROXY_FAILED, tcp.Login(kHost, peer.Port(), kHost, closedPort, "u", "a", "v", "p"));

    for (const auto& proxy : {std::make_pair("", 8080), std::make_pair("127.0.0.1", 0)}) {
        std::string login;
        std::thread server([&] { login = ServeLogin(peer, "1"); });
        EXPECT_EQ(1, tcp.Login(kHost, peer.Port(), proxy.first, proxy.second, "u", "a", "v", "p"));
        server.join();
        EXPECT_EQ(0u, login.find("xlogin u a v "));
    }
}

TEST_F(LoginTest, BytesLeftByAFailedLoginAreDiscarded) {
    std::thread proxy([&] {
        ASSERT_TRUE(peer.Accept());
        peer.ReadLine();
        peer.ReadLine();
        // The init line sits right behind the refusal. If it survived into the next login, that
        // login would take "dead" as its token instead of "1A".
        peer.Send("HTTP/1.0 403 Forbidden\r\nxinit dead\r\n");
        peer.ReadUntilClosed();
    });
    EXPECT_EQ(NUVIX_PROXY_FAILED, tcp.Login(kHost, 1, kHost, peer.Port(), "u", "a", "v", "p"));
    proxy.join();

    std::thread server([&] { ServeLogin(peer, "1A"); });
    EXPECT_EQ(1, Login());
    server.join();
    EXPECT_STREQ("1A", tcp.initToken);
}

}  // namespace
}  // namespace testing
}  // namespace nuvix

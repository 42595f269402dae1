// Logins at the reference server under attack, through bare sockets: a
// connection reset while its verdict waits, the verdict's delay for right
// and wrong passwords, failed logins counted per address, and a second
// login line. The server runs in-process with its log collected.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/InProcessServer.h"
#include "tests/tools/BareClient.h"
#include "tests/tools/LogCollector.h"

namespace nuvix {
namespace {

using testing::BareClient;

constexpr const char* kPassword = "login-test-password";
constexpr const char* kRefused = "xauc 401:Login refused\r\n";
constexpr const char* kWelcome = "xauc 200:Welcome\r\n";

server::ServerSettings Settings(int verdictDelayMs) {
    server::ServerSettings settings;
    settings.port = 0;
    settings.loginVerdictDelayMs = verdictDelayMs;
    return settings;
}

class ServerLogin : public ::testing::Test {
protected:
    void Start(const server::ServerSettings& settings) {
        server_ = std::make_unique<testing::InProcessServer>(server::UserTable::SingleUser(kPassword), settings);
        log_.Attach(server_->Server().Log());
        ASSERT_GT(server_->Start(), 0);
    }
    int Port() const { return server_->Port(); }

    testing::LogCollector log_;  // outlives the server, which writes to it
    std::unique_ptr<testing::InProcessServer> server_;
};

// A connection reset while its verdict waits is closed at once: its input is
// not read during the wait, so its hang-up would otherwise be reported at
// every turn of the loop and keep it busy until the verdict.
TEST_F(ServerLogin, ConnectionResetWhileItsVerdictWaitsIsClosedAtOnce) {
    Start(Settings(60000));
    for (const char* password : {"wrong", kPassword}) {
        BareClient client(Port());
        const std::string init = client.ReadLine();
        ASSERT_EQ(init.compare(0, 6, "xinit "), 0);
        const std::string token = init.substr(6, init.size() - 8);
        ASSERT_TRUE(client.Send(testing::Scrambled(testing::ExpectedLogin(token, "demo", "t", "1", password),
                                                   ComputeScrambleSeed(token.c_str()))));
        ASSERT_TRUE(log_.WaitFor(password == kPassword ? "logged in" : "login refused")) << log_.All();
        client.Reset();
        EXPECT_TRUE(log_.WaitFor(password == kPassword ? "client 2 closed: gone during the login pause"
                                                       : "client 1 closed: gone during the login pause"))
            << log_.All();
    }
}

// Acceptance and refusal come after the same delay, so that closing early
// tells a guesser nothing.
TEST_F(ServerLogin, AcceptanceAndRefusalBothComeAfterTheDelay) {
    constexpr int kDelayMs = 300;
    Start(Settings(kDelayMs));
    for (const char* password : {kPassword, "wrong"}) {
        BareClient client(Port());
        const auto start = std::chrono::steady_clock::now();
        const std::string verdict = client.LogIn("demo", password);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(verdict, password == kPassword ? kWelcome : kRefused);
        EXPECT_GE(waited, std::chrono::milliseconds(kDelayMs)) << password;
    }
}

// Failed logins count per address over all its connections: past the limit
// even the right password is refused, unchecked, until the block ends.
TEST_F(ServerLogin, AddressWithTooManyFailedLoginsIsRefusedForAWhile) {
    server::ServerSettings settings = Settings(0);
    settings.loginFailuresPerAddress = 3;
    settings.loginBlockMs = 1000;
    Start(settings);
    for (int attempt = 0; attempt < 3; ++attempt) {
        BareClient guesser(Port());
        EXPECT_EQ(guesser.LogIn("demo", "guess"), kRefused) << attempt;
    }
    EXPECT_TRUE(log_.WaitFor("3 failed logins from 127.0.0.1")) << log_.All();
    BareClient blocked(Port());
    EXPECT_EQ(blocked.LogIn("demo", kPassword), "xauc 401:Too many failed logins; try again later\r\n");
    EXPECT_TRUE(blocked.ClosedByServer());
    // After the block the right password logs in again.
    std::string verdict;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (verdict != kWelcome && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        BareClient client(Port());
        verdict = client.LogIn("demo", kPassword);
    }
    EXPECT_EQ(verdict, kWelcome) << log_.All();
}

TEST_F(ServerLogin, SecondLoginLineClosesTheConnection) {
    Start(Settings(0));
    BareClient client(Port());
    ASSERT_EQ(client.LogIn("demo", kPassword), kWelcome);
    ASSERT_TRUE(client.Send(testing::Scrambled(testing::ExpectedLogin(client.Token(), "demo", "t", "1", "other"),
                                               client.Seed())));
    EXPECT_TRUE(client.ClosedByServer());
    EXPECT_TRUE(log_.WaitFor("sent a second login line")) << log_.All();
}

}  // namespace
}  // namespace nuvix

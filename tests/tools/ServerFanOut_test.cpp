// The server's fan-out queues a channel's lines to its subscribers by
// reference, a run of consecutive lines of one channel at a time. Whatever
// else a client's lines cause in between (a reply, a subscription, a line of
// another channel), every client still gets its lines in the order they
// were produced, and a subscriber that lags behind on a quiet channel gets
// every line of it while another channel streams past.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/tools/BareClient.h"
#include "tests/tools/RunningServer.h"

namespace nuvix {
namespace {

using testing::BareClient;
using testing::RunningServer;

constexpr const char* kPassword = "fan-out-password";

std::string ChannelLine(const char* code, const std::string& text) {
    return std::string(code, 2) + std::string(2, '\0') + text + "\r\n";
}

server::ServerSettings FastSettings() {
    server::ServerSettings settings;
    settings.port = 0;
    settings.loginVerdictDelayMs = 10;
    return settings;
}

std::unique_ptr<BareClient> LoggedIn(int port, const std::vector<std::string>& channels, int receiveBuffer = 0) {
    auto client = std::make_unique<BareClient>(port, receiveBuffer);
    EXPECT_EQ(client->LogIn("demo", kPassword), "xauc 200:Welcome\r\n");
    for (const std::string& channel : channels) {
        EXPECT_TRUE(client->Send("xsub \"" + channel + "\r\n"));
        EXPECT_EQ(client->ReadLine(), "xmg 600 \"" + channel + "\r\n");
    }
    return client;
}

TEST(ServerFanOut, RepliesAndSubscriptionsBetweenMessagesKeepEveryClientsOrder) {
    RunningServer server(server::UserTable::SingleUser(kPassword), FastSettings());
    ASSERT_GT(server.Port(), 0);
    auto both = LoggedIn(server.Port(), {"AB", "CD"});
    auto publisher = LoggedIn(server.Port(), {"AB"});
    // All in one write, so that the server takes it in one read.
    const std::string burst = ChannelLine("AB", "1") + ChannelLine("AB", "2") + "xpin\r\n" + ChannelLine("AB", "3") +
                              ChannelLine("CD", "1") + "xsub \"CD\r\n" + ChannelLine("CD", "2") +
                              ChannelLine("AB", "4") + "xunsub \"AB\r\n" + ChannelLine("AB", "5") +
                              ChannelLine("CD", "3");
    ASSERT_TRUE(publisher->Send(burst));
    const std::vector<std::string> toPublisher = {
        ChannelLine("AB", "1"), ChannelLine("AB", "2"), "xpon\r\n",        ChannelLine("AB", "3"),
        "xmg 600 \"CD\r\n",     ChannelLine("CD", "2"), ChannelLine("AB", "4"), "xmg 600 \"AB\r\n",
        ChannelLine("CD", "3"),
    };
    for (const std::string& line : toPublisher) EXPECT_EQ(publisher->ReadLine(), line);
    const std::vector<std::string> toBoth = {
        ChannelLine("AB", "1"), ChannelLine("AB", "2"), ChannelLine("AB", "3"), ChannelLine("CD", "1"),
        ChannelLine("CD", "2"), ChannelLine("AB", "4"), ChannelLine("AB", "5"), ChannelLine("CD", "3"),
    };
    for (const std::string& line : toBoth) EXPECT_EQ(both->ReadLine(), line);
}

TEST(ServerFanOut, ALaggingSubscriberOfAQuietChannelGetsItWholeBesideABusyOne) {
    server::ServerSettings settings = FastSettings();
    settings.maxQueueBytes = 64u << 20;
    settings.drainTimeoutMs = 120000;
    RunningServer server(server::UserTable::SingleUser(kPassword), settings);
    ASSERT_GT(server.Port(), 0);
    auto busy = LoggedIn(server.Port(), {"AB"});
    auto quiet = LoggedIn(server.Port(), {"CD"}, 4096);
    auto publisher = LoggedIn(server.Port(), {});

    // One line of CD among every ten of AB, in writes of about 64 KiB: the
    // quiet subscriber holds little of each shared chunk while it lags.
    constexpr int kQuietLines = 3000;
    auto quietText = [](int i) { return std::to_string(i) + std::string(static_cast<size_t>(50 + i % 150), 'q'); };
    std::string batch;
    for (int i = 0; i < kQuietLines; ++i) {
        for (int k = 0; k < 10; ++k) batch += ChannelLine("AB", std::to_string(i * 10 + k) + std::string(60, 'b'));
        batch += ChannelLine("CD", quietText(i));
        if (batch.size() < 65536 && i + 1 < kQuietLines) continue;
        ASSERT_TRUE(publisher->Send(batch));
        batch.clear();
        // The busy subscriber keeps up.
        while (busy->ReadLine(0).size() > 0) {
        }
    }
    ASSERT_TRUE(publisher->Send("xpin\r\n"));
    ASSERT_EQ(publisher->ReadLine(), "xpon\r\n");
    for (int i = 0; i < kQuietLines; ++i) {
        const std::string line = quiet->ReadLine(10000);
        if (line != ChannelLine("CD", quietText(i))) {
            ADD_FAILURE() << "line " << i << " arrived as " << line.substr(0, 60);
            break;
        }
    }
}

// A turn's writes to many subscribers are shared between the loop and its
// write helpers. Whatever thread writes to a client, each gets every line
// whole and in order: readers that keep up, one whose socket fills (its
// queue waits for writability) and, beside them, one that is gone (its
// write fails and only it is dropped).
TEST(ServerFanOut, WritesSharedWithHelpersReachEverySubscriberWhole) {
    for (const int threads : {0, 2}) {
        SCOPED_TRACE("write threads " + std::to_string(threads));
        server::ServerSettings settings = FastSettings();
        settings.writeThreads = threads;
        RunningServer server(server::UserTable::SingleUser(kPassword), settings);
        ASSERT_GT(server.Port(), 0);
        std::vector<std::unique_ptr<BareClient>> readers;
        for (int i = 0; i < 5; ++i) readers.push_back(LoggedIn(server.Port(), {"AB"}));
        auto full = LoggedIn(server.Port(), {"AB"}, 4096);
        auto gone = LoggedIn(server.Port(), {"AB"});
        auto publisher = LoggedIn(server.Port(), {"AB"});
        gone->Reset();

        // One line per turn: the publisher waits for its own copy of each.
        constexpr int kMessages = 1200;
        auto text = [](int i) { return std::to_string(i) + std::string(static_cast<size_t>(10 + (i * 37) % 3000), 'w'); };
        for (int i = 0; i < kMessages; ++i) {
            ASSERT_TRUE(publisher->Send(ChannelLine("AB", text(i))));
            ASSERT_EQ(publisher->ReadLine(), ChannelLine("AB", text(i))) << i;
        }
        readers.push_back(std::move(full));
        for (size_t r = 0; r < readers.size(); ++r) {
            for (int i = 0; i < kMessages; ++i) {
                const std::string line = readers[r]->ReadLine();
                if (line != ChannelLine("AB", text(i))) {
                    ADD_FAILURE() << "reader " << r << ", line " << i << " arrived as " << line.substr(0, 40);
                    break;
                }
            }
        }
        ASSERT_TRUE(publisher->Send("xpin\r\n"));
        EXPECT_EQ(publisher->ReadLine(), "xpon\r\n");
    }
}

}  // namespace
}  // namespace nuvix

// The server's HTTP monitor after a scripted exchange: /metrics read as the
// Prometheus text format and /status as JSON must both report the numbers
// the exchange caused; the client list is capped; requests that are not a
// plain GET get their error and never hold up the message loop.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/HttpGet.h"
#include "tests/support/InProcessServer.h"
#include "tests/support/JsonValue.h"
#include "tests/support/PrometheusText.h"
#include "tests/tools/BareClient.h"
#include "tools/server/monitor/HttpRequest.h"
#include "tools/server/monitor/MonitorServer.h"

namespace nuvix {
namespace {

using testing::BareClient;
using testing::HttpExchange;
using testing::HttpGet;
using testing::JsonReader;
using testing::JsonValue;

// Runs a server and its HTTP monitor inside the test process, drives the server through bare TCP
// clients and compares the monitor's answers with what those clients did. Start comes first in the
// fixture's tests, since it brings up both ports; Subscriber builds on LoggedIn, and each waits
// for the server's reply, so a step has been processed before the next one begins. Counts can
// therefore be compared exactly, while byte totals and other varying values get a lower bound or a
// check of their kind. The last test calls the request parser directly and needs no server.
constexpr const char* kPassword = "monitor-password";
// The length is given because the literal holds zero bytes: without it the string would end after
// "AB" and messages would start with two bytes of channel instead of four.
const std::string kChannel("AB\0\0", 4);

// GoogleTest builds a new fixture for each test, so the server's counters start from zero and one
// test's clients never show in another's numbers.
class ServerMonitor : public ::testing::Test {
protected:
    // A server with its monitor, listing at most listed clients.
    void Start(size_t listed = server::kDefaultListedClients) {
        server::ServerSettings settings;
        // Port 0 lets the system pick a free port, so tests running side by side do not collide.
        settings.port = 0;
        // A short verdict delay keeps the many logins of these tests quick.
        settings.loginVerdictDelayMs = 20;
        server_ = std::make_unique<testing::InProcessServer>(server::UserTable::SingleUser(kPassword), settings);
        server_->Server().Log().SetLevel(server::ServerLog::Level::kQuiet);
        server_->Server().SetVersion("9.8.7-test");
        std::string error;
        // The monitor also gets a port of the system's choice; the port returned is kept, as the
        // tests have no other way to reach it.
        monitorPort_ = server_->Server().StartMonitor("127.0.0.1", 0, &error);
        ASSERT_GT(monitorPort_, 0) << error;
        server_->Server().SetMonitorListedClients(listed);
        ASSERT_GT(server_->Start(), 0);
    }
    // The caller owns the connection and must hold the pointer for as long as the client is to
    // count as connected.
    std::unique_ptr<BareClient> LoggedIn() {
        auto client = std::make_unique<BareClient>(server_->Port());
        // This is EXPECT rather than ASSERT because ASSERT returns without a value, which does not
        // compile in a function that returns a pointer.
        EXPECT_EQ(client->LogIn("demo", kPassword), "xauc 200:Welcome\r\n");
        return client;
    }
    // Waiting for the 600 reply shows that the subscription is in place; a message published
    // before that could miss this client and leave a later ReadLine without its line.
    std::unique_ptr<BareClient> Subscriber() {
        auto client = LoggedIn();
        EXPECT_TRUE(client->Send("xsub \"AB\r\n"));
        EXPECT_EQ(client->ReadLine(), "xmg 600 \"AB\r\n");
        return client;
    }

    std::unique_ptr<testing::InProcessServer> server_;
    int monitorPort_ = -1;
};

// The script makes four connections, three accepted logins and one refused, two subscriptions to
// the same channel, and three messages that each go to two subscribers: 3 received, 3 * 2 = 6
// sent.
TEST_F(ServerMonitor, MetricsAndStatusReportTheExchange) {
    Start();
    auto first = Subscriber();
    auto second = Subscriber();
    auto publisher = LoggedIn();
    // This client stays connected after its refusal, so it counts among the 4 clients but not
    // among the 3 logged in.
    BareClient refused(server_->Port());
    ASSERT_EQ(refused.LogIn("demo", "wrong"), "xauc 401:Login refused\r\n");
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(publisher->Send(kChannel + "message " + std::to_string(i) + "\r\n"));
    // Both subscribers read their three messages before the monitor is asked; otherwise the
    // snapshot could be taken with deliveries still under way.
    for (BareClient* subscriber : {first.get(), second.get()}) {
        for (int i = 0; i < 3; ++i) ASSERT_EQ(subscriber->ReadLine(), kChannel + "message " + std::to_string(i) + "\r\n");
    }

    const testing::HttpReply metricsReply = HttpGet(monitorPort_, "/metrics");
    ASSERT_EQ(metricsReply.status, 200) << metricsReply.head;
    EXPECT_NE(metricsReply.head.find("Content-Type: text/plain; version=0.0.4"), std::string::npos);
    testing::PrometheusText metrics;
    ASSERT_TRUE(metrics.Parse(metricsReply.body)) << metrics.error << "\n" << metricsReply.body;
    // The names include their labels exactly as the sample lines carry them. The values are small
    // whole numbers, which a double holds exactly, so plain equality works.
    const std::vector<std::pair<std::string, double>> expected = {
        {"nuvix_connections_total", 4},
        {"nuvix_logins_total{result=\"accepted\"}", 3},
        {"nuvix_logins_total{result=\"refused\"}", 1},
        {"nuvix_clients", 4},
        {"nuvix_clients_logged_in", 3},
        {"nuvix_subscriptions", 2},
        {"nuvix_subscription_keys", 1},
        {"nuvix_messages_received_total", 3},
        {"nuvix_messages_sent_total", 6},
        {"nuvix_dropped_clients_total", 0},
        {"nuvix_info{version=\"9.8.7-test\"}", 1},
    };
    for (const auto& entry : expected) {
        // Presence is checked first because looking up a missing name with [] would create it with
        // 0, and the expected 0 for dropped clients would then pass without any such sample.
        ASSERT_EQ(metrics.samples.count(entry.first), 1u) << entry.first;
        EXPECT_EQ(metrics.samples[entry.first], entry.second) << entry.first;
    }
    EXPECT_EQ(metrics.types["nuvix_connections_total"], "counter");
    EXPECT_EQ(metrics.types["nuvix_clients"], "gauge");
    for (const auto& family : metrics.types) EXPECT_EQ(family.first.compare(0, 6, "nuvix_"), 0) << family.first;
    // Every byte the subscribers read was counted as sent, the init lines
    // and replies included.
    EXPECT_GE(metrics.samples["nuvix_sent_bytes_total"], 2 * 3 * (kChannel.size() + 11));
    // Eleven is "message 0" with its line end, 9 + 2, after the 4 bytes of the channel: at least 3
    // * 15 = 45 bytes came in and 6 * 15 = 90 went out. Login traffic adds to both, hence the
    // lower bounds.
    EXPECT_GE(metrics.samples["nuvix_received_bytes_total"], 3 * (kChannel.size() + 11));

    const testing::HttpReply statusReply = HttpGet(monitorPort_, "/status");
    ASSERT_EQ(statusReply.status, 200) << statusReply.head;
    JsonValue status;
    size_t where = 0;
    ASSERT_TRUE(JsonReader::Parse(statusReply.body, &status, &where)) << "at " << where << ": " << statusReply.body;
    EXPECT_EQ(status["version"].text, "9.8.7-test");
    EXPECT_EQ(status["clients_connected"].number, 4);
    EXPECT_EQ(status["clients_not_listed"].number, 0);
    EXPECT_EQ(status["counters"]["messages_in"].number, 3);
    EXPECT_EQ(status["counters"]["messages_out"].number, 6);
    EXPECT_EQ(status["counters"]["logins_refused"].number, 1);
    EXPECT_EQ(status["backbone"].kind, JsonValue::Kind::kNull);
    // Rates depend on timing, so only their form is checked.
    EXPECT_EQ(status["rates"]["messages_in"].kind, JsonValue::Kind::kArray);
    // The clients, oldest first, each as the server sees it.
    const std::vector<BareClient*> clients = {first.get(), second.get(), publisher.get(), &refused};
    // This table and the next run parallel to clients by index. The last entry is the refused
    // client, which has no subscription and no user name.
    const std::vector<double> subscriptions = {1, 1, 0, 0};
    const std::vector<std::string> users = {"demo", "demo", "demo", ""};
    const JsonValue& listed = status["clients"];
    // The sizes must match before the loop indexes both lists.
    ASSERT_EQ(listed.items.size(), clients.size()) << statusReply.body;
    for (size_t i = 0; i < clients.size(); ++i) {
        // A client's local address is what the server sees as its peer, which ties each entry to
        // one connection and proves the order.
        EXPECT_EQ(listed.items[i]["address"].text, clients[i]->LocalAddress()) << i;
        EXPECT_EQ(listed.items[i]["user"].text, users[i]) << i;
        EXPECT_EQ(listed.items[i]["subscriptions"].number, subscriptions[i]) << i;
        EXPECT_EQ(listed.items[i]["queued_bytes"].kind, JsonValue::Kind::kNumber) << i;
        EXPECT_GE(listed.items[i]["age_seconds"].number, 0) << i;
    }
}

// With a cap of 2 and three clients, a and b are listed, c is the 1 not listed, and the connected
// count still says 3.
TEST_F(ServerMonitor, StatusListsTheOldestClientsUpToItsCapAndCountsTheRest) {
    Start(2);
    auto a = LoggedIn();
    auto b = LoggedIn();
    auto c = LoggedIn();
    JsonValue status;
    ASSERT_TRUE(JsonReader::Parse(HttpGet(monitorPort_, "/status").body, &status));
    EXPECT_EQ(status["clients_connected"].number, 3);
    EXPECT_EQ(status["clients_not_listed"].number, 1);
    ASSERT_EQ(status["clients"].items.size(), 2u);
    EXPECT_EQ(status["clients"].items[0]["address"].text, a->LocalAddress());
    EXPECT_EQ(status["clients"].items[1]["address"].text, b->LocalAddress());
}

// One client is closed for a line over the limit and one at its own request. Both appear under
// their cause, but just the first adds to the dropped total.
TEST_F(ServerMonitor, DropsAreCountedByCause) {
    Start();
    auto subscriber = Subscriber();
    {
        BareClient longLine(server_->Port());
        ASSERT_EQ(longLine.LogIn("demo", kPassword), "xauc 200:Welcome\r\n");
        // The line passes the limit before its line end arrives, so length alone must end the
        // connection.
        ASSERT_TRUE(longLine.Send(std::string(server::kMaxLineBytes + 10, 'a') + "\r\n"));
        EXPECT_TRUE(longLine.EndsWithin(10000));
    }
    ASSERT_TRUE(subscriber->Send("xquit\r\n"));
    EXPECT_TRUE(subscriber->EndsWithin(10000));
    // The closes are counted when the loop closes the clients; ask until
    // both show (each answer is a fresh picture).
    testing::PrometheusText metrics;
    // At 20 ms a turn this waits about 4 s, plus the time of the requests, before the checks below
    // run on the last answer.
    for (int i = 0; i < 200; ++i) {
        // A fresh object keeps samples of an earlier answer from mixing with the new ones.
        metrics = testing::PrometheusText();
        ASSERT_TRUE(metrics.Parse(HttpGet(monitorPort_, "/metrics").body)) << metrics.error;
        if (metrics.samples["nuvix_clients"] == 0) break;
        usleep(20000);
    }
    EXPECT_EQ(metrics.samples["nuvix_closed_clients_total{cause=\"long_line\"}"], 1);
    EXPECT_EQ(metrics.samples["nuvix_closed_clients_total{cause=\"quit\"}"], 1);
    EXPECT_EQ(metrics.samples["nuvix_dropped_clients_total"], 1);  // the quit was the client's own
}

TEST_F(ServerMonitor, RequestsOtherThanAPlainGetGetTheirError) {
    Start();
    struct Case {
        std::string request;
        int status;
    };
    // Query strings and bare line feeds are accepted. A known path with the wrong method gives
    // 405, an unknown path 404, and a request line out of form 400. The explicit length keeps the
    // zero byte inside its header. The last request never finishes its head, so its size alone
    // must bring the 431.
    const std::vector<Case> cases = {
        {"GET /metrics HTTP/1.0\r\n\r\n", 200},
        {"GET /status?x=1 HTTP/1.1\r\nHost: a\r\n\r\n", 200},
        {"GET / HTTP/1.1\n\n", 200},
        {"POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 405},
        {"GET /missing HTTP/1.1\r\n\r\n", 404},
        {"GET /../etc/passwd HTTP/1.1\r\n\r\n", 404},
        {"GET metrics HTTP/1.1\r\n\r\n", 400},
        {"GET / HTTP/2.0\r\n\r\n", 400},
        {"GET  / HTTP/1.1\r\n\r\n", 400},
        {"get / HTTP/1.1\r\n\r\n", 400},
        {"GET /\x01 HTTP/1.1\r\n\r\n", 400},
        {std::string("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 27), 400},
        {"GET /" + std::string(server::kMaxRequestTargetBytes, 'a') + " HTTP/1.1\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nX: " + std::string(server::kMaxRequestHeadBytes, 'a'), 431},
    };
    for (const Case& c : cases) {
        const testing::HttpReply reply = HttpExchange(monitorPort_, c.request);
        EXPECT_EQ(reply.status, c.status) << c.request.substr(0, 60);
        // HTTP/1.1 keeps connections open by default; here the monitor is expected to close after
        // its answer, whatever the status.
        EXPECT_TRUE(reply.closed) << c.request.substr(0, 60);
    }
    // HEAD is answered like GET, but without the body.
    const testing::HttpReply head = HttpExchange(monitorPort_, "HEAD /metrics HTTP/1.1\r\n\r\n");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
}

TEST_F(ServerMonitor, AnUnfinishedRequestDoesNotHoldUpTheMessageLoop) {
    Start();
    BareClient stalled(monitorPort_);  // a TCP client; it sends half a request head
    // No line end has been sent, so the monitor has to keep waiting while the login, subscription
    // and delivery below go through.
    ASSERT_TRUE(stalled.Send("GET /metr"));
    auto subscriber = Subscriber();
    auto publisher = LoggedIn();
    ASSERT_TRUE(publisher->Send(kChannel + "through\r\n"));
    EXPECT_EQ(subscriber->ReadLine(), kChannel + "through\r\n");
    // The two pieces join to "GET /metrics", so a 200 shows that the first half was kept.
    ASSERT_TRUE(stalled.Send("ics HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(stalled.ReadLine().compare(0, 15, "HTTP/1.1 200 OK"), 0);
}

TEST(MonitorRequestHead, ReadInAnyPiecesGivesTheSameVerdict) {
    // PUT is complete here because the parser judges only the form; refusing a method comes later.
    // The incomplete case lacks nothing but its final line feed.
    const std::vector<std::pair<std::string, server::HeadState>> cases = {
        {"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", server::HeadState::kComplete},
        {"PUT /x HTTP/1.0\r\n\r\n", server::HeadState::kComplete},
        {"GET /x HTTP/1.1\r\n\r", server::HeadState::kIncomplete},
        {"\r\n\r\n", server::HeadState::kMalformed},
        {"GET /x HTTP/1.1 extra\r\n\r\n", server::HeadState::kMalformed},
        {"VERYLONGMETHODNAME1 /x HTTP/1.1\r\n\r\n", server::HeadState::kMalformed},
    };
    for (const auto& c : cases) {
        server::HttpRequest request;
        EXPECT_EQ(server::ParseRequestHead(c.first, &request), c.second) << c.first;
        // Every shorter prefix is either still incomplete or already wrong,
        // never complete.
        for (size_t n = 0; n < c.first.size(); ++n) {
            // The cuts start at length 0, so an empty head is tried too, and stop one byte short
            // of the full text.
            const server::HeadState early = server::ParseRequestHead(c.first.substr(0, n), &request);
            EXPECT_NE(early, server::HeadState::kComplete) << c.first << " cut at " << n;
        }
    }
    server::HttpRequest request;
    // The path must come out without its query: "/status?all=1" becomes "/status".
    ASSERT_EQ(server::ParseRequestHead("GET /status?all=1 HTTP/1.1\r\n\r\n", &request), server::HeadState::kComplete);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/status");
}

}  // namespace
}  // namespace nuvix

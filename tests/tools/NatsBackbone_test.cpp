// The NATS backbone against a three-node nats-server cluster of the test's
// own (skipped, with the reason, when there is no nats-server): messages
// reach every other subscribed backbone once, byte for byte and in order,
// and never come back to the publisher; consecutive lines of a key travel
// packed in NATS messages of bounded size; subscriptions follow the server's
// keys; what NATS carries that is not one line of its key is dropped; a
// killed or hung node is replaced by another.
#include <gtest/gtest.h>

#include <nats/nats.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LoopbackPort.h"
#include "tests/support/NatsCluster.h"
#include "tools/server/nats/NatsBackbone.h"
#include "tools/server/nats/NatsSubjects.h"

namespace nuvix {
namespace {

using server::BackboneMessage;
using server::NatsBackbone;
using server::NatsBackboneOptions;

constexpr const char* kChannelKey = "c:41420000";
constexpr const char* kSubjectKey = "s:news";

// A plain subject line of name, as the server hands one over.
std::string SubjectLine(const std::string& name, const std::string& body) {
    return std::string("%  \xff        ") + static_cast<char>(0x20 + name.size()) + name + "\x1f  " + body + "\r\n";
}

// A line of key: a channel line starts with the four bytes of its code,
// which its key spells in hex; a subject line names its subject.
std::string LineFor(const std::string& key, const std::string& body) {
    if (key.compare(0, 2, "c:") != 0) return SubjectLine("%T" + key.substr(2), body);
    std::string code;
    for (size_t i = 2; i + 1 < key.size(); i += 2) code += static_cast<char>(std::stoi(key.substr(i, 2), nullptr, 16));
    return code + body + "\r\n";
}

// A line with every byte value but the line feed, tagged with its number.
std::string BinaryLine(const std::string& key, int number) {
    std::string body = "m" + std::to_string(number) + ":";
    for (int b = 0; b < 256; ++b) {
        if (b != '\n') body += static_cast<char>(b);
    }
    return LineFor(key, body);
}

bool IsProbe(const BackboneMessage& message) { return message.line.find("probe ") != std::string::npos; }

// What one backbone has received, probes left out on request.
class Inbox {
public:
    explicit Inbox(NatsBackbone& backbone) : backbone_(backbone) {}

    // Takes what arrives within waitMs, one line a message (a message from
    // the backbone may hold several lines of its key).
    void Pump(int waitMs) {
        pollfd entry{backbone_.WakeFd(), POLLIN, 0};
        if (poll(&entry, 1, waitMs) <= 0) return;
        std::vector<BackboneMessage> taken;
        backbone_.TakeIncoming(taken);
        for (const BackboneMessage& message : taken) {
            for (size_t begin = 0; begin < message.line.size();) {
                const size_t end = message.line.find('\n', begin);
                EXPECT_NE(end, std::string::npos) << "a line without its line feed";
                if (end == std::string::npos) break;
                messages_.push_back(BackboneMessage{message.key, message.line.substr(begin, end + 1 - begin)});
                begin = end + 1;
            }
        }
    }
    bool Has(const std::string& line) const {
        for (const BackboneMessage& message : messages_) {
            if (message.line == line) return true;
        }
        return false;
    }
    // Pumps until count messages other than probes are in, or 20 s pass;
    // then a little longer, so that anything more shows up too.
    std::vector<BackboneMessage> WaitForMessages(size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (Messages().size() < count && std::chrono::steady_clock::now() < deadline) Pump(50);
        Pump(200);
        return Messages();
    }
    std::vector<BackboneMessage> Messages() const {
        std::vector<BackboneMessage> kept;
        for (const BackboneMessage& message : messages_) {
            if (!IsProbe(message)) kept.push_back(message);
        }
        return kept;
    }
    size_t Count() const { return messages_.size(); }

private:
    NatsBackbone& backbone_;
    std::vector<BackboneMessage> messages_;
};

// Publishes numbered probes on key until every inbox has the same one: then
// the subscriptions of all of them are in place across the cluster.
bool Probe(const std::string& key, const std::function<void(const std::string&)>& publish,
           std::vector<Inbox*> inboxes) {
    static int next = 0;  // every probe of the test program is new
    for (int n = 0; n < 400; ++n) {
        const std::string line = LineFor(key, "probe " + std::to_string(next++));
        publish(line);
        for (int turn = 0; turn < 5; ++turn) {
            bool everywhere = true;
            for (Inbox* inbox : inboxes) {
                inbox->Pump(10);
                everywhere = everywhere && inbox->Has(line);
            }
            if (everywhere) return true;
        }
    }
    return false;
}

bool Probe(NatsBackbone& via, const std::string& key, std::vector<Inbox*> inboxes) {
    return Probe(key, [&](const std::string& line) {
        via.Publish(key, line);
        via.EndOfTurn();
    }, std::move(inboxes));
}

// A plain libnats connection of the test's own, to publish what no server
// would and to watch what the backbones send.
class RawNats {
public:
    explicit RawNats(const std::string& url) { natsConnection_ConnectTo(&connection_, url.c_str()); }
    ~RawNats() {
        for (natsSubscription* subscription : subscriptions_) natsSubscription_Destroy(subscription);
        natsConnection_Destroy(connection_);
    }
    bool Connected() const { return connection_ != nullptr; }
    void Publish(const std::string& subject, const std::string& data) {
        natsConnection_Publish(connection_, subject.c_str(), data.data(), static_cast<int>(data.size()));
        natsConnection_Flush(connection_);
    }
    // Collects the payloads of subject from now on.
    void Watch(const std::string& subject) {
        natsSubscription* subscription = nullptr;
        natsConnection_Subscribe(&subscription, connection_, subject.c_str(), Collect, this);
        natsConnection_Flush(connection_);
        subscriptions_.push_back(subscription);
    }
    std::vector<std::string> Payloads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return payloads_;
    }

private:
    static void Collect(natsConnection*, natsSubscription*, natsMsg* message, void* closure) {
        auto* self = static_cast<RawNats*>(closure);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->payloads_.emplace_back(natsMsg_GetData(message), static_cast<size_t>(natsMsg_GetDataLength(message)));
        natsMsg_Destroy(message);
    }

    natsConnection* connection_ = nullptr;
    std::vector<natsSubscription*> subscriptions_;
    std::mutex mutex_;
    std::vector<std::string> payloads_;
};

class NatsRig : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        if (!cluster_.Start(3, &reason)) GTEST_SKIP() << "no NATS cluster for this test: " << reason;
    }

    // A backbone that prefers node, with the others behind it.
    NatsBackboneOptions Options(int node) {
        NatsBackboneOptions options;
        for (int i = 0; i < cluster_.Nodes(); ++i) options.urls.push_back(cluster_.Url((node + i) % cluster_.Nodes()));
        options.reconnectWaitMs = 50;
        options.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(logMutex_);
            log_.push_back(line);
        };
        return options;
    }
    std::unique_ptr<NatsBackbone> Started(const NatsBackboneOptions& options) {
        auto backbone = std::make_unique<NatsBackbone>(options);
        std::string error;
        EXPECT_TRUE(backbone->Start(&error)) << error;
        return backbone;
    }
    std::unique_ptr<NatsBackbone> Started(int node) { return Started(Options(node)); }
    bool Logged(const std::string& part) {
        std::lock_guard<std::mutex> lock(logMutex_);
        for (const std::string& line : log_) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    }
    std::string Log() {
        std::lock_guard<std::mutex> lock(logMutex_);
        std::string all;
        for (const std::string& line : log_) all += line + "\n";
        return all;
    }

    testing::NatsCluster cluster_;
    std::mutex logMutex_;
    std::vector<std::string> log_;
};

TEST_F(NatsRig, EveryOtherSubscriberGetsEachMessageOnceInOrderAndThePublisherNone) {
    auto a = Started(0);
    auto b = Started(1);
    auto c = Started(2);
    EXPECT_EQ(a->ConnectedUrl(), cluster_.Url(0));
    EXPECT_EQ(b->ConnectedUrl(), cluster_.Url(1));
    EXPECT_TRUE(Logged("nats: connected to " + cluster_.Url(2)));
    Inbox atA(*a), atB(*b), atC(*c);
    for (NatsBackbone* backbone : {a.get(), b.get(), c.get()}) {
        backbone->Subscribe(kChannelKey);
        backbone->Subscribe(kSubjectKey);
    }
    for (const char* key : {kChannelKey, kSubjectKey}) ASSERT_TRUE(Probe(*a, key, {&atB, &atC})) << key;

    constexpr int kCount = 300;
    const auto keyOf = [](int i) { return i % 3 == 0 ? kSubjectKey : kChannelKey; };
    for (int i = 0; i < kCount; ++i) a->Publish(keyOf(i), BinaryLine(keyOf(i), i));
    a->EndOfTurn();
    for (Inbox* inbox : {&atB, &atC}) {
        const auto messages = inbox->WaitForMessages(kCount);
        ASSERT_EQ(messages.size(), static_cast<size_t>(kCount));
        for (int i = 0; i < kCount; ++i) {
            EXPECT_EQ(messages[i].key, keyOf(i)) << i;
            EXPECT_EQ(messages[i].line, BinaryLine(keyOf(i), i)) << i;
        }
    }
    atA.Pump(200);
    EXPECT_EQ(atA.Count(), 0u);  // no echo: the publisher's own server serves its subscribers directly
    EXPECT_GE(a->Stats().published, static_cast<uint64_t>(kCount));
    EXPECT_EQ(a->Stats().sendDropped, 0u);
}

TEST_F(NatsRig, ConsecutiveLinesOfAKeyArePackedIntoBoundedMessagesOfWholeLines) {
    RawNats watcher(cluster_.Url(1));
    ASSERT_TRUE(watcher.Connected());
    watcher.Watch("nuvix.c.41420000");
    auto a = Started(0);
    auto b = Started(1);
    Inbox atB(*b);
    b->Subscribe(kChannelKey);
    ASSERT_TRUE(Probe(*a, kChannelKey, {&atB}));

    // All lines in one turn, then one line per turn (and through
    // PublishBytes, as the server publishes channel lines): what queues up
    // over several turns while the publish thread is busy may be joined
    // too, in the same bounds. Then in runs of lines as the server hands
    // over what it has fanned out (PublishLines), of sizes that end inside
    // a message, on one's edge and past several, each joining the last.
    constexpr int kCount = 400;  // 260 bytes each: about 100 KB
    enum class Way { kOneTurn, kTurnPerLine, kRuns };
    size_t seen = 0, arrived = 0;
    for (const Way way : {Way::kOneTurn, Way::kTurnPerLine, Way::kRuns}) {
        const uint64_t publishedBefore = a->Stats().published;
        std::string run;
        uint64_t runLines = 0;
        const int runSizes[] = {1, 15, 16, 40, 3};  // about 15 lines fill a message
        size_t nextRun = 0;
        for (int i = 0; i < kCount; ++i) {
            const std::string line = BinaryLine(kChannelKey, i);
            if (way == Way::kTurnPerLine) {
                a->PublishBytes(kChannelKey, line.data(), line.size());
                a->EndOfTurn();
            } else if (way == Way::kOneTurn) {
                a->Publish(kChannelKey, line);
            } else {
                run += line;
                ++runLines;
                if (runLines == static_cast<uint64_t>(runSizes[nextRun % 5]) || i + 1 == kCount) {
                    a->PublishLines(kChannelKey, run.data(), run.size(), runLines);
                    run.clear();
                    runLines = 0;
                    ++nextRun;
                }
            }
        }
        a->EndOfTurn();
        arrived += kCount;
        const auto messagesAtB = atB.WaitForMessages(arrived);
        ASSERT_EQ(messagesAtB.size(), arrived) << static_cast<int>(way);
        for (int i = 0; i < kCount; ++i) {
            EXPECT_EQ(messagesAtB[arrived - kCount + i].line, BinaryLine(kChannelKey, i)) << static_cast<int>(way);
        }
        size_t lines = 0, messages = 0;
        const auto payloads = watcher.Payloads();
        for (size_t p = seen; p < payloads.size(); ++p) {
            const std::string& payload = payloads[p];
            if (payload.find("probe ") != std::string::npos) continue;
            ++messages;
            EXPECT_LE(payload.size(), server::kNatsMessageBytes);
            EXPECT_EQ(payload.back(), '\n');
            for (char byte : payload) lines += byte == '\n' ? 1 : 0;
        }
        seen = payloads.size();
        EXPECT_EQ(lines, static_cast<size_t>(kCount)) << static_cast<int>(way);
        if (way != Way::kTurnPerLine) {
            EXPECT_LT(messages, static_cast<size_t>(kCount) / 4) << "lines were not packed";
        }
        // Every line counted once as published, however it was handed over.
        EXPECT_EQ(a->Stats().published - publishedBefore, static_cast<uint64_t>(kCount)) << static_cast<int>(way);
    }
}

TEST_F(NatsRig, AnUnsubscribedKeyStopsArriving) {
    auto a = Started(0);
    auto b = Started(1);
    Inbox atB(*b);
    b->Subscribe("c:00000001");
    b->Subscribe("c:00000002");
    ASSERT_TRUE(Probe(*a, "c:00000001", {&atB}));
    ASSERT_TRUE(Probe(*a, "c:00000002", {&atB}));
    b->Unsubscribe("c:00000001");
    // One connection's protocol is handled in order: once a key subscribed
    // after the unsubscribe works, the unsubscribe is in effect.
    b->Subscribe("c:00000003");
    ASSERT_TRUE(Probe(*a, "c:00000003", {&atB}));

    a->Publish("c:00000001", LineFor("c:00000001", "gone"));
    a->Publish("c:00000002", LineFor("c:00000002", "kept"));
    a->EndOfTurn();
    const auto messages = atB.WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].line, LineFor("c:00000002", "kept"));
}

TEST_F(NatsRig, WhatNatsCarriesThatIsNotOneLineOfItsKeyIsDropped) {
    RawNats raw(cluster_.Url(0));
    ASSERT_TRUE(raw.Connected());
    auto b = Started(1);
    Inbox atB(*b);
    b->Subscribe(kChannelKey);
    b->Subscribe(kSubjectKey);
    const std::string channel = server::NatsSubject("nuvix", kChannelKey);
    const std::string subject = server::NatsSubject("nuvix", kSubjectKey);
    ASSERT_EQ(channel, "nuvix.c.41420000");
    for (const auto& where : {std::make_pair(channel, kChannelKey), std::make_pair(subject, kSubjectKey)}) {
        ASSERT_TRUE(Probe(where.second, [&](const std::string& line) { raw.Publish(where.first, line); }, {&atB}));
    }
    const uint64_t droppedBefore = b->Stats().receiveDropped;
    struct Case {
        std::string subject;
        std::string payload;
        int arriving;  // lines of the payload that must arrive
        int dropped;   // and those that must not
    };
    const std::string good = LineFor(kChannelKey, "good");
    const Case cases[] = {
        {channel, std::string("AB\0\0no line feed", 16), 0, 1},
        {channel, LineFor(kChannelKey, std::string(20000, 'x')), 0, 1},
        {channel, LineFor("c:58590000", "another channel"), 0, 1},
        {channel, good + LineFor("c:58590000", "bad") + good, 2, 1},
        {channel, SubjectLine("%Tnews", "a subject line on a channel"), 0, 1},
        {subject, SubjectLine("%Tsport", "another subject"), 0, 1},
        {subject, good, 0, 1},  // a channel line on a subject
        {subject, std::string("%  \xff        \x7f" "news\r\n"), 0, 1},  // a name longer than the line
        {subject, SubjectLine("%Qnews", "the same subject, other prefix"), 1, 0},
        {channel, good + std::string("AB\0\0an unended tail", 19), 1, 1},
        {channel, LineFor(kChannelKey, std::string(20000, 'x')) + good, 1, 1},  // the next line still counts
    };
    int expectedGood = 0, expectedDropped = 0;
    for (const Case& c : cases) {
        raw.Publish(c.subject, c.payload);
        expectedGood += c.arriving;
        expectedDropped += c.dropped;
    }
    const auto messages = atB.WaitForMessages(static_cast<size_t>(expectedGood));
    ASSERT_EQ(messages.size(), static_cast<size_t>(expectedGood));
    EXPECT_EQ(messages[0].line, good);
    EXPECT_EQ(messages[1].line, good);
    EXPECT_EQ(messages[2].line, SubjectLine("%Qnews", "the same subject, other prefix"));
    EXPECT_EQ(messages[2].key, kSubjectKey);
    EXPECT_EQ(messages[3].line, good);
    EXPECT_EQ(messages[4].line, good);
    EXPECT_EQ(b->Stats().receiveDropped - droppedBefore, static_cast<uint64_t>(expectedDropped));
}

// A node killed (or hung) under a backbone: it logs the loss, reconnects to
// another node, subscribes there again, and messages flow again.
class NodeLoss : public NatsRig, public ::testing::WithParamInterface<int> {};

TEST_P(NodeLoss, TheBackboneGoesOnThroughAnotherNode) {
    NatsBackboneOptions options = Options(1);
    options.pingMs = 200;
    auto b = Started(options);
    auto a = Started(0);
    Inbox atB(*b);
    b->Subscribe(kChannelKey);
    ASSERT_TRUE(Probe(*a, kChannelKey, {&atB}));

    cluster_.Signal(1, GetParam());
    ASSERT_TRUE(Probe(*a, kChannelKey, {&atB})) << Log();
    EXPECT_TRUE(Logged("nats: lost " + cluster_.Url(1) + "; reconnecting")) << Log();
    EXPECT_TRUE(Logged("nats: reconnected to " + cluster_.Url(2))) << Log();
    EXPECT_EQ(b->ConnectedUrl(), cluster_.Url(2));
    for (int i = 0; i < 20; ++i) a->Publish(kChannelKey, BinaryLine(kChannelKey, i));
    a->EndOfTurn();
    const auto messages = atB.WaitForMessages(20);
    ASSERT_EQ(messages.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(messages[i].line, BinaryLine(kChannelKey, i)) << i;
    EXPECT_GE(b->Stats().reconnects, 1u);
    if (GetParam() == SIGSTOP) cluster_.Signal(1, SIGCONT);
}

INSTANTIATE_TEST_SUITE_P(KilledOrHung, NodeLoss, ::testing::Values(SIGKILL, SIGSTOP),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return param.param == SIGKILL ? "Killed" : "Hung";
                         });

TEST(NatsBackboneStart, FailsWithTheReasonWhenNoNodeIsReachable) {
    const nuvix::testing::RefusingLoopbackPort first, second;
    NatsBackboneOptions options;
    options.urls = {"nats://127.0.0.1:" + std::to_string(first.Port()),
                    "nats://127.0.0.1:" + std::to_string(second.Port())};
    options.log = [](const std::string&) {};
    NatsBackbone backbone(options);
    std::string error;
    EXPECT_FALSE(backbone.Start(&error));
    EXPECT_EQ(error.find("cannot reach NATS at " + options.urls[0] + "," + options.urls[1] + ": "), 0u) << error;
    EXPECT_GT(error.size(), std::string("cannot reach NATS at : ").size() + options.urls[0].size() * 2 + 1) << error;
}

TEST(NatsSubjects, KeysBecomeSubjectsWithoutNatsMetacharacters) {
    const std::pair<std::string, std::string> cases[] = {
        {"c:41420000", "P.c.41420000"},
        {"c:abcd00ff", "P.c.abcd00ff"},
        {"s:news", "P.s.6e657773"},
        {"s:a.b *>", "P.s.612e62202a3e"},
        {std::string("s:\xff\x00", 4), "P.s.ff00"},
        {"s:", "P.s._"},
    };
    for (const auto& c : cases) EXPECT_EQ(server::NatsSubject("P", c.first), c.second) << c.first;
}

}  // namespace
}  // namespace nuvix

// The Redis backbone against a real redis-server of the test's own (skipped,
// with the reason, when there is none): messages reach every subscribed
// backbone once and byte for byte, on sharded and on classic pub/sub;
// subscriptions survive a Redis restart; a stalled Redis never blocks
// Publish; what Redis delivers that is not one line is dropped.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LoopbackPort.h"
#include "tests/support/RedisProcess.h"
#include "tools/server/redis/RedisBackbone.h"
#include "tools/server/ServerOptions.h"

namespace nuvix {
namespace {

using server::BackboneMessage;
using server::RedisBackbone;
using server::RedisBackboneOptions;

constexpr const char* kChannelKey = "c:41420000";
constexpr const char* kSubjectKey = "s:news";

bool IsProbe(const BackboneMessage& message) { return message.line.find("probe ") != std::string::npos; }

// The start of a plain subject line of name: its mark, flags and number
// (filler here), the name behind its length byte, and the three bytes
// before the body.
std::string SubjectHeader(const std::string& name) {
    return "%" + std::string(11, '!') + static_cast<char>(32 + name.size()) + name + "\x20!!";
}

// A line as the server hands it over: a channel line starts with the four
// bytes of its code, which its key spells in hex; a subject line names the
// subject of its key.
std::string LineFor(const std::string& key, const std::string& body) {
    if (key.compare(0, 2, "s:") == 0) return SubjectHeader(key.substr(2)) + body;
    std::string code;
    for (size_t i = 2; i + 1 < key.size(); i += 2) code += static_cast<char>(std::stoi(key.substr(i, 2), nullptr, 16));
    return code + body;
}

// A message the backbone hands over may hold several lines of its key: one
// message per line, in order.
void CutIntoLines(const BackboneMessage& message, std::vector<BackboneMessage>& out) {
    for (size_t begin = 0; begin < message.line.size();) {
        const size_t lf = message.line.find('\n', begin);
        const size_t end = lf == std::string::npos ? message.line.size() : lf + 1;
        out.push_back(BackboneMessage{message.key, message.line.substr(begin, end - begin)});
        begin = end;
    }
}

// Publishes lines in one turn of the server's loop.
void PublishInOneTurn(RedisBackbone& backbone, const std::string& key, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) backbone.Publish(key, line);
    backbone.EndOfTurn();
}

// What one backbone has received, one line a message, probes left out on
// request.
class Inbox {
public:
    explicit Inbox(RedisBackbone& backbone) : backbone_(backbone) {}

    // Takes what arrives within waitMs.
    void Pump(int waitMs) {
        pollfd entry{backbone_.WakeFd(), POLLIN, 0};
        if (poll(&entry, 1, waitMs) <= 0) return;
        std::vector<BackboneMessage> taken;
        backbone_.TakeIncoming(taken);
        for (const BackboneMessage& message : taken) CutIntoLines(message, messages_);
    }
    bool Has(const std::string& line) const {
        for (const BackboneMessage& message : messages_) {
            if (message.line == line) return true;
        }
        return false;
    }
    // Pumps until count messages other than probes are in, or 10 s pass.
    std::vector<BackboneMessage> WaitForMessages(size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Messages().size() < count && std::chrono::steady_clock::now() < deadline) Pump(50);
        Pump(100);  // anything more than expected shows up too
        return Messages();
    }
    std::vector<BackboneMessage> Messages() const {
        std::vector<BackboneMessage> kept;
        for (const BackboneMessage& message : messages_) {
            if (!IsProbe(message)) kept.push_back(message);
        }
        return kept;
    }

private:
    RedisBackbone& backbone_;
    std::vector<BackboneMessage> messages_;
};

// Publishes numbered probes on key until every inbox has the same one: then
// the subscriptions of all of them are in place in Redis.
bool Probe(const std::string& key, const std::function<void(const std::string&)>& publish,
           std::vector<Inbox*> inboxes) {
    static int next = 0;  // every probe of the test program is new
    for (int n = 0; n < 300; ++n) {
        const std::string line = LineFor(key, "probe " + std::to_string(next++) + "\r\n");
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

// Probes through a backbone.
bool Probe(RedisBackbone& via, const std::string& key, std::vector<Inbox*> inboxes) {
    return Probe(key, [&](const std::string& line) { PublishInOneTurn(via, key, {line}); }, std::move(inboxes));
}

// A line with every byte value but the line feed, tagged with its number.
std::string BinaryLine(const std::string& key, int number) {
    std::string line = LineFor(key, "m" + std::to_string(number) + ":");
    for (int b = 0; b < 256; ++b) {
        if (b != '\n') line += static_cast<char>(b);
    }
    return line + "\r\n";
}

class RedisRig : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        if (!redis_.Start(&reason)) GTEST_SKIP() << "no Redis for this test: " << reason;
    }

    RedisBackboneOptions Options(bool allowSharded = true) {
        RedisBackboneOptions options;
        options.port = redis_.Port();
        options.allowSharded = allowSharded;
        options.minBackoffMs = 20;
        options.maxBackoffMs = 200;
        options.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(logMutex_);
            log_.push_back(line);
        };
        return options;
    }
    std::unique_ptr<RedisBackbone> Started(const RedisBackboneOptions& options) {
        auto backbone = std::make_unique<RedisBackbone>(options);
        std::string error;
        EXPECT_TRUE(backbone->Start(&error)) << error;
        return backbone;
    }
    bool Logged(const std::string& part) {
        std::lock_guard<std::mutex> lock(logMutex_);
        for (const std::string& line : log_) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    }
    // The Redis reply to a sharded publish says whether the server knows it.
    bool RedisHasShardedPubSub() { return redis_.Command("SPUBLISH nuvix:nobody x") == ":0"; }

    testing::RedisProcess redis_;
    std::mutex logMutex_;
    std::vector<std::string> log_;
};

// Sharded (where Redis has it) and classic pub/sub.
class EitherPubSub : public RedisRig, public ::testing::WithParamInterface<bool> {};

TEST_P(EitherPubSub, EverySubscriberGetsEachMessageOnceByteForByte) {
    auto a = Started(Options(GetParam()));
    auto b = Started(Options(GetParam()));
    EXPECT_EQ(a->Sharded(), GetParam() && RedisHasShardedPubSub());
    Inbox atA(*a), atB(*b);
    for (RedisBackbone* backbone : {a.get(), b.get()}) {
        backbone->Subscribe(kChannelKey);
        backbone->Subscribe(kSubjectKey);
    }
    for (const char* key : {kChannelKey, kSubjectKey}) {
        ASSERT_TRUE(Probe(*a, key, {&atA, &atB})) << key;
    }

    constexpr int kCount = 100;
    const auto keyOf = [](int i) { return i % 3 == 0 ? kSubjectKey : kChannelKey; };
    for (int i = 0; i < kCount; ++i) a->Publish(keyOf(i), BinaryLine(keyOf(i), i));
    a->EndOfTurn();
    for (Inbox* inbox : {&atA, &atB}) {
        const auto messages = inbox->WaitForMessages(kCount);
        ASSERT_EQ(messages.size(), static_cast<size_t>(kCount));
        for (int i = 0; i < kCount; ++i) {
            EXPECT_EQ(messages[i].key, keyOf(i)) << i;
            EXPECT_EQ(messages[i].line, BinaryLine(keyOf(i), i)) << i;
        }
    }
    EXPECT_GE(a->Stats().published, static_cast<uint64_t>(kCount));
}

TEST_P(EitherPubSub, AnUnsubscribedKeyStopsArriving) {
    auto a = Started(Options(GetParam()));
    auto b = Started(Options(GetParam()));
    Inbox atB(*b);
    b->Subscribe("c:00000001");
    b->Subscribe("c:00000002");
    ASSERT_TRUE(Probe(*a, "c:00000001", {&atB}));
    b->Unsubscribe("c:00000001");
    // Redis handles one connection's commands in order: once a key
    // subscribed after the unsubscribe works, the unsubscribe is in effect.
    b->Subscribe("c:00000003");
    ASSERT_TRUE(Probe(*a, "c:00000003", {&atB}));

    a->Publish("c:00000001", LineFor("c:00000001", "gone\r\n"));
    a->Publish("c:00000002", LineFor("c:00000002", "kept\r\n"));
    a->EndOfTurn();
    const auto messages = atB.WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].line, LineFor("c:00000002", "kept\r\n"));
}

TEST_P(EitherPubSub, SubscriptionsSurviveARedisRestart) {
    auto a = Started(Options(GetParam()));
    auto b = Started(Options(GetParam()));
    Inbox atA(*a), atB(*b);
    a->Subscribe(kChannelKey);
    b->Subscribe(kChannelKey);
    ASSERT_TRUE(Probe(*a, kChannelKey, {&atA, &atB}));

    std::string reason;
    ASSERT_TRUE(redis_.Restart(&reason)) << reason;
    // The same probe at both ends went through Redis, after both had
    // subscribed again.
    ASSERT_TRUE(Probe(*a, kChannelKey, {&atA, &atB}));
    for (int i = 0; i < 20; ++i) a->Publish(kChannelKey, BinaryLine(kChannelKey, i));
    a->EndOfTurn();
    for (Inbox* inbox : {&atA, &atB}) {
        const auto messages = inbox->WaitForMessages(20);
        ASSERT_EQ(messages.size(), 20u);
        for (int i = 0; i < 20; ++i) EXPECT_EQ(messages[i].line, BinaryLine(kChannelKey, i)) << i;
    }
    EXPECT_TRUE(Logged("subscribe link to 127.0.0.1:" + std::to_string(redis_.Port()) + " lost"));
    EXPECT_TRUE(Logged("keys subscribed again"));
}

TEST_P(EitherPubSub, WhatRedisCarriesThatIsNotOneLineOfItsChannelIsDropped) {
    auto b = Started(Options(GetParam()));
    Inbox atB(*b);
    b->Subscribe(kChannelKey);
    // Inline commands: Redis reads \xHH, \r and \n inside double quotes.
    const std::string publish =
        std::string(b->Sharded() ? "SPUBLISH" : "PUBLISH") + " nuvix:" + kChannelKey + " \"\\x41\\x42\\x00\\x00";
    ASSERT_TRUE(Probe(
        kChannelKey,
        [&](const std::string& line) { redis_.Command(publish + line.substr(4, line.size() - 6) + "\\r\\n\""); },
        {&atB}));
    const uint64_t droppedBefore = b->Stats().receiveDropped;
    const std::string otherChannel = "\\x58\\x59\\x00\\x00";  // "XY"
    redis_.Command(publish + "no line feed\"");
    redis_.Command(publish + std::string(20000, 'x') + "\\r\\n\"");
    redis_.Command(publish.substr(0, publish.size() - 16) + otherChannel + "another channel\\r\\n\"");
    // Several lines in one Redis message are checked one by one; those that
    // pass arrive in order, without those that do not.
    const std::string code = "\\x41\\x42\\x00\\x00";
    redis_.Command(publish + "first\\r\\n" + code + "second\\r\\n\"");
    redis_.Command(publish + "good\\r\\n" + otherChannel + "bad\\r\\n\"");
    redis_.Command(publish + "one\\r\\n" + otherChannel + "bad\\r\\n" + code + "two\\r\\n" + code + "three\\r\\n" +
                   code + "unended\"");
    const auto messages = atB.WaitForMessages(6);
    ASSERT_EQ(messages.size(), 6u);
    const char* const expected[] = {"first", "second", "good", "one", "two", "three"};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(messages[i].line, LineFor(kChannelKey, std::string(expected[i]) + "\r\n")) << i;
    }
    EXPECT_EQ(b->Stats().receiveDropped - droppedBefore, 6u);
}

INSTANTIATE_TEST_SUITE_P(PubSub, EitherPubSub, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) { return param.param ? "Sharded" : "Classic"; });

// What one turn of the loop publishes on a key travels packed into one
// Redis message and reaches the other server's loop as one message, its
// lines in order.
TEST_F(RedisRig, LinesOfOneTurnArriveTogether) {
    auto a = Started(Options());
    auto b = Started(Options());
    b->Subscribe(kChannelKey);
    {
        Inbox atB(*b);
        ASSERT_TRUE(Probe(*a, kChannelKey, {&atB}));
    }
    const uint64_t receivedBefore = b->Stats().received;
    std::vector<std::string> lines;
    for (int i = 0; i < 100; ++i) lines.push_back(BinaryLine(kChannelKey, i));
    PublishInOneTurn(*a, kChannelKey, lines);
    std::vector<BackboneMessage> taken;
    pollfd entry{b->WakeFd(), POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string arrived;
    while (arrived.size() < 100 * lines[0].size() && std::chrono::steady_clock::now() < deadline) {
        if (poll(&entry, 1, 100) <= 0) continue;
        std::vector<BackboneMessage> turn;
        b->TakeIncoming(turn);
        for (BackboneMessage& message : turn) {
            if (IsProbe(message)) continue;
            arrived += message.line;
            taken.push_back(std::move(message));
        }
    }
    ASSERT_EQ(taken.size(), 1u);
    std::string all;
    for (const std::string& line : lines) all += line;
    EXPECT_EQ(taken[0].key, kChannelKey);
    EXPECT_EQ(taken[0].line, all);
    EXPECT_EQ(b->Stats().received - receivedBefore, 100u);
}

// With Redis paused, Publish keeps returning at once: what fits in the
// queue waits and goes out when Redis resumes, the rest is dropped and
// counted, and nothing is delivered twice or out of order.
TEST_F(RedisRig, AStalledRedisNeverBlocksPublish) {
    RedisBackboneOptions options = Options();
    options.maxQueuedBytes = 4096;
    auto a = Started(options);
    auto b = Started(Options());
    Inbox atB(*b);
    b->Subscribe(kChannelKey);
    ASSERT_TRUE(Probe(*a, kChannelKey, {&atB}));

    ASSERT_EQ(redis_.Command("CLIENT PAUSE 1500"), "+OK");
    constexpr int kCount = 200;
    for (int i = 0; i < kCount; ++i) {
        PublishInOneTurn(*a, kChannelKey, {LineFor(kChannelKey, "n" + std::to_string(i) + std::string(200, '.') + "\r\n")});
    }
    const uint64_t dropped = a->Stats().sendDropped;
    ASSERT_GT(dropped, 0u);
    EXPECT_TRUE(Logged("queue to Redis full"));

    const auto messages = atB.WaitForMessages(kCount - dropped);
    ASSERT_EQ(messages.size(), kCount - dropped);
    int last = -1;
    for (const BackboneMessage& message : messages) {
        const int number = std::stoi(message.line.substr(5));
        EXPECT_GT(number, last);
        last = number;
    }
}

// The server's loop takes what came from Redis in turns of bounded size;
// WakeFd stays readable until everything is taken.
TEST_F(RedisRig, IncomingMessagesAreHandedOverInBoundedTurns) {
    RedisBackboneOptions options = Options();
    options.takeBytes = 1000;
    auto a = Started(Options());
    auto b = Started(options);
    b->Subscribe(kChannelKey);
    {
        Inbox atB(*b);
        ASSERT_TRUE(Probe(*a, kChannelKey, {&atB}));
    }
    // Every turn of the probing above took its messages; now 20 at once,
    // each published in a turn of its own (so in a Redis message of its own).
    for (int i = 0; i < 20; ++i) {
        PublishInOneTurn(*a, kChannelKey, {LineFor(kChannelKey, std::string(290, 'a' + i) + "\r\n")});
    }
    std::vector<BackboneMessage> all;
    size_t largestTurn = 0;
    pollfd entry{b->WakeFd(), POLLIN, 0};
    while (all.size() < 20 && poll(&entry, 1, 5000) > 0) {
        std::vector<BackboneMessage> turn;
        b->TakeIncoming(turn);
        for (BackboneMessage& message : turn) {
            if (!IsProbe(message)) all.push_back(std::move(message));
        }
        largestTurn = std::max(largestTurn, turn.size());
    }
    ASSERT_EQ(all.size(), 20u);
    EXPECT_LE(largestTurn, 4u);  // 1000 bytes: three lines of 300, and the one that passes the bound
    for (int i = 0; i < 20; ++i) EXPECT_EQ(all[i].line[4], static_cast<char>('a' + i)) << i;
}

// Redis gone: the backbone's own subscribers keep getting what is
// published through it.
TEST_F(RedisRig, LocalSubscribersAreServedWhileRedisIsDown) {
    auto a = Started(Options());
    Inbox atA(*a);
    a->Subscribe(kChannelKey);
    ASSERT_TRUE(Probe(*a, kChannelKey, {&atA}));
    redis_.Stop();
    ASSERT_TRUE(Probe(*a, kChannelKey, {&atA}));
    EXPECT_GT(a->Stats().loopedBack, 0u);
    EXPECT_TRUE(Logged("serving local subscribers directly"));
    // What was in flight may still have reached Redis: not "dropped".
    EXPECT_TRUE(Logged("messages in flight may have been lost"));
}

// A plain subject line of name, as a client's subject message is after
// unscrambling.
std::string SubjectLine(const std::string& name, const std::string& body) {
    return SubjectHeader(name) + body + "\r\n";
}

// Anyone who may publish on a key's Redis channel reaches its subscribers
// only with what the server itself would relay there: on a subject key the
// subject lines of that subject, on a channel key channel lines of that
// code, never a control line.
TEST_F(RedisRig, LinesThatDoNotFitTheirKeyAreDroppedAndLogged) {
    auto a = Started(Options());
    auto b = Started(Options());
    Inbox atB(*b);
    const std::string forgedKey = server::ChannelKey("xauc");
    for (const std::string& key : {std::string(kSubjectKey), forgedKey}) b->Subscribe(key);
    ASSERT_TRUE(Probe(*a, kSubjectKey, {&atB}));
    const struct {
        std::string key;
        std::string line;
        bool relayed;
    } cases[] = {
        {kSubjectKey, SubjectLine("news", "good"), true},
        {kSubjectKey, SubjectLine("%Tnews", "good with a prefix"), true},
        {kSubjectKey, SubjectLine("sports", "another subject"), false},
        {kSubjectKey, SubjectLine("newsroom", "a longer name"), false},
        {kSubjectKey, "xmg 600 AB\r\n", false},
        {kSubjectKey, "xfor forged\r\n", false},
        {kSubjectKey, LineFor(kChannelKey, "a channel line\r\n"), false},
        {kSubjectKey, "%short\r\n", false},
        {forgedKey, "xauc 401:forged\r\n", false},
    };
    const uint64_t droppedBefore = b->Stats().receiveDropped;
    size_t relayed = 0;
    for (const auto& c : cases) {
        a->Publish(c.key, c.line);
        relayed += c.relayed ? 1 : 0;
    }
    a->Publish(kSubjectKey, SubjectLine("news", "last"));
    a->EndOfTurn();
    const auto messages = atB.WaitForMessages(relayed + 1);
    ASSERT_EQ(messages.size(), relayed + 1);
    size_t at = 0;
    for (const auto& c : cases) {
        if (c.relayed) {
            EXPECT_EQ(messages[at++].line, c.line);
        }
    }
    EXPECT_EQ(b->Stats().receiveDropped - droppedBefore, sizeof cases / sizeof cases[0] - relayed);
    EXPECT_TRUE(Logged("dropping lines from Redis that do not fit their key"));
    EXPECT_TRUE(Logged("lines from Redis dropped that did not fit their key"));
}

// The queue from Redis is bounded like the queue to it, and its drops are
// logged the same way: once when they start, once with their number.
TEST_F(RedisRig, DropsInTheQueueFromRedisAreLoggedOncePerRun) {
    RedisBackboneOptions options = Options();
    options.maxQueuedBytes = 4096;
    auto a = Started(Options());
    auto b = Started(options);
    Inbox atB(*b);
    b->Subscribe(kChannelKey);
    ASSERT_TRUE(Probe(*a, kChannelKey, {&atB}));
    const std::string line = LineFor(kChannelKey, std::string(300, 'f') + "\r\n");
    for (int i = 0; i < 100; ++i) PublishInOneTurn(*a, kChannelKey, {line});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (b->Stats().received < atB.Messages().size() + 100 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GT(b->Stats().receiveDropped, 0u);
    EXPECT_TRUE(Logged("queue from Redis full"));
    atB.WaitForMessages(1000);  // empties the queue
    ASSERT_TRUE(Probe(*a, kChannelKey, {&atB}));
    EXPECT_TRUE(Logged("queue from Redis accepts again; "));
}

// One message far larger than any server sends is dropped whole, counted
// and logged with its size; the link stays and later messages arrive.
TEST_F(RedisRig, AnOversizedMessageIsDroppedAndTheLinkKept) {
    auto a = Started(Options());
    auto b = Started(Options());
    Inbox atB(*b);
    b->Subscribe(kChannelKey);
    ASSERT_TRUE(Probe(*a, kChannelKey, {&atB}));
    const std::string huge = LineFor(kChannelKey, std::string(2000000, 'h') + "\r\n");
    a->Publish(kChannelKey, huge);
    a->Publish(kChannelKey, LineFor(kChannelKey, "after\r\n"));
    a->EndOfTurn();
    const auto messages = atB.WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].line, LineFor(kChannelKey, "after\r\n"));
    EXPECT_EQ(b->Stats().oversized, 1u);
    EXPECT_EQ(b->Stats().reconnects, 0u);
    EXPECT_TRUE(Logged("dropped a message of " + std::to_string(huge.size()) + " bytes on nuvix:" + kChannelKey));
    EXPECT_FALSE(Logged("subscribe link to"));
}

// However fast keys come and go while the subscribe thread cannot send,
// what waits is one change per key at most.
TEST(RedisBackboneChanges, AtMostOnePendingChangePerKey) {
    RedisBackbone backbone{RedisBackboneOptions()};  // not started: nothing is sent
    for (int round = 0; round < 10000; ++round) {
        for (const char* key : {"c:00000001", "s:a", "s:b"}) {
            backbone.Subscribe(key);
            if (round % 2 == 0) backbone.Unsubscribe(key);
        }
    }
    EXPECT_LE(backbone.PendingChangesForTesting(), 3u);
    for (const char* key : {"c:00000001", "s:a", "s:b"}) backbone.Unsubscribe(key);
    // Back where Redis is: nothing to send.
    EXPECT_EQ(backbone.PendingChangesForTesting(), 0u);
}

// A Redis that takes connections but never answers (a stopped process):
// Stop does not wait out the I/O timeout of a reconnect.
TEST_F(RedisRig, StopIsPromptWhileAReconnectWaitsForAnAnswer) {
    RedisBackboneOptions options = Options();
    options.ioTimeoutMs = 60000;
    auto a = Started(options);
    redis_.Stop();
    // In Redis's place, a socket that accepts nothing and says nothing.
    const int silent = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(silent, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(options.port));
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(silent, 16), 0);
    // A reconnect has reached it, and waits for the answer to its PING.
    pollfd entry{silent, POLLIN, 0};
    ASSERT_GT(poll(&entry, 1, 10000), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    a->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    close(silent);
}


TEST(RedisBackboneStart, FailsWithTheReasonWhenRedisIsUnreachable) {
    const nuvix::testing::RefusingLoopbackPort refusing;
    RedisBackboneOptions options;
    options.port = refusing.Port();
    RedisBackbone backbone(options);
    std::string error;
    EXPECT_FALSE(backbone.Start(&error));
    EXPECT_NE(error.find("cannot reach Redis at 127.0.0.1:" + std::to_string(options.port) + ": "), std::string::npos)
        << error;
    EXPECT_NE(error.find("refused"), std::string::npos) << error;
}

TEST(RedisAddress, IsHostColonPort) {
    struct Case {
        const char* text;
        bool valid;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"127.0.0.1:6379", true, "127.0.0.1", 6379}, {"redis.local:1", true, "redis.local", 1},
        {"[::1]:7000", true, "::1", 7000},           {"localhost:65535", true, "localhost", 65535},
        {"localhost", false, "", 0},                 {":6379", false, "", 0},
        {"localhost:", false, "", 0},                {"localhost:0", false, "", 0},
        {"localhost:65536", false, "", 0},           {"localhost:99999999999", false, "", 0},
        {"localhost:63a", false, "", 0},             {"localhost:-1", false, "", 0},
    };
    for (const Case& c : cases) {
        std::string host, error;
        int port = 0;
        EXPECT_EQ(server::ParseRedisAddress(c.text, &host, &port, &error), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        } else {
            EXPECT_FALSE(error.empty()) << c.text;
        }
    }
}

}  // namespace
}  // namespace nuvix

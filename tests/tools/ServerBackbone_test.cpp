// The reference server with a message backbone: published messages go only
// to the backbone and reach the local subscribers when they come back, so
// each subscriber gets each message exactly once; the backbone hears of a
// key when its first local subscriber comes and its last one goes.
#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/BareClient.h"
#include "tests/tools/RunningServer.h"
#include "tools/server/ReferenceServer.h"

namespace nuvix {
namespace {

using testing::BareClient;

// A backbone that hands every published message straight back (or, built
// with returnsOwn false, only records it, as one that sends it to the other
// processes alone would), and records what the server told it.
class LoopbackBackbone : public server::MessageBackbone {
public:
    explicit LoopbackBackbone(bool returnsOwn = true)
        : returnsOwn_(returnsOwn), wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~LoopbackBackbone() override { close(wake_); }

    void Publish(const std::string& key, std::string line) override {
        std::lock_guard<std::mutex> lock(mutex_);
        published_.push_back(key);
        publishedLines_.push_back(line);
        if (returnsOwn_) Queue(key, std::move(line));
    }
    // A run of lines is recorded line by line, as Publish records them; a
    // count that does not match the lines is recorded too.
    void PublishLines(const std::string& key, const char* lines, size_t length, uint64_t count) override {
        uint64_t cut = 0;
        for (size_t begin = 0; begin < length; ++cut) {
            const std::string rest(lines + begin, length - begin);
            const size_t end = std::min(rest.find('\n'), rest.size() - 1) + 1;
            Publish(key, rest.substr(0, end));
            begin += end;
        }
        if (cut != count) Note("run of " + std::to_string(cut) + " lines said to hold " + std::to_string(count));
    }
    bool ReturnsOwnMessages() const override { return returnsOwn_; }
    // A message from another process.
    void Inject(const std::string& key, std::string line) {
        std::lock_guard<std::mutex> lock(mutex_);
        Queue(key, std::move(line));
    }
    void Subscribe(const std::string& key) override { Note("+" + key); }
    void Unsubscribe(const std::string& key) override { Note("-" + key); }
    int WakeFd() const override { return wake_; }
    void TakeIncoming(std::vector<server::BackboneMessage>& out) override {
        uint64_t count = 0;
        (void)!read(wake_, &count, sizeof count);
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& message : waiting_) out.push_back(std::move(message));
        waiting_.clear();
    }

    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::vector<std::string> Published() {
        std::lock_guard<std::mutex> lock(mutex_);
        return published_;
    }
    std::vector<std::string> PublishedLines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return publishedLines_;
    }

private:
    void Queue(const std::string& key, std::string line) {
        waiting_.push_back({key, std::move(line)});
        const uint64_t one = 1;
        (void)!write(wake_, &one, sizeof one);
    }
    void Note(const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event);
    }

    const bool returnsOwn_;
    int wake_;
    std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<std::string> published_;
    std::vector<std::string> publishedLines_;
    std::vector<server::BackboneMessage> waiting_;
};

constexpr const char* kPassword = "backbone-password";

// A one-block subject message "hi" on %Tnews, as the library builds it.
const std::string kSubjectLine =
    std::string("%  \xff        ") + static_cast<char>(0x20 + 6) + "%Tnews" + "\x1f  2\x01hi\r\n";

class ServerWithBackbone : public ::testing::Test {
protected:
    explicit ServerWithBackbone(bool returnsOwn = true) : backbone_(returnsOwn) {}
    void SetUp() override {
        server_ = std::make_unique<testing::RunningServer>(kPassword, &backbone_);
        port_ = server_->Port();
        ASSERT_GT(port_, 0);
    }
    std::unique_ptr<BareClient> LoggedIn() {
        auto client = std::make_unique<BareClient>(port_);
        EXPECT_EQ(client->LogIn("demo", kPassword), "xauc 200:Welcome\r\n");
        return client;
    }

    LoopbackBackbone backbone_;
    std::unique_ptr<testing::RunningServer> server_;  // after backbone_, so ended before it
    int port_ = -1;
};

TEST_F(ServerWithBackbone, KeysFollowTheFirstAndLastLocalSubscriber) {
    auto first = LoggedIn();
    auto second = LoggedIn();
    const std::pair<BareClient*, std::string> steps[][2] = {
        {{first.get(), "xsub 4142"}, {nullptr, "xmg 600 4142"}},
        {{second.get(), "xsub \"AB"}, {nullptr, "xmg 600 \"AB"}},  // the same code: no new key
        {{first.get(), "x$js %Tnews"}, {nullptr, "xmg 700 %Tnews"}},
        {{first.get(), "xunsub 4142"}, {nullptr, "xmg 600 4142"}},
        {{second.get(), "xunsub \"AB"}, {nullptr, "xmg 600 \"AB"}},  // the last one goes
    };
    for (const auto& step : steps) {
        BareClient* client = step[0].first;
        const std::string line = step[0].second + "\r\n";
        ASSERT_TRUE(client->Send(line[1] == '$' ? testing::Scrambled(line, client->Seed()) : line));
        EXPECT_EQ(client->ReadLine(), step[1].second + "\r\n");
    }
    // A client that goes away takes its last keys with it.
    first.reset();
    BareClient probe(port_);
    ASSERT_EQ(probe.ReadLine().compare(0, 6, "xinit "), 0);
    std::vector<std::string> expected{"+c:41420000", "+s:news", "-c:41420000", "-s:news"};
    for (int i = 0; i < 200 && backbone_.Events().size() < expected.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(backbone_.Events(), expected);
}

TEST_F(ServerWithBackbone, PublishedMessagesGoThroughTheBackboneAndArriveOnce) {
    auto subscriber = LoggedIn();
    ASSERT_TRUE(subscriber->Send("xsub \"AB\r\n"));
    EXPECT_EQ(subscriber->ReadLine(), "xmg 600 \"AB\r\n");
    ASSERT_TRUE(subscriber->Send(testing::Scrambled("x$js %Tnews\r\n", subscriber->Seed())));
    EXPECT_EQ(subscriber->ReadLine(), "xmg 700 %Tnews\r\n");
    auto publisher = LoggedIn();

    const std::string channelLine = std::string("AB\0\0", 4) + "through the backbone\r\n";
    const std::string& subjectLine = kSubjectLine;
    ASSERT_TRUE(publisher->Send(channelLine));
    ASSERT_TRUE(publisher->Send(testing::Scrambled(subjectLine, publisher->Seed())));
    ASSERT_TRUE(publisher->Send(channelLine));
    EXPECT_EQ(subscriber->ReadLine(), channelLine);
    // Subject lines travel plain through the backbone and are scrambled for
    // each receiver.
    EXPECT_EQ(testing::Unscrambled(subscriber->ReadLine(), subscriber->Seed()), subjectLine);
    EXPECT_EQ(subscriber->ReadLine(), channelLine);
    EXPECT_EQ(subscriber->ReadLine(500), "");  // nothing twice
    EXPECT_EQ(backbone_.Published(), (std::vector<std::string>{"c:41420000", "s:news", "c:41420000"}));
}

class ServerWithForwardingBackbone : public ServerWithBackbone {
protected:
    ServerWithForwardingBackbone() : ServerWithBackbone(false) {}
};

// A backbone that does not hand a process's own messages back: the server
// serves its own subscribers directly, still once each, and also relays
// what comes from the other processes.
TEST_F(ServerWithForwardingBackbone, OwnSubscribersGetPublishedMessagesDirectlyAndOnce) {
    auto subscriber = LoggedIn();
    ASSERT_TRUE(subscriber->Send("xsub \"AB\r\n"));
    EXPECT_EQ(subscriber->ReadLine(), "xmg 600 \"AB\r\n");
    ASSERT_TRUE(subscriber->Send(testing::Scrambled("x$js %Tnews\r\n", subscriber->Seed())));
    EXPECT_EQ(subscriber->ReadLine(), "xmg 700 %Tnews\r\n");
    auto publisher = LoggedIn();

    const std::string channelLine = std::string("AB\0\0", 4) + "straight to the subscriber\r\n";
    ASSERT_TRUE(publisher->Send(channelLine));
    ASSERT_TRUE(publisher->Send(testing::Scrambled(kSubjectLine, publisher->Seed())));
    EXPECT_EQ(subscriber->ReadLine(), channelLine);
    EXPECT_EQ(testing::Unscrambled(subscriber->ReadLine(), subscriber->Seed()), kSubjectLine);
    EXPECT_EQ(subscriber->ReadLine(500), "");  // nothing twice
    EXPECT_EQ(backbone_.Published(), (std::vector<std::string>{"c:41420000", "s:news"}));

    const std::string fromElsewhere = std::string("AB\0\0", 4) + "from another server\r\n";
    backbone_.Inject("c:41420000", fromElsewhere);
    EXPECT_EQ(subscriber->ReadLine(), fromElsewhere);
    EXPECT_EQ(backbone_.Published().size(), 2u);  // what came from the backbone does not go back to it

    // Several lines of one key in one message: channel lines go on as they
    // are, subject lines are scrambled one by one.
    const std::string second = std::string("AB\0\0", 4) + "and another\r\n";
    backbone_.Inject("c:41420000", fromElsewhere + second);
    EXPECT_EQ(subscriber->ReadLine(), fromElsewhere);
    EXPECT_EQ(subscriber->ReadLine(), second);
    std::string laterSubjectLine = kSubjectLine;
    laterSubjectLine[25] = 'o';  // "ho" instead of "hi"
    backbone_.Inject("s:news", kSubjectLine + laterSubjectLine);
    EXPECT_EQ(testing::Unscrambled(subscriber->ReadLine(), subscriber->Seed()), kSubjectLine);
    EXPECT_EQ(testing::Unscrambled(subscriber->ReadLine(), subscriber->Seed()), laterSubjectLine);
}

// The server's own subscribers get a run of lines of one channel as one
// piece, and the backbone gets the run in one piece as well; a line of a
// channel no one here subscribes to goes to the backbone on its own, after
// the lines before it, so the other servers see the publisher's order.
TEST_F(ServerWithForwardingBackbone, RunsOfLinesReachTheBackboneInThePublishersOrder) {
    auto subscriber = LoggedIn();
    ASSERT_TRUE(subscriber->Send("xsub \"AB\r\n"));
    EXPECT_EQ(subscriber->ReadLine(), "xmg 600 \"AB\r\n");
    ASSERT_TRUE(subscriber->Send(testing::Scrambled("x$js %Tnews\r\n", subscriber->Seed())));
    EXPECT_EQ(subscriber->ReadLine(), "xmg 700 %Tnews\r\n");
    auto publisher = LoggedIn();

    const auto ab = [](const std::string& text) { return std::string("AB\0\0", 4) + text + "\r\n"; };
    const std::string elsewhere = std::string("CD\0\0", 4) + "only elsewhere\r\n";
    const std::vector<std::string> lines{ab("one"), ab("two"), elsewhere, ab("three"), ab("four"), kSubjectLine};
    std::string all;
    for (const std::string& line : lines) {
        all += line == kSubjectLine ? testing::Scrambled(line, publisher->Seed()) : line;
    }
    ASSERT_TRUE(publisher->Send(all));  // one write: the lines usually arrive in one turn
    for (const std::string& line : lines) {
        if (line == elsewhere) continue;
        const std::string got = subscriber->ReadLine();
        EXPECT_EQ(line == kSubjectLine ? testing::Unscrambled(got, subscriber->Seed()) : got, line);
    }
    EXPECT_EQ(subscriber->ReadLine(500), "");
    EXPECT_EQ(backbone_.PublishedLines(), lines);
    EXPECT_EQ(backbone_.Published(), (std::vector<std::string>{"c:41420000", "c:41420000", "c:43440000",
                                                               "c:41420000", "c:41420000", "s:news"}));
    // Every run's count was right.
    EXPECT_EQ(backbone_.Events(), (std::vector<std::string>{"+c:41420000", "+s:news"}));
}

// Lines from the backbone and the server's own lines of one channel may
// share a run to the subscribers; only the server's own go to the
// backbone, and each source's lines keep their order.
TEST_F(ServerWithForwardingBackbone, LinesFromTheBackboneShareRunsButNeverGoBackToIt) {
    auto subscriber = LoggedIn();
    ASSERT_TRUE(subscriber->Send("xsub \"AB\r\n"));
    EXPECT_EQ(subscriber->ReadLine(), "xmg 600 \"AB\r\n");
    auto publisher = LoggedIn();

    const auto ab = [](const std::string& text) { return std::string("AB\0\0", 4) + text + "\r\n"; };
    constexpr int kRounds = 300;
    std::thread elsewhere([&] {
        for (int i = 0; i < kRounds; ++i) {
            backbone_.Inject("c:41420000", ab("in " + std::to_string(i) + "a") + ab("in " + std::to_string(i) + "b"));
        }
    });
    std::vector<std::string> own;
    for (int i = 0; i < kRounds; ++i) {
        own.push_back(ab("own " + std::to_string(i)));
        ASSERT_TRUE(publisher->Send(own.back()));
    }
    elsewhere.join();
    std::vector<std::string> gotOwn, gotIn;
    for (int i = 0; i < 3 * kRounds; ++i) {
        const std::string line = subscriber->ReadLine();
        ASSERT_FALSE(line.empty()) << i;
        (line.compare(4, 4, "own ") == 0 ? gotOwn : gotIn).push_back(line);
    }
    EXPECT_EQ(subscriber->ReadLine(200), "");
    EXPECT_EQ(gotOwn, own);
    ASSERT_EQ(gotIn.size(), static_cast<size_t>(2 * kRounds));
    for (int i = 0; i < kRounds; ++i) {
        EXPECT_EQ(gotIn[2 * i], ab("in " + std::to_string(i) + "a"));
        EXPECT_EQ(gotIn[2 * i + 1], ab("in " + std::to_string(i) + "b"));
    }
    EXPECT_EQ(backbone_.PublishedLines(), own);
}

TEST(BackboneKeys, ChannelCodesAsEightLowercaseHexDigitsAndSubjectsByName) {
    EXPECT_EQ(server::ChannelKey("AB\0\0"), "c:41420000");
    EXPECT_EQ(server::ChannelKey("\xab\xcd\x00\xff"), "c:abcd00ff");
    EXPECT_EQ(server::SubjectKey("news"), "s:news");
}

}  // namespace
}  // namespace nuvix

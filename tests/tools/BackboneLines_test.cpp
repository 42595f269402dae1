// The checks a line from a backbone passes before the server relays it,
// the count of a run's lines, and the bounded queue that hands such lines
// to the server's loop.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/server/BackboneInbox.h"
#include "tools/server/BackboneLines.h"
#include "tools/server/LineFeeds.h"
#include "tools/server/MessageBackbone.h"

namespace nuvix {
namespace {

using server::BackboneMessage;

std::string SubjectLine(const std::string& name, const std::string& body) {
    return std::string("%  \xff        ") + static_cast<char>(0x20 + name.size()) + name + "\x1f  " + body + "\r\n";
}

TEST(BackboneLines, ALineFitsItsKeyOnlyWhenWholeWithinTheLimitAndOfTheKeysChannelOrSubject) {
    const std::string channel = std::string("AB\0\0", 4);
    struct Case {
        const char* what;
        std::string key;
        std::string line;
        bool fits;
    };
    const Case cases[] = {
        {"a channel line", "c:41420000", channel + "hello\r\n", true},
        {"at the limit", "c:41420000", channel + std::string(100 - 6, 'x') + "\r\n", true},
        {"over the limit", "c:41420000", channel + std::string(101 - 6, 'x') + "\r\n", false},
        {"without its line feed", "c:41420000", channel + "hello", false},
        {"with a second line feed", "c:41420000", channel + "hel\nlo\r\n", false},
        {"of another channel", "c:58590000", channel + "hello\r\n", false},
        {"on its key in capitals", "c:4B420000", std::string("KB\0\0", 4) + "hello\r\n", false},
        {"on a key one digit short", "c:4142000", channel + "hello\r\n", false},
        {"on a key of no digits", "c:zz420000", channel + "hello\r\n", false},
        {"a high code", "c:ff80fe7f", "\xff\x80\xfe\x7fhello\r\n", true},
        {"shorter than a code", "c:41420000", "A\n", false},
        {"a control line of the key's code", "c:7870696e", "xpinned\r\n", false},
        {"empty", "c:41420000", "", false},
        {"a subject line", "s:news", SubjectLine("%Tnews", "hi"), true},
        {"the same subject, other prefix", "s:news", SubjectLine("%Qnews", "hi"), true},
        {"a subject without prefix", "s:news", SubjectLine("news", "hi"), true},
        {"of another subject", "s:news", SubjectLine("%Tsport", "hi"), false},
        {"a channel line on a subject", "s:news", channel + "hello\r\n", false},
        {"a subject line on a channel", "c:41420000", SubjectLine("%Tnews", "hi"), false},
        {"a name past the line's end", "s:news", std::string("%  \xff        \x7f") + "news\r\n", false},
        {"no name length", "s:news", "%  \xff\r\n", false},
    };
    for (const Case& c : cases) {
        // A message of one line: it fits when that line comes out whole and
        // nothing is refused.
        std::vector<std::string> good;
        size_t refused = 0;
        server::CutKeyLines(
            c.key, c.line.data(), c.line.size(), 100,
            [&](const char* line, size_t size) { good.emplace_back(line, size); },
            [&](size_t) { ++refused; });
        const bool fits = refused == 0 && good.size() == 1 && good[0] == c.line;
        EXPECT_EQ(fits, c.fits) << c.what;
    }
}

TEST(BackboneLines, TheSubjectKeyOfALineIsItsNameWithoutPrefix) {
    std::string key;
    const std::string line = SubjectLine("%Tnews", "hi");
    ASSERT_TRUE(server::SubjectKeyOfLine(line.data(), line.size(), &key));
    EXPECT_EQ(key, "s:news");
    // The name must fit in the line.
    const std::string cut = line.substr(0, 13 + 5);
    EXPECT_FALSE(server::SubjectKeyOfLine(cut.data(), cut.size(), &key));
}

// The count eight bytes at a time: feeds anywhere in a word, at its
// edges, in a tail shorter than a word, and in long runs of nothing but
// feeds (where a count kept per byte of the word could overflow); bytes
// one bit away from a feed are not feeds.
TEST(BackboneLines, LineFeedsAreCountedWhereverTheyAre) {
    std::string near;
    for (const int byte : {0x0b, 0x08, 0x8a, 0x4a, 0x2a, 0x1a, 0x0e, 0x00, 0xff, 0x09}) near += static_cast<char>(byte);
    std::string mixed;
    for (int i = 0; i < 5000; ++i) mixed += static_cast<char>((i * 7919) % 251 == 0 ? '\n' : i % 256);
    const std::string cases[] = {
        "",
        "\n",
        "abcdefg\n",
        "\nabcdefg\nabcdefg\n",
        "abcdefgh\nab",
        std::string(5, '\n'),
        std::string(2040, '\n'),
        std::string(2041, '\n') + "x",
        std::string(5000, '\n'),
        near + near + "\n" + near,
        mixed,
    };
    for (const std::string& c : cases) {
        for (size_t skip = 0; skip < 3 && skip <= c.size(); ++skip) {  // starts off a word's edge too
            const size_t expected = static_cast<size_t>(std::count(c.begin() + static_cast<long>(skip), c.end(), '\n'));
            EXPECT_EQ(server::CountLineFeeds(c.data() + skip, c.size() - skip), expected) << c.size() << " " << skip;
        }
    }
}

class Inbox : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(inbox_.Open(&error)) << error;
    }
    bool Readable() {
        pollfd entry{inbox_.WakeFd(), POLLIN, 0};
        return poll(&entry, 1, 0) > 0;
    }
    static BackboneMessage Message(char fill) { return BackboneMessage{"c:00000000", std::string(90, fill)}; }

    std::vector<std::string> log_;
    // 100 bytes a message: ten fit, a turn takes three.
    server::BackboneInbox inbox_{"test: queue", 1000, 250, [this](const std::string& line) { log_.push_back(line); }};
};

TEST_F(Inbox, HandsOverInBoundedTurnsAndStaysReadableUntilEmpty) {
    EXPECT_FALSE(Readable());
    for (char fill = 'a'; fill < 'a' + 7; ++fill) ASSERT_TRUE(inbox_.Deliver(Message(fill)));
    std::vector<size_t> turns;
    std::string order;
    while (Readable()) {
        std::vector<BackboneMessage> turn;
        inbox_.Take(turn);
        turns.push_back(turn.size());
        for (const BackboneMessage& message : turn) order += message.line[0];
    }
    EXPECT_EQ(turns, (std::vector<size_t>{3, 3, 1}));
    EXPECT_EQ(order, "abcdefg");
}

TEST_F(Inbox, DropsWhatDoesNotFitAndLogsEachRunOfDropsOnce) {
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(inbox_.Deliver(Message('a')));
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(inbox_.Deliver(Message('b')));
    std::vector<BackboneMessage> taken;
    inbox_.Take(taken);
    EXPECT_TRUE(inbox_.Deliver(Message('c')));
    EXPECT_TRUE(inbox_.Deliver(Message('c')));
    EXPECT_EQ(inbox_.Dropped(), 5u);
    EXPECT_EQ(log_, (std::vector<std::string>{"test: queue full (1000 bytes); dropping messages",
                                              "test: queue accepts again; 5 messages dropped"}));
}

}  // namespace
}  // namespace nuvix

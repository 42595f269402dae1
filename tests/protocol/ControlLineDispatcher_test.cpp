// The control-line dispatcher: what each server control line reports, whether
// it is taken, what it does to `authorized` and what goes back to the server;
// the word splitter the dispatcher reads its arguments with; and the incoming
// traffic log records the dispatcher writes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/LineScramble.h"
#include "connection/Nuvix2TCP.h"
#include "protocol/SplitLineWords.h"
#include "support/OwnedText.h"
#include "support/TrafficLog.h"
#include "tests/support/LoggingDay.h"
#include "tests/support/RecordingSink.h"
#include "tests/support/ScriptedPeer.h"

namespace nuvix {
namespace {

using testing::RecordingSink;
using testing::ScriptedPeer;
using testing::StatusEvent;

StatusEvent Status(int code, const std::string& text) { return StatusEvent{code, true, text}; }
StatusEvent Bare(int code) { return StatusEvent{code, false, ""}; }

// The line with its control bytes spelled out, for failure messages.
std::string Printable(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F) {
            out += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", u);
            out += escaped;
        }
    }
    return out.size() > 80 ? out.substr(0, 80) + "...(" + std::to_string(bytes.size()) + " bytes)" : out;
}

std::string Describe(const std::vector<StatusEvent>& statuses) {
    std::string out = "[";
    for (const StatusEvent& s : statuses) {
        out += " " + std::to_string(s.code) + (s.hasText ? " \"" + Printable(s.text) + "\"" : " (no text)");
    }
    return out + " ]";
}

bool SameStatuses(const std::vector<StatusEvent>& a, const std::vector<StatusEvent>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].code != b[i].code || a[i].hasText != b[i].hasText || a[i].text != b[i].text) return false;
    }
    return true;
}

// Puts the line behind a few unrelated bytes in a heap buffer that ends
// exactly where the line ends, so the start index is honoured and a read past
// the line is a heap overflow under ASan. Returns the dispatcher's answer.
constexpr int kLineStart = 3;
int Dispatch(Nuvix2TCP& connection, const std::string& line) {
    const std::string bytes = "ABC" + line;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[bytes.size()]);
    bytes.copy(reinterpret_cast<char*>(buffer.get()), bytes.size());
    return connection.DispatchControlLine(buffer.get(), kLineStart, static_cast<int>(line.size()));
}

const std::string kLongArgument(600, 'a');  // makes a control line well past 511 characters

struct Row {
    std::string line;                   // as received, CR LF included
    int taken;                          // the dispatcher's answer
    std::vector<StatusEvent> statuses;  // OnStatus calls, in order
    int authorizedAfter;
    std::string sent;                   // bytes the server receives
    int authorizedBefore = 0;
};

const std::vector<Row>& ControlLineTable() {
    static const std::vector<Row> rows = {
        // Keep-alive: a ping is answered plain, whatever follows its word;
        // the answer to our own ping and an acknowledgement are just taken.
        {"xpin\r\n", 1, {}, 0, "xpon\r\n"},
        {"xpin 123 456\r\n", 1, {}, 0, "xpon\r\n"},
        {"xpinger\r\n", 1, {}, 0, "xpon\r\n"},  // the first four bytes are the command word
        {"xpon\r\n", 1, {}, 0, ""},
        {"xpon whatever\r\n", 1, {}, 0, ""},
        {"xack\r\n", 1, {}, 0, ""},
        {"xack 12 34\r\n", 1, {}, 0, ""},

        // Login verdicts: the code is the code-word's first three characters,
        // the text starts at its fifth.
        {"xauc 200:Welcome\r\n", 1, {Status(200, "Welcome")}, 1, ""},
        {"xauc 200\r\n", 1, {Bare(200)}, 1, ""},
        {"xauc  200:Welcome  more words\r\n", 1, {Status(200, "Welcome")}, 1, ""},
        {"xauc 2001Hello\r\n", 1, {Status(200, "Hello")}, 1, ""},
        {"xauc 200:\r\n", 1, {Bare(200)}, 1, ""},  // four characters: no text
        {"xauc 200:W\r\n", 1, {Status(200, "W")}, 1, ""},
        {"xauc 401\r\n", 1, {Bare(-401)}, 0, ""},
        {"xauc 403-Bad password\r\n", 1, {Status(-403, "Bad")}, 0, ""},
        {"xauc 20\r\n", 1, {Bare(-20)}, 0, ""},
        {"xauc 300:Moved\r\n", 1, {Status(-300, "Moved")}, 0, ""},
        {"xauc 401:Refused\r\n", 1, {Status(-401, "Refused")}, 1, "", 1},  // a refusal never clears
        {"xauc 200:Again\r\n", 1, {Status(200, "Again")}, 1, "", 1},
        // Code words around the length kept on the stack, and one far past it.
        {"xauc 200:" + std::string(58, 'w') + "\r\n", 1, {Status(200, std::string(58, 'w'))}, 1, ""},
        {"xauc 200:" + std::string(59, 'w') + "\r\n", 1, {Status(200, std::string(59, 'w'))}, 1, ""},
        {"xauc 200:" + std::string(60, 'w') + "\r\n", 1, {Status(200, std::string(60, 'w'))}, 1, ""},
        {"xauc 403:" + kLongArgument + " more\r\n", 1, {Status(-403, kLongArgument)}, 0, ""},
        {std::string("xauc 200:W\0rest\r\n", 17), 1, {Status(200, "W")}, 1, ""},  // a zero byte ends the words
        {std::string("xauc\0 200\r\n", 11), 0, {}, 0, ""},
        // Without a code word there is no verdict: refused, nothing reported,
        // and an earlier acceptance is kept.
        {"xauc\r\n", 0, {}, 0, ""},
        {"xauc   \r\n", 0, {}, 0, ""},
        {"xauc\r\n", 0, {}, 1, "", 1},

        // Channel results: the wire name is turned back into the subscribed
        // name, 600..605 carry the fixed texts.
        {"xmg 600 1A2B\r\n", 1, {Status(600, "0x1A2B - Command OK")}, 0, ""},
        {"xmg 601 xABC\r\n", 1, {Status(601, "ABC - Invalid Channel")}, 0, ""},
        {"xmg 602 \"AB\r\n", 1, {Status(602, "AB - Channel Overflow")}, 0, ""},
        {"xmg 603 \"AB\r\n", 1, {Status(603, "AB - Duplicate Channel")}, 0, ""},
        {"xmg 604 ABCD\r\n", 1, {Status(604, "0xABCD - Unsubscribe non-subscribe Channel")}, 0, ""},
        {"xmg 605:Ignored ABCD\r\n", 1, {Status(605, "0xABCD - Subscribe No-Permission Channel")}, 0, ""},
        {"xmg 600\r\n", 1, {Status(600, "0x - Command OK")}, 0, ""},
        {"xmg 600 x\r\n", 1, {Status(600, "x - Command OK")}, 0, ""},    // one character stays
        {"xmg 600 \"\r\n", 1, {Status(600, "\" - Command OK")}, 0, ""},
        {"xmg 600 %TxAB\r\n", 1, {Status(600, "AB - Command OK")}, 0, ""},  // "%T" first, then the x
        {"xmg 600 %T\r\n", 1, {Status(600, "0x%T - Command OK")}, 0, ""},
        {"xmg 600 AB extra\r\n", 1, {Status(600, "0xAB - Command OK")}, 0, ""},  // no extra for channels
        {"xmg +600 AB\r\n", 1, {Status(600, "0xAB - Command OK")}, 0, ""},
        {"xmg 610:Busy ch1\r\n", 1, {Status(610, "0xch1 - Busy")}, 0, ""},
        {"xmg 610abc ch1\r\n", 1, {Status(610, "0xch1 - bc")}, 0, ""},  // one separator, any character
        {"xmg 606 AB\r\n", 1, {Status(606, "0xAB")}, 0, ""},
        {"xmg 699:Last xAB\r\n", 1, {Status(699, "AB - Last")}, 0, ""},

        // Subject results: "%T" dropped, the extra word appended.
        {"xmg 700 %Tnews\r\n", 1, {Status(700, "news - Subject Command OK")}, 0, ""},
        {"xmg 701 %Tnews extra\r\n", 1, {Status(701, "news extra - Invalid Subject")}, 0, ""},
        {"xmg 702 news\r\n", 1, {Status(702, "news - Subject Overflow")}, 0, ""},
        {"xmg 703 %Tnews \r\n", 1, {Status(703, "news - Duplicate Subject")}, 0, ""},
        {"xmg 704 %Tnews a b\r\n", 1, {Status(704, "news a - Unsubscribe non-subscribe Subject")}, 0, ""},
        {"xmg 705 %Qnews\r\n", 1, {Status(705, "%Qnews - Subscribe No-Permission Subject")}, 0, ""},
        {"xmg 700 %T\r\n", 1, {Status(700, "%T - Subject Command OK")}, 0, ""},
        {"xmg 700\r\n", 1, {Status(700, "Subject Command OK")}, 0, ""},
        {"xmg 706:Odd %Tnews\r\n", 1, {Status(706, "news - Odd")}, 0, ""},
        {"xmg 799 news\r\n", 1, {Status(799, "news")}, 0, ""},

        // Failures are reported negated, with the name as given.
        {"xmg 404-Refused abc\r\n", 1, {Status(-404, "abc - Refused")}, 0, ""},
        {"xmg 400 abc\r\n", 1, {Status(-400, "abc")}, 0, ""},
        {"xmg 599:Full %Tnews\r\n", 1, {Status(-599, "news - Full")}, 0, ""},
        {"xmg 800-Down\r\n", 1, {Status(-800, "Down")}, 0, ""},
        {"xmg 999\r\n", 1, {Bare(-999)}, 0, ""},

        // Codes outside 400..999 are refused without a report.
        {"xmg 350 abc\r\n", 0, {}, 0, ""},
        {"xmg 399 abc\r\n", 0, {}, 0, ""},
        {"xmg 1000 abc\r\n", 0, {}, 0, ""},
        {"xmg -600 abc\r\n", 0, {}, 0, ""},
        {"xmg abc\r\n", 0, {}, 0, ""},
        {"xmg \r\n", 0, {}, 0, ""},
        {"xmg    \r\n", 0, {}, 0, ""},
        {"xmg 4294967896 abc\r\n", 0, {}, 0, ""},  // 2^32 + 600: must not wrap into range
        {"xmg 99999999999999999999 abc\r\n", 0, {}, 0, ""},

        // Notices.
        {"xfor elsewhere\r\n", 1, {Status(-161, "elsewhere")}, 0, ""},
        {"xfor a b c\r\n", 1, {Status(-161, "a")}, 0, ""},
        {"xfor\r\n", 1, {Bare(-161)}, 0, ""},
        {"xforward there\r\n", 1, {Status(-161, "there")}, 0, ""},
        // Longer than the 511 characters the log copy holds: the report still
        // carries the whole argument.
        {"xfor " + kLongArgument + "\r\n", 1, {Status(-161, kLongArgument)}, 0, ""},
        {"xmg 610:Busy " + kLongArgument + "\r\n", 1, {Status(610, "0x" + kLongArgument + " - Busy")}, 0, ""},

        // Unknown command words, case and zero bytes.
        {"xinit token\r\n", 0, {}, 0, ""},
        {"xquit\r\n", 0, {}, 0, ""},
        {"XPIN\r\n", 0, {}, 0, ""},
        {"xPin\r\n", 0, {}, 0, ""},
        {"xmg\r\n", 0, {}, 0, ""},        // "xmg" without its blank
        {"xau 200\r\n", 0, {}, 0, ""},
        {"x\r\n", 0, {}, 0, ""},
        {"\r\n", 0, {}, 0, ""},
        {std::string("xp\0n\r\n", 6), 0, {}, 0, ""},
        {std::string("xau\0 200\r\n", 10), 0, {}, 0, ""},

        // Lines failing the CR LF test: refused whatever they hold.
        {"xpin\n", 0, {}, 0, ""},
        {"xpin", 0, {}, 0, ""},
        {"xpin\r", 0, {}, 0, ""},
        {"xauc 200:Welcome\n", 0, {}, 0, ""},
        {"xfor elsewhere", 0, {}, 0, ""},
        {"\n", 0, {}, 0, ""},
        {"", 0, {}, 0, ""},
    };
    return rows;
}

TEST(ControlLineDispatcher, TableOfLines) {
    ScriptedPeer peer;
    ASSERT_TRUE(peer.Listening());
    for (const Row& row : ControlLineTable()) {
        SCOPED_TRACE("line \"" + Printable(row.line) + "\"");
        RecordingSink sink;
        Nuvix2TCP connection(&sink);
        ASSERT_EQ(connection.channel.Open("127.0.0.1", peer.Port()), 1);
        ASSERT_TRUE(peer.Accept());
        connection.authorized = row.authorizedBefore;

        EXPECT_EQ(Dispatch(connection, row.line), row.taken);

        EXPECT_TRUE(SameStatuses(sink.Statuses(), row.statuses))
            << "got " << Describe(sink.Statuses()) << ", want " << Describe(row.statuses);
        EXPECT_EQ(connection.authorized.load(), row.authorizedAfter);
        EXPECT_TRUE(sink.channels.empty() && sink.subjects.empty());
        // Closing our end lets the peer read exactly what was written.
        connection.channel.Close();
        EXPECT_EQ(Printable(peer.ReadUntilClosed()), Printable(row.sent));
    }
}

// When the answer cannot be written the ping counts as not taken, so the
// line handler goes on to try the unscrambled form.
TEST(ControlLineDispatcher, PingWhoseAnswerCannotBeWrittenIsNotTaken) {
    RecordingSink sink;
    Nuvix2TCP connection(&sink);
    EXPECT_EQ(Dispatch(connection, "xpin\r\n"), 0);
    EXPECT_EQ(Dispatch(connection, "xpon\r\n"), 1);  // no write needed
    EXPECT_TRUE(sink.Statuses().empty());
}

TEST(ControlLineDispatcher, RejectsMissingBufferAndNegativeStart) {
    RecordingSink sink;
    Nuvix2TCP connection(&sink);
    uint8_t line[] = {'x', 'f', 'o', 'r', '\r', '\n'};
    EXPECT_EQ(connection.DispatchControlLine(nullptr, 0, 6), 0);
    EXPECT_EQ(connection.DispatchControlLine(line, -1, 6), 0);
    EXPECT_EQ(connection.DispatchControlLine(line, 0, 6), 1);
    EXPECT_EQ(sink.Statuses().size(), 1u);
}

// --- SplitLineWords ---

struct SplitRow {
    std::string bytes;
    int start;
    int length;  // -2: up to the end of bytes
    std::vector<std::string> words;
};

TEST(SplitLineWords, TableOfRanges) {
    const std::vector<SplitRow> rows = {
        {"", 0, -2, {}},
        {"   \r\n", 0, -2, {}},
        {"one", 0, -2, {"one"}},
        {"xauc 200:Welcome\r\n", 0, -2, {"xauc", "200:Welcome"}},
        {"  a  b\r\n", 0, -2, {"a", "b"}},
        {"a b c d e", 0, -2, {"a", "b", "c"}},  // words beyond the third are not looked at
        {"a\rb\nc d", 0, -2, {"a", "b", "c"}},  // CR and LF separate like blanks
        {"a\tb c", 0, -2, {"a\tb", "c"}},       // a tab does not
        {"\xff\x80 \x01", 0, -2, {"\xff\x80", "\x01"}},
        {std::string("ab\0cd ef", 8), 0, -2, {"ab"}},  // a zero byte ends the range
        {std::string("\0ab", 3), 0, -2, {}},
        {"xmg 600 AB\r\n", 4, 6, {"600", "AB"}},  // from the start index, for the length given
        {"xmg 600 ABCD\r\n", 4, 5, {"600", "A"}},
        {"abcdef", 2, 0, {}},
        {"abcdef", 0, -1, {}},  // a negative length holds nothing
    };
    for (const SplitRow& row : rows) {
        SCOPED_TRACE("bytes \"" + Printable(row.bytes) + "\" start " + std::to_string(row.start));
        const int length = row.length == -2 ? static_cast<int>(row.bytes.size()) - row.start : row.length;
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[row.bytes.size() + 1]);
        row.bytes.copy(reinterpret_cast<char*>(buffer.get()), row.bytes.size());
        buffer[row.bytes.size()] = 'Z';  // never part of a word: the range ends before it

        OwnedText words[3];
        for (OwnedText& w : words) w.AssignBytes("stale", 5);  // a previous split's words
        const int count = SplitLineWords(buffer.get(), row.start, length, words);

        ASSERT_EQ(count, static_cast<int>(row.words.size()));
        for (int i = 0; i < 3; ++i) {
            if (i < count) {
                ASSERT_TRUE(words[i].HasText()) << "word " << i;
                EXPECT_EQ(std::string(words[i].Text()), row.words[static_cast<size_t>(i)]) << "word " << i;
                EXPECT_EQ(words[i].Length(), static_cast<int32_t>(row.words[static_cast<size_t>(i)].size()));
            } else {
                EXPECT_FALSE(words[i].HasText()) << "word " << i;
                EXPECT_EQ(words[i].Length(), -1) << "word " << i;
            }
        }
    }
}

TEST(SplitLineWords, MissingBufferGivesNoWords) {
    OwnedText words[3];
    words[0].AssignBytes("stale", 5);
    EXPECT_EQ(SplitLineWords(nullptr, 0, 5, words), 0);
    EXPECT_FALSE(words[0].HasText());
}

// --- the incoming traffic log ---

using DispatcherLog = testing::LoggingDay;

TEST_F(DispatcherLog, RecordsEveryLineThatPassesTheLineEndTest) {
    ScriptedPeer peer;
    ASSERT_TRUE(peer.Listening());
    RecordingSink sink;
    Nuvix2TCP connection(&sink);
    ASSERT_EQ(connection.channel.Open("127.0.0.1", peer.Port()), 1);
    ASSERT_TRUE(peer.Accept());

    const std::string longLine = "xfor " + std::string(600, 'b');
    EXPECT_EQ(Dispatch(connection, "xpin\r\n"), 1);
    EXPECT_EQ(Dispatch(connection, "xauc 200:Welcome\r\n"), 1);
    EXPECT_EQ(Dispatch(connection, "xzzz not known\r\n"), 0);          // refused, still logged
    EXPECT_EQ(Dispatch(connection, "xmg 350 abc\r\n"), 0);
    EXPECT_EQ(Dispatch(connection, std::string("xp\0n tail\r\n", 11)), 0);  // logged up to the zero
    EXPECT_EQ(Dispatch(connection, "xpin\n"), 0);                      // no CR: not logged
    EXPECT_EQ(Dispatch(connection, "xpin"), 0);
    EXPECT_EQ(Dispatch(connection, longLine + "\r\n"), 1);

    EXPECT_EQ(ReadFile("apiin_2016-02-21.txt"),
              Record("xpin") + Record("xauc 200:Welcome") + Record("xzzz not known") + Record("xmg 350 abc") +
                  Record("xp") + Record(longLine.substr(0, 511)));
    // The answer to the ping went out unlogged.
    EXPECT_FALSE(Exists("apiout_2016-02-21.txt"));
    connection.channel.Close();
    EXPECT_EQ(peer.ReadUntilClosed(), "xpon\r\n");
}

// A scrambled control line whose carriage return the scramble changed fails
// the plain line-end test unlogged; its unscrambled form is logged once.
TEST_F(DispatcherLog, ScrambledLineIsLoggedInItsUnscrambledFormOnly) {
    const std::string plain = "xauc 401:Denied\r\n";
    int32_t seed = 1;
    std::string scrambled;
    for (; seed < 1000; ++seed) {
        scrambled = plain;
        ScrambleLine(reinterpret_cast<uint8_t*>(&scrambled[0]), 0, static_cast<int>(scrambled.size()), seed);
        if (scrambled[scrambled.size() - 2] != '\r') break;
    }
    ASSERT_NE(scrambled[scrambled.size() - 2], '\r');

    RecordingSink sink;
    Nuvix2TCP connection(&sink);
    connection.scrambleSeed = seed;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[scrambled.size()]);
    scrambled.copy(reinterpret_cast<char*>(buffer.get()), scrambled.size());
    connection.HandleLine(buffer.get(), 0, static_cast<int>(scrambled.size()));

    EXPECT_EQ(ReadFile("apiin_2016-02-21.txt"), Record("xauc 401:Denied"));
    ASSERT_EQ(sink.Statuses().size(), 1u);
    EXPECT_EQ(sink.Statuses()[0].code, -401);
    EXPECT_EQ(sink.Statuses()[0].text, "Denied");
}

TEST_F(DispatcherLog, NothingIsWrittenOnOtherDays) {
    SetTrafficLogClockForTesting([] { return LocalDateTime{2016, 2, 22, 9, 5, 3, 7}; });
    RecordingSink sink;
    Nuvix2TCP connection(&sink);
    EXPECT_EQ(Dispatch(connection, "xauc 200:Welcome\r\n"), 1);
    EXPECT_FALSE(Exists("apiin_2016-02-22.txt"));
    EXPECT_TRUE(std::filesystem::is_empty(Directory()));
}

}  // namespace
}  // namespace nuvix

// The nuvix program's own pieces: its command-line parser, its input readers,
// its output format and where its password comes from. (The program itself,
// against the reference server, is tested by nuvix-cli.sh.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tools/nuvix/Input.h"
#include "tools/nuvix/Options.h"
#include "tools/nuvix/Output.h"
#include "tools/nuvix/Password.h"

namespace nuvix {
namespace cli {
namespace {

ParseResult Parse(std::vector<const char*> words) {
    words.insert(words.begin(), "nuvix");
    return ParseCommandLine(static_cast<int>(words.size()), words.data());
}

struct BadLine {
    std::vector<const char*> words;
    const char* errorPart;
};

TEST(NuvixOptions, RefusesBadCommandLinesWithTheirReason) {
    const BadLine cases[] = {
        {{}, "command is missing"},
        {{"talk"}, "unknown command"},
        {{"sub"}, "at least one -c"},
        {{"sub", "-c"}, "wants a value"},
        {{"sub", "-c", "AB", "-p", "0"}, "port number"},
        {{"sub", "-c", "AB", "-p", "65536"}, "port number"},
        {{"sub", "-c", "AB", "-p", "74x"}, "port number"},
        {{"sub", "-c", "AB", "-C", "0"}, "-C"},
        {{"sub", "-c", "AB", "-W", "0"}, "-W"},
        {{"sub", "-c", "AB", "-W", "soon"}, "-W"},
        {{"sub", "-c", "AB", "-n", "N"}, "unknown option -n for sub"},
        {{"sub", "-c", "AB", "--verbose=yes"}, "takes no value"},
        {{"sub", "-c", "AB", "-u", "two words"}, "-u"},
        {{"sub", "-c", "AB", "--login-words", "one"}, "--login-words"},
        {{"sub", "-c", "AB", "--login-words", "a,b,c"}, "--login-words"},
        {{"sub", "-c", "AB", "--login-words", ",b"}, "--login-words"},
        {{"sub", "-c", "AB", "--login-words", "a b,c"}, "--login-words"},
        {{"sub", "-c", "AB", "--proxy", "host"}, "HOST:PORT"},
        {{"sub", "-c", "AB", "--proxy", ":8080"}, "HOST:PORT"},
        {{"sub", "-c", "AB", "--proxy", "host:0"}, "HOST:PORT"},
        {{"pub", "-c", "AB"}, "one of -m"},
        {{"pub", "-m", "x"}, "exactly one"},
        {{"pub", "-c", "AB", "-s", "news", "-m", "x"}, "exactly one"},
        {{"pub", "-c", "AB", "-c", "CD", "-m", "x"}, "exactly one"},
        {{"pub", "-s", "news", "-n", "N", "-m", "x"}, "-n names channel messages"},
        {{"pub", "-c", "AB", "-m", "x", "-l"}, "one of -m"},
        {{"pub", "-c", "AB", "-m", "x", "-C", "3"}, "unknown option -C for pub"},
        {{"pub", "-c", "AB", "-m", "x", "--block-delay", "5"}, "--block-delay"},
    };
    for (const BadLine& c : cases) {
        const ParseResult parsed = Parse(c.words);
        std::string line;
        for (const char* word : c.words) line += std::string(word) + " ";
        EXPECT_NE(parsed.error.find(c.errorPart), std::string::npos) << line << "-> " << parsed.error;
    }
}

TEST(NuvixOptions, ReadsEveryFormOfAnOption) {
    const ParseResult sub = Parse({"sub", "-h", "example.org", "--port=9000", "-u", "alice", "--login-words", "app,2.0",
                                   "-c", "AB,CD", "--channel", "0x4142-0x4150", "-s", "news", "-v", "-x", "-C", "3",
                                   "-W", "0.5", "--proxy", "proxy.local:3128", "--no-reconnect"});
    ASSERT_EQ(sub.error, "");
    const Options& o = sub.options;
    EXPECT_EQ(o.command, Command::Sub);
    EXPECT_EQ(o.host, "example.org");
    EXPECT_EQ(o.port, 9000);
    EXPECT_EQ(o.user, "alice");
    EXPECT_TRUE(o.loginWordsGiven);
    EXPECT_EQ(o.loginWord2, "app");
    EXPECT_EQ(o.loginWord3, "2.0");
    EXPECT_EQ(o.channelLists, (std::vector<std::string>{"AB,CD", "0x4142-0x4150"}));
    EXPECT_EQ(o.subjectLists, (std::vector<std::string>{"news"}));
    EXPECT_TRUE(o.verbose);
    EXPECT_TRUE(o.hex);
    EXPECT_EQ(o.count, 3);
    EXPECT_DOUBLE_EQ(o.waitSeconds, 0.5);
    EXPECT_EQ(o.proxyHost, "proxy.local");
    EXPECT_EQ(o.proxyPort, 3128);
    EXPECT_FALSE(o.reconnect);

    const ParseResult pub = Parse({"pub", "-c", "AB", "-n", "T1", "-f", "data.bin", "--block-delay", "10"});
    ASSERT_EQ(pub.error, "");
    EXPECT_EQ(pub.options.input, InputMode::File);
    EXPECT_EQ(pub.options.file, "data.bin");
    EXPECT_EQ(pub.options.messageName, "T1");
    EXPECT_EQ(pub.options.blockDelayMs, 10);
    EXPECT_EQ(pub.options.host, "127.0.0.1");
    EXPECT_EQ(pub.options.port, 7474);
    EXPECT_EQ(pub.options.user, "demo");
    EXPECT_TRUE(pub.options.reconnect);
}

TEST(NuvixOptions, HelpAndVersionNeedNothingElse) {
    EXPECT_TRUE(Parse({"--help"}).options.help);
    EXPECT_TRUE(Parse({"--version"}).options.version);
    const ParseResult subHelp = Parse({"sub", "--help"});
    EXPECT_TRUE(subHelp.options.help);
    EXPECT_EQ(subHelp.options.command, Command::Sub);
    EXPECT_NE(OptionHelp(Command::Pub).find("--stdin"), std::string::npos);
    EXPECT_EQ(OptionHelp(Command::Sub).find("--stdin"), std::string::npos);
}

// A scratch file with the given bytes, removed at the end of the test.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& bytes) {
        char name[] = "/tmp/nuvix-cli-XXXXXX";
        const int fd = mkstemp(name);
        path_ = name;
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
    }
    ~ScratchFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST(NuvixInput, ReadsFilesByteForByte) {
    std::string every;
    for (int i = 0; i < 256; ++i) every += static_cast<char>(i);
    every += "\r\n\n";
    const ScratchFile file(every);
    std::string read, error;
    ASSERT_TRUE(ReadWholeFile(file.path(), &read, &error)) << error;
    EXPECT_EQ(read, every);
    EXPECT_FALSE(ReadWholeFile(file.path() + ".missing", &read, &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);
}

TEST(NuvixInput, SplitsLinesAndKeepsOtherBytes) {
    const ScratchFile file(std::string("one\r\ntwo\n\nx\0y\nlast", 18));
    std::FILE* stream = std::fopen(file.path().c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    LineReader reader(stream);
    std::vector<std::string> lines;
    std::string line;
    while (reader.Next(&line)) lines.push_back(line);
    std::fclose(stream);
    EXPECT_FALSE(reader.failed());
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", std::string("x\0y", 3), "last"}));
}

TEST(NuvixInput, HandsOutALineBeforeTheStreamEnds) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::atomic<bool> taken{false};
    std::atomic<bool> closed{false};
    std::thread writer([&] {
        EXPECT_EQ(write(fds[1], "one\n", 4), 4);
        // Waits for the reader, with a bound, so that a reader that waits for
        // the end of the stream fails the test instead of hanging it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!taken && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        closed = true;
        EXPECT_EQ(write(fds[1], "two", 3), 3);
        close(fds[1]);
    });
    std::FILE* stream = fdopen(fds[0], "rb");
    LineReader reader(stream);
    std::string line;
    ASSERT_TRUE(reader.Next(&line));
    EXPECT_EQ(line, "one");
    EXPECT_FALSE(closed) << "the first line came only with the end of the stream";
    taken = true;
    ASSERT_TRUE(reader.Next(&line));
    EXPECT_EQ(line, "two");
    EXPECT_FALSE(reader.Next(&line));
    writer.join();
    std::fclose(stream);
}

TEST(NuvixOutput, PrintsPayloadsAsTheyCameOrInHexadecimal) {
    const std::string_view name = "T1";
    const std::string payload("a\nb\0", 4);
    EXPECT_EQ(FormatChannelMessage({}, "AB", nullptr, payload), payload + "\n");
    EXPECT_EQ(FormatChannelMessage({false, true}, "AB", nullptr, payload), "610a6200\n");
    EXPECT_EQ(FormatChannelMessage({true, false}, std::string_view("AB\0\0", 4), nullptr, "hi"), "channel AB 2 hi\n");
    EXPECT_EQ(FormatChannelMessage({true, true}, "AB", &name, "hi"), "channel AB name T1 2 6869\n");
    EXPECT_EQ(FormatChannelMessage({true, false}, std::string_view("\x01\x7f", 2), nullptr, "x"),
              "channel 0x017f 1 x\n");
    EXPECT_EQ(FormatSubjectMessage({true, false}, "news\x1b[2J", "hi"), "subject news?[2J 2 hi\n");
    EXPECT_EQ(FormatSubjectMessage({}, "news", ""), "\n");
    // The server names subject NAME "%TNAME"; a name sent as it was keeps it.
    EXPECT_EQ(FormatSubjectMessage({true, false}, "%Tnews", "hi"), "subject news 2 hi\n");
    EXPECT_EQ(FormatSubjectMessage({true, false}, "%Qorders", "hi"), "subject %Qorders 2 hi\n");
}

class NuvixPassword : public ::testing::Test {
protected:
    void SetUp() override { unsetenv("NUVIX_PASSWORD"); }
    void TearDown() override { unsetenv("NUVIX_PASSWORD"); }
};

TEST_F(NuvixPassword, TakesTheFileThenTheEnvironmentThenTheCommandLine) {
    const ScratchFile file("from-file\r\nsecond line\n");
    Options options;
    options.passwordOnCommandLine = true;
    options.commandLinePassword = "from-argument";

    PasswordChoice choice = ChoosePassword(options);
    EXPECT_EQ(choice.password, "from-argument");
    EXPECT_NE(choice.warning.find("can be seen by other users"), std::string::npos);
    EXPECT_EQ(choice.warning.find("from-argument"), std::string::npos);

    setenv("NUVIX_PASSWORD", "from-environment", 1);
    choice = ChoosePassword(options);
    EXPECT_EQ(choice.password, "from-environment");

    options.passwordFile = file.path();
    choice = ChoosePassword(options);
    EXPECT_TRUE(choice.ok);
    EXPECT_EQ(choice.password, "from-file");

    options.passwordFile = file.path() + ".missing";
    choice = ChoosePassword(options);
    EXPECT_FALSE(choice.ok);
    EXPECT_NE(choice.error.find("cannot open"), std::string::npos);
}

TEST_F(NuvixPassword, NoPasswordIsAnEmptyOneWithANote) {
    const PasswordChoice choice = ChoosePassword(Options{});
    EXPECT_TRUE(choice.ok);
    EXPECT_EQ(choice.password, "");
    EXPECT_NE(choice.warning.find("no password given"), std::string::npos);
}

}  // namespace
}  // namespace cli
}  // namespace nuvix

// The command line of the nuvix program: one command (sub or pub) followed by
// its options. The parser is driven by one table of options (Options.cpp),
// which also produces the option part of the help texts.
#pragma once

#include <string>
#include <vector>

namespace nuvix {
namespace cli {

enum class Command { None, Sub, Pub };

// Where pub takes its message(s) from.
enum class InputMode { None, Text, File, Stdin, Lines };

struct Options {
    Command command = Command::None;
    bool help = false;
    bool version = false;

    // Connection (both commands).
    std::string host = "127.0.0.1";
    int port = 7474;
    std::string user = "demo";
    bool loginWordsGiven = false;
    std::string loginWord2;
    std::string loginWord3;
    std::string passwordFile;
    bool passwordOnCommandLine = false;
    std::string commandLinePassword;
    std::string proxyHost;
    int proxyPort = 0;
    bool quiet = false;  // only trouble on standard error: no status lines, no progress

    // sub
    std::vector<std::string> channelLists;
    std::vector<std::string> subjectLists;
    bool verbose = false;
    bool hex = false;
    bool newline = true;   // -N: the payload alone, without the line feed after it
    bool exitWhenAnswered = false;  // -E: exit once every subscription is answered
    long count = 0;        // 0: no limit
    double waitSeconds = 0;  // 0: no limit
    bool reconnect = true;

    // pub (one channel or one subject)
    std::string messageName;
    InputMode input = InputMode::None;
    std::string text;  // -m
    std::string file;  // -f
    int blockDelayMs = 0;  // 0: the library's default
};

struct ParseResult {
    Options options;
    std::string error;  // empty when the command line is usable
};

ParseResult ParseCommandLine(int argc, const char* const* argv);

// The option lines of the help text of one command, generated from the table.
std::string OptionHelp(Command command);

}  // namespace cli
}  // namespace nuvix

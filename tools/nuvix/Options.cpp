/*
 * Turns the command line into an Options object, driven by one table. ParseCommandLine reads the
 * command word, then looks up each argument with Find, checks that the option belongs to the
 * command, fetches its value and lets the row's apply function check and store it. The first error
 * text ends the parse. Rules that involve several options wait for CheckCombination, after the
 * last argument. OptionHelp prints from the same table, so a new row is both parsed and
 * documented.
 */
#include "tools/nuvix/Options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace nuvix {
namespace cli {
namespace {

// One bit per command, so a row can belong to both and membership is a single mask test.
enum : unsigned { kSub = 1, kPub = 2, kBoth = kSub | kPub };

// Applies an option's value; returns an error text, or null when it is fine.
using Apply = const char* (*)(Options&, const char* value);

struct OptionSpec {
    char shortName;        // 0: long form only
    const char* longName;  // without the leading "--"
    const char* valueName; // null: a flag without a value
    unsigned commands;
    Apply apply;
    const char* help;
};

// Accepts a decimal number only if it uses up the whole text and lies within low and high, both
// included. On failure out is left untouched.
bool ParseLong(const char* text, long low, long high, long* out) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // errno catches numbers too large for a long. The test on end refuses "80x", where strtol
    // stops at the x, and "abc", where it does not move at all.
    if (errno != 0 || *end != '\0' || value < low || value > high) return false;
    *out = value;
    return true;
}

// A word of the login line: the line is split at blanks, so a word must be
// non-empty and hold no blank and no line break.
bool IsLoginWord(const std::string& word) {
    return !word.empty() && word.find_first_of(" \t\r\n") == std::string::npos;
}

const char* SetPort(Options& o, const char* v) {
    long port = 0;
    if (!ParseLong(v, 1, 65535, &port)) return "-p wants a port number from 1 to 65535";
    o.port = static_cast<int>(port);
    return nullptr;
}

const char* SetUser(Options& o, const char* v) {
    o.user = v;
    return IsLoginWord(o.user) ? nullptr : "-u wants a user name without blanks";
}

const char* SetLoginWords(Options& o, const char* v) {
    const std::string words = v;
    const size_t comma = words.find(',');
    if (comma == std::string::npos) return "--login-words wants two words W2,W3";
    o.loginWord2 = words.substr(0, comma);
    o.loginWord3 = words.substr(comma + 1);
    // The split is at the first comma, so "a,b,c" gives "a" and "b,c"; the extra comma test
    // refuses it. An empty half, as in "a,", fails IsLoginWord.
    if (!IsLoginWord(o.loginWord2) || !IsLoginWord(o.loginWord3) || o.loginWord3.find(',') != std::string::npos) {
        return "--login-words wants two words W2,W3, each without blanks";
    }
    // Set only after both words have passed.
    o.loginWordsGiven = true;
    return nullptr;
}

const char* SetProxy(Options& o, const char* v) {
    const std::string value = v;
    // The last colon parts host and port, so the host may hold colons itself. "gate:8080" gives
    // "gate" and 8080; ":8080" is refused for its empty host.
    const size_t colon = value.rfind(':');
    long port = 0;
    if (colon == std::string::npos || colon == 0 || !ParseLong(value.c_str() + colon + 1, 1, 65535, &port)) {
        return "--proxy wants HOST:PORT";
    }
    o.proxyHost = value.substr(0, colon);
    o.proxyPort = static_cast<int>(port);
    return nullptr;
}

const char* SetCount(Options& o, const char* v) {
    // The upper bound of a thousand million still fits a 32-bit long, as on Windows.
    return ParseLong(v, 1, 1000000000L, &o.count) ? nullptr : "-C wants a message count of 1 or more";
}

const char* SetWait(Options& o, const char* v) {
    char* end = nullptr;
    const double seconds = std::strtod(v, &end);
    // Written as !(seconds > 0) so that "nan", which strtod accepts, is refused too; "inf" fails
    // the upper bound. Fractions such as "0.5" are fine.
    if (end == v || *end != '\0' || !(seconds > 0) || seconds > 1e9) return "-W wants a number of seconds above 0";
    o.waitSeconds = seconds;
    return nullptr;
}

const char* SetBlockDelay(Options& o, const char* v) {
    long ms = 0;
    if (!ParseLong(v, 10, 300, &ms)) return "--block-delay wants milliseconds from 10 to 300";
    o.blockDelayMs = static_cast<int>(ms);
    return nullptr;
}

const char* SetInput(Options& o, InputMode mode) {
    // Any second input option is refused, even the same one again, as in "-m a -m b".
    if (o.input != InputMode::None) return "give one of -m, -f, --stdin and -l";
    o.input = mode;
    return nullptr;
}

// The order of the rows is the order in the help. Lambdas that return a bare nullptr need the
// written return type, or they would not convert to Apply. Note that -h is the host; help has only
// the long form.
const OptionSpec kOptions[] = {
    {'h', "host", "HOST", kBoth, [](Options& o, const char* v) -> const char* { o.host = v; return o.host.empty() ? "-h wants a host" : nullptr; },
     "server host (default 127.0.0.1)"},
    {'p', "port", "PORT", kBoth, SetPort, "server port (default 7474)"},
    {'u', "user", "USER", kBoth, SetUser, "user name, the first login word (default demo)"},
    {0, "login-words", "W2,W3", kBoth, SetLoginWords, "the second and third login words (defaults below)"},
    {0, "password-file", "FILE", kBoth, [](Options& o, const char* v) -> const char* { o.passwordFile = v; return nullptr; },
     "read the password from the first line of FILE"},
    {'P', "password", "PASSWORD", kBoth,
     [](Options& o, const char* v) -> const char* { o.passwordOnCommandLine = true; o.commandLinePassword = v; return nullptr; },
     "the password itself (visible to other users)"},
    {0, "proxy", "HOST:PORT", kBoth, SetProxy, "connect through an HTTP proxy (CONNECT)"},
    {'c', "channel", "CHANNELS", kBoth,
     [](Options& o, const char* v) -> const char* { o.channelLists.push_back(v); return nullptr; },
     "sub: channel lists (\"AB,CD\", \"0x41-42\"); pub: one channel"},
    {'s', "subject", "SUBJECTS", kBoth,
     [](Options& o, const char* v) -> const char* { o.subjectLists.push_back(v); return nullptr; },
     "sub: subject lists (\"news,sport\"); pub: one subject"},
    {'v', "verbose", nullptr, kSub, [](Options& o, const char*) -> const char* { o.verbose = true; return nullptr; },
     "print \"channel CODE\" or \"subject NAME\" and the length first"},
    {'x', "hex", nullptr, kSub, [](Options& o, const char*) -> const char* { o.hex = true; return nullptr; },
     "print payloads in hexadecimal"},
    {'N', "no-newline", nullptr, kSub, [](Options& o, const char*) -> const char* { o.newline = false; return nullptr; },
     "print payloads without the line feed after each"},
    {'C', "count", "COUNT", kSub, SetCount, "exit after COUNT messages"},
    {'W', "wait", "SECONDS", kSub, SetWait, "exit after SECONDS (exit code 5 when -C messages have not all come)"},
    {'E', "exit-when-subscribed", nullptr, kSub,
     [](Options& o, const char*) -> const char* { o.exitWhenAnswered = true; return nullptr; },
     "exit once the server has answered every subscription"},
    {0, "no-reconnect", nullptr, kSub, [](Options& o, const char*) -> const char* { o.reconnect = false; return nullptr; },
     "exit when the connection is lost"},
    {'n', "name", "NAME", kPub, [](Options& o, const char* v) -> const char* { o.messageName = v; return nullptr; },
     "message name of a channel message"},
    {'m', "message", "TEXT", kPub,
     [](Options& o, const char* v) -> const char* { o.text = v; return SetInput(o, InputMode::Text); },
     "send TEXT as one message"},
    {'f', "file", "FILE", kPub,
     [](Options& o, const char* v) -> const char* { o.file = v; return SetInput(o, InputMode::File); },
     "send the bytes of FILE as one message"},
    {0, "stdin", nullptr, kPub, [](Options& o, const char*) { return SetInput(o, InputMode::Stdin); },
     "send all of standard input as one message"},
    {'l', "lines", nullptr, kPub, [](Options& o, const char*) { return SetInput(o, InputMode::Lines); },
     "send each non-empty line of standard input as a message"},
    {0, "block-delay", "MS", kPub, SetBlockDelay, "pause between blocks of a large message (10-300, default 100)"},
    {0, "quiet", nullptr, kBoth, [](Options& o, const char*) -> const char* { o.quiet = true; return nullptr; },
     "no status lines and no progress; only trouble on standard error"},
    {0, "help", nullptr, kBoth, [](Options& o, const char*) -> const char* { o.help = true; return nullptr; },
     "show this help"},
};

// Any value but Sub counts as Pub, so the command must be settled before this is called.
unsigned CommandBit(Command command) { return command == Command::Sub ? kSub : kPub; }

// Finds the option named by an argument ("-c", "--channel", "--channel=AB");
// sets inlineValue when the value came after "=".
const OptionSpec* Find(const std::string& argument, std::string* inlineValue, bool* hasInline) {
    *hasInline = false;
    // Exactly two characters: short options can be neither bundled ("-vx") nor joined to their
    // value ("-p7474"). Rows with shortName 0 cannot match here, since an argument holds no null
    // character.
    if (argument.size() == 2 && argument[0] == '-' && argument[1] != '-') {
        for (const OptionSpec& spec : kOptions) {
            if (spec.shortName == argument[1]) return &spec;
        }
        return nullptr;
    }
    if (argument.size() > 2 && argument.compare(0, 2, "--") == 0) {
        std::string name = argument.substr(2);
        // The first "=" ends the name, so "--message=a=b" carries the value "a=b".
        const size_t equals = name.find('=');
        if (equals != std::string::npos) {
            *inlineValue = name.substr(equals + 1);
            *hasInline = true;
            name.resize(equals);
        }
        for (const OptionSpec& spec : kOptions) {
            // The whole name must match; shortened forms are not accepted.
            if (name == spec.longName) return &spec;
        }
    }
    return nullptr;
}

// Checks that go across options, once everything is read.
std::string CheckCombination(const Options& o) {
    // For sub one list of either kind is enough, and both kinds may be mixed and repeated.
    if (o.command == Command::Sub) {
        if (o.channelLists.empty() && o.subjectLists.empty()) return "sub wants at least one -c CHANNELS or -s SUBJECTS";
        return {};
    }
    // Counts the options given, not the names inside them. After this test exactly one list is
    // filled, so an empty channelLists below means that the target is a subject.
    if (o.channelLists.size() + o.subjectLists.size() != 1) return "pub wants exactly one -c CHANNEL or -s SUBJECT";
    if (!o.messageName.empty() && o.channelLists.empty()) return "-n names channel messages only";
    if (o.input == InputMode::None) return "pub wants one of -m TEXT, -f FILE, --stdin and -l";
    return {};
}

}  // namespace

ParseResult ParseCommandLine(int argc, const char* const* argv) {
    ParseResult result;
    Options& o = result.options;
    if (argc < 2) {
        result.error = "a command is missing (sub or pub)";
        return result;
    }
    const std::string first = argv[1];
    // Help and version need no command, so they return before the command word is checked.
    if (first == "--help" || first == "help") {
        o.help = true;
        return result;
    }
    if (first == "--version") {
        o.version = true;
        return result;
    }
    if (first == "sub") {
        o.command = Command::Sub;
    } else if (first == "pub") {
        o.command = Command::Pub;
    } else {
        result.error = "unknown command " + first + " (sub or pub)";
        return result;
    }
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        std::string value;
        bool hasInline = false;
        const OptionSpec* spec = Find(argument, &value, &hasInline);
        // An option of the other command gets the same answer as an unknown one: "pub -C 5" is
        // refused here.
        if (spec == nullptr || (spec->commands & CommandBit(o.command)) == 0) {
            result.error = "unknown option " + argument + " for " + first;
            return result;
        }
        // hasInline is kept apart from value because "--name=" gives an empty value that still
        // counts as given.
        if (spec->valueName != nullptr && !hasInline) {
            if (i + 1 >= argc) {
                result.error = argument + " wants a value (" + spec->valueName + ")";
                return result;
            }
            // The next argument is taken as it stands, even with a leading dash, so "-m -x" sends
            // the text "-x". The increment keeps the loop from reading it as an option.
            value = argv[++i];
        } else if (spec->valueName == nullptr && hasInline) {
            result.error = argument + " takes no value";
            return result;
        }
        // The pointer is good only for this pass of the loop, so an apply function must copy what
        // it keeps.
        if (const char* error = spec->apply(o, value.c_str())) {
            result.error = error;
            return result;
        }
        // Returns before the cross-option checks, so "sub --help" works without a channel or
        // subject. Later arguments are not looked at, but an error in an earlier one has already
        // won.
        if (o.help) return result;
    }
    // An empty text from the check leaves error empty, which is how a good parse ends.
    result.error = CheckCombination(o);
    return result;
}

std::string OptionHelp(Command command) {
    std::string text;
    for (const OptionSpec& spec : kOptions) {
        if ((spec.commands & CommandBit(command)) == 0) continue;
        std::string left = "  ";
        // Four blanks take the place of "-p, ", so the long names line up.
        left += spec.shortName != 0 ? std::string("-") + spec.shortName + ", " : std::string("    ");
        left += std::string("--") + spec.longName;
        if (spec.valueName != nullptr) left += std::string(" ") + spec.valueName;
        // The help text starts at column 32: "  -p, --port PORT" has 17 characters and gets 15
        // blanks. A left part of 32 or more puts its help on the next line, indented alike.
        if (left.size() < 32) left.resize(32, ' ');
        else left += "\n" + std::string(32, ' ');
        text += left + spec.help + "\n";
    }
    return text;
}

}  // namespace cli
}  // namespace nuvix

/*
 * Fills a ServerOptions from the command line and an optional configuration file, using a table
 * whose rows join an option's names to a function that checks and stores its value.
 * ParseServerOptions applies the file first and then argv from left to right, so for a
 * single-valued option the last value stays. Both sources end in the same apply functions and so
 * meet the same limits. The first error stops the reading, and what was applied before it stays in
 * the options. The help text is built from the same rows, and the address parsers write their
 * results only once the whole text has passed.
 */
#include "tools/server/ServerOptions.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "tools/server/UsersFile.h"

namespace nuvix {
namespace server {

namespace {

// Applies an option's value; false with the reason in error.
using Apply = bool (*)(ServerOptions&, const std::string& value, std::string* error);

// One row of the option table. Lookups return the first row that matches, so names must be unique.
// A null valueName decides more than the help text: both parsers use it to refuse a value for a
// flag and to demand one otherwise.
struct OptionSpec {
    char shortName;        // 0: long form only
    const char* longName;  // without the leading "--"
    const char* valueName; // null: a flag without a value
    Apply apply;
    const char* help;      // null: left out of --help (tests shorten waits with these)
};

// One day, 86400000 ms, which still fits the int fields it limits. The ull suffix keeps the
// product in the type of Number's template parameters.
constexpr unsigned long long kMaxMs = 24ull * 3600 * 1000;

// Blanks and the pattern characters '*', '?' and '[' are not among these.
constexpr const char* kPrefixCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.:/";

// A decimal number in [low, high], written in full and nothing else.
bool ReadNumber(const std::string& text, unsigned long long low, unsigned long long high, unsigned long long* value) {
    // The digit test comes first because strtoull itself would skip leading blanks and accept a
    // sign, turning "-1" into a huge number.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    // strtoull reports overflow only through errno and does not clear it on success, so an old
    // error would otherwise refuse a good number.
    errno = 0;
    char* end = nullptr;
    const unsigned long long number = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || number < low || number > high) return false;
    *value = number;
    return true;
}

// Checks the range before narrowing to T, so kHigh must fit in T. On failure the target keeps its
// earlier value.
template <class T, unsigned long long kLow, unsigned long long kHigh>
bool Number(const char* name, const std::string& value, T* target, std::string* error) {
    unsigned long long number = 0;
    if (!ReadNumber(value, kLow, kHigh, &number)) {
        *error = std::string("--") + name + " wants a number from " + std::to_string(kLow) + " to " +
                 std::to_string(kHigh) + ", not '" + value + "'";
        return false;
    }
    *target = static_cast<T>(number);
    return true;
}

// inet_pton wants all four decimal parts: "localhost" and "127.1" are both refused, and no name is
// looked up.
bool IsIpv4(const std::string& text) {
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool SetHost(ServerOptions& o, const std::string& v, std::string* error) {
    if (!IsIpv4(v)) {
        *error = "--host wants an IPv4 address such as 127.0.0.1, not '" + v + "'";
        return false;
    }
    o.settings.host = v;
    return true;
}

bool SetUsers(ServerOptions& o, const std::string& v, std::string* error) {
    // An empty value gets this far through "--users=", which counts as a value given.
    if (v.empty()) {
        *error = "--users wants a file name";
        return false;
    }
    o.usersFile = v;
    return true;
}

bool SetRedis(ServerOptions& o, const std::string& v, std::string* error) {
    std::string reason;
    // The fields can be passed directly because the parser writes them only on success.
    if (!ParseRedisAddress(v, &o.redisHost, &o.redisPort, &reason)) {
        *error = "--redis wants HOST:PORT, not '" + v + "': " + reason;
        return false;
    }
    return true;
}

bool SetRedisPrefix(ServerOptions& o, const std::string& v, std::string* error) {
    if (v.empty() || v.size() > 64 || v.find_first_not_of(kPrefixCharacters) != std::string::npos) {
        *error = "--redis-prefix wants 1 to 64 letters, digits or '_-.:/', not '" + v + "'";
        return false;
    }
    o.redisPrefix = v;
    return true;
}

constexpr size_t kMaxNatsUrls = 16;

bool SetNats(ServerOptions& o, const std::string& v, std::string* error) {
    std::string reason;
    if (!ParseNatsUrls(v, &o.natsUrls, &reason)) {
        *error = "--nats wants nats://HOST:PORT[,nats://HOST:PORT]..., not '" + v + "': " + reason;
        return false;
    }
    return true;
}

// NATS subject tokens of their own: no wildcard, no blank, no empty token.
bool SetNatsPrefix(ServerOptions& o, const std::string& v, std::string* error) {
    // The three dot tests rule out empty tokens: ".a", "a." and "a..b" fail, while "a.b" passes.
    const bool valid = !v.empty() && v.size() <= 64 && v.front() != '.' && v.back() != '.' &&
                       v.find("..") == std::string::npos &&
                       v.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.") ==
                           std::string::npos;
    if (!valid) {
        *error = "--nats-prefix wants 1 to 64 letters, digits, '_' or '-' in tokens split by '.', not '" + v + "'";
        return false;
    }
    o.natsPrefix = v;
    return true;
}

// "PORT" (on loopback) or "HOST:PORT", an IPv4 host.
bool SetMonitor(ServerOptions& o, const std::string& v, std::string* error) {
    const size_t colon = v.rfind(':');
    const std::string host = colon == std::string::npos ? "127.0.0.1" : v.substr(0, colon);
    const std::string port = colon == std::string::npos ? v : v.substr(colon + 1);
    unsigned long long number = 0;
    // Both parts are checked before either is stored, so a bad port does not change the host. Port
    // 0 is allowed and differs from the field's default of -1, which means no monitor.
    if (!IsIpv4(host) || !ReadNumber(port, 0, 65535, &number)) {
        *error = "--monitor wants [HOST:]PORT with an IPv4 host and a port from 0 to 65535, not '" + v + "'";
        return false;
    }
    o.monitorHost = host;
    o.monitorPort = static_cast<int>(number);
    return true;
}

bool SetConfig(ServerOptions& o, const std::string& v, std::string* error) {
    if (v.empty()) {
        *error = "--config wants a file name";
        return false;
    }
    o.configFile = v;
    return true;
}

// The rows appear in --help in this order. Apply is a plain function pointer, so the lambdas here
// must not capture anything.
const OptionSpec kOptions[] = {
    {'h', "host", "ADDR", SetHost, "IPv4 address to listen on (default 127.0.0.1)"},
    {'p', "port", "N",
     [](ServerOptions& o, const std::string& v, std::string* e) { return Number<int, 0, 65535>("port", v, &o.settings.port, e); },
     "port, 1-65535, or 0 for any free port (default 7474)"},
    {0, "users", "FILE", SetUsers, "users, one name:password a line ('#' starts a comment)"},
    {0, "max-queue", "BYTES",
     [](ServerOptions& o, const std::string& v, std::string* e) {
         // From 1 KiB to 16 GiB. The shift needs the ull suffix, since 1 << 34 does not fit in a
         // 32-bit int.
         return Number<size_t, 1024, (1ull << 34)>("max-queue", v, &o.settings.maxQueueBytes, e);
     },
     "output a client may have waiting before it is dropped (default 8388608)"},
    {0, "max-memory", "BYTES",
     [](ServerOptions& o, const std::string& v, std::string* e) {
         // From 1 MiB to 1 TiB.
         return Number<size_t, (1ull << 20), (1ull << 40)>("max-memory", v, &o.settings.maxMemoryBytes, e);
     },
     "output all clients together may have waiting; past it the client with the most is dropped "
     "(default 536870912)"},
    {0, "max-subscription-bytes", "BYTES",
     [](ServerOptions& o, const std::string& v, std::string* e) {
         return Number<size_t, 1024, (1ull << 30)>("max-subscription-bytes", v, &o.settings.maxSubscriptionBytes, e);
     },
     "bytes of channel and subject names one client may hold; more are refused 602/702 (default 1048576)"},
    {0, "write-threads", "N",
     [](ServerOptions& o, const std::string& v, std::string* e) {
         return Number<int, 0, 64>("write-threads", v, &o.settings.writeThreads, e);
     },
     "threads that share the writes of a busy turn with the loop, 0-64 (default: up to 3, by the cores)"},
    {0, "redis", "HOST:PORT", SetRedis, "share messages with the other servers on this Redis"},
    {0, "redis-prefix", "P", SetRedisPrefix, "prefix of this service's Redis channels (default nuvix:)"},
    {0, "nats", "URL[,URL]", SetNats,
     "share messages with the other servers on this NATS cluster (nats://HOST:PORT of its nodes, tried in order)"},
    {0, "nats-prefix", "P", SetNatsPrefix, "first token of this service's NATS subjects (default nuvix)"},
    {0, "nats-ping-ms", "N",
     [](ServerOptions& o, const std::string& v, std::string* e) {
         return Number<int, 10, 600000>("nats-ping-ms", v, &o.natsPingMs, e);
     },
     "ping the NATS node every N ms; a ping unanswered at the next one loses the node (default 1000)"},
    {0, "monitor", "[HOST:]PORT", SetMonitor, "serve /metrics, /status and a status page over HTTP (host 127.0.0.1)"},
    {0, "config", "FILE", SetConfig, "read options from FILE, one 'name value' a line; the command line wins"},
    {0, "password", "P",
     [](ServerOptions& o, const std::string& v, std::string*) {
         o.password = v;
         // Records that the option was used, which the text alone cannot show: "--password=" gives
         // an empty password.
         o.passwordGiven = true;
         return true;
     },
     nullptr},
    {0, "stop-after-ms", "N",
     [](ServerOptions& o, const std::string& v, std::string* e) { return Number<int, 0, kMaxMs>("stop-after-ms", v, &o.stopAfterMs, e); },
     nullptr},
    {0, "login-timeout-ms", "N",
     [](ServerOptions& o, const std::string& v, std::string* e) {
         return Number<int, 1, kMaxMs>("login-timeout-ms", v, &o.settings.loginTimeoutMs, e);
     },
     nullptr},
    {0, "login-delay-ms", "N",
     [](ServerOptions& o, const std::string& v, std::string* e) {
         return Number<int, 0, kMaxMs>("login-delay-ms", v, &o.settings.loginVerdictDelayMs, e);
     },
     nullptr},
    {0, "drain-timeout-ms", "N",
     [](ServerOptions& o, const std::string& v, std::string* e) {
         return Number<int, 1, kMaxMs>("drain-timeout-ms", v, &o.settings.drainTimeoutMs, e);
     },
     nullptr},
    {'q', "quiet", nullptr,
     [](ServerOptions& o, const std::string&, std::string*) {
         // Quiet and verbose write the same field, so the later one wins: "-q -v" ends verbose,
         // and -q on the command line overrides "verbose" in the file.
         o.logLevel = ServerLog::Level::kQuiet;
         return true;
     },
     "log nothing"},
    {'v', "verbose", nullptr,
     [](ServerOptions& o, const std::string&, std::string*) {
         o.logLevel = ServerLog::Level::kVerbose;
         return true;
     },
     "log more (every subscription, every refused line)"},
    {0, "help", nullptr,
     [](ServerOptions& o, const std::string&, std::string*) {
         // Sets a flag and lets parsing go on, so a bad argument after --help still makes the
         // parse fail.
         o.help = true;
         return true;
     },
     "print this text and exit"},
    {0, "version", nullptr,
     [](ServerOptions& o, const std::string&, std::string*) {
         o.version = true;
         return true;
     },
     "print the version and exit"},
};

// The match is exact and case-sensitive; a shortened name such as "por" finds nothing.
const OptionSpec* FindLong(const std::string& name) {
    for (const OptionSpec& spec : kOptions) {
        if (name == spec.longName) return &spec;
    }
    return nullptr;
}

// Finds the option an argument names ("-v", "--port", "--port=7"); the
// value after "=" goes to inlineValue.
const OptionSpec* Find(const std::string& argument, std::string* inlineValue, bool* hasInline) {
    *hasInline = false;
    // A short option is exactly two characters, so "-p7474" and "-vq" match neither form and give
    // null. The test on the second character leaves "--" to the long form, where its empty name
    // finds no row.
    if (argument.size() == 2 && argument[0] == '-' && argument[1] != '-') {
        for (const OptionSpec& spec : kOptions) {
            // Rows without a short name hold 0 here, which a character of an argument cannot
            // equal.
            if (spec.shortName == argument[1]) return &spec;
        }
        return nullptr;
    }
    if (argument.compare(0, 2, "--") != 0) return nullptr;
    std::string name = argument.substr(2);
    // The first '=' splits, so "--password=a=b" gives the value "a=b".
    const size_t equals = name.find('=');
    if (equals != std::string::npos) {
        *inlineValue = name.substr(equals + 1);
        *hasInline = true;
        // Cut only after the value has been copied out of the same string.
        name.resize(equals);
    }
    return FindLong(name);
}

// The value of --config, looked for before anything else is read.
bool FindConfigFile(int argc, const char* const* argv, std::string* path) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // A --config at the very end is passed over here; the main loop then reports its missing
        // value.
        if (argument == "--config" && i + 1 < argc) {
            *path = argv[i + 1];
            return true;
        }
        // "--config=" yields an empty path and still returns true, so that the caller can refuse
        // it.
        if (argument.compare(0, 9, "--config=") == 0) {
            *path = argument.substr(9);
            return true;
        }
    }
    return false;
}

std::string Trimmed(const std::string& text) {
    // Stripping '\r' lets files with CRLF line ends work, as getline removes only the '\n'.
    const size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return std::string();
    // Both ends are inclusive, hence the + 1: two blanks, "a b" and a '\r' give begin 2 and last
    // 4, so 3 characters.
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// One "name value" line of a configuration file.
bool TakeConfigLine(const std::string& line, ServerOptions* options, bool filePrivate, std::string* error) {
    // The line arrives trimmed and not empty, so it starts with the name. "port 7474" has its
    // blank at 4 and splits into "port" and "7474"; "port=7474" has none and fails as an unknown
    // name.
    const size_t blank = line.find_first_of(" \t");
    const std::string name = line.substr(0, blank);
    // A flag has no blank, and substr would throw if given npos as its start.
    const std::string value = blank == std::string::npos ? std::string() : Trimmed(line.substr(blank));
    const OptionSpec* spec = FindLong(name);
    // Only long names work in a file. config is refused so that files cannot nest, and help and
    // version belong to the command line.
    if (spec == nullptr || name == "config" || name == "help" || name == "version") {
        *error = "unknown option '" + name + "'";
        return false;
    }
    if (spec->valueName == nullptr) {
        if (!value.empty()) {
            *error = name + " takes no value";
            return false;
        }
    } else if (value.empty()) {
        *error = name + " wants a value (" + spec->valueName + ")";
        return false;
    }
    // Tested before apply, so a password from a file that is not private never reaches the
    // options.
    if (name == "password" && !filePrivate) {
        *error = "password in a file that other users may read; use a private users file instead";
        return false;
    }
    return spec->apply(*options, value, error);
}

}  // namespace

bool ReadConfigFile(const std::string& path, ServerOptions* options, std::string* error) {
    std::ifstream file(path);
    if (!file) {
        *error = "cannot read the configuration file " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string privacy;
    // Decided once for the whole file, but it matters only to a password line; other options may
    // stand in a file that others can read.
    const bool filePrivate = UsersFileIsPrivate(path, &privacy);
    std::string line;
    // The count moves on in the loop header, so skipped lines are counted too and the number in an
    // error matches the file.
    for (int number = 1; std::getline(file, line); ++number) {
        line = Trimmed(line);
        // A '#' starts a comment only at the beginning of a line; further on it is part of the
        // value.
        if (line.empty() || line[0] == '#') continue;
        std::string reason;
        if (!TakeConfigLine(line, options, filePrivate, &reason)) {
            *error = path + " line " + std::to_string(number) + ": " + reason;
            return false;
        }
    }
    return true;
}

bool ParseServerOptions(int argc, const char* const* argv, ServerOptions* options, std::string* error) {
    std::string configFile;
    if (FindConfigFile(argc, argv, &configFile)) {
        if (configFile.empty()) {
            *error = "--config wants a file name";
            return false;
        }
        // Must come before the argv loop, which then overwrites what the file set.
        if (!ReadConfigFile(configFile, options, error)) return false;
    }
    for (int i = 1; i < argc; ++i) {
        // -h HOST and -p PORT as nuvix takes them; -h alone still asks for help.
        const std::string argument = argv[i] == std::string("-h") && i + 1 == argc ? "--help" : argv[i];
        std::string value;
        bool hasInline = false;
        const OptionSpec* spec = Find(argument, &value, &hasInline);
        if (spec == nullptr) {
            // A lone "-" counts as an unexpected argument, not an option. The message for an
            // unknown option stops at '=', so a value typed after a misspelt name is not printed.
            const bool option = argument.size() > 1 && argument[0] == '-';
            *error = option ? "unknown option " + argument.substr(0, argument.find('=')) + " (see --help)"
                            : "unexpected argument '" + argument + "' (see --help)";
            return false;
        }
        // Messages use the long name even for a short option: a final "-p" gives "--port wants a
        // value".
        const std::string shown = std::string("--") + spec->longName;
        // Even "--quiet=" is refused, because hasInline is set by the '=' and not by the text
        // after it.
        if (spec->valueName == nullptr && hasInline) {
            *error = shown + " takes no value";
            return false;
        }
        if (spec->valueName != nullptr && !hasInline) {
            if (i + 1 >= argc) {
                *error = shown + " wants a value";
                return false;
            }
            // The next argument is taken whatever it looks like, and the increment keeps it from
            // being read as an option. In "--port --quiet" the port gets "--quiet", which its
            // number check refuses.
            value = argv[++i];
        }
        if (!spec->apply(*options, value, error)) return false;
    }
    // Checked after both sources are read, so a redis line in the file also conflicts with --nats
    // on the command line, in whichever order they were given.
    if (!options->redisHost.empty() && !options->natsUrls.empty()) {
        *error = "--redis and --nats exclude each other: one backbone links the servers";
        return false;
    }
    return true;
}

// The text is built on the first call and kept in a static string, so the returned pointer stays
// valid for later use and must not be freed.
const char* ServerUsage() {
    static const std::string usage = [] {
        std::string text =
            "usage: nuvix-server [OPTION]...\n"
            "A reference message server for developing and testing against nuvix15se.\n"
            "\n";
        for (const OptionSpec& spec : kOptions) {
            if (spec.help == nullptr) continue;
            std::string left = "  ";
            left += spec.shortName != 0 ? std::string("-") + spec.shortName + ", " : std::string();
            left += std::string("--") + spec.longName;
            if (spec.valueName != nullptr) left += std::string(" ") + spec.valueName;
            // Descriptions start at column 26. "  -h, --host ADDR" has 17 characters and is
            // padded; "  --max-subscription-bytes BYTES" has 32, so its description goes to the
            // next line. Exactly 26 also wraps, which keeps the two from touching.
            if (left.size() < 26) left.resize(26, ' ');
            else left += "\n" + std::string(26, ' ');
            text += left + spec.help + "\n";
        }
        text +=
            "\n"
            "Without --users there is one user, demo, whose password is taken from\n"
            "NUVIX_SERVER_PASSWORD, else from --password P, else 'demo'; the server then\n"
            "listens on loopback addresses only. --stop-after-ms N ends it after N ms.\n"
            "A users file must not be readable by other users; SIGHUP reads it again\n"
            "(a file that does not load leaves the users as they were).\n"
            "It prints 'listening on PORT' on standard output when it accepts clients\n"
            "(then 'monitor on PORT' with --monitor) and logs one line per event on\n"
            "standard error. Exit codes: 0 after a clean stop (SIGINT, SIGTERM, a\n"
            "logged-in client's xshutdown), 1 when it cannot listen, 2 for a bad command\n"
            "line or configuration. With --redis, a Redis it cannot reach at start ends\n"
            "it with exit code 1; a Redis lost later is reconnected to. The same holds\n"
            "for --nats, which reconnects to any node of the cluster.\n"
            "\n"
            "Clients subscribe to channels, named by 2 to 4 characters or 0x and up to 8\n"
            "hexadecimal digits, and to subjects, named by texts of up to 221 characters.\n";
        return text;
    }();
    return usage.c_str();
}

bool ParseRedisAddress(const std::string& text, std::string* host, int* port, std::string* error) {
    // The last colon splits, because an IPv6 host has colons of its own: "[::1]:6379" gives "::1"
    // and 6379.
    const size_t colon = text.rfind(':');
    // Refuses "host", ":6379" and "host:", so both parts below are non-empty.
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        *error = "expected HOST:PORT";
        return false;
    }
    std::string name = text.substr(0, colon);
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    const std::string digits = text.substr(colon + 1);
    long value = 0;
    for (char c : digits) {
        // Testing the value before adding a digit bounds it at 655359, so a long row of digits
        // cannot overflow even a 32-bit long.
        if (c < '0' || c > '9' || value > 65535) {
            *error = "the port must be a number from 1 to 65535";
            return false;
        }
        value = value * 10 + (c - '0');
    }
    // Catches what the loop lets through: 0, and a number that passes the limit with its last
    // digit, such as 65536.
    if (value < 1 || value > 65535) {
        *error = "the port must be a number from 1 to 65535";
        return false;
    }
    *host = name;
    *port = static_cast<int>(value);
    return true;
}

// Splits at commas and checks each URL, keeping order and duplicates. The caller's list is
// replaced only when all have passed.
bool ParseNatsUrls(const std::string& text, std::vector<std::string>* urls, std::string* error) {
    static const std::string kScheme = "nats://";
    std::vector<std::string> parsed;
    size_t begin = 0;
    while (begin <= text.size()) {
        size_t comma = text.find(',', begin);
        if (comma == std::string::npos) comma = text.size();
        const std::string url = text.substr(begin, comma - begin);
        begin = comma + 1;
        if (url.compare(0, kScheme.size(), kScheme) != 0) {
            *error = "each URL starts with nats://";
            return false;
        }
        // Names, IPv4 and bracketed IPv6 addresses; no user or password in
        // the URL, which would end up in the log.
        const std::string address = url.substr(kScheme.size());
        if (address.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:[]") !=
            std::string::npos) {
            *error = "a URL names a host and a port, nothing else";
            return false;
        }
        std::string host;
        int port = 0;
        // Used as a check only: host and port are dropped, and the URL is kept as it was written.
        if (!ParseRedisAddress(address, &host, &port, error)) return false;
        parsed.push_back(url);
    }
    // Counted after the loop, so a malformed URL is reported before an excess of them.
    if (parsed.size() > kMaxNatsUrls) {
        *error = "at most " + std::to_string(kMaxNatsUrls) + " URLs";
        return false;
    }
    *urls = std::move(parsed);
    return true;
}

bool IsLoopbackAddress(const std::string& host) {
    in_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

}  // namespace server
}  // namespace nuvix

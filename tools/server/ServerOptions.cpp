#include "tools/server/ServerOptions.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace nuvix {
namespace server {

namespace {

// A decimal number in [low, high], written in full and nothing else.
bool ReadNumber(const std::string& text, unsigned long long low, unsigned long long high, unsigned long long* value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long number = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || number < low || number > high) return false;
    *value = number;
    return true;
}

struct NumberOption {
    const char* name;
    unsigned long long low;
    unsigned long long high;
};

constexpr const char* kPrefixCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.:/";

constexpr unsigned long long kMaxMs = 24ull * 3600 * 1000;

bool SetNumber(const std::string& name, unsigned long long value, ServerOptions* options) {
    ServerSettings& s = options->settings;
    if (name == "--port") s.port = static_cast<int>(value);
    else if (name == "--max-queue") s.maxQueueBytes = static_cast<size_t>(value);
    else if (name == "--max-memory") s.maxMemoryBytes = static_cast<size_t>(value);
    else if (name == "--max-subscription-bytes") s.maxSubscriptionBytes = static_cast<size_t>(value);
    else if (name == "--stop-after-ms") options->stopAfterMs = static_cast<int>(value);
    else if (name == "--login-timeout-ms") s.loginTimeoutMs = static_cast<int>(value);
    else if (name == "--login-delay-ms") s.loginVerdictDelayMs = static_cast<int>(value);
    else if (name == "--drain-timeout-ms") s.drainTimeoutMs = static_cast<int>(value);
    else return false;
    return true;
}

const NumberOption kNumberOptions[] = {
    {"--port", 0, 65535},  // 0: any free port
    {"--max-queue", 1024, 1ull << 34},
    {"--max-memory", 1ull << 20, 1ull << 40},
    {"--max-subscription-bytes", 1024, 1ull << 30},
    {"--stop-after-ms", 0, kMaxMs},
    // Not in the usage text: tests shorten the waits with these.
    {"--login-timeout-ms", 1, kMaxMs},
    {"--login-delay-ms", 0, kMaxMs},
    {"--drain-timeout-ms", 1, kMaxMs},
};

bool TakeValue(const std::string& name, const std::string& value, ServerOptions* options, std::string* error) {
    for (const NumberOption& option : kNumberOptions) {
        if (name != option.name) continue;
        unsigned long long number = 0;
        if (!ReadNumber(value, option.low, option.high, &number)) {
            *error = name + " wants a number from " + std::to_string(option.low) + " to " + std::to_string(option.high) +
                     ", not '" + value + "'";
            return false;
        }
        return SetNumber(name, number, options);
    }
    if (name == "--host") {
        in_addr address{};
        if (inet_pton(AF_INET, value.c_str(), &address) != 1) {
            *error = "--host wants an IPv4 address such as 127.0.0.1, not '" + value + "'";
            return false;
        }
        options->settings.host = value;
    } else if (name == "--users") {
        if (value.empty()) {
            *error = "--users wants a file name";
            return false;
        }
        options->usersFile = value;
    } else if (name == "--redis") {
        std::string reason;
        if (!ParseRedisAddress(value, &options->redisHost, &options->redisPort, &reason)) {
            *error = "--redis wants HOST:PORT, not '" + value + "': " + reason;
            return false;
        }
    } else if (name == "--redis-prefix") {
        if (value.empty() || value.size() > 64 || value.find_first_not_of(kPrefixCharacters) != std::string::npos) {
            *error = "--redis-prefix wants 1 to 64 letters, digits or '_-.:/', not '" + value + "'";
            return false;
        }
        options->redisPrefix = value;
    } else if (name == "--password") {
        options->password = value;
        options->passwordGiven = true;
    } else {
        *error = "unknown option " + name + " (see --help)";
        return false;
    }
    return true;
}

bool TakeFlag(const std::string& name, ServerOptions* options) {
    if (name == "--help") options->help = true;
    else if (name == "--version") options->version = true;
    else if (name == "--quiet" || name == "-q") options->logLevel = ServerLog::Level::kQuiet;
    else if (name == "--verbose" || name == "-v") options->logLevel = ServerLog::Level::kVerbose;
    else return false;
    return true;
}

}  // namespace

bool ParseServerOptions(int argc, const char* const* argv, ServerOptions* options, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        // -h HOST and -p PORT as nuvix takes them; -h alone still asks for help.
        if (name == "-h" && i + 1 == argc) name = "--help";
        if (name == "-h") name = "--host";
        if (name == "-p") name = "--port";
        if (TakeFlag(name, options)) continue;
        std::string value;
        const size_t equals = name.find('=');
        if (name.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        } else if (name.compare(0, 2, "--") != 0) {
            *error = "unexpected argument '" + name + "' (see --help)";
            return false;
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            bool known = name == "--host" || name == "--users" || name == "--password" || name == "--redis" ||
                         name == "--redis-prefix";
            for (const NumberOption& option : kNumberOptions) known = known || name == option.name;
            *error = known ? name + " wants a value" : "unknown option " + name + " (see --help)";
            return false;
        }
        if (!TakeValue(name, value, options, error)) return false;
    }
    return true;
}

const char* ServerUsage() {
    return "usage: nuvix-server [OPTION]...\n"
           "A reference message server for developing and testing against nuvix15se.\n"
           "\n"
           "  -h, --host ADDR    IPv4 address to listen on (default 127.0.0.1)\n"
           "  -p, --port N       port, 1-65535, or 0 for any free port (default 7474)\n"
           "  --users FILE       users, one name:password a line ('#' starts a comment)\n"
           "  --max-queue BYTES  output a client may have waiting before it is dropped\n"
           "                     (default 8388608)\n"
           "  --max-memory BYTES output all clients together may have waiting; past it\n"
           "                     the client with the most is dropped (default 536870912)\n"
           "  --max-subscription-bytes BYTES\n"
           "                     bytes of channel and subject names one client may\n"
           "                     hold; more are refused 602/702 (default 1048576)\n"
           "  --redis HOST:PORT  share messages with the other servers on this Redis\n"
           "  --redis-prefix P   prefix of this service's Redis channels (default nuvix:)\n"
           "  --quiet            log nothing; --verbose logs more\n"
           "  --help, --version  print this text or the version and exit\n"
           "\n"
           "Without --users there is one user, demo, whose password is taken from\n"
           "NUVIX_SERVER_PASSWORD, else from --password P, else 'demo'; the server then\n"
           "listens on loopback addresses only. --stop-after-ms N ends it after N ms.\n"
           "It prints 'listening on PORT' on standard output when it accepts clients and\n"
           "logs one line per event on standard error. Exit codes: 0 after a clean stop\n"
           "(SIGINT, SIGTERM, a logged-in client's xshutdown), 1 when it cannot listen,\n"
           "2 for a bad command line. With --redis, a Redis it cannot reach at start ends\n"
           "it with exit code 1; a Redis lost later is reconnected to.\n"
           "\n"
           "Clients subscribe to channels, named by 2 to 4 characters or 0x and up to 8\n"
           "hexadecimal digits, and to subjects, named by texts of up to 221 characters.\n";
}

bool ParseRedisAddress(const std::string& text, std::string* host, int* port, std::string* error) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        *error = "expected HOST:PORT";
        return false;
    }
    std::string name = text.substr(0, colon);
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    const std::string digits = text.substr(colon + 1);
    long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9' || value > 65535) {
            *error = "the port must be a number from 1 to 65535";
            return false;
        }
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) {
        *error = "the port must be a number from 1 to 65535";
        return false;
    }
    *host = name;
    *port = static_cast<int>(value);
    return true;
}

bool IsLoopbackAddress(const std::string& host) {
    in_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

}  // namespace server
}  // namespace nuvix

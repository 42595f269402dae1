// The command line of nuvix-server.
#pragma once

#include <string>
#include <vector>

#include "tools/server/ServerLog.h"
#include "tools/server/ServerSettings.h"

namespace nuvix {
namespace server {

struct ServerOptions {
    ServerSettings settings;
    std::string usersFile;          // empty: the single user "demo"
    std::string password;           // --password (tests and demos)
    bool passwordGiven = false;
    int stopAfterMs = 0;            // 0: run until stopped
    ServerLog::Level logLevel = ServerLog::Level::kNormal;
    std::string redisHost;          // --redis HOST:PORT; empty: no backbone
    int redisPort = 0;
    std::string redisPrefix = "nuvix:";  // --redis-prefix
    std::vector<std::string> natsUrls;  // --nats URL[,URL]...; empty: no NATS backbone
    std::string natsPrefix = "nuvix";   // --nats-prefix
    int natsPingMs = 1000;              // --nats-ping-ms
    bool help = false;
    bool version = false;
};

// Reads argv into options. False, with a one-line reason in error, for an
// unknown option, a missing value or a value out of range.
bool ParseServerOptions(int argc, const char* const* argv, ServerOptions* options, std::string* error);

// The text of --help.
const char* ServerUsage();

// "HOST:PORT" (or "[v6]:PORT") into its parts; false with a reason.
bool ParseRedisAddress(const std::string& text, std::string* host, int* port, std::string* error);

// "nats://HOST:PORT[,nats://HOST:PORT]..." into its URLs; false with a reason.
bool ParseNatsUrls(const std::string& text, std::vector<std::string>* urls, std::string* error);

// True for an IPv4 address in 127.0.0.0/8.
bool IsLoopbackAddress(const std::string& host);

}  // namespace server
}  // namespace nuvix

// The command line of nuvix-server, and its configuration file. Both are
// read through one table of options (ServerOptions.cpp), which also makes
// the option part of --help.
#pragma once

#include <string>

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
    std::string monitorHost = "127.0.0.1";  // --monitor [HOST:]PORT
    int monitorPort = -1;           // -1: no monitor; 0: any free port
    std::string configFile;         // --config FILE
    bool help = false;
    bool version = false;
};

// Reads argv into options. With --config FILE, the file's options are read
// first, so that the command line wins over them. False, with a one-line
// reason in error, for an unknown option, a missing value or a value out of
// range (and for a file: its name and line number first).
bool ParseServerOptions(int argc, const char* const* argv, ServerOptions* options, std::string* error);

// Reads a configuration file into options: one option a line, its long
// name without "--" and its value after a blank ("port 7474"), a flag
// alone ("verbose"); blank lines and lines beginning with "#" are skipped.
bool ReadConfigFile(const std::string& path, ServerOptions* options, std::string* error);

// The text of --help.
const char* ServerUsage();

// "HOST:PORT" (or "[v6]:PORT") into its parts; false with a reason.
bool ParseRedisAddress(const std::string& text, std::string* host, int* port, std::string* error);

// True for an IPv4 address in 127.0.0.0/8.
bool IsLoopbackAddress(const std::string& host);

}  // namespace server
}  // namespace nuvix

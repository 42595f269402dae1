// nuvix-server: the reference message server (see --help).
// Prints "listening on PORT" on standard output once it accepts clients.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "tools/server/ReferenceServer.h"
#include "tools/server/ServerOptions.h"
#include "tools/server/UsersFile.h"
#ifndef NUVIX_SERVER_WITHOUT_REDIS
#include "tools/server/redis/RedisBackbone.h"
#endif
#ifndef NUVIX_SERVER_WITHOUT_NATS
#include "tools/server/nats/NatsBackbone.h"
#endif

#ifndef NUVIX_SERVER_VERSION
#define NUVIX_SERVER_VERSION "unknown"
#endif

namespace {

nuvix::server::ReferenceServer* running = nullptr;

void StopOnSignal(int) {
    if (running != nullptr) running->Stop();
}

void ReloadOnSignal(int) {
    if (running != nullptr) running->RequestUsersReload();
}

// A server ended by a fault says so on standard error before it goes, so
// that its log does not just stop: the line is written with write(2), the
// one output safe in a handler, and the signal then ends the process as it
// would have (its exit status, a core where they are kept).
void ReportFatalSignal(int signal) {
    const char* text = "nuvix-server: ended by a fatal signal\n";
    switch (signal) {
        case SIGSEGV: text = "nuvix-server: ended by SIGSEGV (invalid memory access)\n"; break;
        case SIGBUS: text = "nuvix-server: ended by SIGBUS (bus error)\n"; break;
        case SIGILL: text = "nuvix-server: ended by SIGILL (illegal instruction)\n"; break;
        case SIGFPE: text = "nuvix-server: ended by SIGFPE (arithmetic fault)\n"; break;
        case SIGABRT: text = "nuvix-server: ended by SIGABRT (aborted)\n"; break;
        default: break;
    }
    const ssize_t written = write(STDERR_FILENO, text, std::strlen(text));
    static_cast<void>(written);
    raise(signal);  // the handler was reset: the default action now
}

void InstallFatalSignalReports() {
    // Its own stack, so that a stack overflow of the main thread is
    // reported too.
    static char alternateStack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_handler = ReportFatalSignal;
    action.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaction(signal, &action, nullptr);
}

void InstallSignals() {
    InstallFatalSignalReports();
    struct sigaction action {};
    action.sa_handler = StopOnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    action.sa_handler = ReloadOnSignal;
    sigaction(SIGHUP, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

// Many clients need many descriptors: take the hard limit.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

#ifndef NUVIX_SERVER_WITHOUT_REDIS
// With --redis: the backbone to the other servers, connected, or null with
// the reason in error.
std::unique_ptr<nuvix::server::MessageBackbone> StartRedisBackbone(const nuvix::server::ServerOptions& options,
                                                                   nuvix::server::ServerLog& log, std::string* error) {
    nuvix::server::RedisBackboneOptions redis;
    redis.host = options.redisHost;
    redis.port = options.redisPort;
    redis.prefix = options.redisPrefix;
    redis.maxLineBytes = nuvix::server::kMaxLineBytes;
    redis.log = [&log](const std::string& line) { log.Event("%s", line.c_str()); };
    auto backbone = std::make_unique<nuvix::server::RedisBackbone>(std::move(redis));
    if (!backbone->Start(error)) return nullptr;
    return backbone;
}
#endif

#ifndef NUVIX_SERVER_WITHOUT_NATS
// With --nats: the backbone over the NATS cluster, connected, or null with
// the reason in error.
std::unique_ptr<nuvix::server::MessageBackbone> StartNatsBackbone(const nuvix::server::ServerOptions& options,
                                                                  nuvix::server::ServerLog& log, std::string* error) {
    nuvix::server::NatsBackboneOptions nats;
    nats.urls = options.natsUrls;
    nats.prefix = options.natsPrefix;
    nats.pingMs = options.natsPingMs;
    nats.maxLineBytes = nuvix::server::kMaxLineBytes;
    nats.log = [&log](const std::string& line) { log.Event("%s", line.c_str()); };
    auto backbone = std::make_unique<nuvix::server::NatsBackbone>(std::move(nats));
    if (!backbone->Start(error)) return nullptr;
    return backbone;
}
#endif

int Fail(const std::string& reason, int code) {
    std::fprintf(stderr, "nuvix-server: %s\n", reason.c_str());
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace nuvix::server;
    ServerOptions options;
    std::string error;
    if (!ParseServerOptions(argc, argv, &options, &error)) return Fail(error, 2);
    if (options.help) {
        std::fputs(ServerUsage(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("nuvix-server %s\n", NUVIX_SERVER_VERSION);
        return 0;
    }
#ifdef NUVIX_SERVER_WITHOUT_REDIS
    if (!options.redisHost.empty()) {
        return Fail("--redis: this nuvix-server was built without Redis support (libhiredis-dev was missing)", 2);
    }
#endif
#ifdef NUVIX_SERVER_WITHOUT_NATS
    if (!options.natsUrls.empty()) {
        return Fail("--nats: this nuvix-server was built without NATS support (libnats-dev was missing)", 2);
    }
#endif
    UserTable users;
    if (!options.usersFile.empty()) {
        if (!LoadUsersFile(options.usersFile, &users, &error)) return Fail(error, 2);
    } else {
        if (!IsLoopbackAddress(options.settings.host)) {
            return Fail("without --users the only user is demo, so the server listens on loopback addresses only", 2);
        }
        const char* fromEnvironment = std::getenv("NUVIX_SERVER_PASSWORD");
        const std::string password = fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment
                                     : options.passwordGiven                                 ? options.password
                                                                                             : "demo";
        users = UserTable::SingleUser(password);
    }
    RaiseDescriptorLimit();
    ReferenceServer server(std::move(users), options.settings);
    server.Log().SetLevel(options.logLevel);
    server.SetVersion(NUVIX_SERVER_VERSION);
    server.SetUsersFile(options.usersFile);
    const int port = server.Listen(&error);
    if (port < 0) return Fail(error, 1);
    const int monitorPort = options.monitorPort < 0 ? -1 : server.StartMonitor(options.monitorHost, options.monitorPort, &error);
    if (options.monitorPort >= 0 && monitorPort < 0) return Fail(error, 1);
    // Declared after the server, so it ends first: the server's log outlives it.
    std::unique_ptr<MessageBackbone> backbone;
#ifndef NUVIX_SERVER_WITHOUT_REDIS
    if (!options.redisHost.empty()) {
        backbone = StartRedisBackbone(options, server.Log(), &error);
        if (backbone == nullptr) return Fail(error, 1);
    }
#endif
#ifndef NUVIX_SERVER_WITHOUT_NATS
    if (!options.natsUrls.empty()) {
        backbone = StartNatsBackbone(options, server.Log(), &error);
        if (backbone == nullptr) return Fail(error, 1);
    }
#endif
    if (backbone != nullptr) server.SetBackbone(backbone.get());
    running = &server;
    InstallSignals();
    // Who reads the port may look for the log's "listening" line next.
    server.Log().WaitWritten(1000);
    std::printf("listening on %d\n", port);
    if (monitorPort >= 0) std::printf("monitor on %d\n", monitorPort);
    std::fflush(stdout);
    server.Run(options.stopAfterMs);
    running = nullptr;
    return 0;
}

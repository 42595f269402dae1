#include "tests/support/TinyProxy.h"
#include "tests/support/LoopbackPort.h"

#ifdef _WIN32

namespace nuvix {
namespace testing {
TinyProxy::TinyProxy(int) : problem_("tinyproxy is a Linux-only test dependency") {}
TinyProxy::~TinyProxy() = default;
}  // namespace testing
}  // namespace nuvix

#else

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace nuvix {
namespace testing {

namespace {

const char* FindProgram() {
    static const char* const candidates[] = {"/usr/bin/tinyproxy", "/usr/sbin/tinyproxy", "/usr/local/bin/tinyproxy"};
    for (const char* path : candidates) {
        if (access(path, X_OK) == 0) return path;
    }
    return nullptr;
}


bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// True when the child has ended (and is reaped).
bool Ended(pid_t child) { return waitpid(child, nullptr, WNOHANG) == child; }

}  // namespace

TinyProxy::TinyProxy(int targetPort) {
    const char* program = FindProgram();
    if (program == nullptr) {
        problem_ = "tinyproxy is not installed (scripts/install-deps installs it when run as root)";
        return;
    }
    char pattern[] = "/tmp/nuvix-tinyproxy-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        problem_ = "cannot make a temporary directory";
        return;
    }
    directory_ = pattern;
    // The port is free when chosen but not held until tinyproxy binds it: a
    // test running beside this one may take it in between. Then tinyproxy
    // cannot listen and ends, and another port is tried.
    for (int attempt = 0; attempt < kStartAttempts && pid_ < 0; ++attempt) Start(program, targetPort);
}

void TinyProxy::Start(const char* program, int targetPort) {
    port_ = FreeLoopbackPort();
    const std::string config = directory_ + "/tinyproxy.conf";
    FILE* file = std::fopen(config.c_str(), "w");
    if (file == nullptr || port_ == 0) {
        problem_ = "cannot write the proxy configuration";
        if (file != nullptr) std::fclose(file);
        return;
    }
    std::fprintf(file,
                 "Port %d\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
                 "ConnectPort %d\nLogLevel Info\nLogFile \"%s/tinyproxy.log\"\n",
                 port_, targetPort, directory_.c_str());
    std::fclose(file);

    const pid_t child = fork();
    if (child == 0) {
        execl(program, program, "-d", "-c", config.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (child < 0) {
        problem_ = "cannot start tinyproxy";
        return;
    }
    bool ended = false;
    for (int i = 0; i < 200 && !(ended = Ended(child)); ++i) {
        // Something listens on the port; it is tinyproxy only if tinyproxy
        // is still running a moment later (one that lost the port to
        // another listener ends at once).
        if (Accepts(port_)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if ((ended = Ended(child))) break;
            pid_ = child;
            problem_.clear();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (ended) {
        problem_ = "tinyproxy ended before it listened";
        return;
    }
    problem_ = "tinyproxy did not start listening";
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
}

TinyProxy::~TinyProxy() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (!directory_.empty()) {
        std::remove((directory_ + "/tinyproxy.conf").c_str());
        std::remove((directory_ + "/tinyproxy.log").c_str());
        rmdir(directory_.c_str());
    }
}

}  // namespace testing
}  // namespace nuvix

#endif

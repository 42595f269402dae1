// A redis-server of a test's own on a free loopback port, without any
// persistence, started with posix_spawnp and ended with the test. Start
// tells why it could not start (no redis-server on PATH, or it exited), so
// the test can skip with that reason.
#pragma once

#include <sys/types.h>

#include <string>

namespace nuvix {
namespace testing {

class RedisProcess {
public:
    RedisProcess() = default;
    ~RedisProcess() { Stop(); }
    RedisProcess(const RedisProcess&) = delete;
    RedisProcess& operator=(const RedisProcess&) = delete;

    // Starts on a fresh free port; false with the reason in *reason.
    bool Start(std::string* reason);
    // Starts again on the same port after Stop.
    bool Restart(std::string* reason);
    // Ends the server (SIGTERM, then SIGKILL) and waits for it.
    void Stop();
    // Stops the process where it is (SIGSTOP): connections stay open and
    // silent, as with a Redis that hangs; Thaw lets it go on.
    void Freeze();
    void Thaw();
    int Port() const { return port_; }
    // Sends one inline command (e.g. "CLIENT PAUSE 500 WRITE") and returns
    // the first line of the answer, without CR LF ("" on failure).
    std::string Command(const std::string& inlineCommand) const;

private:
    bool Spawn(std::string* reason);

    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace testing
}  // namespace nuvix

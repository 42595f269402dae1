// One run of a server program (nuvix-server) as a child process, with its
// standard output and error in files of its own, for tests that drive the
// program from outside. Ended with SIGTERM (then SIGKILL) when the test is
// done with it. POSIX only.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace nuvix {
namespace testing {

class ServerProcess {
public:
    ServerProcess(const std::string& program, const std::vector<std::string>& arguments);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // The exit code (128 + signal for a signal), or -1 while it still runs
    // after waitMs.
    int Wait(int waitMs = 10000);
    // The port of the "listening on PORT" line, or -1 when the program ended
    // or stayed silent for about five seconds.
    int WaitForPort();
    void Signal(int signal);
    std::string Out() const;
    std::string Err() const;

private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string out_;
    std::string err_;
};

}  // namespace testing
}  // namespace nuvix

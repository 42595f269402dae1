// A real HTTP proxy for integration tests: starts tinyproxy on a free
// loopback port with a generated configuration that allows CONNECT to one
// port, and stops it again. Unavailable (with a reason) where the program is
// not installed.
#pragma once

#include <string>

namespace nuvix {
namespace testing {

class TinyProxy {
public:
    // Starts the proxy, allowing CONNECT to targetPort on 127.0.0.1.
    explicit TinyProxy(int targetPort);
    ~TinyProxy();
    TinyProxy(const TinyProxy&) = delete;
    TinyProxy& operator=(const TinyProxy&) = delete;

    bool Running() const { return pid_ > 0; }
    int Port() const { return port_; }
    // Why the proxy is not running, when it is not.
    const std::string& Problem() const { return problem_; }

private:
    static constexpr int kStartAttempts = 3;
    // One attempt on a new free port; sets pid_ when the proxy listens.
    void Start(const char* program, int targetPort);

    int pid_ = -1;
    int port_ = 0;
    std::string directory_;
    std::string problem_;
};

}  // namespace testing
}  // namespace nuvix

// A reference server running in the test's own process, on a thread of its
// own, for tests that talk to it over loopback. Header-only, so that tests
// linking the shared library (rather than nuvix_test_support) can use it;
// the test links nuvix_reference_server. POSIX only, as the server is.
#pragma once

#include <chrono>
#include <thread>
#include <utility>

#include "tools/server/ReferenceServer.h"

namespace nuvix {
namespace testing {

class InProcessServer {
public:
    // Takes the arguments of a ReferenceServer constructor.
    template <class... Arguments>
    explicit InProcessServer(Arguments&&... arguments) : server_(std::forward<Arguments>(arguments)...) {}
    ~InProcessServer() { Stop(); }
    InProcessServer(const InProcessServer&) = delete;
    InProcessServer& operator=(const InProcessServer&) = delete;

    // Before Start: settings such as the log level.
    server::ReferenceServer& Server() { return server_; }

    // Listens on port (0: a free one) and runs the server. A port that a
    // server has just left may need a moment, so the listen is tried for
    // about a second. Returns the port, or -1.
    int Start(int port = 0) {
        for (int i = 0; i < 50 && port_ < 0; ++i) {
            port_ = server_.Listen(port);
            if (port_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (port_ > 0) thread_ = std::thread([this] { server_.Run(0); });
        return port_;
    }

    void Stop() {
        server_.Stop();
        if (thread_.joinable()) thread_.join();
    }

    int Port() const { return port_; }

private:
    server::ReferenceServer server_;
    int port_ = -1;
    std::thread thread_;
};

}  // namespace testing
}  // namespace nuvix

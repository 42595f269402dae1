// The reference server on a free loopback port, run on a thread of its own
// for the length of a test; quiet unless NUVIX_TEST_SERVER_LOG is set.
#pragma once

#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include "tools/server/ReferenceServer.h"

namespace nuvix {
namespace testing {

class RunningServer {
public:
    // A backbone, when given, must outlive this object.
    RunningServer(server::UserTable users, server::ServerSettings settings,
                  server::MessageBackbone* backbone = nullptr)
        : server_(std::move(users), std::move(settings)) {
        server_.Log().SetLevel(std::getenv("NUVIX_TEST_SERVER_LOG") ? server::ServerLog::Level::kVerbose
                                                                    : server::ServerLog::Level::kQuiet);
        server_.SetBackbone(backbone);
        port_ = server_.Listen(0);
        if (port_ > 0) thread_ = std::thread([this] { server_.Run(0); });
    }
    // One user, any login name, this password, default settings.
    explicit RunningServer(const std::string& password, server::MessageBackbone* backbone = nullptr)
        : RunningServer(server::UserTable::SingleUser(password), server::ServerSettings(), backbone) {}
    ~RunningServer() {
        server_.Stop();
        if (thread_.joinable()) thread_.join();
    }
    RunningServer(const RunningServer&) = delete;
    RunningServer& operator=(const RunningServer&) = delete;

    // The port listened on, or -1 when Listen failed.
    int Port() const { return port_; }

private:
    server::ReferenceServer server_;
    int port_ = -1;
    std::thread thread_;
};

}  // namespace testing
}  // namespace nuvix

// The reference server on a free loopback port, run on a thread of its own
// for the length of a test; quiet unless NUVIX_TEST_SERVER_LOG is set.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>

#include "tests/support/InProcessServer.h"
#include "tests/tools/LogCollector.h"

namespace nuvix {
namespace testing {

class RunningServer {
public:
    // A backbone, when given, must outlive this object.
    // A log, when given, collects what the server logs and must outlive it.
    RunningServer(server::UserTable users, server::ServerSettings settings,
                  server::MessageBackbone* backbone = nullptr, LogCollector* log = nullptr)
        : running_(std::move(users), std::move(settings)) {
        running_.Server().Log().SetLevel(std::getenv("NUVIX_TEST_SERVER_LOG") ? server::ServerLog::Level::kVerbose
                                                                              : server::ServerLog::Level::kQuiet);
        if (log != nullptr) log->Attach(running_.Server().Log());
        running_.Server().SetBackbone(backbone);
        running_.Start();
    }
    // One user, any login name, this password, default settings.
    explicit RunningServer(const std::string& password, server::MessageBackbone* backbone = nullptr)
        : RunningServer(server::UserTable::SingleUser(password), server::ServerSettings(), backbone) {}

    // The port listened on, or -1 when Listen failed.
    int Port() const { return running_.Port(); }
    // Ends the server's run (its clients get their polite end).
    void Stop() { running_.Stop(); }

private:
    InProcessServer running_;
};

}  // namespace testing
}  // namespace nuvix

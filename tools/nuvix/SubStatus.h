// The status lines of nuvix sub on standard error: one line per thing that
// happened, each said once. The login is told by the command itself; the
// server's answer to each subscribed name ("subscribed to channel AB
// (600)", "subject news refused: Invalid Subject (701)"), a lost connection
// and the reconnect attempts, other reports of the library. With --quiet
// only trouble is shown.
#pragma once

#include <atomic>
#include <string>

#include "NuvixClient.h"
#include "tools/nuvix/Options.h"

namespace nuvix {
namespace cli {

class SubStatus {
public:
    explicit SubStatus(const Options& options);

    // Called once the first login was accepted (and told by the command).
    void LoggedIn();
    // Shows the line for a status event, if it has one; from any thread.
    void Show(const StatusEvent& event);

private:
    void ShowAnswer(const StatusEvent& event);
    void Info(const std::string& line);

    const Options& options_;
    const std::string where_;
    std::atomic<bool> loggedIn_{false};
};

}  // namespace cli
}  // namespace nuvix

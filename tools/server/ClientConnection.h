// One client of the reference server: its socket, the bytes received but
// not yet cut into lines, the bytes waiting to go out, its login state, its
// subscriptions and the times the loop's timers look at.
#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <string>

#include <memory>

#include "tools/server/EventLoop.h"
#include "tools/server/OutputBuffer.h"
#include "tools/server/Transport.h"
#include "tools/server/ServerCounters.h"

namespace nuvix {
namespace server {

using Clock = std::chrono::steady_clock;

struct ClientConnection {
    std::unique_ptr<Transport> transport;  // null for a client fed by a test
    int fd = -1;                 // the transport's descriptor; -1 without one
    FdFunction events;           // what the loop calls when fd is ready
    uint64_t id = 0;             // for the log
    std::string peer;            // "address:port", for the log
    std::string address;         // the peer's address alone: failed logins count per address
    std::string user;            // the user logged in as, for the monitor
    std::string input;           // received bytes after the last complete line
    OutputBuffer output;
    uint64_t sharedTurn = 0;     // the last loop turn that queued it a shared range
    bool listedDirty = false;    // in the server's list of queues to write this turn

    std::string token;           // the init token sent to this client
    int32_t seed = 0;            // scramble seed derived from the token
    bool authorized = false;
    int loginFailures = 0;
    // A login verdict is answered late, and the client's lines wait until then.
    bool paused = false;
    Clock::time_point resumeAt;
    std::string delayedReply;

    std::set<std::string> keys;  // subscription keys ("c:..." and "s:...")
    size_t keyBytes = 0;         // their length together

    Clock::time_point connectedAt;
    Clock::time_point lastHeard;           // last bytes received
    bool pinged = false;                   // an "xpin" went out since then
    Clock::time_point outputWaitingSince;  // when the output last became non-empty
    bool watchingWrite = false;            // the loop waits for writability

    // A closing client is no longer read and gets nothing new; what it
    // still has queued (whole lines) goes out until closeBy.
    bool closing = false;
    std::string closeReason;     // logged when the client is closed
    CloseCause closeCause = CloseCause::kOther;  // counted when it is closed
    bool polite = false;         // a plain end: everything queued may go out
    Clock::time_point closeBy;
};

}  // namespace server
}  // namespace nuvix

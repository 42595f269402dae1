// Exit codes of the nuvix program, the same for both commands.
#pragma once

namespace nuvix {
namespace cli {

enum ExitCode : int {
    kExitDone = 0,           // everything asked for was done
    kExitCannotConnect = 1,  // no connection to the server (or it was lost for good)
    kExitUsage = 2,          // bad command line, or an input that cannot be read
    kExitLoginRefused = 3,   // the server refused the login
    kExitSendFailed = 4,     // a subscription or a message could not be sent
    kExitTimedOut = 5,       // sub: -W ended before -C messages arrived
    kExitRefused = 6,        // sub: the server refused every subscription
};

}  // namespace cli
}  // namespace nuvix

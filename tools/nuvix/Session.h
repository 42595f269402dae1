// Logging in, shared by both commands: the connection options from the
// command line, the wait for the server's verdict, and what a failed login
// means as an exit code and as a line on standard error.
#pragma once

#include <string>

#include "NuvixClient.h"
#include "tools/nuvix/Options.h"

namespace nuvix {
namespace cli {

ConnectOptions MakeConnectOptions(const Options& options, const std::string& password);

// The exit code of a failed connect() result (kExitCannotConnect or
// kExitLoginRefused).
int ExitCodeOfLogin(int code);

// Connects and logs in; returns kExitDone, or prints the cause and returns
// the exit code.
int LogIn(Client& client, const Options& options, const std::string& password);

// The exit code of a refused subscription or publish call: a name or payload
// that cannot be sent is the command line's fault (kExitUsage), anything else
// a failed send (kExitSendFailed).
int ExitCodeOfSend(int code);

// The name of a status event's kind, as shown on standard error.
const char* KindName(StatusKind kind);

}  // namespace cli
}  // namespace nuvix

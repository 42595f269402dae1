/*
 * Connects with the command line's settings and translates library results into exit codes. LogIn
 * reports a failure itself, so its callers only pass the code on.
 */
#include "tools/nuvix/Session.h"

#include "tools/nuvix/ConnectProbe.h"
#include "tools/nuvix/ExitCodes.h"
#include "tools/nuvix/Output.h"

namespace nuvix {
namespace cli {

ConnectOptions MakeConnectOptions(const Options& options, const std::string& password) {
    ConnectOptions connect;
    connect.host = options.host;
    connect.port = options.port;
    connect.proxyHost = options.proxyHost;
    connect.proxyPort = options.proxyPort;
    connect.user = options.user;
    // Without login words on the command line, the defaults of ConnectOptions stay untouched.
    if (options.loginWordsGiven) {
        connect.loginWord2 = options.loginWord2;
        connect.loginWord3 = options.loginWord3;
    }
    connect.password = password;
    return connect;
}

// RunSub also uses this for the code of a GaveUp event, so a failed reconnect exits like a failed
// first login.
int ExitCodeOfLogin(int code) { return IsLoginRefusal(code) ? kExitLoginRefused : kExitCannotConnect; }

int LogIn(Client& client, const Options& options, const std::string& password) {
    const int verdict = client.connect(MakeConnectOptions(options, password));
    if (verdict == NUVIX_LOGIN_ACCEPTED) return kExitDone;
    const std::string where = options.host + ":" + std::to_string(options.port);
    if (IsLoginRefusal(verdict)) {
        Report("login refused by " + where, verdict, LoginRefusalText(verdict));
    } else {
        std::string why;
        // The probe gets only the host and port, so it is skipped behind a proxy, where a direct
        // attempt would say nothing about the failed route.
        if (verdict == NUVIX_CONNECT_FAILED && options.proxyHost.empty()) why = WhyNoConnection(options.host, options.port);
        Report("cannot connect to " + where, verdict, why.empty() ? ResultText(verdict) : why.c_str());
    }
    return ExitCodeOfLogin(verdict);
}

// Takes results already known to be failures: any code not listed, success included, maps to
// kExitSendFailed.
int ExitCodeOfSend(int code) {
    return code == NUVIX_INVALID_CHANNEL || code == NUVIX_INVALID_SUBJECT || code == NUVIX_INVALID_DATA ||
                   code == kMessageTooLarge
               ? kExitUsage
               : kExitSendFailed;
}

// The layer's name of the kind, but a plain report of the library is a
// "status" line here.
const char* KindName(StatusKind kind) { return kind == StatusKind::Report ? "status" : to_string(kind); }

}  // namespace cli
}  // namespace nuvix

// Logins: the greeting with a fresh init token, the check of the "xlogin"
// line against the users, and what a refusal costs the client.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "protocol/LineScramble.h"
#include "protocol/LoginLines.h"
#include "support/PasswordCrypt.h"
#include "tools/server/ReferenceServer.h"

namespace nuvix {
namespace server {

namespace {

// Compares without stopping at the first difference.
bool SameText(const char* a, const char* b, size_t n) {
    unsigned char difference = 0;
    for (size_t i = 0; i < n; ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

}  // namespace

void ReferenceServer::Greet(ClientConnection& client) {
    char token[9];
    std::snprintf(token, sizeof token, "%08x", static_cast<unsigned>(random_()));
    client.token = token;
    client.seed = ComputeScrambleSeed(token);
    Send(client, InitLine(client.token));
}

// "xlogin NAME APPLICATION VERSION RESPONSE", unscrambled; the response is
// the crypt of the user's password under this connection's token. The
// verdict, whichever it is, comes after the same delay, and the client's
// next lines wait for it: a guesser cannot learn the answer sooner by
// closing and trying again.
void ReferenceServer::HandleLogin(ClientConnection& client, const std::string& content) {
    const unsigned long long id = client.id;
    std::string loginName, userName;
    if (loginThrottle_.Blocked(client.address, Clock::now())) {
        log_.Event("client %llu login refused unchecked: too many failed logins from %s", id, client.address.c_str());
        // The connection ends with this verdict.
        client.loginFailures = kMaxLoginFailures;
        AnswerLate(client, VerdictLine(401, "Too many failed logins; try again later").c_str());
        return;
    }
    if (!CheckLogin(client, content, &loginName, &userName)) {
        RefuseLogin(client, loginName);
        return;
    }
    client.authorized = true;
    client.user = userName;
    ++counters_.loginsAccepted;
    log_.Event("client %llu logged in as %s (login name %s)", id, userName.c_str(), loginName.c_str());
    AnswerLate(client, VerdictLine(kLoginAccepted, "Welcome").c_str());
}

// True when the login line names a user and carries the crypt of that
// user's password; the login name, fit for the log, goes to loginName.
bool ReferenceServer::CheckLogin(ClientConnection& client, const std::string& content, std::string* loginName,
                                 std::string* userName) {
    LoginWords words;
    const bool complete = ReadLoginLine(content, &words);
    const char* name = words.name.c_str();
    const char* response = words.response.c_str();
    const std::string* password = complete ? users_.Find(name, userName) : nullptr;
    bool accepted = false;
    if (password != nullptr) {
        char expected[kPasswordCryptSize];
        PasswordCrypt(password->c_str(), client.token.c_str(), expected);
        accepted = std::strlen(response) == kPasswordCryptSize - 1 && SameText(response, expected, kPasswordCryptSize - 1);
        std::memset(expected, 0, sizeof expected);
    }
    std::fill(words.response.begin(), words.response.end(), '\0');
    *loginName = ServerLog::Printable(name);
    return accepted;
}

void ReferenceServer::RefuseLogin(ClientConnection& client, const std::string& loginName) {
    ++client.loginFailures;
    ++counters_.loginsRefused;
    log_.Event("client %llu login refused (login name %s, failure %d of %d)", static_cast<unsigned long long>(client.id),
               loginName.c_str(), client.loginFailures, kMaxLoginFailures);
    if (loginThrottle_.NoteFailure(client.address, Clock::now())) {
        log_.Event("%d failed logins from %s within %d ms: its logins are refused for %d ms",
                   loginThrottle_.MaxFailures(), client.address.c_str(), settings_.loginFailureWindowMs,
                   settings_.loginBlockMs);
    }
    AnswerLate(client, VerdictLine(401, "Login refused").c_str());
}

void ReferenceServer::AnswerLate(ClientConnection& client, const char* verdict) {
    if (settings_.loginVerdictDelayMs > 0) {
        client.delayedReply = verdict;
        Pause(client, settings_.loginVerdictDelayMs);
        return;
    }
    // No delay (tests and the fuzz target): the next lines go on at once.
    Send(client, verdict);
    if (client.loginFailures >= kMaxLoginFailures) {
        Drop(client, std::to_string(client.loginFailures) + " failed logins", true, CloseCause::kLoginFailures);
    }
}

void ReferenceServer::Pause(ClientConnection& client, int ms) {
    client.paused = true;
    client.resumeAt = Clock::now() + std::chrono::milliseconds(ms);
    if (client.fd >= 0) loop_.Watch(client.fd, false, client.watchingWrite);
}

void ReferenceServer::Resume(ClientConnection& client) {
    client.paused = false;
    Send(client, client.delayedReply);
    client.delayedReply.clear();
    if (client.loginFailures >= kMaxLoginFailures) {
        Drop(client, std::to_string(client.loginFailures) + " failed logins", true, CloseCause::kLoginFailures);
        return;
    }
    if (client.fd >= 0) loop_.Watch(client.fd, true, client.watchingWrite);
    ProcessInput(client);
}

}  // namespace server
}  // namespace nuvix

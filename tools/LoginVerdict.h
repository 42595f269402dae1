// The outcome of a login, for the example programs. Connect returns 1 as
// soon as the login line is out; the server's verdict comes later, as a
// status report on the receive thread: 200 accepts, a refusal comes as the
// server's code negated (401 as -401), and a connection that ends before the
// verdict reports -100. Uses only the public header and ResultText.h (the
// plain-interface texts installed next to it).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "Nuvix15SE.h"
#include "nuvix15se/ResultText.h"

namespace nuvix_tools {

// Exit statuses, the same as the nuvix command-line tool's.
constexpr int kExitLoggedIn = 0;
constexpr int kExitCannotConnect = 1;
constexpr int kExitLoginRefused = 3;

constexpr std::chrono::milliseconds kVerdictTimeLimit{10000};

class LoginVerdict {
public:
    // Called from the listener's OnStatus: keeps the first report that
    // decides the login.
    void Observe(int code, const char* text) {
        if (!nuvix::DecidesLogin(code)) return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (code_ != 0) return;
        code_ = code;
        text_ = text != nullptr ? text : "";
        decided_.notify_all();
    }

    // The verdict's code, or 0 when none came within the limit.
    int Wait(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        decided_.wait_for(lock, limit, [&] { return code_ != 0; });
        return code_;
    }

    std::string Text() {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

private:
    std::mutex mutex_;
    std::condition_variable decided_;
    int code_ = 0;
    std::string text_;
};

// Connects the link (its listener passes every status report to verdict),
// waits for the server's verdict and prints it, failures on stderr with
// their cause. Returns one of the exit statuses above.
inline int LogIn(INuvix15SELink* link, LoginVerdict& verdict, const char* who, const char* host, int port,
                 const char* word1, const char* word2, const char* word3, const char* password) {
    const int sent = link->Connect(host, port, nullptr, 0, word1, word2, word3, password);
    if (sent != NUVIX_LOGIN_SENT) {
        std::fprintf(stderr, "%s: cannot connect to %s:%d: %s (%d)\n", who, host, port, ResultText(sent),
                     sent);
        return kExitCannotConnect;
    }
    const int code = verdict.Wait(kVerdictTimeLimit);
    const std::string text = verdict.Text();
    if (code == NUVIX_LOGIN_ACCEPTED) {
        std::printf("%s: login accepted (200%s%s)\n", who, text.empty() ? "" : " ", text.c_str());
        return kExitLoggedIn;
    }
    link->Disconnect();
    if (nuvix::IsLoginRefusal(code)) {
        std::fprintf(stderr, "%s: login refused by the server: %d%s%s\n", who, -code, text.empty() ? "" : " ",
                     text.c_str());
        return kExitLoginRefused;
    }
    if (code == 0) {
        std::fprintf(stderr, "%s: no login verdict from the server within %lld ms\n", who,
                     static_cast<long long>(kVerdictTimeLimit.count()));
    } else {
        // The connection ended before any verdict.
        std::fprintf(stderr, "%s: the login did not complete: %s (%d)\n", who,
                     text.empty() ? "no verdict from the server" : text.c_str(), code);
    }
    return kExitCannotConnect;
}

}  // namespace nuvix_tools

// The login handshake: open the socket (or a tunnel through an HTTP proxy),
// answer "yinit" greetings with "forward", take the "xinit" token, and send
// "xlogin" with the crypt of the password. Runs on the thread of Connect
// while no receive loop runs on this connection.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "api/Nuvix15SE.h"
#include "connection/Nuvix2TCP.h"
#include "platform/Mutex.h"
#include "protocol/LoginLines.h"
#include "support/PasswordCrypt.h"

namespace nuvix {

namespace {

constexpr size_t kConnectRequestCapacity = 256;
constexpr size_t kForwardLineCapacity = 1024;

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// A text that travels inside a protocol line must not end or split it.
bool FitsInLine(const char* text) { return text != nullptr && std::strpbrk(text, "\r\n") == nullptr; }
// A login word must not hold a blank either: it would shift the fields of
// the login line.
bool IsOneWord(const char* text) { return FitsInLine(text) && std::strchr(text, ' ') == nullptr; }

// Marks a login as running (odd epoch) for as long as it lives, so that no
// application line is written meanwhile; see Nuvix2TCP::loginEpoch.
class LoginInProgress {
public:
    explicit LoginInProgress(Nuvix2TCP& connection) : connection_(connection) { Step(); }
    ~LoginInProgress() {
        if (!ended_) Step();
    }
    // Ends it under sendLock, which the caller then holds for its login line.
    void End() {
        Step();
        ended_ = true;
    }

private:
    void Step() {
        MutexGuard guard(connection_.sendLock);
        ++connection_.loginEpoch;
    }
    Nuvix2TCP& connection_;
    bool ended_ = false;
};

bool StartsWith(const uint8_t* line, int length, const char* word) {
    const size_t n = std::strlen(word);
    return length >= static_cast<int>(n) && std::memcmp(line, word, n) == 0;
}

}  // namespace

int Nuvix2TCP::Login(const char* host, int port, const char* proxyHost, int proxyPort, const char* loginWord1,
                     const char* loginWord2, const char* loginWord3, const char* password,
                     const uint32_t* quitMark) {
    quitLock.Lock();
    quitRequested = 0;
    const uint32_t mark = quitMark != nullptr ? *quitMark : quitCount.load();
    quitLock.Unlock();
    // True once a Quit (a Disconnect, say) came during this attempt: it ends
    // the attempt, whatever step it is in, and nothing stays logged in.
    const auto quitMeanwhile = [this, mark] { return quitCount.load() != mark; };
    // Bytes an earlier failed login left behind belong to a dead connection.
    receiveFill = 0;
    replyStart = 0;

    const bool viaProxy = proxyHost != nullptr && proxyHost[0] != '\0' && proxyPort != 0;
    const int openFailure = viaProxy ? NUVIX_PROXY_FAILED : NUVIX_CONNECT_FAILED;

    char connectRequest[kConnectRequestCapacity];
    const bool wordsFit = IsOneWord(OrEmpty(loginWord1)) && IsOneWord(OrEmpty(loginWord2)) &&
                          IsOneWord(OrEmpty(loginWord3));
    const bool hostFits = FitsInLine(host) && std::strlen(host) + 11 <= kForwardLineCapacity &&
                          (!viaProxy || std::snprintf(connectRequest, sizeof connectRequest,
                                                      "CONNECT %s:%d HTTP/1.0\r\n\r\n", host, port) <
                                            static_cast<int>(sizeof connectRequest));
    if (!wordsFit || !hostFits || (viaProxy && !FitsInLine(proxyHost))) {
        ReportStatus(openFailure, nullptr, nullptr);
        return openFailure;
    }

    // Without its receive buffer (memory ran out when the object was made)
    // this connection can never read a line: fail before opening anything.
    if (receiveBuffer.Data() == nullptr) {
        ReportStatus(openFailure, nullptr, nullptr);
        return openFailure;
    }

    LoginInProgress inProgress(*this);
    // A Quit during Open aborts the TCP connect (the channel sees the close);
    // one that came before it is caught by the check after it.
    if (quitMeanwhile() || !StreamOpen(viaProxy ? proxyHost : host, viaProxy ? proxyPort : port)) {
        ReportStatus(openFailure, nullptr, nullptr);
        return openFailure;
    }
    if (quitMeanwhile()) {
        Quit();
        ReportStatus(openFailure, nullptr, nullptr);
        return openFailure;
    }
    if (viaProxy && (!ProxyHandshake(connectRequest) || quitMeanwhile())) {
        Quit();
        ReportStatus(NUVIX_PROXY_FAILED, nullptr, nullptr);
        return NUVIX_PROXY_FAILED;
    }

    // Wait for the init line; every "yinit" greeting is answered and
    // restarts the time limit, which bounds the whole wait.
    uint64_t deadline = Now() + static_cast<uint64_t>(replyTimeout.load());
    for (;;) {
        // The line is looked at where it lies in the receive buffer.
        uint8_t* reply = nullptr;
        const int m = ReadReplyLine(&reply, kReplyLineCapacity, deadline);
        if (m < 0 || quitMeanwhile()) break;
        if (StartsWith(reply, m, kGreetingWord)) {
            char forward[kForwardLineCapacity];
            const int n = BuildForwardLine(forward, sizeof forward, host);
            if (n > 0) WriteLine(reinterpret_cast<const uint8_t*>(forward), 0, n);
            deadline = Now() + static_cast<uint64_t>(replyTimeout.load());
        }
        if (HandleInitLine(reply, 0, m) == kInitLineSeen) {
            char response[kPasswordCryptSize];
            PasswordCrypt(OrEmpty(password), initToken, response);
            const char* w1 = OrEmpty(loginWord1);
            const char* w2 = OrEmpty(loginWord2);
            const char* w3 = OrEmpty(loginWord3);
            const size_t size = LoginLineSize(w1, w2, w3, response);
            std::unique_ptr<char[]> line(new (std::nothrow) char[size]);
            if (!line) {
                // The channel is open: close it, or it would stay open with
                // nobody reading it and no end marked.
                Quit();
                return NUVIX_CONNECT_FAILED;
            }
            BuildLoginLine(line.get(), size, w1, w2, w3, response);
            int sent;
            {
                // Application lines may go out from here on, but only after
                // this one: sendLock is held from the end of the login on.
                MutexGuard first(sendLock);
                inProgress.End();
                sent = SendString(line.get());
            }
            std::memset(line.get(), 0, size);
            if (sent == 0) {
                Quit();
                ReportStatus(NUVIX_SEND_FAILED, nullptr, "Failed to send login");
                return NUVIX_SEND_FAILED;
            }
            // The receive loop finds what came behind the init line at the
            // front of the buffer.
            KeepUnreadReplies();
            return sent;
        }
        if (Now() >= deadline) break;
    }
    Quit();
    ReportStatus(NUVIX_INIT_TIMEOUT, nullptr, nullptr);
    return NUVIX_INIT_TIMEOUT;
}

}  // namespace nuvix

// nuvix-client: a command-line client of a message server. Logs in, runs the
// commands in the order given, prints every status report and received
// message, and disconnects. Uses only the public header.
//
//   nuvix-client HOST PORT PASSWORD [--proxy H:P] [--login W1,W2,W3] COMMAND...
//
// Commands (any number, run in order):
//   subscribe CHANNELS            subscribe to a list of channels ("AB,0x41-42")
//   unsubscribe CHANNELS
//   subscribe-subject SUBJECTS    subscribe to subjects (comma-separated list)
//   unsubscribe-subject SUBJECTS
//   publish CHANNEL TEXT          publish TEXT to a channel
//   publish-subject SUBJECT TEXT  publish TEXT to a subject
//   --wait MS                     keep listening for MS milliseconds here
//
// Exit code: 0 when everything went out, 1 when Connect fails, 2 on a usage
// error, 3 when the server does not accept the login, 4 when a command
// could not be sent.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Nuvix15SE.h"

namespace {

constexpr int kLoginWaitMs = 10000;

std::mutex outputLock;  // the receive thread and the main thread both print

constexpr int kPrintLimit = 256;  // bytes of a message shown

// Prints data as text, with bytes outside printable ASCII as \xNN; long
// messages are cut after kPrintLimit bytes.
void PrintData(const unsigned char* data, int length) {
    const int shown = length < kPrintLimit ? length : kPrintLimit;
    for (int i = 0; i < shown; ++i) {
        const unsigned char c = data[i];
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            std::fputc(c, stdout);
        } else {
            std::printf("\\x%02x", c);
        }
    }
    if (shown < length) std::printf("... (%d more bytes)", length - shown);
}

void Say(const char* format, const char* a, int value) {
    std::lock_guard<std::mutex> lock(outputLock);
    std::printf(format, a, value);
    std::fflush(stdout);
}

class ClientListener : public ApplicationListener {
public:
    virtual ~ClientListener() = default;

    void OnChannelMessage(const char* code, int, const char* messageName, const unsigned char* data,
                          int length) override {
        std::lock_guard<std::mutex> lock(outputLock);
        std::printf("channel %s%s%s (%d bytes): ", code, messageName != nullptr ? " message " : "",
                    messageName != nullptr ? messageName : "", length);
        PrintData(data, length);
        std::printf("\n");
        std::fflush(stdout);
    }
    void OnSubjectMessage(const char* subject, const unsigned char* data, int length) override {
        std::lock_guard<std::mutex> lock(outputLock);
        std::printf("subject %s (%d bytes): ", subject, length);
        PrintData(data, length);
        std::printf("\n");
        std::fflush(stdout);
    }
    void OnStatus(int code, const char* text) override {
        {
            std::lock_guard<std::mutex> lock(outputLock);
            std::printf("status %d%s%s\n", code, text != nullptr ? " " : "", text != nullptr ? text : "");
            std::fflush(stdout);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // The login verdict: 200 accepts; a refusal comes as the server's
        // three-digit code, negated. A lost connection also ends the wait.
        const bool verdict = code == NUVIX_LOGIN_ACCEPTED || (code <= -200 && code > -600) ||
                             code == NUVIX_CONNECTION_LOST;
        if (verdict_ == 0 && verdict) verdict_ = code;
        changed_.notify_all();
    }

    // The login verdict, or 0 when none came within the time limit.
    int WaitForVerdict(int timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return verdict_ != 0; });
        return verdict_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int verdict_ = 0;
};

void Usage() {
    std::fprintf(stderr,
                 "usage: nuvix-client HOST PORT PASSWORD [--proxy H:P] [--login W1,W2,W3] COMMAND...\n"
                 "commands, run in order:\n"
                 "  subscribe CHANNELS | unsubscribe CHANNELS\n"
                 "  subscribe-subject SUBJECTS | unsubscribe-subject SUBJECTS\n"
                 "  publish CHANNEL TEXT | publish-subject SUBJECT TEXT\n"
                 "  --wait MS   keep listening for MS milliseconds\n");
}

bool ParseNumber(const char* text, long* out) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0') return false;
    *out = value;
    return true;
}

struct Command {
    std::string verb;
    std::string first;
    std::string second;
};

// Number of arguments each command takes.
int ArgumentCount(const std::string& verb) {
    if (verb == "subscribe" || verb == "unsubscribe" || verb == "subscribe-subject" ||
        verb == "unsubscribe-subject" || verb == "--wait") {
        return 1;
    }
    if (verb == "publish" || verb == "publish-subject") return 2;
    return -1;
}

// Runs one command; false when it could not be sent.
bool Run(INuvix15SELink* link, const Command& c) {
    int result = 0;
    if (c.verb == "--wait") {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(c.first.c_str())));
        return true;
    }
    if (c.verb == "subscribe") {
        result = link->SubscribeChannels(c.first.c_str());
    } else if (c.verb == "unsubscribe") {
        result = link->UnsubscribeChannels(c.first.c_str());
    } else if (c.verb == "subscribe-subject") {
        result = link->SubscribeSubjects(c.first.c_str());
    } else if (c.verb == "unsubscribe-subject") {
        result = link->UnsubscribeSubjects(c.first.c_str());
    } else if (c.verb == "publish") {
        result = link->PublishChannelMessage(c.first.c_str(), nullptr,
                                             reinterpret_cast<const unsigned char*>(c.second.data()),
                                             static_cast<int>(c.second.size()));
    } else {
        result = link->PublishSubjectMessage(c.first.c_str(), reinterpret_cast<const unsigned char*>(c.second.data()),
                                             static_cast<int>(c.second.size()));
    }
    Say("%s: %d\n", c.verb.c_str(), result);
    return result >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        Usage();
        return 2;
    }
    const char* host = argv[1];
    long port = 0;
    if (!ParseNumber(argv[2], &port) || port <= 0 || port > 65535) {
        std::fprintf(stderr, "nuvix-client: bad port %s\n", argv[2]);
        return 2;
    }
    const char* password = argv[3];

    std::string proxyHost;
    long proxyPort = 0;
    std::string loginWords[3] = {"client", "nuvix-client", ""};
    std::vector<Command> commands;
    for (int i = 4; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--proxy" || word == "--login") {
            if (i + 1 >= argc) {
                Usage();
                return 2;
            }
            const std::string value = argv[++i];
            if (word == "--proxy") {
                const size_t colon = value.rfind(':');
                if (colon == std::string::npos || colon == 0 || !ParseNumber(value.c_str() + colon + 1, &proxyPort) ||
                    proxyPort <= 0 || proxyPort > 65535) {
                    std::fprintf(stderr, "nuvix-client: --proxy wants HOST:PORT, not %s\n", value.c_str());
                    return 2;
                }
                proxyHost = value.substr(0, colon);
            } else {
                const size_t a = value.find(',');
                const size_t b = a == std::string::npos ? a : value.find(',', a + 1);
                if (b == std::string::npos || value.find(',', b + 1) != std::string::npos) {
                    std::fprintf(stderr, "nuvix-client: --login wants three words W1,W2,W3\n");
                    return 2;
                }
                loginWords[0] = value.substr(0, a);
                loginWords[1] = value.substr(a + 1, b - a - 1);
                loginWords[2] = value.substr(b + 1);
            }
            continue;
        }
        const int count = ArgumentCount(word);
        if (count < 0 || i + count >= argc) {
            std::fprintf(stderr, "nuvix-client: %s %s\n", count < 0 ? "unknown command" : "missing argument of",
                         word.c_str());
            Usage();
            return 2;
        }
        Command command{word, argv[i + 1], count == 2 ? argv[i + 2] : ""};
        long ms = 0;
        if (word == "--wait" && (!ParseNumber(command.first.c_str(), &ms) || ms < 0)) {
            std::fprintf(stderr, "nuvix-client: --wait wants milliseconds, not %s\n", command.first.c_str());
            return 2;
        }
        commands.push_back(command);
        i += count;
    }

    INuvix15SELink* link = nullptr;
    if (!CreateNuvix15SELink(&link)) {
        std::fprintf(stderr, "nuvix-client: could not create a link\n");
        return 1;
    }
    ClientListener listener;
    int cookie = 0;
    link->Advise(&listener, &cookie);
    if (loginWords[2].empty()) loginWords[2] = link->GetVersion();

    const int connected = link->Connect(host, static_cast<int>(port), proxyHost.empty() ? nullptr : proxyHost.c_str(),
                                        static_cast<int>(proxyPort), loginWords[0].c_str(), loginWords[1].c_str(),
                                        loginWords[2].c_str(), password);
    Say("%s: %d\n", "connect", connected);
    int exitCode = 0;
    if (connected != NUVIX_LOGIN_SENT) {
        exitCode = 1;
    } else {
        const int verdict = listener.WaitForVerdict(kLoginWaitMs);
        if (verdict != NUVIX_LOGIN_ACCEPTED) {
            if (verdict == 0) {
                Say("login: %s within %d ms\n", "no verdict from the server", kLoginWaitMs);
            } else {
                Say("login: %s (%d)\n", "not accepted", verdict);
            }
            exitCode = 3;
        } else {
            for (const Command& command : commands) {
                if (!Run(link, command)) exitCode = 4;
            }
        }
        link->Disconnect();
    }
    link->Unadvise(cookie);
    link->Release();
    return exitCode;
}

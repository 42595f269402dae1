// nuvix sub: subscribes, prints every message on standard output and every
// status report on standard error, until interrupted, -C messages or -W
// seconds. The layer reconnects after a loss and subscribes again.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "tools/nuvix/Commands.h"
#include "tools/nuvix/ExitCodes.h"
#include "tools/nuvix/Output.h"
#include "tools/nuvix/Session.h"

namespace nuvix {
namespace cli {
namespace {

// The end of a subscriber's run, set once from any thread.
class Ending {
public:
    void Finish(int exitCode) {
        std::lock_guard<std::mutex> hold(lock_);
        if (finished_) return;
        finished_ = true;
        exitCode_ = exitCode;
        changed_.notify_all();
    }
    // Waits until Finish, an interrupt or the deadline; returns the exit code.
    int Wait(double seconds) {
        const auto start = std::chrono::steady_clock::now();
        const auto limit = std::chrono::duration<double>(seconds);
        std::unique_lock<std::mutex> hold(lock_);
        while (!finished_ && !Interrupted()) {
            if (seconds > 0 && std::chrono::steady_clock::now() - start >= limit) break;
            // Short turns: a signal handler cannot wake a condition variable.
            changed_.wait_for(hold, std::chrono::milliseconds(100));
        }
        return finished_ ? exitCode_ : kExitDone;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool finished_ = false;
    int exitCode_ = kExitDone;
};

// The library's reports of a login's outcome: the layer tells the same as
// Connected or ReconnectFailed (and a first connect() returns it), so they
// are not shown twice.
bool IsLoginOutcome(int code) {
    return code == NUVIX_LOGIN_ACCEPTED || code == NUVIX_CONNECT_FAILED || code == NUVIX_INIT_TIMEOUT ||
           code == NUVIX_PROXY_FAILED;
}

// "reconnecting (attempt 2, in 1000 ms)" and the like.
std::string Headline(const StatusEvent& event) {
    std::string headline = KindName(event.kind);
    if (event.kind == StatusKind::Reconnecting) {
        headline += " (attempt " + std::to_string(event.attempt) + ", in " + std::to_string(event.delay.count()) +
                    " ms) after";
    } else if (event.kind == StatusKind::ReconnectFailed) {
        headline += " (attempt " + std::to_string(event.attempt) + ")";
    }
    return headline;
}

// The exit code after a subscription call's result. A list that could not be
// sent because the connection just went down is kept by the layer and sent
// again after the reconnect, so with reconnect on it does not end the run.
int Subscribed(const Options& options, const std::string& what, int result) {
    if (result >= 0) return kExitDone;
    Report("cannot subscribe to " + what, result, ResultText(result));
    if (result == NUVIX_SEND_FAILED && options.reconnect) return kExitDone;
    return ExitCodeOfSend(result);
}

int Subscribe(Client& client, const Options& options) {
    int exitCode = kExitDone;
    for (const std::string& list : options.channelLists) {
        if (exitCode == kExitDone) exitCode = Subscribed(options, "channels " + list, client.subscribeChannels(list));
    }
    for (const std::string& list : options.subjectLists) {
        if (exitCode == kExitDone) exitCode = Subscribed(options, "subjects " + list, client.subscribeSubjects(list));
    }
    return exitCode;
}

}  // namespace

int RunSub(const Options& options, const std::string& password) {
    const PrintStyle style{options.verbose, options.hex};
    MessageWriter out(stdout);
    Ending ending;
    std::atomic<long> received{0};
    std::atomic<bool> loggedIn{false};  // the login's own reports are LogIn's to tell

    // Counts a message; false once -C messages have been printed.
    auto take = [&]() {
        const long number = ++received;
        return options.count == 0 || number <= options.count;
    };
    auto printed = [&](const std::string& bytes) {
        if (!out.Write(bytes)) ending.Finish(kExitDone);  // nobody reads any more
        if (options.count != 0 && received.load() >= options.count) ending.Finish(kExitDone);
    };

    Client client;
    client.onChannelMessage([&](const ChannelMessage& message) {
        if (!take()) return;
        const std::string_view name = message.name.value_or(std::string_view());
        printed(FormatChannelMessage(style, message.channel, message.name ? &name : nullptr, message.payload));
    });
    client.onSubjectMessage([&](const SubjectMessage& message) {
        if (!take()) return;
        printed(FormatSubjectMessage(style, message.subject, message.payload));
    });
    client.onStatus([&](const StatusEvent& event) {
        if (event.kind == StatusKind::GaveUp) ending.Finish(ExitCodeOfLogin(event.code));
        if (!options.reconnect && event.code == NUVIX_CONNECTION_LOST) ending.Finish(kExitCannotConnect);
        if (event.kind == StatusKind::Report && (!loggedIn || IsLoginOutcome(event.code))) return;
        Report(Headline(event), event.code, event.describe(), event.text);
    });
    ReconnectOptions reconnect;
    reconnect.enabled = options.reconnect;
    client.setReconnect(reconnect);

    CatchInterrupts();
    int exitCode = LogIn(client, options, password);
    if (exitCode == kExitDone) {
        loggedIn = true;
        Note("logged in to " + options.host + ":" + std::to_string(options.port) + " as " + options.user);
        exitCode = Subscribe(client, options);
    }
    if (exitCode == kExitDone) exitCode = ending.Wait(options.waitSeconds);
    client.close();
    return exitCode;
}

}  // namespace cli
}  // namespace nuvix

// nuvix sub: subscribes, prints every message on standard output and every
// status line on standard error, until interrupted, -C messages, -W seconds
// or (-E) the server's answers to every subscription. The layer reconnects
// after a loss and subscribes again.
//
// Exit codes beyond the common ones: 5 when -W ended before -C messages
// came, 6 when the server refused every name of every list.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "tools/nuvix/Commands.h"
#include "tools/nuvix/ExitCodes.h"
#include "tools/nuvix/Output.h"
#include "tools/nuvix/Session.h"
#include "tools/nuvix/SubStatus.h"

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
    // Waits until Finish, an interrupt or the deadline; returns the exit
    // code, onTimeOut when the deadline ended the wait.
    int Wait(double seconds, int onTimeOut) {
        const auto start = std::chrono::steady_clock::now();
        const auto limit = std::chrono::duration<double>(seconds);
        std::unique_lock<std::mutex> hold(lock_);
        while (!finished_ && !Interrupted()) {
            if (seconds > 0 && std::chrono::steady_clock::now() - start >= limit) return onTimeOut;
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

// The server's answers to the command line's lists, counted until every
// list has its answers: then the run ends when every name was refused, or
// at once with -E.
class Answers {
public:
    Answers(const Options& options, Ending& ending)
        : open_(options.channelLists.size() + options.subjectLists.size()),
          exitWhenAnswered_(options.exitWhenAnswered),
          ending_(ending) {}

    void Settled(const SubscribeResult& result) {
        std::lock_guard<std::mutex> hold(lock_);
        for (const SubscribeAnswer& answer : result.answers) {
            if (answer.accepted()) {
                ++accepted_;
            } else if (answer.answered()) {
                ++refused_;
            }
        }
        if (--open_ != 0) return;
        if (accepted_ == 0 && refused_ > 0) {
            ending_.Finish(kExitRefused);
        } else if (exitWhenAnswered_) {
            ending_.Finish(accepted_ > 0 ? kExitDone : kExitSendFailed);
        }
    }

private:
    std::mutex lock_;
    std::size_t open_;
    std::size_t accepted_ = 0;
    std::size_t refused_ = 0;
    const bool exitWhenAnswered_;
    Ending& ending_;
};

// The exit code after a subscription call's result. A list that could not be
// sent because the connection just went down is kept by the layer and sent
// again after the reconnect, so with reconnect on it does not end the run.
int Subscribed(const Options& options, const std::string& what, int result) {
    if (result >= 0) return kExitDone;
    Report("cannot subscribe to " + what, result, ResultText(result));
    if (result == NUVIX_SEND_FAILED && options.reconnect) return kExitDone;
    return ExitCodeOfSend(result);
}

int Subscribe(Client& client, const Options& options, Answers& answers) {
    auto settled = [&answers](const SubscribeResult& result) { answers.Settled(result); };
    int exitCode = kExitDone;
    for (const std::string& list : options.channelLists) {
        if (exitCode == kExitDone) {
            exitCode = Subscribed(options, "channels " + list, client.subscribeChannels(list, settled));
        }
    }
    for (const std::string& list : options.subjectLists) {
        if (exitCode == kExitDone) {
            exitCode = Subscribed(options, "subjects " + list, client.subscribeSubjects(list, settled));
        }
    }
    return exitCode;
}

}  // namespace

int RunSub(const Options& options, const std::string& password) {
    const PrintStyle style{options.verbose, options.hex, options.newline};
    MessageWriter out(stdout);
    Ending ending;
    Answers answers(options, ending);
    SubStatus status(options);
    std::atomic<long> received{0};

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
        status.Show(event);
    });
    ReconnectOptions reconnect;
    reconnect.enabled = options.reconnect;
    client.setReconnect(reconnect);

    CatchInterrupts();
    int exitCode = LogIn(client, options, password);
    if (exitCode == kExitDone) {
        status.LoggedIn();
        exitCode = Subscribe(client, options, answers);
    }
    // -W ending the run before -C messages came is a time-out of its own.
    const int onTimeOut = options.count != 0 ? kExitTimedOut : kExitDone;
    if (exitCode == kExitDone) exitCode = ending.Wait(options.waitSeconds, onTimeOut);
    if (exitCode == kExitTimedOut && received.load() >= options.count) exitCode = kExitDone;
    client.close();
    return exitCode;
}

}  // namespace cli
}  // namespace nuvix

// nuvix pub: sends one message (-m, -f, --stdin) or one message per input
// line (-l) to one channel or subject, and exits once everything was written.
// Messages are queued with the layer, which writes them in order with the
// protocol's pacing between blocks; the command waits for the queue to drain.
// A long send is announced with advice, and on a terminal its progress is
// drawn in place (SendEstimate.h).
#include <atomic>
#include <chrono>

#include "tools/nuvix/Commands.h"
#include "tools/nuvix/ExitCodes.h"
#include "tools/nuvix/Input.h"
#include "tools/nuvix/Output.h"
#include "tools/nuvix/SendEstimate.h"
#include "tools/nuvix/Session.h"

namespace nuvix {
namespace cli {
namespace {

constexpr std::chrono::milliseconds kDrainTurn{200};

class Publisher {
public:
    Publisher(Client& client, const Options& options) : client_(client), options_(options) {}

    // Queues one message, waiting while the queue is full; returns kExitDone
    // or, after reporting the cause, the exit code.
    int Send(std::string_view payload) {
        bool drained = false;
        for (;;) {
            if (failed_) return kExitSendFailed;
            const int result = Queue(payload);
            if (result == 0) return kExitDone;
            // Full even with an empty queue: the message alone is too large.
            if (result != kQueueFull || drained) {
                Report("cannot publish to " + Target(), result, ResultText(result));
                return ExitCodeOfSend(result);
            }
            // Back-pressure: let the sender write some of the queue first.
            drained = client_.flush(kDrainTurn);
        }
    }

    void LoggedIn() { loggedIn_ = true; }

    // Waits until every queued message was written or a write failed;
    // turn() runs between the waits.
    template <typename Turn>
    int Drain(Turn turn) {
        while (!client_.flush(kDrainTurn)) {
            turn();
            if (failed_) break;
            if (!client_.connected()) {
                Note("the connection ended before every message was written");
                return kExitSendFailed;
            }
        }
        return failed_ ? kExitSendFailed : kExitDone;
    }

    // Only trouble is worth a line: a publisher that works says nothing. The
    // login's own reports are left to LogIn, which names the verdict.
    void OnStatus(const StatusEvent& event) {
        if (!loggedIn_ && event.kind == StatusKind::Report) return;
        if (event.code >= 0) return;
        Report(KindName(event.kind), event.code, event.describe(), event.text);
        if (event.kind == StatusKind::PublishFailed || event.code == NUVIX_CONNECTION_LOST) failed_ = true;
    }

private:
    int Queue(std::string_view payload) {
        if (!options_.channelLists.empty()) {
            return client_.publish(options_.channelLists.front(), payload, options_.messageName);
        }
        return client_.publishSubject(options_.subjectLists.front(), payload);
    }
public:
    std::string Target() const {
        return options_.channelLists.empty() ? "subject " + options_.subjectLists.front()
                                             : "channel " + options_.channelLists.front();
    }

private:
    Client& client_;
    const Options& options_;
    std::atomic<bool> failed_{false};
    std::atomic<bool> loggedIn_{false};
};

// The one message of -m, -f and --stdin, read before connecting so that an
// unreadable input fails at once.
bool ReadMessage(const Options& options, std::string* payload) {
    std::string error;
    bool ok = true;
    if (options.input == InputMode::Text) {
        *payload = options.text;
    } else if (options.input == InputMode::File) {
        ok = ReadWholeFile(options.file, payload, &error);
    } else {
        ok = ReadAll(stdin, payload, &error);
    }
    if (!ok) Note(error);
    return ok;
}

int SendLines(Publisher& publisher) {
    LineReader reader(stdin);
    std::string line;
    while (reader.Next(&line)) {
        if (line.empty()) continue;
        const int exitCode = publisher.Send(line);
        if (exitCode != kExitDone) return exitCode;
    }
    if (reader.failed()) {
        Note(reader.error());
        return kExitUsage;
    }
    return kExitDone;
}

}  // namespace

// The estimate of one message's send, from the link's settings.
SendPlan PlanOf(Client& client, const Options& options, std::size_t bytes) {
    SendPlan plan;
    plan.bytes = bytes;
    plan.subject = options.channelLists.empty();
    plan.channelBlockBytes = client.link()->GetBlockSize();
    plan.blockDelayMs = client.link()->GetBlockDelay();
    return plan;
}

// The progress of one message on the terminal, drawn in place.
class Progress {
public:
    Progress(const SendPlan& plan, bool show) : plan_(plan), show_(show), start_(std::chrono::steady_clock::now()) {
        Draw();
    }
    ~Progress() {
        if (show_) DrawInPlace(std::string());
    }
    void Draw() {
        if (!show_) return;
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
        DrawInPlace("nuvix: " + ProgressText(plan_, elapsed.count()));
    }

private:
    const SendPlan plan_;
    const bool show_;
    const std::chrono::steady_clock::time_point start_;
};

// Progress on a terminal is worth drawing from this estimate on.
constexpr double kProgressSeconds = 0.5;

int RunPub(const Options& options, const std::string& password) {
    UseBinaryMode(stdin);
    std::string payload;
    if (options.input != InputMode::Lines && !ReadMessage(options, &payload)) return kExitUsage;

    Client client;
    Publisher publisher(client, options);
    client.onStatus([&](const StatusEvent& event) { publisher.OnStatus(event); });
    // A publisher that lost its connection has lost its place: it stops.
    ReconnectOptions reconnect;
    reconnect.enabled = false;
    client.setReconnect(reconnect);
    // Room for the largest message, so that one message always fits.
    client.setQueueLimit(kMaxPayloadBytes + 1024 * 1024);
    if (options.blockDelayMs != 0) client.setBlockDelay(options.blockDelayMs);

    int exitCode = LogIn(client, options, password);
    if (exitCode == kExitDone && options.input == InputMode::Lines) {
        publisher.LoggedIn();
        exitCode = SendLines(publisher);
        if (exitCode == kExitDone) exitCode = publisher.Drain([] {});
    } else if (exitCode == kExitDone) {
        publisher.LoggedIn();
        const SendPlan plan = PlanOf(client, options, payload.size());
        const std::string advice = LongSendAdvice(plan, publisher.Target());
        if (!options.quiet && !advice.empty()) Note(advice);
        exitCode = publisher.Send(payload);
        if (exitCode == kExitDone) {
            Progress progress(plan, !options.quiet && ErrorsGoToATerminal() && plan.Seconds() >= kProgressSeconds);
            exitCode = publisher.Drain([&] { progress.Draw(); });
        }
    }
    client.close();
    return exitCode;
}

}  // namespace cli
}  // namespace nuvix

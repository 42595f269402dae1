/*
 * Turns status events into lines on standard error. Show chooses the wording by the event's kind
 * and passes the server's answers about subscribed names on to ShowAnswer. The flag set by
 * LoggedIn holds back reports and reconnect lines until the command has told of the first login.
 * Good news goes through Info or a test of options_.quiet, while refusals and errors are printed
 * either way.
 */
#include "tools/nuvix/SubStatus.h"

#include "tools/nuvix/Output.h"
#include "tools/nuvix/Session.h"

namespace nuvix {
namespace cli {
namespace {

// The library's reports of a login's outcome: the layer tells the same as
// Connected or ReconnectFailed (and a first connect() returns it).
bool IsLoginOutcome(int code) {
    return code == NUVIX_LOGIN_ACCEPTED || code == NUVIX_CONNECT_FAILED || code == NUVIX_INIT_TIMEOUT ||
           code == NUVIX_PROXY_FAILED;
}

// Asks SubscribeAnswer itself, with only the code filled in, so the test for an answer is not
// written out a second time here.
bool IsAnswer(int code) {
    SubscribeAnswer answer;
    answer.code = code;
    return answer.answered();
}

}  // namespace

// Only a reference to options is kept, so the caller's Options must outlive this object.
SubStatus::SubStatus(const Options& options)
    : options_(options), where_(options.host + ":" + std::to_string(options.port)) {}

void SubStatus::LoggedIn() {
    loggedIn_ = true;
    Info("logged in to " + where_ + " as " + options_.user);
}

void SubStatus::Info(const std::string& line) {
    if (!options_.quiet) Note(line);
}

void SubStatus::Show(const StatusEvent& event) {
    const std::string attempt = " (attempt " + std::to_string(event.attempt) + ")";
    switch (event.kind) {
    case StatusKind::Report:
        if (!loggedIn_ || IsLoginOutcome(event.code)) return;
        if (IsAnswer(event.code)) return ShowAnswer(event);
        // With reconnect on, the reconnecting line tells of the loss.
        if (event.code == NUVIX_CONNECTION_LOST && options_.reconnect) return;
        // Codes from zero up are news and fall silent with --quiet; negative ones are trouble and
        // are always printed.
        if (event.code >= 0) {
            if (!options_.quiet) Report("status", event.code, event.describe(), event.text);
            return;
        }
        Report("status", event.code, event.describe(), event.text);
        return;
    case StatusKind::Connected:
        if (loggedIn_) Info("connected again to " + where_ + attempt);
        return;
    case StatusKind::Reconnecting:
        if (!loggedIn_) return;
        if (event.attempt <= 1) {
            Report("reconnecting to " + where_ + " in " + std::to_string(event.delay.count()) + " ms, after", event.code,
                   event.describe());
        } else {
            Info("reconnecting to " + where_ + " in " + std::to_string(event.delay.count()) + " ms" + attempt);
        }
        return;
    case StatusKind::ReconnectFailed:
        Report("reconnect attempt " + std::to_string(event.attempt) + " failed", event.code,
               IsLoginRefusal(event.code) ? LoginRefusalText(event.code) : event.describe());
        return;
    case StatusKind::GaveUp:
        Note("no more reconnect attempts: the server refused the login");
        return;
    case StatusKind::HandlerError:
    case StatusKind::PublishFailed:
        Report(KindName(event.kind), event.code, event.describe(), event.text);
        return;
    }
}

// "subscribed to channel AB (600)", "channel AB refused: Invalid Channel
// (601)": the report's text is "NAME - TEXT".
void SubStatus::ShowAnswer(const StatusEvent& event) {
    std::string name = event.text;
    std::string text;
    // Only the first separator splits. "AB - Invalid Channel" has it at 2, so the name is "AB" and
    // the text starts at 5. Without a separator the whole text is the name, and a refusal falls
    // back to describe().
    const size_t dash = event.text.find(" - ");
    if (dash != std::string::npos) {
        name = event.text.substr(0, dash);
        text = event.text.substr(dash + 3);
    }
    const bool subject = event.code >= 700 && event.code <= 799;
    const bool channel = event.code >= 600 && event.code <= 699;
    const std::string what = subject ? "subject " + Printable(name) : channel ? "channel " + Printable(name) : Printable(name);
    // Only these two codes mean success. Code 603 with "AB - Duplicate Channel" prints "channel AB
    // refused: Duplicate Channel (603)", even with --quiet.
    if (event.code == 600 || event.code == 700) {
        if (!options_.quiet) Note("subscribed to " + what + " (" + std::to_string(event.code) + ")");
        return;
    }
    Note(what + " refused: " + Printable(text.empty() ? event.describe() : text) + " (" + std::to_string(event.code) + ")");
}

}  // namespace cli
}  // namespace nuvix

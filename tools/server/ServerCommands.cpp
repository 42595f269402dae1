// The reference server's handling of one client line: commands, which
// begin with "x" and come plain or scrambled, and the data lines a
// logged-in client publishes.
#include <cstdio>
#include <cstring>

#include "protocol/LineScramble.h"
#include "protocol/HexChannelName.h"
#include "protocol/KeepAliveLines.h"
#include "protocol/SubscriptionLines.h"
#include "protocol/WireLayout.h"
#include "tools/server/ReferenceServer.h"

namespace nuvix {
namespace server {

namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.compare(0, std::strlen(prefix), prefix) == 0; }

// The line without its CR LF.
std::string Content(const char* line, size_t length) {
    // Strips every trailing CR and LF: "xpin\r\n" of length 6 becomes "xpin", and a line of
    // nothing else becomes empty. The result is a copy, so unscrambling the line later does not
    // change it.
    size_t end = length;
    while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) --end;
    return std::string(line, end);
}

// A channel entry as the client sends it ("x.." and '"'-quoted names, or
// hexadecimal digits), as a four-byte code.
bool ChannelCodeOf(const std::string& entry, std::string* code) {
    std::string bytes;
    // A quoted name loses its opening quote, while an x name keeps the x as its first byte: xAB
    // gives 78 41 42 00.
    if (!entry.empty() && entry[0] == '"') {
        bytes = entry.substr(1);
    } else if (!entry.empty() && entry[0] == 'x') {
        bytes = entry;
    } else {
        uint8_t digits[4];
        if (!ReadHexPairs(entry.data(), entry.size(), digits, sizeof digits)) return false;
        bytes.assign(reinterpret_cast<const char*>(digits), entry.size() / 2);
    }
    if (bytes.empty() || bytes.size() > 4) return false;
    // Zero padding gives a short name the same code as its hexadecimal spelling: a quoted A and
    // the digits 41 both become 41 00 00 00. ChannelKey is handed only a pointer, so the size must
    // be fixed here.
    bytes.resize(4, '\0');
    *code = bytes;
    return true;
}

std::string Echoed(const std::string& name) { return name.substr(0, kMaxEchoedName); }

}  // namespace

// Needs at least one byte, since the first one picks the path. A control line is tried as plain
// text first, because unscrambling rewrites the buffer in place and would garble a plain command
// before it was compared.
void ReferenceServer::HandleLine(ClientConnection& client, char* line, size_t length) {
    if (static_cast<uint8_t>(line[0]) == wire::kControlMark) {
        if (HandlePlainCommand(client, Content(line, length))) return;
        UnscrambleLine(reinterpret_cast<uint8_t*>(line), 0, static_cast<int>(length), client.seed);
        if (!HandleScrambledCommand(client, Content(line, length))) {
            log_.Detail("client %llu: line not taken", static_cast<unsigned long long>(client.id));
        }
        return;
    }
    // Before the login only the commands above are taken.
    if (!client.authorized) return;
    // Subject lines are unscrambled and handed on with their line ending; channel lines go on as
    // they came, and one no longer than kChannelLineWithoutData is ignored without a log line.
    if (static_cast<uint8_t>(line[0]) == wire::kSubjectMark) {
        UnscrambleLine(reinterpret_cast<uint8_t*>(line), 0, static_cast<int>(length), client.seed);
        PublishSubjectLine(std::string(line, length));
    } else if (length > static_cast<size_t>(wire::kChannelLineWithoutData)) {
        PublishChannelLine(line, length);
    }
}

// Returns true when the line was taken, which keeps HandleLine from unscrambling it. That is why
// "xpon" has an empty branch: it gets no answer, but must not go on to the scrambled commands.
bool ReferenceServer::HandlePlainCommand(ClientConnection& client, const std::string& content) {
    if (content == "xpin") {
        Send(client, kPongLine.text, static_cast<size_t>(kPongLine.length));
    } else if (content == "xpon") {
    } else if (content == "xquit") {
        Drop(client, "quit", true, CloseCause::kQuit);
    } else if (content == "xshutdown" && client.authorized) {
        log_.Event("client %llu asked for shutdown", static_cast<unsigned long long>(client.id));
        stop_ = true;
    } else if (StartsWith(content, "xsub ") && client.authorized) {
        HandleChannelList(client, content.substr(5), true);
    } else if (StartsWith(content, "xunsub ") && client.authorized) {
        HandleChannelList(client, content.substr(7), false);
    } else {
        return false;
    }
    return true;
}

bool ReferenceServer::HandleScrambledCommand(ClientConnection& client, const std::string& content) {
    // This test has to come before the general "xlogin " branch, or a second login would reach
    // HandleLogin.
    if (StartsWith(content, "xlogin ") && client.authorized) {
        // A logged-in client has no reason to log in again; one that does
        // is probing, and keeping it would let it guess without a pause.
        Drop(client, "sent a second login line", true, CloseCause::kLoginFailures);
    } else if (StartsWith(content, "xlogin ")) {
        HandleLogin(client, content);
    } else if (StartsWith(content, "x$js ") && client.authorized) {
        HandleSubject(client, content.substr(5), true);
    } else if (StartsWith(content, "x$ju ") && client.authorized) {
        HandleSubject(client, content.substr(5), false);
    } else {
        return false;
    }
    return true;
}

// Answers each non-empty entry with a line of its own, in list order. The last entry sets begin to
// size + 1, which ends the loop; after a trailing comma begin equals the size once more, and the
// empty entry found there is skipped.
void ReferenceServer::HandleChannelList(ClientConnection& client, const std::string& list, bool subscribe) {
    size_t begin = 0;
    int changed = 0;
    while (begin <= list.size() && !client.closing) {
        size_t comma = list.find(',', begin);
        if (comma == std::string::npos) comma = list.size();
        const std::string entry = list.substr(begin, comma - begin);
        begin = comma + 1;
        if (entry.empty()) continue;
        std::string code;
        int result = 601;
        if (entry.find('-') != std::string::npos) {
            result = 600;  // ranges are acknowledged but not relayed
        } else if (ChannelCodeOf(entry, &code)) {
            const std::string key = ChannelKey(code.data());
            if (subscribe) {
                // A key already held gets 603 without a call to AddSubscription; 600 means it was
                // added, 602 that AddSubscription turned it down.
                result = client.keys.count(key) != 0 ? 603 : AddSubscription(client, key) ? 600 : 602;
            } else {
                result = RemoveSubscription(client, key) ? 600 : 604;
            }
            // Ranges do not pass here, so their 600 is not counted as a change in the log line
            // below.
            if (result == 600) ++changed;
        }
        Send(client, SubscriptionResultLine(result, Echoed(entry)));
    }
    log_.Detail("client %llu %s %d channel%s, holds %zu subscription%s", static_cast<unsigned long long>(client.id),
               subscribe ? "subscribed to" : "unsubscribed from", changed, changed == 1 ? "" : "s",
               client.keys.size(), client.keys.size() == 1 ? "" : "s");
}

// The key leaves out the name's prefix, while the answer echoes the name as sent. Subject and
// channel keys share client.keys, so the number of subscriptions logged here and in
// HandleChannelList covers both kinds.
void ReferenceServer::HandleSubject(ClientConnection& client, const std::string& name, bool subscribe) {
    const std::string key = SubjectKey(WithoutSubjectPrefix(name));
    int result;
    if (subscribe) {
        result = client.keys.count(key) != 0 ? 703 : AddSubscription(client, key) ? 700 : 702;
    } else {
        result = RemoveSubscription(client, key) ? 700 : 704;
    }
    Send(client, SubscriptionResultLine(result, Echoed(name)));
    log_.Detail("client %llu %s subject %s (%d), holds %zu subscription%s", static_cast<unsigned long long>(client.id),
               subscribe ? "subscribed to" : "unsubscribed from", ServerLog::Printable(name).c_str(), result,
               client.keys.size(), client.keys.size() == 1 ? "" : "s");
}

}  // namespace server
}  // namespace nuvix

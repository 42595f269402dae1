// libFuzzer target for the reference server's handling of client lines:
// arbitrary bytes are cut into lines at line feeds and fed, without sockets,
// to two clients of one server, through the same path as received bytes
// (line limits, login, commands plain and scrambled, subscriptions,
// publishing and fan-out between the two).
//
// Input layout:
//   byte 0     bit 0: client A logs in correctly first;
//              bit 1: client B logs in correctly first;
//              bit 2: both subscribe to channel AB and subject news first;
//              bit 3: scramble lines beginning with "x" or "%" with the
//                     receiving client's seed before feeding them, so that
//                     the parsers see the fuzzer's bytes after unscrambling;
//   bytes 1-4  the token of both clients, as 8 hexadecimal digits of these
//              bytes (fixed here, so that a run can be repeated);
//   the rest   the byte stream; a line whose first byte is 0x01 goes to
//              client B without that byte, any other line to client A; the
//              bytes after the last line feed go to A as an unfinished line.
//
// Whatever the server answers stays in the clients' output buffers, which
// must stay within the queue bound.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "protocol/LineScramble.h"
#include "fuzz/CheapCrypt.h"
#include "fuzz/CheckingSink.h"
#include "protocol/LoginLines.h"
#include "support/PasswordCrypt.h"
#include "tools/server/ReferenceServer.h"

namespace {

using nuvix::fuzzing::Check;
using nuvix::server::ClientConnection;
using nuvix::server::ReferenceServer;

constexpr const char* kPassword = "fuzz";
constexpr size_t kMaxQueue = 1u << 20;

void Feed(ReferenceServer& server, ClientConnection& client, std::string line, bool scramble) {
    if (scramble && !line.empty() && (line[0] == 'x' || line[0] == '%')) {
        nuvix::ScrambleLine(reinterpret_cast<uint8_t*>(&line[0]), 0, static_cast<int>(line.size()), client.seed);
    }
    server.ReceiveForTesting(client, line.data(), line.size());
    Check(client.output.Size() <= kMaxQueue);
    Check(client.input.size() <= nuvix::server::kMaxLineBytes || client.closing || client.paused);
}

void LogIn(ReferenceServer& server, ClientConnection& client) {
    char response[nuvix::kPasswordCryptSize];
    nuvix::PasswordCrypt(kPassword, client.token.c_str(), response);
    Feed(server, client, nuvix::LoginLine("demo", "fuzz", "1", response), true);
    Check(client.authorized);
}

void Subscribe(ReferenceServer& server, ClientConnection& client) {
    Feed(server, client, "xsub \"AB,4142,xCD\r\n", false);
    Feed(server, client, "x$js %Tnews\r\n", true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5 || size > (1u << 20)) return 0;
    const uint8_t flags = data[0];
    // The crypt's cost would dominate a run; PasswordCryptFuzzer covers it.
    nuvix::fuzzing::UseCheapCrypt();
    char token[9];
    std::snprintf(token, sizeof token, "%02x%02x%02x%02x", data[1], data[2], data[3], data[4]);

    nuvix::server::ServerSettings settings;
    settings.maxQueueBytes = kMaxQueue;
    settings.loginVerdictDelayMs = 0;  // no timers run here: lines after a login go on at once
    ReferenceServer server(nuvix::server::UserTable::SingleUser(kPassword), settings);
    server.Log().SetLevel(nuvix::server::ServerLog::Level::kQuiet);
    ClientConnection* clients[2] = {&server.AttachForTesting(), &server.AttachForTesting()};
    for (ClientConnection* client : clients) {
        client->token = token;
        client->seed = nuvix::ComputeScrambleSeed(token);
    }
    if (flags & 1) LogIn(server, *clients[0]);
    if (flags & 2) LogIn(server, *clients[1]);
    if (flags & 4) {
        Subscribe(server, *clients[0]);
        Subscribe(server, *clients[1]);
    }
    const bool scramble = (flags & 8) != 0;

    const char* stream = reinterpret_cast<const char*>(data + 5);
    const size_t n = size - 5;
    size_t lineStart = 0;
    for (size_t i = 0; i <= n; ++i) {
        if (i < n && stream[i] != '\n') continue;
        const size_t end = i < n ? i + 1 : n;
        if (end == lineStart) break;
        std::string line(stream + lineStart, end - lineStart);
        lineStart = end;
        ClientConnection* target = clients[0];
        if (line[0] == '\x01') {
            target = clients[1];
            line.erase(0, 1);
            if (line.empty()) continue;
        }
        Feed(server, *target, std::move(line), scramble);
    }
    // Closing clients leave the subscription table as it was before them.
    server.ReapForTesting();
    return 0;
}

/*
 * Makes one plain TCP connect attempt per resolved address of a host and turns the outcome into
 * words. The platform block gives both systems the same small set of names (Socket, CloseSocket,
 * LastError, SystemWords, ConnectOnce, SocketsStarted), so WhyNoConnection is written once. A
 * resolver failure ends the search at once, while a failed connect moves on to the next address.
 * The words of the last failure are returned, or an empty string as soon as one address accepts.
 */
#include "tools/nuvix/ConnectProbe.h"

#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <fcntl.h>
#endif

namespace nuvix {
namespace cli {
namespace {

constexpr int kProbeWaitMs = 3000;

#ifdef _WIN32
using Socket = SOCKET;
const Socket kNoSocket = INVALID_SOCKET;
void CloseSocket(Socket s) { closesocket(s); }
int LastError() { return WSAGetLastError(); }
std::string SystemWords(int error) {
    // Stays empty when the system has no text for the number; the result is then a form such as
    // "error 10061".
    char text[256] = {0};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(error), 0,
                   text, sizeof text, nullptr);
    std::string words = text;
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.')) words.pop_back();
    return words.empty() ? "error " + std::to_string(error) : words;
}
// A blocking connect: Windows reports a refusal after its own retries.
int ConnectOnce(Socket s, const addrinfo* address) {
    return connect(s, address->ai_addr, static_cast<int>(address->ai_addrlen)) == 0 ? 0 : LastError();
}
// Pairs each successful WSAStartup with one WSACleanup. The object must outlive every socket call,
// so it is the first local of WhyNoConnection.
struct SocketsStarted {
    SocketsStarted() {
        WSADATA data;
        ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~SocketsStarted() {
        if (ok) WSACleanup();
    }
    bool ok = false;
};
#else
using Socket = int;
const Socket kNoSocket = -1;
void CloseSocket(Socket s) { close(s); }
int LastError() { return errno; }
std::string SystemWords(int error) { return std::strerror(error); }
// A connect bounded by kProbeWaitMs (a silent peer would otherwise hold the
// tool for the system's whole connect time).
int ConnectOnce(Socket s, const addrinfo* address) {
    const int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
    if (connect(s, address->ai_addr, address->ai_addrlen) == 0) return 0;
    if (errno != EINPROGRESS) return errno;
    // A non-blocking connect is finished, well or badly, when the socket turns writable, so poll
    // alone does not tell success. SO_ERROR holds the real result, 0 for connected.
    pollfd waiting{s, POLLOUT, 0};
    const int ready = poll(&waiting, 1, kProbeWaitMs);
    if (ready == 0) return ETIMEDOUT;
    if (ready < 0) return errno;
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
    return error;
}
struct SocketsStarted {
    bool ok = true;
};
#endif

}  // namespace

std::string WhyNoConnection(const std::string& host, int port) {
    SocketsStarted sockets;
    if (!sockets.ok) return {};
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    const int resolved = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &addresses);
    if (resolved != 0) return "cannot resolve the name " + host + ": " + gai_strerror(resolved);
    std::string why;
    for (const addrinfo* address = addresses; address != nullptr; address = address->ai_next) {
        const Socket s = socket(address->ai_family, address->ai_socktype, address->ai_protocol);
        if (s == kNoSocket) {
            why = SystemWords(LastError());
            continue;
        }
        const int error = ConnectOnce(s, address);
        // The error was saved in a local first, because closing may overwrite the system's last
        // error.
        CloseSocket(s);
        if (error == 0) {
            // Forgets the failure of an earlier address: if the first refuses and the second
            // accepts, the answer is empty.
            why.clear();
            break;
        }
        why = SystemWords(error);
    }
    freeaddrinfo(addresses);
    return why;
}

}  // namespace cli
}  // namespace nuvix

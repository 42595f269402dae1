// Loads nuvix15se.dll at run time the way an application does (LoadLibraryA,
// GetProcAddress of the factory by name), creates a link and calls it through
// the interface's slots: the link's own operations, the encodings, and a
// whole session (login, a verdict and a pushed message on the listener,
// Disconnect) against a small scripted server on 127.0.0.1 in this process.
// It also checks that the DLL's entry point starts Windows Sockets on load
// and cleans it up on unload. Exit status 0 when every check passed.
// Usage: nuvix-dll-loader [path-to-dll]
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Nuvix15SE.h"
#include "protocol/LineCutter.h"
#include "protocol/LoginLines.h"

namespace {

using Factory = bool (*)(INuvix15SELink**);

constexpr int kWaitMs = 5000;  // bound of every wait; generous for slow machines

int failures = 0;

void Check(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok  " : "FAIL", what);
    std::fflush(stdout);
    if (!ok) ++failures;
}

// Whether Windows Sockets is started in this process: socket() answers
// WSANOTINITIALISED while no WSAStartup is in force.
bool SocketsStarted() {
    const SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (probe == INVALID_SOCKET) return WSAGetLastError() != WSANOTINITIALISED;
    closesocket(probe);
    return true;
}

class Listener : public ApplicationListener {
public:
    void OnChannelMessage(const char* code, int codeLength, const char* name, const unsigned char* data,
                          int length) override {
        std::lock_guard<std::mutex> guard(mutex_);
        channels_.push_back(std::string(code, static_cast<size_t>(codeLength)) + (name ? "/" : "") +
                            (name ? name : "") + ":" +
                            std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length)));
    }
    void OnSubjectMessage(const char*, const unsigned char*, int) override {}
    void OnStatus(int code, const char*) override {
        std::lock_guard<std::mutex> guard(mutex_);
        statuses_.push_back(code);
    }
    virtual ~Listener() = default;

    std::vector<int> Statuses() {
        std::lock_guard<std::mutex> guard(mutex_);
        return statuses_;
    }
    std::vector<std::string> Channels() {
        std::lock_guard<std::mutex> guard(mutex_);
        return channels_;
    }

private:
    std::mutex mutex_;
    std::vector<int> statuses_;
    std::vector<std::string> channels_;
};

// Polls until done() holds or the bound passes.
template <typename Condition>
bool Eventually(Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        Sleep(10);
    }
    return true;
}

// One client on a loopback listening socket, every wait bounded.
class Server {
public:
    Server() {
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof address;
        if (listener_ == INVALID_SOCKET || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 1) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~Server() {
        if (client_ != INVALID_SOCKET) closesocket(client_);
        if (listener_ != INVALID_SOCKET) closesocket(listener_);
    }
    int Port() const { return port_; }

    bool Accept() {
        if (!Readable(listener_)) return false;
        client_ = accept(listener_, nullptr, nullptr);
        return client_ != INVALID_SOCKET;
    }
    bool Send(const std::string& bytes) {
        return send(client_, bytes.data(), static_cast<int>(bytes.size()), 0) == static_cast<int>(bytes.size());
    }
    // The next line with its line feed; empty on time-out or close.
    std::string ReadLine() {
        std::string line;
        while (!lines_.TakeLine(pending_, &line)) {
            if (!Fill()) return std::string();
        }
        return line;
    }
    // Everything until the client closes (or the bound passes).
    std::string ReadUntilClosed() {
        while (Fill()) {
        }
        std::string all;
        all.swap(pending_);
        return all;
    }

private:
    static bool Readable(SOCKET s) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s, &readable);
        timeval limit{kWaitMs / 1000, 0};
        return select(0, &readable, nullptr, nullptr, &limit) > 0;
    }
    bool Fill() {
        if (client_ == INVALID_SOCKET || !Readable(client_)) return false;
        char chunk[4096];
        const int n = recv(client_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        pending_.append(chunk, static_cast<size_t>(n));
        return true;
    }

    SOCKET listener_ = INVALID_SOCKET;
    SOCKET client_ = INVALID_SOCKET;
    int port_ = 0;
    std::string pending_;
    nuvix::LineCutter lines_{SIZE_MAX};  // every line as the client sent it
};

// A whole session through the DLL: the link logs in, the server accepts it,
// pushes one channel message and sees "xquit" when the link disconnects.
void RunSession(INuvix15SELink* link) {
    Listener listener;
    int cookie = 0;
    Check(link->Advise(&listener, &cookie), "Advise");

    WSADATA data;
    const bool started = WSAStartup(MAKEWORD(2, 2), &data) == 0;  // the server's own use of sockets
    Check(started, "WSAStartup for the scripted server");
    {
        Server server;
        Check(server.Port() != 0, "scripted server listens");
        std::string forward;
        std::string login;
        std::thread serverThread([&] {
            if (!server.Accept()) return;
            server.Send("yinit\r\n");
            forward = server.ReadLine();
            server.Send(nuvix::InitLine("1a2B"));
            login = server.ReadLine();
        });
        const int connected = link->Connect("127.0.0.1", server.Port(), nullptr, 0, "user", "app", "v1", "secret");
        serverThread.join();
        std::printf("connect %d\n", connected);
        Check(connected == NUVIX_LOGIN_SENT, "Connect sends the login and starts receiving");
        Check(forward == "forward 127.0.0.1\r\n", "yinit is answered with the forward line");
        // The line scramble keeps a line's first three bytes and its line feed.
        Check(login.size() > 8 && login.compare(0, 3, "xlo") == 0 && login.back() == '\n', "a login line arrives");

        server.Send("xauc 200\r\nABCDhello\r\n");
        Check(Eventually([&] { return !listener.Statuses().empty() && !listener.Channels().empty(); }),
              "verdict and pushed message reach the listener");
        const std::vector<int> statuses = listener.Statuses();
        const std::vector<std::string> channels = listener.Channels();
        Check(!statuses.empty() && statuses[0] == NUVIX_LOGIN_ACCEPTED, "the verdict is 200");
        Check(!channels.empty() && channels[0] == "ABCD:hello", "the channel message is ABCD:hello");

        const int disconnected = link->Disconnect();
        Check(disconnected != 0, "Disconnect completes");
        Check(server.ReadUntilClosed() == "xquit\r\n", "the server sees xquit, then the close");
        Sleep(100);
        Check(listener.Statuses().size() == 1, "a requested end reports nothing more");
    }
    if (started) WSACleanup();
    Check(link->Unadvise(cookie), "Unadvise");
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "nuvix15se.dll";
    Check(!SocketsStarted(), "Windows Sockets is not started before the DLL is loaded");
    HMODULE library = LoadLibraryA(path);
    if (library == nullptr) {
        std::printf("FAIL: LoadLibraryA(%s), error %lu\n", path, GetLastError());
        return 1;
    }
    Check(SocketsStarted(), "loading the DLL starts Windows Sockets");
    Check(GetProcAddress(library, "CreateNuvix15SELinkX") == nullptr, "no other name resolves");
    const FARPROC symbol = GetProcAddress(library, "CreateNuvix15SELink");
    if (symbol == nullptr) {
        std::printf("FAIL: GetProcAddress(CreateNuvix15SELink), error %lu\n", GetLastError());
        FreeLibrary(library);
        return 1;
    }
    // The detour through void (*)() is the cast that every function type accepts.
    const Factory create = reinterpret_cast<Factory>(reinterpret_cast<void (*)()>(symbol));

    INuvix15SELink* link = nullptr;
    const bool created = create(&link);
    Check(created && link != nullptr, "CreateNuvix15SELink returns a link");
    if (!created || link == nullptr) {
        FreeLibrary(library);
        return 1;
    }

    const char* version = link->GetVersion();
    std::printf("version %s\n", version != nullptr ? version : "(null)");
    Check(version != nullptr && std::strcmp(version, "1.0.9") == 0, "GetVersion is 1.0.9");

    link->AddRef();
    link->Release();  // back to one reference; the link lives on
    Check(std::strcmp(link->GetVersion(), "1.0.9") == 0, "AddRef and Release keep the link");

    const int blockSize = link->GetBlockSize();
    std::printf("block size %d\n", blockSize);
    Check(blockSize > 0, "GetBlockSize is positive");

    const int delay = link->SetBlockDelay(100);
    std::printf("block delay set to %d, now %d\n", delay, link->GetBlockDelay());
    Check(delay == link->GetBlockDelay(), "SetBlockDelay returns the value in force");

    const unsigned char payload[] = {0x00, 0x0D, 0x0A, 0xFF, 0x80, 0x7F, 'x'};
    char packed[64] = {};
    const int packedLength = link->EncodePacked(packed, 0, payload, static_cast<int>(sizeof payload));
    unsigned char unpacked[64] = {};
    const int unpackedLength = link->DecodePacked(unpacked, 0, packed, packedLength);
    Check(packedLength > 0 && std::memchr(packed, '\r', static_cast<size_t>(packedLength)) == nullptr &&
              std::memchr(packed, '\n', static_cast<size_t>(packedLength)) == nullptr &&
              std::memchr(packed, '\0', static_cast<size_t>(packedLength)) == nullptr,
          "EncodePacked keeps CR, LF and NUL out");
    Check(unpackedLength == static_cast<int>(sizeof payload) && std::memcmp(unpacked, payload, sizeof payload) == 0,
          "DecodePacked restores the bytes");

    RunSession(link);

    const int disconnected = link->Disconnect();
    std::printf("disconnect %d\n", disconnected);
    Check(disconnected != 0, "Disconnect without a connection completes");

    link->Release();
    Check(FreeLibrary(library) != 0, "FreeLibrary");
    Check(!SocketsStarted(), "unloading the DLL cleans Windows Sockets up");
    std::printf("%s\n", failures == 0 ? "dll-loader: all checks passed" : "dll-loader: checks failed");
    return failures == 0 ? 0 : 1;
}

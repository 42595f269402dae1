// POSIX only: the Redis tests run with the reference server, which Windows
// builds do not have.
#ifndef _WIN32

#include "tests/support/RedisProcess.h"
#include "tests/support/LoopbackPort.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

// Runs a redis-server as a child process on a loopback port and talks to it over plain sockets.
// Start picks the port and Spawn launches the server, then polls it with Command until it answers;
// Restart reuses the port. pid_ is the shared state: it is -1 when there is no child, and Freeze,
// Thaw and Stop then do nothing. The child gets this process's environment through environ.
extern char** environ;

namespace nuvix {
namespace testing {


bool RedisProcess::Start(std::string* reason) {
    // A port that was free when picked can be taken before the server binds it, so each attempt
    // picks a new one. A missing program ends the loop at once, as no port would help.
    for (int attempt = 0; attempt < 3; ++attempt) {
        port_ = FreeLoopbackPort();
        if (Spawn(reason)) return true;
        if (reason->find("not found") != std::string::npos) return false;
    }
    return false;
}

// Keeps port_, so clients can reconnect to the same address; Start must have chosen it before.
bool RedisProcess::Restart(std::string* reason) {
    Stop();
    // The old socket may linger for a moment; redis-server sets SO_REUSEADDR.
    return Spawn(reason);
}

bool RedisProcess::Spawn(std::string* reason) {
    const std::string port = std::to_string(port_);
    // The server writes neither snapshots nor an append-only file. Without daemonizing it stays
    // the direct child, so pid_ remains the process to signal and wait for.
    std::vector<std::string> words = {"redis-server", "--port", port, "--bind", "127.0.0.1", "--save", "",
                                      "--appendonly", "no", "--daemonize", "no", "--dir", "/tmp"};
    std::vector<char*> argv;
    // argv points into the strings of words, which must stay unchanged until the spawn is done.
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int failed = posix_spawnp(&pid_, "redis-server", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself. Start searches the ENOENT text for "not
    // found", so the two must be changed together.
    if (failed != 0) {
        pid_ = -1;
        *reason = failed == ENOENT ? "redis-server not found on PATH" : std::string("cannot run redis-server: ") +
                                                                           std::strerror(failed);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Command("PING") == "+PONG") return true;
        int status = 0;
        // This waitpid has reaped the child, so pid_ is reset to keep a later Stop from signalling
        // a number the system may reuse.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            *reason = "redis-server exited at start on port " + port;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Stop();
    *reason = "redis-server did not answer on port " + port;
    return false;
}

// A stopped process keeps its port and connections but answers nothing, so clients see a hang and
// not a disconnect.
void RedisProcess::Freeze() {
    if (pid_ >= 0) kill(pid_, SIGSTOP);
}

void RedisProcess::Thaw() {
    if (pid_ >= 0) kill(pid_, SIGCONT);
}

void RedisProcess::Stop() {
    if (pid_ < 0) return;
    kill(pid_, SIGTERM);
    kill(pid_, SIGCONT);  // a frozen server takes the SIGTERM only then
    int status = 0;
    // 250 waits of 20 ms give the server about five seconds to end before SIGKILL.
    for (int i = 0; i < 250; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

// Opens a new connection for each command and returns only the first line of the reply, without
// its line end. A failure or an incomplete line gives an empty string.
std::string RedisProcess::Command(const std::string& inlineCommand) const {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port_));
    std::string answer;
    const std::string line = inlineCommand + "\r\n";
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
        pollfd entry{fd, POLLIN, 0};
        char chunk[512];
        // The 2000 ms bound each wait, not the whole reply. The search covers all bytes so far, so
        // a line end split over two reads is found.
        while (answer.find("\r\n") == std::string::npos && poll(&entry, 1, 2000) > 0) {
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            answer.append(chunk, static_cast<size_t>(n));
        }
    }
    close(fd);
    const size_t end = answer.find("\r\n");
    return end == std::string::npos ? std::string() : answer.substr(0, end);
}

}  // namespace testing
}  // namespace nuvix

#endif  // _WIN32

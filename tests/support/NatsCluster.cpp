// POSIX only: the NATS tests run with the reference server, which Windows
// builds do not have.
#ifndef _WIN32

#include "tests/support/NatsCluster.h"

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

#include "tests/support/LoopbackPort.h"

extern char** environ;

namespace nuvix {
namespace testing {

bool NatsCluster::Start(int nodes, std::string* reason) {
    Stop();
    for (int attempt = 0; attempt < 3; ++attempt) {
        nodes_.assign(static_cast<size_t>(nodes), Node{});
        for (Node& node : nodes_) {
            node.clientPort = FreeLoopbackPort();
            node.routePort = FreeLoopbackPort();
        }
        bool started = true;
        for (size_t i = 0; i < nodes_.size() && started; ++i) {
            std::string routes;
            for (size_t j = 0; j < nodes_.size(); ++j) {
                if (j == i) continue;
                routes += (routes.empty() ? "" : ",") + std::string("nats://127.0.0.1:") +
                          std::to_string(nodes_[j].routePort);
            }
            started = Spawn(nodes_[i], routes, reason);
        }
        if (started) return true;
        Stop();
        if (reason->find("not found") != std::string::npos) return false;
    }
    return false;
}

bool NatsCluster::Spawn(Node& node, const std::string& routes, std::string* reason) {
    const std::string clientPort = std::to_string(node.clientPort);
    std::vector<std::string> words = {"nats-server", "-a", "127.0.0.1", "-p", clientPort, "--cluster",
                                      "nats://127.0.0.1:" + std::to_string(node.routePort), "--cluster_name",
                                      "nuvix-test", "--routes", routes};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int failed = posix_spawnp(&node.pid, "nats-server", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        node.pid = -1;
        *reason = failed == ENOENT ? "nats-server not found on PATH"
                                   : std::string("cannot run nats-server: ") + std::strerror(failed);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Answers(node.clientPort)) return true;
        int status = 0;
        if (waitpid(node.pid, &status, WNOHANG) == node.pid) {
            node.pid = -1;
            *reason = "nats-server exited at start on port " + clientPort;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    *reason = "nats-server did not answer on port " + clientPort;
    return false;
}

// A NATS node greets every client with an INFO line.
bool NatsCluster::Answers(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool greeted = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        pollfd entry{fd, POLLIN, 0};
        char chunk[8];
        greeted = poll(&entry, 1, 2000) > 0 && recv(fd, chunk, 4, MSG_WAITALL) == 4 && std::memcmp(chunk, "INFO", 4) == 0;
    }
    close(fd);
    return greeted;
}

void NatsCluster::Signal(int node, int signal) {
    Node& target = nodes_[static_cast<size_t>(node)];
    if (target.pid < 0) return;
    kill(target.pid, signal);
    int status = 0;
    if (signal == SIGKILL) {
        waitpid(target.pid, &status, 0);
        target.pid = -1;
    } else if (signal == SIGSTOP) {
        waitpid(target.pid, &status, WUNTRACED);  // returns once every thread has stopped
    }
}

void NatsCluster::Stop() {
    for (Node& node : nodes_) {
        if (node.pid < 0) continue;
        kill(node.pid, SIGCONT);
        kill(node.pid, SIGTERM);
    }
    for (Node& node : nodes_) {
        if (node.pid < 0) continue;
        int status = 0;
        bool ended = false;
        for (int i = 0; i < 250 && !ended; ++i) {
            ended = waitpid(node.pid, &status, WNOHANG) == node.pid;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!ended) {
            kill(node.pid, SIGKILL);
            waitpid(node.pid, &status, 0);
        }
        node.pid = -1;
    }
    nodes_.clear();
}

std::string NatsCluster::Url(int node) const {
    return "nats://127.0.0.1:" + std::to_string(nodes_[static_cast<size_t>(node)].clientPort);
}

std::string NatsCluster::UrlsFrom(int node) const {
    std::string urls = Url(node);
    for (int i = 0; i < Nodes(); ++i) {
        if (i != node) urls += "," + Url(i);
    }
    return urls;
}

}  // namespace testing
}  // namespace nuvix

#endif  // _WIN32

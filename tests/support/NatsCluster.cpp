// POSIX only: the NATS tests run with the reference server, which Windows
// builds do not have.
#ifndef _WIN32

#include "tests/support/NatsCluster.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "tests/support/LoopbackPort.h"

namespace nuvix {
namespace testing {

// Makes up to three attempts, each with new ports, since another process may take a port between
// its choice and the node's own bind. True means that each node has greeted a client, not that the
// routes between them are up.
bool NatsCluster::Start(int nodes, std::string* reason) {
    static std::atomic<int> clusters{0};
    Stop();
    clusterName_ = "nuvix-test-" + std::to_string(getpid()) + "-cluster-" + std::to_string(clusters++);
    for (int attempt = 0; attempt < 3; ++attempt) {
        nodes_.assign(static_cast<size_t>(nodes), Node{});
        // Ports for the whole cluster are chosen before any node starts, because each node's
        // routes name the others.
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
        // A missing program would be missing again, so there is no retry. The test relies on the
        // wording Spawn gives its reason.
        if (reason->find("not found") != std::string::npos) return false;
    }
    return false;
}

bool NatsCluster::Spawn(Node& node, const std::string& routes, std::string* reason) {
    static std::atomic<int> counter{0};
    const std::string clientPort = std::to_string(node.clientPort);
    // Names of this run's own: the greeting tells this node from anything
    // else that may have taken the port, and no other cluster (say, the
    // nodes of a test that crashed) can join this one.
    node.name = "nuvix-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    std::vector<std::string> words = {"nats-server", "-a", "127.0.0.1", "-p", clientPort, "--server_name", node.name,
                                      "--cluster", "nats://127.0.0.1:" + std::to_string(node.routePort),
                                      "--cluster_name", clusterName_, "--routes", routes};
    std::vector<char*> argv;
    // The pointers lead into words, which must not change from here until execvp.
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    int report[2];
    // The pipe tells whether exec worked. Close-on-exec shuts the child's write end when it does,
    // so the parent reads end of file; otherwise the child writes its errno.
    if (pipe2(report, O_CLOEXEC) != 0) {
        *reason = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    const pid_t parent = getpid();
    node.pid = fork();
    if (node.pid == 0) {
        // The node ends with the test process, even when that crashes.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before prctl took effect, and then no signal would come; a
        // changed parent id shows that. Linux ties the signal to the thread that forked, so the
        // thread calling Start must outlive the cluster.
        if (getppid() != parent) _exit(127);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[0], argv.data());
        const int error = errno;
        (void)!write(report[1], &error, sizeof error);
        _exit(127);
    }
    // While the parent held its own write end, the read below would never see end of file.
    close(report[1]);
    int execError = 0;
    const bool execFailed = node.pid > 0 && read(report[0], &execError, sizeof execError) == sizeof execError;
    close(report[0]);
    if (node.pid < 0 || execFailed) {
        // Collects the child that failed to exec, so that no zombie stays behind.
        if (node.pid > 0) waitpid(node.pid, nullptr, 0);
        node.pid = -1;
        *reason = execError == ENOENT ? "nats-server not found on PATH"
                                      : std::string("cannot run nats-server: ") + std::strerror(execError);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // Greeting comes first, then the check for an early exit. A foreign server on the port
        // does not count, as its name differs.
        if (Greets(node.clientPort, node.name)) return true;
        int status = 0;
        // WNOHANG gives 0 while the node still runs. Once it is collected here, pid becomes -1 so
        // that nothing signals a process id the system may reuse.
        if (waitpid(node.pid, &status, WNOHANG) == node.pid) {
            node.pid = -1;
            *reason = "nats-server exited at start on port " + clientPort;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    *reason = "nats-server did not answer on port " + clientPort;
    // The node may still be running, so pid stays set for the Stop in Start to end it.
    return false;
}

// A NATS node greets every client with an INFO line, which holds its name.
bool NatsCluster::Greets(int port, const std::string& name) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    std::string greeting;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        pollfd entry{fd, POLLIN, 0};
        char chunk[1024];
        // The line may come in pieces, so reading goes on to the line feed, within 64 KB and two
        // seconds per wait.
        while (greeting.find('\n') == std::string::npos && greeting.size() < 65536 && poll(&entry, 1, 2000) > 0) {
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            greeting.append(chunk, static_cast<size_t>(n));
        }
    }
    close(fd);
    // The quotes make the match exact: a name ending in -1 is not found in one ending in -12.
    return greeting.compare(0, 5, "INFO ") == 0 && greeting.find("\"" + name + "\"") != std::string::npos;
}

// A killed node is collected and its pid cleared, so later signals and Stop pass over it, while
// its entry and ports remain. Signals other than SIGKILL and SIGSTOP are sent without waiting.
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

// Every node is told to end before any is waited for, so they shut down side by side.
void NatsCluster::Stop() {
    for (Node& node : nodes_) {
        if (node.pid < 0) continue;
        // A node halted by SIGSTOP would not act on SIGTERM until continued.
        kill(node.pid, SIGCONT);
        kill(node.pid, SIGTERM);
    }
    for (Node& node : nodes_) {
        if (node.pid < 0) continue;
        int status = 0;
        bool ended = false;
        // 250 waits of 20 ms give a node about five seconds before SIGKILL.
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
    // Makes a second Stop harmless, but Url and Signal have no valid index until the next Start.
    nodes_.clear();
}

std::string NatsCluster::Url(int node) const {
    return "nats://127.0.0.1:" + std::to_string(nodes_[static_cast<size_t>(node)].clientPort);
}

// The given node comes first and the rest follow in index order: for node 1 of three, the order is
// 1, 0, 2.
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

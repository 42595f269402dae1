// A cluster of nats-server processes of a test's own: each node on free
// loopback ports (one for clients, one for the routes to the other nodes),
// routed to every other node, nothing stored. Start tells why it could not
// start (no nats-server on PATH, or a node exited), so the test can skip
// with that reason. The nodes end with the test, and are killed when the
// test process dies without ending them. Linux only (like the server).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace nuvix {
namespace testing {

class NatsCluster {
public:
    NatsCluster() = default;
    ~NatsCluster() { Stop(); }
    NatsCluster(const NatsCluster&) = delete;
    NatsCluster& operator=(const NatsCluster&) = delete;

    // Starts nodes nodes; false with the reason in *reason.
    bool Start(int nodes, std::string* reason);
    // Ends every node (SIGTERM, then SIGKILL) and waits for it.
    void Stop();
    // Sends a signal to node i (SIGKILL: it is gone and reaped; SIGSTOP,
    // SIGCONT: it hangs and goes on).
    void Signal(int node, int signal);
    int Nodes() const { return static_cast<int>(nodes_.size()); }
    int ClientPort(int node) const { return nodes_[node].clientPort; }
    std::string Url(int node) const;
    // Every node's URL, node first, the others after it in order, joined
    // by commas as --nats takes them.
    std::string UrlsFrom(int node) const;

private:
    struct Node {
        pid_t pid = -1;
        int clientPort = 0;
        int routePort = 0;
        std::string name;
    };
    bool Spawn(Node& node, const std::string& routes, std::string* reason);
    static bool Greets(int port, const std::string& name);

    std::vector<Node> nodes_;
    std::string clusterName_;
};

}  // namespace testing
}  // namespace nuvix

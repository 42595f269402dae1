// Ports the tests keep refusing: a scripted peer's after its listener
// closes, and a held refusing port. Tests in other processes run at the same
// time and bind ports of their own; one handed such a port would take the
// connects meant to be refused.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "tests/support/LoopbackPort.h"
#include "tests/support/ScriptedPeer.h"


#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nuvix {
namespace testing {
namespace {

sockaddr_in LoopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// Whether a fresh socket can listen on 127.0.0.1:port, as another test
// process's listener would.
bool AnotherListenerCanHave(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in address = LoopbackAddress(port);
    const bool listening = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && listen(fd, 1) == 0;
    close(fd);
    return listening;
}

bool ConnectIsRefused(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = LoopbackAddress(port);
    const bool refused = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0;
    close(fd);
    return refused;
}

TEST(RefusedPorts, StayRefusedAndTakenWhileHeld) {
    struct Holder {
        const char* name;
        std::function<std::shared_ptr<void>(int* port)> hold;
    };
    const Holder holders[] = {
        {"scripted peer, listener closed",
         [](int* port) {
             auto peer = std::make_shared<ScriptedPeer>();
             *port = peer->Port();
             peer->CloseListener();
             return std::shared_ptr<void>(peer);
         }},
        {"refusing port",
         [](int* port) {
             auto refusing = std::make_shared<RefusingLoopbackPort>();
             *port = refusing->Port();
             return std::shared_ptr<void>(refusing);
         }},
    };
    for (const Holder& holder : holders) {
        SCOPED_TRACE(holder.name);
        int port = 0;
        std::shared_ptr<void> held = holder.hold(&port);
        ASSERT_NE(0, port);
        EXPECT_TRUE(ConnectIsRefused(port));
        EXPECT_FALSE(AnotherListenerCanHave(port));
        held.reset();
        EXPECT_TRUE(AnotherListenerCanHave(port));  // given back when the holder goes
    }
}

}  // namespace
}  // namespace testing
}  // namespace nuvix

// nuvix-server: the reference message server.
//   nuvix-server --password P [--port N] [--stop-after-ms N]
// The password may also come from the environment (NUVIX_SERVER_PASSWORD).
// Prints "listening on PORT" once it accepts connections.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/server/ReferenceServer.h"

int main(int argc, char** argv) {
    int port = 0;
    int stopAfterMs = 0;
    const char* fromEnvironment = std::getenv("NUVIX_SERVER_PASSWORD");
    std::string password = fromEnvironment != nullptr ? fromEnvironment : "";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--port") == 0) port = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--password") == 0) password = argv[i + 1];
        else if (std::strcmp(argv[i], "--stop-after-ms") == 0) stopAfterMs = std::atoi(argv[i + 1]);
    }
    if (password.empty()) {
        std::fprintf(stderr, "usage: nuvix-server --password P [--port N] [--stop-after-ms N]\n");
        return 2;
    }
    nuvix::server::ReferenceServer server(password);
    const int listening = server.Listen(port);
    if (listening < 0) {
        std::fprintf(stderr, "cannot listen on port %d\n", port);
        return 1;
    }
    std::printf("listening on %d\n", listening);
    std::fflush(stdout);
    server.Run(stopAfterMs);
    return 0;
}

// Reconnecting subscriber: like subscribe-print, but stays subscribed across
// lost connections. The layer logs in again with backoff and subscribes
// again to everything; every step is printed from the status handler.
//
//   nuvix-reconnecting-subscriber HOST PORT PASSWORD CHANNELS SUBJECTS SECONDS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <nuvix15se/NuvixClient.h>

int main(int argc, char** argv) {
    if (argc < 7) {
        std::fprintf(stderr, "usage: nuvix-reconnecting-subscriber HOST PORT PASSWORD CHANNELS SUBJECTS SECONDS\n");
        return 2;
    }
    nuvix::ConnectOptions options;
    options.host = argv[1];
    options.port = std::atoi(argv[2]);
    options.password = argv[3];

    nuvix::Client client;
    nuvix::ReconnectOptions reconnect;
    reconnect.initialDelay = std::chrono::milliseconds(100);
    reconnect.maxDelay = std::chrono::milliseconds(2000);
    client.setReconnect(reconnect);
    client.onStatus([](const nuvix::StatusEvent& e) {
        if (e.kind == nuvix::StatusKind::Report) {
            // Of the link's own reports only the server's answers to the subscriptions.
            if (e.code >= 600 && e.code <= 799) std::printf("subscription %d: %s\n", e.code, e.text.c_str());
            std::fflush(stdout);
            return;
        }
        // One printf per line: the connect's verdict and the receive thread's
        // reports can come at the same time, and stdio keeps each call whole.
        if (e.kind == nuvix::StatusKind::Reconnecting) {
            std::printf("%s: %d %s (attempt %d in %lld ms)\n", to_string(e.kind), e.code, e.describe(), e.attempt,
                        static_cast<long long>(e.delay.count()));
        } else {
            std::printf("%s: %d %s\n", to_string(e.kind), e.code, e.describe());
        }
        std::fflush(stdout);
    });
    client.onChannelMessage([](const nuvix::ChannelMessage& m) {
        std::printf("channel %.*s: %.*s\n", static_cast<int>(m.channel.size()), m.channel.data(),
                    static_cast<int>(m.payload.size()), m.payload.data());
        std::fflush(stdout);
    });
    client.onSubjectMessage([](const nuvix::SubjectMessage& m) {
        std::printf("subject %.*s: %.*s\n", static_cast<int>(m.subject.size()), m.subject.data(),
                    static_cast<int>(m.payload.size()), m.payload.data());
        std::fflush(stdout);
    });

    // Subscriptions made before the login are remembered and sent with it.
    client.subscribeChannels(argv[4]);
    client.subscribeSubjects(argv[5]);
    const int verdict = client.connect(options);
    if (verdict != NUVIX_LOGIN_ACCEPTED) {
        std::fprintf(stderr, "login failed: %d %s\n", verdict, ResultText(verdict));
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[6])));
    client.close();
    return 0;
}

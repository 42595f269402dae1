// Publish a file: sends the bytes of a file as one message to a channel (or,
// with --subject, to a subject), without blocking while the paced transfer
// runs, and waits for it to be written.
//
//   nuvix-publish-file HOST PORT PASSWORD CHANNEL FILE [--subject]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <nuvix15se/NuvixClient.h>

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: nuvix-publish-file HOST PORT PASSWORD CHANNEL FILE [--subject]\n");
        return 2;
    }
    const bool toSubject = argc > 6 && std::strcmp(argv[6], "--subject") == 0;
    std::ifstream file(argv[5], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", argv[5]);
        return 2;
    }
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

    nuvix::ConnectOptions options;
    options.host = argv[1];
    options.port = std::atoi(argv[2]);
    options.password = argv[3];
    nuvix::Client client;
    std::atomic<int> failed{0};  // written on the sender thread
    client.onStatus([&failed](const nuvix::StatusEvent& e) {
        if (e.kind == nuvix::StatusKind::PublishFailed) {
            failed = e.code;
            std::fprintf(stderr, "publish failed: %s\n", e.describe());
        }
    });
    const int verdict = client.connect(options);
    if (verdict != NUVIX_LOGIN_ACCEPTED) {
        std::fprintf(stderr, "login failed: %d %s\n", verdict, ResultText(verdict));
        return 1;
    }
    client.setBlockDelay(10);  // the shortest pause between blocks
    // Queued at once; the layer's sender thread writes it.
    const int queued = toSubject ? client.publishSubject(argv[4], bytes) : client.publish(argv[4], bytes, "file");
    if (queued != 0) {
        std::fprintf(stderr, "not queued: %d %s\n", queued, ResultText(queued));
        return 3;
    }
    if (!client.flush(std::chrono::minutes(10)) || failed != 0) return 3;
    std::printf("published %zu bytes\n", bytes.size());
    return 0;
}

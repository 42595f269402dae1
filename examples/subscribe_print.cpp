// Subscribe and print: logs in, subscribes to channels and subjects, and
// prints every message that arrives until the time is up.
//
//   nuvix-subscribe-print HOST PORT PASSWORD CHANNELS [SUBJECTS] [SECONDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <nuvix15se/NuvixClient.h>

namespace {

// Prints a payload as text; bytes outside printable ASCII as \xNN.
void PrintPayload(std::string_view payload) {
    for (const char c : payload) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && b != '\\') std::putchar(b);
        else std::printf("\\x%02x", b);
    }
    std::putchar('\n');
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: nuvix-subscribe-print HOST PORT PASSWORD CHANNELS [SUBJECTS] [SECONDS]\n");
        return 2;
    }
    nuvix::ConnectOptions options;
    options.host = argv[1];
    options.port = std::atoi(argv[2]);
    options.password = argv[3];
    const std::string subjects = argc > 5 ? argv[5] : "";
    const int seconds = argc > 6 ? std::atoi(argv[6]) : 10;

    nuvix::Client client;
    // Handlers run on the library's receive thread; printf is enough here.
    client.onChannelMessage([](const nuvix::ChannelMessage& m) {
        std::printf("channel %.*s (%zu bytes): ", static_cast<int>(m.channel.size()), m.channel.data(),
                    m.payload.size());
        PrintPayload(m.payload);
    });
    client.onSubjectMessage([](const nuvix::SubjectMessage& m) {
        std::printf("subject %.*s (%zu bytes): ", static_cast<int>(m.subject.size()), m.subject.data(),
                    m.payload.size());
        PrintPayload(m.payload);
    });
    client.onStatus([](const nuvix::StatusEvent& e) {
        std::printf("status %d %s%s%s\n", e.code, e.describe(), e.text.empty() ? "" : ": ", e.text.c_str());
        std::fflush(stdout);
    });

    const int verdict = client.connect(options);
    if (verdict != NUVIX_LOGIN_ACCEPTED) {
        std::fprintf(stderr, "login failed: %d %s\n", verdict, ResultText(verdict));
        return 1;
    }
    client.subscribeChannels(argv[4]);
    if (!subjects.empty()) client.subscribeSubjects(subjects);
    std::printf("subscribed\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return 0;  // the destructor closes the client
}

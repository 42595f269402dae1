// A minimal application: creates a link, prints its version and settings,
// and releases it. With a host and port it also connects and logs in:
//   nuvix-example [host port login1 login2 login3 password]
#include <cstdio>
#include <cstdlib>

#include "Nuvix15SE.h"

namespace {

class PrintingListener : public ApplicationListener {
public:
    void OnChannelMessage(const char* code, int, const char* name, const unsigned char* data, int length) override {
        std::printf("channel %s%s%s: %.*s\n", code, name ? " / " : "", name ? name : "", length,
                    reinterpret_cast<const char*>(data));
    }
    void OnSubjectMessage(const char* subject, const unsigned char* data, int length) override {
        std::printf("subject %s: %.*s\n", subject, length, reinterpret_cast<const char*>(data));
    }
    void OnStatus(int code, const char* text) override {
        std::printf("status %d%s%s\n", code, text ? ": " : "", text ? text : "");
    }
    virtual ~PrintingListener() = default;
};

}  // namespace

int main(int argc, char** argv) {
    INuvix15SELink* link = nullptr;
    if (!CreateNuvix15SELink(&link)) {
        std::fprintf(stderr, "could not create a link\n");
        return 1;
    }
    std::printf("library version %s\n", link->GetVersion());
    std::printf("block delay %d ms, block size %d bytes, keep-alive timeout %d s\n", link->GetBlockDelay(),
                link->GetBlockSize(), link->GetKeepAliveTimeout());

    PrintingListener listener;
    int cookie = 0;
    link->Advise(&listener, &cookie);
    if (argc >= 7) {
        const int result = link->Connect(argv[1], std::atoi(argv[2]), nullptr, 0, argv[3], argv[4], argv[5], argv[6]);
        std::printf("connect: %d\n", result);
        link->Disconnect();
    }
    link->Unadvise(cookie);
    link->Release();
    return 0;
}

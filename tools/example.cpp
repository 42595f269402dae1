// A minimal application: creates a link, prints its version and settings,
// and releases it. With a host and port it also connects, waits for the
// server's verdict on the login and prints it:
//   nuvix-example [host port login1 login2 login3 password]
// Exit status: 0 done (login accepted), 1 no connection or no verdict,
// 3 login refused by the server.
#include <cstdio>
#include <cstdlib>

#include "LoginVerdict.h"
#include "Nuvix15SE.h"

namespace {

class PrintingListener : public ApplicationListener {
public:
    nuvix_tools::LoginVerdict verdict;

    void OnChannelMessage(const char* code, int, const char* name, const unsigned char* data, int length) override {
        std::printf("channel %s%s%s: %.*s\n", code, name ? " / " : "", name ? name : "", length,
                    reinterpret_cast<const char*>(data));
    }
    void OnSubjectMessage(const char* subject, const unsigned char* data, int length) override {
        std::printf("subject %s: %.*s\n", subject, length, reinterpret_cast<const char*>(data));
    }
    void OnStatus(int code, const char* text) override {
        std::printf("status %d%s%s\n", code, text ? ": " : "", text ? text : "");
        std::fflush(stdout);
        verdict.Observe(code, text);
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
    int status = nuvix_tools::kExitLoggedIn;
    if (argc >= 7) {
        status = nuvix_tools::LogIn(link, listener.verdict, "nuvix-example", argv[1], std::atoi(argv[2]), argv[3],
                                    argv[4], argv[5], argv[6]);
        link->Disconnect();
    }
    link->Unadvise(cookie);
    link->Release();
    return status;
}

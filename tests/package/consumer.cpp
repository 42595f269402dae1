// An application of the installed package: includes the headers the way an
// application does, creates a link and checks that the library it loaded is
// the one the header describes (version macros against GetVersion), and
// makes a client of the C++ layer from the same include directory.
#include <nuvix15se/Nuvix15SE.h>
#include <nuvix15se/NuvixClient.h>

#include <cstdio>
#include <cstring>
#include <string>

int main() {
    INuvix15SELink* link = nullptr;
    if (!CreateNuvix15SELink(&link)) return 1;
    const std::string fromParts = std::to_string(NUVIX15SE_VERSION_MAJOR) + "." +
                                  std::to_string(NUVIX15SE_VERSION_MINOR) + "." +
                                  std::to_string(NUVIX15SE_VERSION_PATCH);
    const char* version = link->GetVersion();
    bool ok = std::strcmp(version, NUVIX15SE_VERSION_STRING) == 0 && fromParts == version &&
                    link->GetBlockSize() == 1012;
    link->Release();
    nuvix::Client client;
    const bool layerOk = std::strcmp(client.link()->GetVersion(), NUVIX15SE_VERSION_STRING) == 0 &&
                         client.stats().messagesReceived == 0 && !client.connected();
    ok = ok && layerOk;
    std::printf("consumer %s: library %s, header %s\n", ok ? "OK" : "FAILED", version, NUVIX15SE_VERSION_STRING);
    return ok ? 0 : 1;
}

#include <Nuvix15SE.h>

#include <cstdio>
#include <cstring>

int main() {
    INuvix15SELink* link = nullptr;
    if (!CreateNuvix15SELink(&link)) return 1;
    const bool ok = std::strcmp(link->GetVersion(), "1.0.9") == 0 && link->GetBlockSize() == 1012;
    link->Release();
    std::puts(ok ? "consumer OK" : "consumer FAILED");
    return ok ? 0 : 1;
}

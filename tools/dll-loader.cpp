// Loads nuvix15se.dll at run time the way an application does (LoadLibraryA,
// GetProcAddress of the factory by name), creates a link and calls a few
// operations through the interface's slots. Exit status 0 when every check
// passed. Usage: nuvix-dll-loader [path-to-dll]
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "Nuvix15SE.h"

namespace {

using Factory = bool (*)(INuvix15SELink**);

int failures = 0;

void Check(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok  " : "FAIL", what);
    if (!ok) ++failures;
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "nuvix15se.dll";
    HMODULE library = LoadLibraryA(path);
    if (library == nullptr) {
        std::printf("FAIL: LoadLibraryA(%s), error %lu\n", path, GetLastError());
        return 1;
    }
    Check(GetProcAddress(library, "CreateNuvix15SELinkX") == nullptr, "no other name resolves");
    const FARPROC symbol = GetProcAddress(library, "CreateNuvix15SELink");
    if (symbol == nullptr) {
        std::printf("FAIL: GetProcAddress(CreateNuvix15SELink), error %lu\n", GetLastError());
        FreeLibrary(library);
        return 1;
    }
    // The detour through void (*)() is the cast that every function type accepts.
    const Factory create = reinterpret_cast<Factory>(reinterpret_cast<void (*)()>(symbol));

    INuvix15SELink* link = nullptr;
    const bool created = create(&link);
    Check(created && link != nullptr, "CreateNuvix15SELink returns a link");
    if (!created || link == nullptr) {
        FreeLibrary(library);
        return 1;
    }

    const char* version = link->GetVersion();
    std::printf("version %s\n", version != nullptr ? version : "(null)");
    Check(version != nullptr && std::strcmp(version, "1.0.9") == 0, "GetVersion is 1.0.9");

    const int blockSize = link->GetBlockSize();
    std::printf("block size %d\n", blockSize);
    Check(blockSize > 0, "GetBlockSize is positive");

    const int delay = link->SetBlockDelay(100);
    std::printf("block delay set to %d, now %d\n", delay, link->GetBlockDelay());
    Check(delay == link->GetBlockDelay(), "SetBlockDelay returns the value in force");

    const int disconnected = link->Disconnect();
    std::printf("disconnect %d\n", disconnected);
    Check(disconnected != 0, "Disconnect without a connection completes");

    link->Release();
    Check(FreeLibrary(library) != 0, "FreeLibrary");
    std::printf("%s\n", failures == 0 ? "dll-loader: all checks passed" : "dll-loader: checks failed");
    return failures == 0 ? 0 : 1;
}

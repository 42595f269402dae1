// Windows backend of the text-file append. The file is opened for appending
// only, created when missing, and shared for reading, writing and deletion so
// that no other process or handle is locked out meanwhile. Text-file
// semantics: every line feed is written as CR LF.
#include "platform/TextFile.h"

#include <windows.h>

#include <string>

namespace nuvix {

bool AppendToTextFile(const char* path, const char* bytes, size_t length) {
    if (path == nullptr) return false;
    const HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;

    std::string text;
    text.reserve(length + length / 8 + 2);
    for (size_t i = 0; i < length; ++i) {
        if (bytes[i] == '\n') text.push_back('\r');
        text.push_back(bytes[i]);
    }

    // FILE_APPEND_DATA makes every write land at the current end of the file,
    // even with other writers. Nothing is buffered here, so a completed write
    // is as far as a flush would take it.
    bool ok = true;
    size_t written = 0;
    while (written < text.size()) {
        const size_t left = text.size() - written;
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD done = 0;
        if (!WriteFile(file, text.data() + written, chunk, &done, nullptr) || done == 0) {
            ok = false;
            break;
        }
        written += done;
    }
    if (!CloseHandle(file)) ok = false;
    return ok;
}

}  // namespace nuvix

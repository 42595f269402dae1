#include "platform/TextFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace nuvix {

bool AppendToTextFile(const char* path, const char* bytes, size_t length) {
    // O_APPEND makes each write land at the end even with other writers;
    // POSIX files carry no share mode, so nobody is locked out.
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    size_t written = 0;
    while (written < length) {
        const ssize_t n = write(fd, bytes + written, length - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        written += static_cast<size_t>(n);
    }
    if (close(fd) != 0) ok = false;
    return ok;
}

}  // namespace nuvix

/*
 * Checks the mode of the users file before reading it, then loads it into a separate table. The
 * caller's table is replaced only when both steps succeed, so a failed load leaves the old users
 * in place.
 */
#include "tools/server/UsersFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace nuvix {
namespace server {

bool UsersFileIsPrivate(const std::string& path, std::string* error) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        *error = "cannot read the users file " + path + ": " + std::strerror(errno);
        return false;
    }
    // Group access is allowed: 0640 passes, while 0644 is refused for its read bit for others.
    if ((info.st_mode & (S_IROTH | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        *error = "the users file " + path + " holds passwords but other users may read or write it (mode " + mode +
                 "); make it private with: chmod o-rwx " + path;
        return false;
    }
    return true;
}

bool LoadUsersFile(const std::string& path, UserTable* users, std::string* error) {
    if (!UsersFileIsPrivate(path, error)) return false;
    UserTable fresh;
    if (!fresh.Load(path, error)) return false;
    *users = std::move(fresh);
    return true;
}

}  // namespace server
}  // namespace nuvix

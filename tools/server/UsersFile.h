// The users file of the server program. It holds passwords in clear (the
// login check needs them), so the server reads it only when no other user
// of the machine can: a file that others may read or write is refused.
#pragma once

#include <string>

#include "tools/server/UserTable.h"

namespace nuvix {
namespace server {

// False, with the reason in error, when path may be read or written by
// users other than its owner and group.
bool UsersFileIsPrivate(const std::string& path, std::string* error);

// UsersFileIsPrivate, then UserTable::Load into a fresh table.
bool LoadUsersFile(const std::string& path, UserTable* users, std::string* error);

}  // namespace server
}  // namespace nuvix

/*
 * Holds names and passwords in a map, filled with one built-in user or from a file, and looks them
 * up at login. With anyName_ set the login name is ignored.
 */
#include "tools/server/UserTable.h"

#include <fstream>

namespace nuvix {
namespace server {

UserTable UserTable::SingleUser(const std::string& password) {
    UserTable table;
    table.Add("demo", password);
    table.anyName_ = true;
    return table;
}

bool UserTable::Load(const std::string& path, std::string* error) {
    std::ifstream file(path);
    if (!file) {
        *error = "cannot read the users file " + path;
        return false;
    }
    std::string line;
    // Skipped lines count too, so the number in an error matches the file.
    for (int number = 1; std::getline(file, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const size_t colon = line.find(':');
        const std::string name = line.substr(0, colon);
        if (colon == std::string::npos || name.empty() || name.find_first_of(" \t") != std::string::npos) {
            *error = path + " line " + std::to_string(number) + ": expected name:password";
            return false;
        }
        // Only the first colon splits: "ann:a:b" gives the password "a:b". An empty password is
        // accepted, and a repeated name keeps its last one.
        Add(name, line.substr(colon + 1));
    }
    if (passwords_.empty()) {
        *error = path + " names no user";
        return false;
    }
    return true;
}

const std::string* UserTable::Find(const std::string& loginName, std::string* userName) const {
    // The single user is the map's first entry, so "bob" logs in as "demo".
    auto found = anyName_ ? passwords_.begin() : passwords_.find(loginName);
    if (found == passwords_.end()) return nullptr;
    *userName = found->first;
    return &found->second;
}

}  // namespace server
}  // namespace nuvix

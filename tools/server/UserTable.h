// The users the reference server accepts: a name and a password each. The
// password stays in memory, because the login check computes the crypt of
// it under the token of each connection; it is never logged or echoed.
#pragma once

#include <map>
#include <string>

namespace nuvix {
namespace server {

class UserTable {
public:
    // The table of the server run without a users file: one user "demo".
    // Any login name is taken as that user (the demo and the command-line
    // client log in under names of their own), so only the password counts.
    static UserTable SingleUser(const std::string& password);

    // Reads "name:password" lines; blank lines and lines beginning with "#"
    // are skipped. False, with a reason in error, when the file cannot be
    // read or a line is malformed.
    bool Load(const std::string& path, std::string* error);
    // Adds or replaces one user.
    void Add(const std::string& name, const std::string& password) { passwords_[name] = password; }

    // The password of the user a login names, or null when there is none.
    // The user's own name goes to userName.
    const std::string* Find(const std::string& loginName, std::string* userName) const;
    size_t Size() const { return passwords_.size(); }

private:
    std::map<std::string, std::string> passwords_;
    bool anyName_ = false;
};

}  // namespace server
}  // namespace nuvix

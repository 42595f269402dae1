// Where the password comes from, best first: --password-file, then the
// NUVIX_PASSWORD environment variable, then -P (which anyone who can list
// processes can read, so it draws a warning). The password is never printed.
#pragma once

#include <string>

#include "tools/nuvix/Options.h"

namespace nuvix {
namespace cli {

struct PasswordChoice {
    bool ok = true;
    std::string password;
    std::string error;    // when !ok: why the password could not be read
    std::string warning;  // a note for standard error, may be empty
};

PasswordChoice ChoosePassword(const Options& options);

}  // namespace cli
}  // namespace nuvix

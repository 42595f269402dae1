/*
 * Picks one password source by a fixed order and returns the password with an optional warning.
 * The first source present decides, and later ones are not tried.
 */
#include "tools/nuvix/Password.h"

#include <cstdlib>

#include "tools/nuvix/Input.h"

namespace nuvix {
namespace cli {

PasswordChoice ChoosePassword(const Options& options) {
    PasswordChoice choice;
    if (!options.passwordFile.empty()) {
        // A file that cannot be read ends the choice with ok false; it does not fall back to the
        // environment or -P.
        choice.ok = ReadFirstLine(options.passwordFile, &choice.password, &choice.error);
        if (choice.ok && options.passwordOnCommandLine) choice.warning = "-P is ignored, the password comes from --password-file";
        return choice;
    }
    // A variable that is set but empty still counts as present, and gives an empty password.
    if (const char* fromEnvironment = std::getenv("NUVIX_PASSWORD")) {
        choice.password = fromEnvironment;
        if (options.passwordOnCommandLine) choice.warning = "-P is ignored, the password comes from NUVIX_PASSWORD";
        return choice;
    }
    if (options.passwordOnCommandLine) {
        choice.password = options.commandLinePassword;
        choice.warning =
            "warning: a password given with -P can be seen by other users of this machine; "
            "use --password-file FILE or NUVIX_PASSWORD";
        return choice;
    }
    choice.warning = "no password given (--password-file FILE, NUVIX_PASSWORD or -P); logging in with an empty one";
    return choice;
}

}  // namespace cli
}  // namespace nuvix

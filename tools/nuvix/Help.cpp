#include "tools/nuvix/Help.h"

#include "NuvixClient.h"

#ifndef NUVIX_TOOL_VERSION
#define NUVIX_TOOL_VERSION "unknown"
#endif

namespace nuvix {
namespace cli {
namespace {

const char kUsage[] =
    "usage: nuvix sub [OPTIONS] (-c CHANNELS | -s SUBJECTS)...\n"
    "       nuvix pub [OPTIONS] (-c CHANNEL [-n NAME] | -s SUBJECT) (-m TEXT | -f FILE | --stdin | -l)\n"
    "       nuvix --help | --version | sub --help | pub --help\n";

const char kSubAbout[] =
    "nuvix sub subscribes and prints each message's payload on standard output, one message a\n"
    "line (binary payloads as they are, or in hexadecimal with -x). Status reports go to standard\n"
    "error. It runs until interrupted (Ctrl-C, SIGTERM), -C messages or -W seconds, and after a\n"
    "lost connection connects again and subscribes again, unless --no-reconnect.\n";

const char kPubAbout[] =
    "nuvix pub sends -m TEXT, the bytes of -f FILE or of standard input (--stdin) as one message\n"
    "(byte for byte, up to 64 MiB), or each line of standard input as a message (-l), to one\n"
    "channel or subject, and exits once everything was written. Large messages travel in blocks\n"
    "with a pause between blocks (--block-delay).\n";

std::string Common() {
    const ConnectOptions defaults;
    return "\nThe password comes from --password-file FILE, else from the environment variable\n"
           "NUVIX_PASSWORD, else from -P (visible to other users). The login line carries the user\n"
           "(-u) and two more words, by default \"" +
           defaults.loginWord2 + "\" and \"" + defaults.loginWord3 +
           "\" (--login-words W2,W3).\n"
           "\nExit codes: 0 done, 1 cannot connect (or the connection was lost), 2 usage error or\n"
           "unreadable input, 3 login refused, 4 send failed.\n";
}

}  // namespace

std::string HelpText(Command command) {
    std::string text = kUsage;
    if (command != Command::Pub) text += "\n" + std::string(kSubAbout) + "\nOptions of sub:\n" + OptionHelp(Command::Sub);
    if (command != Command::Sub) text += "\n" + std::string(kPubAbout) + "\nOptions of pub:\n" + OptionHelp(Command::Pub);
    return text + Common();
}

std::string VersionText(const char* libraryVersion) {
    return std::string("nuvix ") + NUVIX_TOOL_VERSION + " (library " +
           (libraryVersion != nullptr ? libraryVersion : "unknown") + ")\n";
}

}  // namespace cli
}  // namespace nuvix

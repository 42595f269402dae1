/*
 * Puts together the help and version texts from fixed blocks and from parts looked up at run time.
 * HelpText joins the usage lines, a section for each command asked for, the naming rules and the
 * common notes. The option lists come from OptionHelp, so they follow the table the parser uses,
 * but the prose blocks repeat limits, defaults and exit codes by hand and must be changed along
 * with the code.
 */
#include "tools/nuvix/Help.h"

#include "NuvixClient.h"

#ifndef NUVIX_TOOL_VERSION
// Used only when the build defines no version; a build that does must supply a quoted string.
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
    "line (binary payloads as they are, or in hexadecimal with -x; -N leaves out the line feed).\n"
    "Status lines go to standard error: the server's answer to each name, each refusal, lost\n"
    "connections. It runs until interrupted (Ctrl-C, SIGTERM), -C messages, -W seconds or (-E)\n"
    "the answers to every subscription, and after a lost connection connects again and\n"
    "subscribes again, unless --no-reconnect.\n";

// The times follow from the block sizes and the default pause of 100 ms: 1 MiB is 1037 blocks of
// 1012 bytes, about 104 s, or 205 blocks of 5120 bytes, about 20 s.
const char kPubAbout[] =
    "nuvix pub sends -m TEXT, the bytes of -f FILE or of standard input (--stdin) as one message\n"
    "(byte for byte, up to 64 MiB), or each line of standard input as a message (-l), to one\n"
    "channel or subject, and exits once everything was written. Large messages travel in blocks\n"
    "with a pause between blocks (--block-delay): 1 MiB takes about 104 s on a channel and 20 s\n"
    "on a subject. On a terminal pub shows the progress of a long send (not with --quiet).\n";

const char kNames[] =
    "\nChannels and subjects: a channel is named by a short code, 2 to 4 characters (\"AB\",\n"
    "\"news\") or 0x and up to 8 hexadecimal digits (\"0x41424344\"); sub also takes ranges\n"
    "(\"AB-AZ\") and lists (\"AB,CD\"). A subject is named by a text of up to 221 characters\n"
    "(\"prices/eur\"); subjects carry large messages faster (5120-byte blocks, not 1012).\n";

std::string Common() {
    // A default-constructed object supplies the login words, so the text shows the defaults the
    // client library really has.
    const ConnectOptions defaults;
    return "\nThe password comes from --password-file FILE, else from the environment variable\n"
           "NUVIX_PASSWORD, else from -P (visible to other users). The login line carries the user\n"
           "(-u) and two more words, by default \"" +
           defaults.loginWord2 + "\" and \"" + defaults.loginWord3 +
           "\" (--login-words W2,W3).\n"
           "\nExit codes: 0 done, 1 cannot connect (or the connection was lost), 2 usage error,\n"
           "unreadable input or a name that cannot be sent, 3 login refused (wrong user name or\n"
           "password), 4 send failed, 5 (sub) -W ended before -C messages came, 6 (sub) the server\n"
           "refused every subscription.\n";
}

}  // namespace

std::string HelpText(Command command) {
    std::string text = kUsage;
    // Each test excludes the other command instead of asking for its own, so a value that is
    // neither Sub nor Pub gets both sections.
    if (command != Command::Pub) text += "\n" + std::string(kSubAbout) + "\nOptions of sub:\n" + OptionHelp(Command::Sub);
    if (command != Command::Sub) text += "\n" + std::string(kPubAbout) + "\nOptions of pub:\n" + OptionHelp(Command::Pub);
    return text + kNames + Common();
}

std::string VersionText(const char* libraryVersion) {
    return std::string("nuvix ") + NUVIX_TOOL_VERSION + " (library " +
           (libraryVersion != nullptr ? libraryVersion : "unknown") + ")\n";
}

}  // namespace cli
}  // namespace nuvix

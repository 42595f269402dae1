// nuvix: the command-line client of a message server, two commands:
//   nuvix sub ...   subscribe and print messages
//   nuvix pub ...   publish a message, a file, standard input or its lines
// See HelpText (nuvix --help) for the options and exit codes.
#include <cstdio>
#include <exception>

#include "NuvixClient.h"
#include "tools/nuvix/Commands.h"
#include "tools/nuvix/ExitCodes.h"
#include "tools/nuvix/Help.h"
#include "tools/nuvix/Output.h"
#include "tools/nuvix/Password.h"

namespace {

int Run(int argc, char** argv) {
    using namespace nuvix::cli;
    const ParseResult parsed = ParseCommandLine(argc, argv);
    const Options& options = parsed.options;
    if (options.help) {
        std::fputs(HelpText(options.command).c_str(), stdout);
        return kExitDone;
    }
    if (options.version) {
        nuvix::Client client;
        std::fputs(VersionText(client.link()->GetVersion()).c_str(), stdout);
        return kExitDone;
    }
    if (!parsed.error.empty()) {
        Note(parsed.error + " (nuvix --help shows the usage)");
        return kExitUsage;
    }
    const PasswordChoice password = ChoosePassword(options);
    if (!password.ok) {
        Note(password.error);
        return kExitUsage;
    }
    if (!password.warning.empty()) Note(password.warning);
    return options.command == Command::Sub ? RunSub(options, password.password) : RunPub(options, password.password);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& failure) {
        nuvix::cli::Note(std::string("cannot start: ") + failure.what());
        return nuvix::cli::kExitCannotConnect;
    }
}

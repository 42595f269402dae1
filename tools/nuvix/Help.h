// The texts of --help and --version.
#pragma once

#include <string>

#include "tools/nuvix/Options.h"

namespace nuvix {
namespace cli {

std::string HelpText(Command command);
// "nuvix TOOL-VERSION (library LIBRARY-VERSION)".
std::string VersionText(const char* libraryVersion);

}  // namespace cli
}  // namespace nuvix

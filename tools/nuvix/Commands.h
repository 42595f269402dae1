// The two commands of the nuvix program. Each returns the exit code.
#pragma once

#include <string>

#include "tools/nuvix/Options.h"

namespace nuvix {
namespace cli {

int RunSub(const Options& options, const std::string& password);
int RunPub(const Options& options, const std::string& password);

// Makes SIGINT and SIGTERM ask a running command to end cleanly.
void CatchInterrupts();
bool Interrupted();

}  // namespace cli
}  // namespace nuvix

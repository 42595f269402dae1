// Why a connection could not be made. The library reports every failure to
// connect as one code (-101); after such a failure the tool looks again
// itself, so that a name that does not resolve and a server that refuses the
// connection are told apart in the resolver's and the system's own words.
#pragma once

#include <string>

namespace nuvix {
namespace cli {

// "cannot resolve the name HOST: <resolver's words>", "<system's words>" of
// the failed connect (such as "Connection refused"), or empty when the
// probe connected (the failure was passing, or the proxy's).
std::string WhyNoConnection(const std::string& host, int port);

}  // namespace cli
}  // namespace nuvix

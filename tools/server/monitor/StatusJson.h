// The server's status as one JSON object, for /status and the monitor
// page: version, uptime, counters, gauges, the listed clients (the oldest
// first, up to a cap, with a count of the rest), the backbone and the rate
// history. Texts are escaped; bytes outside printable ASCII become '?', so
// the output is valid JSON whatever a name holds.
#pragma once

#include <string>
#include <vector>

#include "tools/server/monitor/RateHistory.h"
#include "tools/server/monitor/ServerStatus.h"

namespace nuvix {
namespace server {

std::string StatusJson(const ServerStatus& status, const std::vector<RateSample>& rates);

// A JSON string literal of text, quotes included.
std::string JsonString(const std::string& text);

}  // namespace server
}  // namespace nuvix

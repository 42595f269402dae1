// The server's counters and gauges in the Prometheus text exposition
// format (version 0.0.4): every family has its "# HELP" and "# TYPE" line
// before its samples, names begin with "nuvix_", counters end in "_total".
#pragma once

#include <string>

#include "tools/server/monitor/ServerStatus.h"

namespace nuvix {
namespace server {

constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

std::string MetricsText(const ServerStatus& status);

}  // namespace server
}  // namespace nuvix

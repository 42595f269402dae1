// The monitor's HTML page: one document with its style and script inline
// and no other asset. It reads /status every second and shows the numbers
// that matter at a glance, a chart of the last minutes' rates and a table
// of the clients.
#pragma once

namespace nuvix {
namespace server {

const char* MonitorPage();

// What the page may do, as a Content-Security-Policy: its own inline
// script and style, requests to this server only.
constexpr const char* kMonitorPagePolicy =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; connect-src 'self'; "
    "img-src 'self' data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

}  // namespace server
}  // namespace nuvix

/*
 * Turns a ServerStatus and the rate samples into one line of JSON ended by a line feed. Small
 * builders each return finished JSON text for one part, and Members joins such parts into an
 * object, so nested objects and arrays are made first and then passed in as values. Everything is
 * built in local strings, with no state kept between calls. Texts have to go through JsonString
 * before they reach Members, which takes values as they are.
 */
#include "tools/server/monitor/StatusJson.h"

#include <cstdio>

namespace nuvix {
namespace server {

namespace {

std::string Number(uint64_t value) { return std::to_string(value); }

// Rounded to three decimals: 12.3456 becomes 12.346.
std::string Number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// "key": value pairs, joined by commas.
class Members {
public:
    // The value goes in raw and must already be valid JSON; only the key is quoted here. Returning
    // *this allows a chain on a temporary, which lives until the full expression ends, after
    // Object has returned its own string.
    Members& Add(const char* key, const std::string& json) {
        if (!text_.empty()) text_ += ",";
        text_ += JsonString(key) + ":" + json;
        return *this;
    }
    std::string Object() const { return "{" + text_ + "}"; }

private:
    std::string text_;
};

// The size_t fields are converted to uint64_t explicitly: where the two are different types, a
// plain call would be ambiguous between the Number overloads.
std::string Client(const ClientStatus& client) {
    return Members()
        .Add("id", Number(client.id))
        .Add("address", JsonString(client.address))
        .Add("user", JsonString(client.user))
        .Add("subscriptions", Number(uint64_t{client.subscriptions}))
        .Add("queued_bytes", Number(uint64_t{client.queuedBytes}))
        .Add("age_seconds", Number(client.ageSeconds))
        .Object();
}

std::string Counters(const ServerCounters& c) {
    Members closes;
    // Each cause is listed, also with a count of zero, so the set of keys does not depend on what
    // has happened.
    for (size_t i = 0; i < kCloseCauseCount; ++i) closes.Add(CloseCauseName(static_cast<CloseCause>(i)), Number(c.closes[i]));
    return Members()
        .Add("connections", Number(c.connections))
        .Add("logins_accepted", Number(c.loginsAccepted))
        .Add("logins_refused", Number(c.loginsRefused))
        .Add("messages_in", Number(c.messagesIn))
        .Add("bytes_in", Number(c.bytesIn))
        .Add("messages_out", Number(c.messagesOut))
        .Add("bytes_out", Number(c.bytesOut))
        .Add("slow_consumers", Number(c.slowConsumers))
        .Add("drops", Number(c.Drops()))
        .Add("closes", closes.Object())
        .Object();
}

std::string Backbone(const ServerStatus& status) {
    // The key stays in the output with a null value, so a reader can tell a server without a
    // backbone from a disconnected one.
    if (!status.hasBackbone) return "null";
    const BackboneStatus& b = status.backbone;
    return Members()
        .Add("kind", JsonString(b.kind))
        .Add("connected", b.connected ? "true" : "false")
        .Add("published", Number(b.published))
        .Add("received", Number(b.received))
        .Add("send_dropped", Number(b.sendDropped))
        .Add("receive_dropped", Number(b.receiveDropped))
        .Add("reconnects", Number(b.reconnects))
        .Add("outgoing_bytes", Number(uint64_t{b.outgoingBytes}))
        .Add("incoming_bytes", Number(uint64_t{b.incomingBytes}))
        .Object();
}

// The history as four arrays of one number a second, oldest first.
std::string Rates(const std::vector<RateSample>& rates) {
    std::string in, out, drops, clients;
    for (const RateSample& sample : rates) {
        // Chosen before in grows and used for all four arrays, which therefore stay the same
        // length.
        const char* comma = in.empty() ? "" : ",";
        in += comma + Number(sample.messagesIn);
        out += comma + Number(sample.messagesOut);
        drops += comma + Number(sample.drops);
        clients += comma + Number(sample.clients);
    }
    return Members()
        .Add("interval_seconds", "1")
        .Add("messages_in", "[" + in + "]")
        .Add("messages_out", "[" + out + "]")
        .Add("drops", "[" + drops + "]")
        .Add("clients", "[" + clients + "]")
        .Object();
}

}  // namespace

std::string JsonString(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (c < 0x20 || c > 0x7e) {
            // Bytes from 0x80 up land here whether char is signed or not: as negative values they
            // are below 0x20, as positive ones above 0x7e. Replacement is per byte, so a two-byte
            // UTF-8 character gives two question marks.
            quoted += '?';
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::string StatusJson(const ServerStatus& status, const std::vector<RateSample>& rates) {
    std::string clients;
    for (const ClientStatus& client : status.listed) clients += (clients.empty() ? "" : ",") + Client(client);
    return Members()
               .Add("version", JsonString(status.version))
               .Add("uptime_seconds", Number(status.uptimeSeconds))
               .Add("clients_connected", Number(uint64_t{status.clients}))
               .Add("clients_logged_in", Number(uint64_t{status.loggedIn}))
               .Add("clients", "[" + clients + "]")
               .Add("clients_not_listed", Number(uint64_t{status.notListed}))
               .Add("subscriptions", Number(uint64_t{status.subscriptions}))
               .Add("subscription_keys", Number(uint64_t{status.keys}))
               .Add("queued_bytes", Number(uint64_t{status.queuedBytes}))
               .Add("counters", Counters(status.counters))
               .Add("backbone", Backbone(status))
               .Add("rates", Rates(rates))
               .Object() +
           "\n";
}

}  // namespace server
}  // namespace nuvix

/*
 * Builds the text of one metrics scrape from a single ServerStatus. MetricsText drives it: each
 * metric family is opened with Begin, its samples follow at once, and One does both for a family
 * with a single unlabelled value. Everything is appended to one string inside Families, so the
 * order of the calls is the order of the output. Backbone adds its families to the same object,
 * and Take hands the finished text over as the last step.
 */
#include "tools/server/monitor/MetricsText.h"

#include <cstdio>

namespace nuvix {
namespace server {

namespace {

// Collects the output. It does not check that a sample's name matches the family opened last, so
// callers have to pass the same name to Begin and to the Sample calls that follow it.
class Families {
public:
    // Starts a family; its samples follow.
    void Begin(const char* name, const char* type, const char* help) {
        // The help text goes in as it is, without escaping. A line feed in it would break the
        // comment line in two.
        text_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    }
    // The labels arrive as finished text without the braces, with their values already escaped. A
    // bool or an int would be ambiguous between the two overloads, which is why callers wrap such
    // values in uint64_t{...}.
    void Sample(const char* name, const std::string& labels, double value) {
        // Three decimals are kept, so 12.5 is written as 12.500. The buffer holds 39 characters
        // and the terminator, and snprintf cuts off whatever is longer.
        char number[40];
        std::snprintf(number, sizeof number, "%.3f", value);
        text_ += name;
        if (!labels.empty()) text_ += "{" + labels + "}";
        text_ += " ";
        text_ += number;
        text_ += "\n";
    }
    // Counts get their own overload because a double holds whole numbers exactly only up to 2^53,
    // while to_string prints all 64 bits.
    void Sample(const char* name, const std::string& labels, uint64_t value) {
        text_ += name;
        if (!labels.empty()) text_ += "{" + labels + "}";
        text_ += " " + std::to_string(value) + "\n";
    }
    // A family of one sample without labels.
    void One(const char* name, const char* type, const char* help, uint64_t value) {
        Begin(name, type, help);
        Sample(name, std::string(), value);
    }
    // Moves the text out instead of copying it, so nothing may be added afterwards.
    std::string Take() { return std::move(text_); }

private:
    std::string text_;
};

// A label value: backslash, double quote and line feed escaped.
std::string LabelValue(const std::string& value) {
    // The value a"b becomes a\"b. Without the escape the quote would end the label early, and a
    // raw line feed would end the whole sample line.
    std::string escaped;
    for (char c : value) {
        if (c == '\\' || c == '"') escaped += '\\';
        if (c == '\n') {
            escaped += "\\n";
            continue;
        }
        escaped += c;
    }
    return escaped;
}

// Both directions share one family and differ in the direction label, so a query can add them up
// or split them. The kind is a runtime string and passes through LabelValue, while the fixed
// labels are literals that need no escaping.
void Backbone(Families& out, const BackboneStatus& backbone) {
    out.Begin("nuvix_backbone_up", "gauge", "1 while the link that publishes to the backbone is up.");
    out.Sample("nuvix_backbone_up", "kind=\"" + LabelValue(backbone.kind) + "\"", uint64_t{backbone.connected});
    out.Begin("nuvix_backbone_messages_total", "counter", "Messages handed to and taken from the backbone.");
    out.Sample("nuvix_backbone_messages_total", "direction=\"out\"", backbone.published);
    out.Sample("nuvix_backbone_messages_total", "direction=\"in\"", backbone.received);
    out.Begin("nuvix_backbone_dropped_total", "counter", "Messages the backbone lost or refused.");
    out.Sample("nuvix_backbone_dropped_total", "direction=\"out\"", backbone.sendDropped);
    out.Sample("nuvix_backbone_dropped_total", "direction=\"in\"", backbone.receiveDropped);
    out.One("nuvix_backbone_reconnects_total", "counter", "Links to the backbone opened again.", backbone.reconnects);
    out.Begin("nuvix_backbone_queue_bytes", "gauge", "Bytes waiting in the backbone's queues.");
    out.Sample("nuvix_backbone_queue_bytes", "direction=\"out\"", uint64_t{backbone.outgoingBytes});
    out.Sample("nuvix_backbone_queue_bytes", "direction=\"in\"", uint64_t{backbone.incomingBytes});
}

}  // namespace

std::string MetricsText(const ServerStatus& status) {
    const ServerCounters& c = status.counters;
    Families out;
    out.Begin("nuvix_info", "gauge", "The server's version, as a label; the value is always 1.");
    out.Sample("nuvix_info", "version=\"" + LabelValue(status.version) + "\"", uint64_t{1});
    out.Begin("nuvix_uptime_seconds", "gauge", "Seconds since the server started.");
    out.Sample("nuvix_uptime_seconds", std::string(), status.uptimeSeconds);
    out.One("nuvix_connections_total", "counter", "Client connections accepted.", c.connections);
    out.Begin("nuvix_logins_total", "counter", "Logins by verdict.");
    out.Sample("nuvix_logins_total", "result=\"accepted\"", c.loginsAccepted);
    out.Sample("nuvix_logins_total", "result=\"refused\"", c.loginsRefused);
    out.One("nuvix_clients", "gauge", "Clients connected.", status.clients);
    out.One("nuvix_clients_logged_in", "gauge", "Clients connected and logged in.", status.loggedIn);
    out.One("nuvix_subscriptions", "gauge", "Subscriptions held by all clients.", status.subscriptions);
    out.One("nuvix_subscription_keys", "gauge", "Distinct channels and subjects subscribed to.", status.keys);
    out.One("nuvix_messages_received_total", "counter", "Messages published by clients.", c.messagesIn);
    out.One("nuvix_received_bytes_total", "counter", "Bytes read from clients.", c.bytesIn);
    out.One("nuvix_messages_sent_total", "counter", "Messages queued to subscribers.", c.messagesOut);
    out.One("nuvix_sent_bytes_total", "counter", "Bytes written to clients.", c.bytesOut);
    out.One("nuvix_output_queue_bytes", "gauge", "Bytes waiting to be written to clients.", status.queuedBytes);
    out.One("nuvix_slow_consumers_total", "counter", "Clients dropped because their output did not drain.",
            c.slowConsumers);
    out.Begin("nuvix_closed_clients_total", "counter", "Clients closed, by cause.");
    // Each cause gets a sample even while its count is zero, so its series exists before the first
    // such close. The cast relies on the enum values running from 0 to kCloseCauseCount - 1 in the
    // order of the closes array.
    for (size_t i = 0; i < kCloseCauseCount; ++i) {
        const CloseCause cause = static_cast<CloseCause>(i);
        // The cause name is not escaped here, so CloseCauseName has to return text without quotes,
        // backslashes or line feeds.
        out.Sample("nuvix_closed_clients_total", std::string("cause=\"") + CloseCauseName(cause) + "\"", c.closes[i]);
    }
    out.One("nuvix_dropped_clients_total", "counter", "Clients the server closed on a verdict of its own.", c.Drops());
    // Without a backbone its families are left out entirely instead of being reported as zero,
    // which keeps "not configured" apart from "down".
    if (status.hasBackbone) Backbone(out, status.backbone);
    return out.Take();
}

}  // namespace server
}  // namespace nuvix

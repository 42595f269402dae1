// The checks the link makes before it writes a message, repeated by the C++
// layer so that publish() can refuse a bad message at once instead of
// reporting it later from the sender thread. Where in doubt a name passes:
// the link checks again and its code then comes as a PublishFailed event.
#ifndef NUVIX15SE_PUBLISH_RULES_H
#define NUVIX15SE_PUBLISH_RULES_H

#include <cstddef>
#include <string>
#include <string_view>

#include "ResultText.h"

namespace nuvix {
namespace detail {

// A receiver of this library drops any message declared above 64 MiB.
constexpr std::size_t kMaxMessageBytes = std::size_t{64} * 1024 * 1024;
constexpr std::size_t kMaxSubjectName = 221;
constexpr int kLineWindow = 8192;  // a block line's buffer; a first block needs 3 bytes left for payload

inline bool HoldsLineBreakOrNul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

inline int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// 0x.. names: pairs of hex digits, none giving CR or LF, the first not "x"
// or "%" (the code opens the line unencoded).
inline bool HexChannelNameValid(std::string_view name) {
    if (name.size() <= 2 || name.size() % 2 != 0) return false;
    for (std::size_t i = 2; i < name.size(); i += 2) {
        const int hi = HexValue(name[i]);
        const int lo = HexValue(name[i + 1]);
        if (hi < 0 || lo < 0) return false;
        const int byte = hi * 16 + lo;
        if (byte == '\r' || byte == '\n') return false;
        if (i == 2 && (byte == 'x' || byte == '%')) return false;
    }
    return true;
}

inline int DecimalDigits(std::size_t n) {
    int digits = 1;
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return digits;
}

// 0 when the link would take the message, else its refusal code.
inline int CheckChannelMessage(std::string_view channel, std::string_view name, std::size_t length) {
    if (channel.size() < 2 || channel.size() > 10 || channel[0] == 'x' || channel[0] == '%' ||
        HoldsLineBreakOrNul(channel)) {
        return NUVIX_INVALID_CHANNEL;
    }
    if (length == 0) return NUVIX_INVALID_DATA;
    const bool hex = channel[0] == '0' && (channel[1] == 'x' || channel[1] == 'X');
    if (hex ? !HexChannelNameValid(channel) : channel.size() > 4) return NUVIX_INVALID_CHANNEL;
    if (HoldsLineBreakOrNul(name) || name.find('\x01') != std::string_view::npos) return NUVIX_INVALID_CHANNEL;
    // The first block's header: code, 01, mark, id (8), the name, 01, the length, 01.
    const std::size_t nameLength = name.empty() ? 6 : name.size();
    if (nameLength + static_cast<std::size_t>(DecimalDigits(length)) + 10 + 3 > static_cast<std::size_t>(kLineWindow)) {
        return NUVIX_INVALID_CHANNEL;
    }
    return 0;
}

inline bool SubjectNameValid(std::string_view subject) {
    return !subject.empty() && subject.size() <= kMaxSubjectName && !HoldsLineBreakOrNul(subject);
}

// An empty message is refused as on a channel: no receiver delivers one.
inline int CheckSubjectMessage(std::string_view subject, std::size_t length) {
    if (!SubjectNameValid(subject)) return NUVIX_INVALID_SUBJECT;
    if (length == 0) return NUVIX_INVALID_DATA;
    return 0;
}

// A subject of a subscription list that the link would send.
inline bool SubjectNameSendable(const std::string& subject) { return SubjectNameValid(subject); }

}  // namespace detail
}  // namespace nuvix

#endif  // NUVIX15SE_PUBLISH_RULES_H

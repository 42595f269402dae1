/*
 * Maps a backbone key to its NATS subject with pure string work, reading the two-character kind
 * mark and then copying or hex-encoding the rest.
 */
#include "tools/server/nats/NatsSubjects.h"

namespace nuvix {
namespace server {

std::string NatsSubject(const std::string& prefix, const std::string& key) {
    static const char kDigits[] = "0123456789abcdef";
    if (key.compare(0, 2, "c:") == 0) return prefix + ".c." + key.substr(2);
    std::string subject = prefix + ".s.";
    // Also keeps the size() - 2 below from wrapping around.
    if (key.size() <= 2) return subject + "_";
    subject.reserve(subject.size() + 2 * (key.size() - 2));
    for (size_t i = 2; i < key.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(key[i]);
        subject += kDigits[byte >> 4];
        subject += kDigits[byte & 15];
    }
    return subject;
}

}  // namespace server
}  // namespace nuvix

/*
 * Answers both publish calls with a fixed refusal code, whatever the arguments, and message id
 * requests with a constant 0.
 */
#include "connection/Nuvix2TCP.h"

#include "api/Nuvix15SE.h"

namespace nuvix {

// Placeholders until publishing lands.
int Nuvix2TCP::PublishChannelMessage(const char*, const char*, const uint8_t*, int) { return NUVIX_INVALID_CHANNEL; }
int Nuvix2TCP::PublishSubjectMessage(const char*, const uint8_t*, int) { return NUVIX_INVALID_SUBJECT; }
int Nuvix2TCP::NextMessageId() { return 0; }

}  // namespace nuvix

/*
 * Answers the connection's four subscription calls with a fixed invalid-channel or invalid-subject
 * code, without reading the list or sending a line.
 */
#include "connection/Nuvix2TCP.h"

#include "api/Nuvix15SE.h"

namespace nuvix {

// Placeholders until subscriptions land.
int Nuvix2TCP::SubscribeChannels(const char*) { return NUVIX_INVALID_CHANNEL; }
int Nuvix2TCP::UnsubscribeChannels(const char*) { return NUVIX_INVALID_CHANNEL; }
int Nuvix2TCP::SubscribeSubjects(const char*) { return NUVIX_INVALID_SUBJECT; }
int Nuvix2TCP::UnsubscribeSubjects(const char*) { return NUVIX_INVALID_SUBJECT; }

}  // namespace nuvix

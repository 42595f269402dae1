/*
 * Builds the receive core's parts from the host's event sink and clock.
 */
#include "protocol/ReceiveCore.h"

namespace nuvix {

// The reassembler is handed delivery_, so delivery_ must stay declared before it.
ReceiveCore::ReceiveCore(const Host& host)
    : host_(host), delivery_(host.events), reassembler_(host.events, delivery_, host.clock) {}

}  // namespace nuvix

// The connection's event sink. The link implements it and relays each event
// to the application's listener (whose slot order differs).
#pragma once

#include "protocol/EventSink.h"

namespace nuvix {

class NuvixEventListener : public EventSink {
protected:
    ~NuvixEventListener() = default;
};

}  // namespace nuvix

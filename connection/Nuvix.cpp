#include "connection/Nuvix.h"

#include <cstdlib>
#include <ctime>

namespace nuvix {

Nuvix::Nuvix() {
    // Message ids come from the C library generator, seeded once per
    // connection object from the calendar time.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
}

Nuvix::~Nuvix() = default;

}  // namespace nuvix

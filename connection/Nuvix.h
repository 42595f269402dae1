// Root of the connection classes: the values a login produces.
#pragma once

#include <atomic>
#include <cstdint>

#include "protocol/LineSink.h"

namespace nuvix {

class Nuvix : public LineSink {
public:
    Nuvix();
    virtual ~Nuvix();
    Nuvix(const Nuvix&) = delete;
    Nuvix& operator=(const Nuvix&) = delete;

    // Writes length bytes from data + start unchanged. 1 when all were
    // written, 0 otherwise (never negative).
    int SendRaw(const uint8_t* data, int start, int length) override = 0;

    // Seed of the line scramble, set by each login from its init token.
    // Written by the login thread, read by every sender: atomic.
    std::atomic<int32_t> scrambleSeed{0};
    // Last id drawn by NextMessageId (-1: none yet).
    std::atomic<int32_t> lastMessageId{-1};

    // Test seam, never reachable through the public interface: when set,
    // NextMessageId takes its 15-bit draws from here instead of the
    // library's generator.
    int (*messageIdDraw)() = nullptr;
};

}  // namespace nuvix

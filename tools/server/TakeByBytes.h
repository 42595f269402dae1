// Moves messages from the front of a queue into a batch until the batch
// took at least `limit` bytes (the message that crosses the limit goes
// along whole) or holds `maxCount` messages, and lowers the queue's byte count by
// what was taken. The backbones' queues hand work between the loop and
// their threads this way, one lock per batch.
#pragma once

#include <cstddef>
#include <deque>
#include <limits>
#include <utility>
#include <vector>

namespace nuvix {
namespace server {

template <typename Message, typename SizeOf>
void TakeByBytes(std::deque<Message>& queue, size_t& queueBytes, std::vector<Message>& batch, size_t limit,
                 SizeOf sizeOf, size_t maxCount = std::numeric_limits<size_t>::max()) {
    size_t taken = 0;
    while (!queue.empty() && taken < limit && batch.size() < maxCount) {
        Message& next = queue.front();
        const size_t size = sizeOf(next);
        taken += size;
        queueBytes -= size;
        batch.push_back(std::move(next));
        queue.pop_front();
    }
}

}  // namespace server
}  // namespace nuvix

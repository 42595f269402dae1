/*
 * Writes ranges one after another through Write, for transports without a gathered write of their
 * own.
 */
#include "tools/server/Transport.h"

namespace nuvix {
namespace server {

Transport::Result Transport::WriteRanges(const ByteRange* ranges, size_t count, size_t* written) {
    *written = 0;
    for (size_t i = 0; i < count; ++i) {
        size_t n = 0;
        const Result result = Write(ranges[i].bytes, ranges[i].n, &n);
        // Bytes already written must be reported first; a lasting error shows again on the next
        // call.
        if (result != Result::kDone) return *written > 0 ? Result::kDone : result;
        *written += n;
        if (n < ranges[i].n) break;
    }
    return Result::kDone;
}

}  // namespace server
}  // namespace nuvix

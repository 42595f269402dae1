// The output-buffer sizes the public header documents for the encoders
// (slots 12 and 14), checked through the shared library with a canary
// behind the documented size.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "NuvixClient.h"

namespace {

constexpr char kCanary = '\x7e';

TEST(EncoderBufferSizes, PackedNeedsLengthPlusASeventhRoundedUpPlusOne) {
    nuvix::Client client;
    for (int n : {0, 1, 6, 7, 8, 13, 14, 15, 100, 1000}) {
        std::vector<unsigned char> data(static_cast<size_t>(n), 0xff);
        const int needed = n + (n + 6) / 7 + 1;
        std::string out(static_cast<size_t>(needed) + 16, kCanary);
        const int length = client.link()->EncodePacked(&out[0], 0, data.data(), n);
        EXPECT_EQ(needed - 1, length) << n;
        EXPECT_EQ('\0', out[static_cast<size_t>(needed - 1)]) << n;
        EXPECT_EQ(std::string(16, kCanary), out.substr(static_cast<size_t>(needed))) << n;
    }
}

TEST(EncoderBufferSizes, EscapedNeverWritesAtOrBehindIndex1011) {
    nuvix::Client client;
    // 0x0A and 0x8A alternate: the worst case, two output bytes for each.
    std::vector<unsigned char> data(2000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = i % 2 == 0 ? 0x0A : 0x8A;
    for (int start : {0, 1, 500, 1009, 1010}) {
        std::string out(1100, kCanary);
        const int consumed = client.link()->EncodeEscaped(&out[0], start, data.data(), static_cast<int>(data.size()));
        EXPECT_GT(consumed, start < 1010 ? 0 : -1) << start;
        EXPECT_EQ(std::string(1100 - 1011, kCanary), out.substr(1011)) << start;
        // At most two output bytes per input byte.
        const size_t bound = std::min<size_t>(static_cast<size_t>(start + 2 * consumed), 1011);
        EXPECT_EQ(std::string(out.size() - bound, kCanary), out.substr(bound)) << start;
    }
}

}  // namespace

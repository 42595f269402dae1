// The version is written once, in the project; the header's macros and the
// text GetVersion returns must agree with each other and with the protocol's
// version text, which applications send as a login word.
#include <gtest/gtest.h>

#include <string>

#include "api/Nuvix15SE.h"

namespace {

TEST(VersionMacros, MatchGetVersionAndEachOther) {
    INuvix15SELink* link = nullptr;
    ASSERT_TRUE(CreateNuvix15SELink(&link));
    const std::string version = link->GetVersion();
    link->Release();

    EXPECT_EQ(version, NUVIX15SE_VERSION_STRING);
    EXPECT_EQ(version, std::to_string(NUVIX15SE_VERSION_MAJOR) + "." + std::to_string(NUVIX15SE_VERSION_MINOR) +
                           "." + std::to_string(NUVIX15SE_VERSION_PATCH));
    EXPECT_EQ(version, "1.0.9");
}

}  // namespace

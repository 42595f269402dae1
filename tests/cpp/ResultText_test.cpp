// ResultText and nuvix::to_string: a text for every code, never null.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ResultText.h"

namespace {

// Every "NUVIX_... = N" of Nuvix15SE.h, read from the header by the build, so
// a code added to the header without a text fails here.
constexpr int kHeaderCodes[] = {NUVIX_HEADER_CODES};

TEST(ResultText, EveryCodeOfThePublicHeaderHasItsOwnText) {
    // The division gives the element count. Without this minimum, a list that the build left
    // nearly empty would let the loop below pass after checking almost nothing.
    ASSERT_GE(sizeof(kHeaderCodes) / sizeof(kHeaderCodes[0]), 20u);
    for (const int code : kHeaderCodes) {
        // The range bounds mark where a block of codes starts or ends, so they need no text of
        // their own. 600 and 700 are the exception: they are real answers as well as bounds, and
        // the condition below still checks them.
        const bool rangeBound = code == NUVIX_CHANNEL_RESULT_FIRST || code == NUVIX_CHANNEL_RESULT_LAST ||
                                code == NUVIX_SUBJECT_RESULT_FIRST || code == NUVIX_SUBJECT_RESULT_LAST;
        if (!rangeBound || code == 600 || code == 700) {
            EXPECT_TRUE(nuvix::HasOwnResultText(code)) << code;
        }
        // ASSERT ends the test on a null pointer, which strlen on the next line must not be given.
        ASSERT_NE(ResultText(code), nullptr);
        EXPECT_GT(std::strlen(ResultText(code)), 10u) << code;
    }
}

TEST(ResultText, CodesWithoutAReportTextAreStillReadable) {
    EXPECT_STREQ("could not connect to the server", ResultText(NUVIX_CONNECT_FAILED));
    EXPECT_NE(std::string(ResultText(-105)).find("init line"), std::string::npos);
    EXPECT_NE(std::string(ResultText(-108)).find("proxy"), std::string::npos);
}

// A code and a fragment its text must contain, so the rest of the wording can change freely.
struct RangeCase {
    int code;
    const char* contains;
};

TEST(ResultText, RangesAndTheLayersOwnCodes) {
    // Codes with a text of their own (603, 705) stand beside ones that fall back to their range's
    // text (650, 777). Negative codes split further: -250 reads as a refused login, -401 as a
    // server refusal, -150 as a library error.
    const RangeCase cases[] = {
        {603, "already subscribed"},       {650, "channel subscription result"},
        {699, "channel subscription result"}, {705, "no permission"},
        {777, "subject subscription result"}, {-401, "refused by the server"},
        {-599, "refused by the server"},   {-850, "refused by the server"},
        {-250, "refused the login"},       {-150, "library error"},
        {-5000, "refused by the server"},  {nuvix::kQueueFull, "queue full"},
        {nuvix::kLoginTimeout, "no login verdict"}, {nuvix::kClosed, "closed"},
        {nuvix::kHandlerError, "handler threw"}, {nuvix::kConnectStarted, "connection started"},
        {nuvix::kNoLink, "link could not be created"}, {nuvix::kMessageTooLarge, "64 MiB"},
        {12345, "success"},
    };
    for (const RangeCase& c : cases) {
        ASSERT_NE(ResultText(c.code), nullptr);
        EXPECT_NE(std::string(ResultText(c.code)).find(c.contains), std::string::npos)
            << c.code << ": " << ResultText(c.code);
    }
}

TEST(ResultText, EnumValuesAreTheHeaderCodes) {
    EXPECT_EQ(NUVIX_SEND_FAILED, static_cast<int>(nuvix::Result::SendFailed));
    EXPECT_EQ(nuvix::kQueueFull, static_cast<int>(nuvix::Result::QueueFull));
    EXPECT_STREQ(ResultText(-129), nuvix::to_string(nuvix::Result::SendFailed));
    // The same pointer every time: the texts are constants.
    EXPECT_EQ(ResultText(-100), ResultText(-100));
}

TEST(ResultText, OnlyTheServersNegatedCodesAreLoginRefusals) {
    // Both ends of the range count: -200 and -999 are refusals, while -199 and -1000 below are
    // not. The sign matters too, as plain 200 is rejected.
    for (const int code : {-200, -401, -999}) EXPECT_TRUE(nuvix::IsLoginRefusal(code)) << code;
    const int others[] = {200, 0, NUVIX_CONNECTION_LOST, NUVIX_CONNECT_FAILED, -199, -1000, nuvix::kQueueFull,
                          nuvix::kLoginTimeout, nuvix::kClosed};
    for (const int code : others) EXPECT_FALSE(nuvix::IsLoginRefusal(code)) << code;
}

TEST(ResultText, OnlyAcceptanceRefusalAndLossDecideALogin) {
    // The refusals use the same -200 to -999 range as IsLoginRefusal; acceptance and a lost
    // connection are added to it.
    const int deciding[] = {NUVIX_LOGIN_ACCEPTED, -200, -401, -999, NUVIX_CONNECTION_LOST};
    for (const int code : deciding) {
        EXPECT_TRUE(nuvix::DecidesLogin(code)) << code;
    }
    // A login still waiting must not be settled by these, such as the subscription answers 600 and
    // 700, or -1000, one past the refusal range.
    const int others[] = {NUVIX_LOGIN_SENT, NUVIX_AUTHORIZATION_TIMEOUT, NUVIX_SERVER_NOTICE, NUVIX_MESSAGE_EXPIRED,
                          600,  700, -1000, nuvix::kLoginTimeout, NUVIX_CONNECT_FAILED};
    for (const int code : others) EXPECT_FALSE(nuvix::DecidesLogin(code)) << code;
}

}  // namespace

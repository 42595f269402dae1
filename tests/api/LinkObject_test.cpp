// The link object by itself: listener registration with its cookie rules,
// the relay of connection events to the application's listener, and the
// connection object made only by the operations that need it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "api/CNuvix15SELink.h"
#include "api/Nuvix15SE.h"
#include "tests/support/RecordingListener.h"

namespace nuvix {
namespace {

using testing::RecordingListener;

int CookieOf(const void* listener) {
    return static_cast<int>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(listener)));
}

class LinkObject : public ::testing::Test {
protected:
    void SetUp() override {
        INuvix15SELink* made = nullptr;
        ASSERT_TRUE(CreateNuvix15SELink(&made));
        link = static_cast<CNuvix15SELink*>(made);
    }
    void TearDown() override { link->Release(); }

    CNuvix15SELink* link = nullptr;
};

TEST_F(LinkObject, AdviseAndUnadviseFollowTheCookieRules) {
    RecordingListener first;
    RecordingListener second;
    int cookie = 12345;

    EXPECT_FALSE(link->Advise(nullptr, &cookie));
    EXPECT_EQ(cookie, 12345);  // untouched
    EXPECT_TRUE(link->Unadvise(0));  // nothing registered: the empty pointer's cookie is 0

    ASSERT_TRUE(link->Advise(&first, &cookie));
    const int firstCookie = cookie;
    EXPECT_EQ(firstCookie, CookieOf(&first));

    ASSERT_TRUE(link->Advise(&second, &cookie));
    EXPECT_EQ(cookie, CookieOf(&second));
    EXPECT_FALSE(link->Unadvise(firstCookie));  // replaced: the old cookie no longer matches

    link->OnStatus(7, "still registered");
    EXPECT_TRUE(first.Statuses().empty());
    ASSERT_EQ(second.Statuses().size(), 1u);

    EXPECT_TRUE(link->Unadvise(cookie));
    link->OnStatus(8, "nobody listens");
    EXPECT_EQ(second.Statuses().size(), 1u);
}

// One thread replaces the listener while another unregisters the one it
// replaces, with that one's now stale cookie. Whatever the interleaving, the
// new listener stays registered: either the Unadvise came first, or its
// cookie no longer matched.
TEST_F(LinkObject, UnadviseWithAStaleCookieNeverRemovesAListenerJustAdvised) {
    RecordingListener first;
    RecordingListener second;
    const int firstCookie = CookieOf(&first);
    const int secondCookie = CookieOf(&second);
    std::atomic<int> round{0};
    std::atomic<int> finished{0};
    constexpr int kRounds = 40000;
    auto racer = [&](bool advising) {
        for (int r = 1; r <= kRounds; ++r) {
            while (round.load() < r) std::this_thread::yield();
            if (advising) {
                int cookie = 0;
                link->Advise(&second, &cookie);
            } else {
                link->Unadvise(firstCookie);
            }
            ++finished;
        }
    };
    std::thread advising(racer, true);
    std::thread unadvising(racer, false);
    int lost = 0;
    for (int r = 1; r <= kRounds; ++r) {
        int cookie = 0;
        link->Advise(&first, &cookie);
        round.store(r);
        while (finished.load() < 2 * r) std::this_thread::yield();
        if (!link->Unadvise(secondCookie)) ++lost;
    }
    advising.join();
    unadvising.join();
    EXPECT_EQ(lost, 0) << "of " << kRounds << " rounds";
}

TEST_F(LinkObject, RelaysEachEventToTheListenerWithItsArguments) {
    RecordingListener listener;
    int cookie = 0;
    ASSERT_TRUE(link->Advise(&listener, &cookie));

    link->OnStatus(-100, "Connection Lost");
    const unsigned char channelData[] = {'h', 'i', 0};
    link->OnChannelMessage("ABCD", 4, "name", channelData, 2);
    const unsigned char subjectData[] = {'x', 'y', 'z', 0};
    link->OnSubjectMessage("news.sport", nullptr, subjectData, 3, 0, 99);

    ASSERT_EQ(listener.Statuses().size(), 1u);
    EXPECT_EQ(listener.Statuses()[0].code, -100);
    EXPECT_EQ(listener.Statuses()[0].text, "Connection Lost");
    ASSERT_EQ(listener.Channels().size(), 1u);
    EXPECT_EQ(listener.Channels()[0].code, "ABCD");
    EXPECT_EQ(listener.Channels()[0].codeLength, 4);
    EXPECT_EQ(listener.Channels()[0].name, "name");
    EXPECT_EQ(listener.Channels()[0].data, "hi");
    ASSERT_EQ(listener.Subjects().size(), 1u);
    EXPECT_EQ(listener.Subjects()[0].subject, "news.sport");
    EXPECT_EQ(listener.Subjects()[0].data, "xyz");
}

TEST_F(LinkObject, ListenerLockIsNotHeldDuringACallback) {
    // A callback that waits for another thread to register a listener would
    // deadlock if the relay kept the lock across the call.
    RecordingListener listener;
    RecordingListener replacement;
    int cookie = 0;
    ASSERT_TRUE(link->Advise(&listener, &cookie));
    bool otherThreadAdvised = false;
    listener.onStatus = [&](const testing::StatusEvent&) {
        std::thread other([&] {
            int otherCookie = 0;
            otherThreadAdvised = link->Advise(&replacement, &otherCookie);
        });
        other.join();
    };

    link->OnStatus(1, "first");

    EXPECT_TRUE(otherThreadAdvised);
    link->OnStatus(2, "second");
    EXPECT_EQ(listener.Statuses().size(), 1u);
    EXPECT_EQ(replacement.Statuses().size(), 1u);
}

TEST_F(LinkObject, UnadviseDuringACallbackStopsLaterEvents) {
    RecordingListener listener;
    int cookie = 0;
    ASSERT_TRUE(link->Advise(&listener, &cookie));
    bool unadvised = false;
    listener.onStatus = [&](const testing::StatusEvent&) { unadvised = link->Unadvise(cookie); };

    link->OnStatus(1, "first");
    link->OnStatus(2, "second");
    const unsigned char data[] = {'d', 0};
    link->OnChannelMessage("AB", 2, nullptr, data, 1);
    link->OnSubjectMessage("s", nullptr, data, 1, 0, 0);

    EXPECT_TRUE(unadvised);
    EXPECT_EQ(listener.Statuses().size(), 1u);
    EXPECT_TRUE(listener.Channels().empty());
    EXPECT_TRUE(listener.Subjects().empty());
}

TEST_F(LinkObject, OnlyOperationsThatNeedTheConnectionCreateIt) {
    RecordingListener listener;
    int cookie = 0;
    link->AddRef();
    link->Release();
    link->Advise(&listener, &cookie);
    link->Unadvise(cookie);
    EXPECT_STREQ(link->GetVersion(), "1.0.9");
    EXPECT_EQ(link->ConnectionForTesting(), nullptr);

    EXPECT_EQ(link->GetBlockSize(), 1012);
    EXPECT_NE(link->ConnectionForTesting(), nullptr);
}

TEST(LinkLifetime, ConcurrentFirstCallsShareOneConnectionObject) {
    for (int round = 0; round < 50; ++round) {
        INuvix15SELink* made = nullptr;
        ASSERT_TRUE(CreateNuvix15SELink(&made));
        CNuvix15SELink* link = static_cast<CNuvix15SELink*>(made);
        Nuvix2TCP* seen[2] = {nullptr, nullptr};
        std::thread a([&] { seen[0] = &link->EnsureConnection(); });
        std::thread b([&] { seen[1] = &link->EnsureConnection(); });
        a.join();
        b.join();
        EXPECT_EQ(seen[0], seen[1]);
        EXPECT_EQ(seen[0], link->ConnectionForTesting());
        link->Release();
    }
}

TEST(LinkLifetime, LastReleaseWithoutConnectingDestroysAtOnce) {
    // Many links made and released: under the sanitizers a leak or a
    // use after free of the connection object shows here.
    for (int i = 0; i < 100; ++i) {
        INuvix15SELink* link = nullptr;
        ASSERT_TRUE(CreateNuvix15SELink(&link));
        if (i % 2 == 0) link->SetBlockDelay(10);  // half of them with a connection object
        link->AddRef();
        link->Release();
        link->Release();
    }
}

}  // namespace
}  // namespace nuvix

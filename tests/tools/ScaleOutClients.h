// The clients of a scale-out test: links logged in to one of several
// nuvix-server processes that share a backbone, subscribed to "AB" and
// "news", probes that wait until the backbone carries a key between all of
// them, and the check that short, block and subject messages from one
// publisher reach every subscriber once, whole.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/Nuvix15SE.h"
#include "tests/support/RecordingListener.h"

namespace nuvix {
namespace testing {

class ScaleOutClients {
public:
    explicit ScaleOutClients(std::string password) : password_(std::move(password)) {}
    ~ScaleOutClients() {
        for (INuvix15SELink* link : links_) {
            link->Disconnect();
            link->Release();
        }
    }
    ScaleOutClients(const ScaleOutClients&) = delete;
    ScaleOutClients& operator=(const ScaleOutClients&) = delete;

    // The servers' ports; server n (from 1) listens on ports[n - 1].
    void SetPorts(std::vector<int> ports) { ports_ = std::move(ports); }

    // A link logged in to server n and subscribed to "AB" and "news".
    INuvix15SELink* Subscriber(RecordingListener& listener, int server) {
        INuvix15SELink* link = Login(listener, server);
        if (link == nullptr) return nullptr;
        link->SubscribeChannels("AB");
        link->SubscribeSubjects("news");
        EXPECT_TRUE(listener.WaitForStatuses(3));
        return link;
    }
    INuvix15SELink* Login(RecordingListener& listener, int server) {
        INuvix15SELink* link = nullptr;
        if (!CreateNuvix15SELink(&link)) return nullptr;
        links_.push_back(link);
        int cookie = 0;
        link->Advise(&listener, &cookie);
        EXPECT_EQ(link->Connect("127.0.0.1", ports_[server - 1], nullptr, 0, "tester", "tests", "1",
                                password_.c_str()),
                  NUVIX_LOGIN_SENT);
        EXPECT_TRUE(listener.WaitForStatuses(1));
        return listener.Statuses()[0].code == 200 ? link : nullptr;
    }

    // Publishes numbered probes until every listener has the same one: the
    // servers' subscriptions are then in place in the backbone.
    bool Probe(INuvix15SELink* publisher, bool subject, std::vector<RecordingListener*> listeners) {
        static int next = 0;
        for (int n = 0; n < 100; ++n) {
            const std::string probe = "probe " + std::to_string(next++);
            const auto* bytes = reinterpret_cast<const unsigned char*>(probe.data());
            const int length = static_cast<int>(probe.size());
            if (subject) publisher->PublishSubjectMessage("news", bytes, length);
            else publisher->PublishChannelMessage("AB", nullptr, bytes, length);
            bool everywhere = true;
            for (RecordingListener* listener : listeners) {
                everywhere = everywhere && listener->WaitUntil(
                                               [&] {
                                                   if (subject) {
                                                       for (const auto& m : listener->subjects) {
                                                           if (m.data == probe) return true;
                                                       }
                                                   } else {
                                                       for (const auto& m : listener->channels) {
                                                           if (m.data == probe) return true;
                                                       }
                                                   }
                                                   return false;
                                               },
                                               100);
            }
            if (everywhere) return true;
        }
        return false;
    }

    // Publishes one short channel message, one in blocks and one subject
    // message in blocks, all tagged; then checks that every listener got
    // each of them once, whole.
    void PublishAndCheck(INuvix15SELink* publisher, std::vector<RecordingListener*> listeners,
                         const std::string& tag) {
        std::string everyByte = tag;
        for (int round = 0; round < 12; ++round) {
            for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(everyByte.data());
        const int length = static_cast<int>(everyByte.size());
        const auto* shortBytes = reinterpret_cast<const unsigned char*>(tag.data());
        const int shortLength = static_cast<int>(tag.size());
        ASSERT_EQ(publisher->PublishChannelMessage("AB", nullptr, shortBytes, shortLength), shortLength);
        ASSERT_EQ(publisher->PublishChannelMessage("AB", "all", bytes, length), length);
        ASSERT_EQ(publisher->PublishSubjectMessage("news", bytes, length), length);
        for (RecordingListener* listener : listeners) {
            const auto count = [&](const std::string& data, bool subject) {
                int found = 0;
                if (subject) {
                    for (const auto& m : listener->subjects) found += m.data == data ? 1 : 0;
                } else {
                    for (const auto& m : listener->channels) found += m.data == data ? 1 : 0;
                }
                return found;
            };
            EXPECT_TRUE(listener->WaitUntil([&] {
                return count(tag, false) >= 1 && count(everyByte, false) >= 1 && count(everyByte, true) >= 1;
            }, 10000)) << tag;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a second copy would show up
            std::lock_guard<std::mutex> lock(listener->mutex);
            EXPECT_EQ(count(tag, false), 1) << tag;
            EXPECT_EQ(count(everyByte, false), 1) << tag;
            EXPECT_EQ(count(everyByte, true), 1) << tag;
        }
    }

private:
    const std::string password_;
    std::vector<int> ports_;
    std::vector<INuvix15SELink*> links_;
};

}  // namespace testing
}  // namespace nuvix

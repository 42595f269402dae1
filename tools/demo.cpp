// nuvix-demo: two links against a message server. A subscriber subscribes
// to a channel and a subject; a publisher sends a short channel message, a
// named 3000-byte channel message (in blocks) and a subject message; the
// subscriber prints what arrives. Uses only the public header.
//   nuvix-demo HOST PORT PASSWORD
// Exit status: 0 all three messages arrived, 1 no connection, no login
// verdict or messages missing, 2 usage error, 3 login refused by the server.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "LoginVerdict.h"
#include "Nuvix15SE.h"

namespace {

// Takes callbacks from the link's receive thread while main waits on the same object. mutex_
// guards codes_ and messages_, and each change to them notifies changed_, so the two Wait methods
// can sleep instead of polling. verdict stays outside that mutex because it has a lock of its own.
class DemoListener : public ApplicationListener {
public:
    explicit DemoListener(const char* name) : name_(name) {}
    virtual ~DemoListener() = default;

    void OnChannelMessage(const char* code, int, const char* messageName, const unsigned char* data,
                          int length) override {
        // At most 40 bytes are shown, with dots when there are more: the 14 bytes of "hello,
        // channel" appear whole, the 3000-byte report as its first 40 and "...".
        std::printf("[%s] channel %s%s%s: %d bytes \"%.40s%s\"\n", name_, code, messageName ? " message " : "",
                    messageName ? messageName : "", length, reinterpret_cast<const char*>(data),
                    length > 40 ? "..." : "");
        Count(&messages_);
    }
    void OnSubjectMessage(const char* subject, const unsigned char* data, int length) override {
        // The length serves as the precision too, so printing needs no terminating NUL in data.
        std::printf("[%s] subject %s: %d bytes \"%.*s\"\n", name_, subject, length, length,
                    reinterpret_cast<const char*>(data));
        Count(&messages_);
    }
    void OnStatus(int code, const char* text) override {
        std::printf("[%s] status %d%s%s\n", name_, code, text ? " " : "", text ? text : "");
        std::fflush(stdout);
        // Done before mutex_ is taken, so the two locks are never held together. Observe ignores
        // codes that don't decide the login; the list below keeps every code.
        verdict.Observe(code, text);
        std::lock_guard<std::mutex> lock(mutex_);
        codes_.push_back(code);
        changed_.notify_all();
    }

    nuvix_tools::LoginVerdict verdict;

    // Searches all codes since the listener was made, so a report that came before the call still
    // counts and the order of arrival doesn't matter. False after 10 seconds without it.
    bool WaitForCode(int code) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
            for (int seen : codes_) {
                if (seen == code) return true;
            }
            return false;
        });
    }
    // n is a total since the listener was made, channel and subject messages together, not a
    // number of new ones.
    bool WaitForMessages(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return messages_ >= n; });
    }

private:
    void Count(int* counter) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++*counter;
        changed_.notify_all();
    }

    // Only the pointer is kept, so the text must outlive the listener; main passes literals.
    const char* name_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> codes_;
    int messages_ = 0;
};

// Creates a link and logs it in; on failure *status says why (an exit
// status of nuvix_tools) and the result is null.
INuvix15SELink* LogIn(DemoListener& listener, const char* role, const char* host, int port, const char* password,
                      int* status) {
    INuvix15SELink* link = nullptr;
    if (!CreateNuvix15SELink(&link)) {
        std::fprintf(stderr, "%s: could not create a link\n", role);
        *status = nuvix_tools::kExitCannotConnect;
        return nullptr;
    }
    int cookie = 0;
    // The listener has to be in place before the login starts, since the verdict arrives through
    // its OnStatus.
    link->Advise(&listener, &cookie);
    *status = nuvix_tools::LogIn(link, listener.verdict, role, host, port, role, "nuvix-demo", link->GetVersion(),
                                 password);
    if (*status != nuvix_tools::kExitLoggedIn) {
        // After a refused or missing verdict the login helper has already disconnected the link,
        // so only the reference is given up here.
        link->Release();
        return nullptr;
    }
    return link;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: nuvix-demo HOST PORT PASSWORD\n");
        return 2;
    }
    const char* host = argv[1];
    const int port = std::atoi(argv[2]);
    DemoListener subscriberEvents("subscriber"), publisherEvents("publisher");
    int status = nuvix_tools::kExitLoggedIn;
    INuvix15SELink* subscriber = LogIn(subscriberEvents, "subscriber", host, port, argv[3], &status);
    // Tried only once the subscriber is in, so status still holds the subscriber's own failure if
    // that came first.
    INuvix15SELink* publisher =
        subscriber ? LogIn(publisherEvents, "publisher", host, port, argv[3], &status) : nullptr;
    if (publisher == nullptr) {
        if (subscriber) subscriber->Release();
        return status;
    }

    subscriber->SubscribeChannels("AB");
    subscriber->SubscribeSubjects("news");
    // Both subscriptions must be confirmed before publishing, or a message could go out before the
    // server knows of the subscriber. If 600 never comes, the wait for 700 is skipped.
    bool ok = subscriberEvents.WaitForCode(600) && subscriberEvents.WaitForCode(700);

    const std::string hello = "hello, channel";
    publisher->PublishChannelMessage("AB", nullptr, reinterpret_cast<const unsigned char*>(hello.data()),
                                     static_cast<int>(hello.size()));
    std::string large;
    // Pieces are 17 to 19 bytes long, so the loop overshoots: it stops after i = 163 at 3006
    // bytes, and the resize cuts the last 6.
    for (int i = 0; large.size() < 3000; ++i) large += "block payload " + std::to_string(i) + "; ";
    large.resize(3000);
    publisher->SetBlockDelay(10);
    publisher->PublishChannelMessage("AB", "report", reinterpret_cast<const unsigned char*>(large.data()),
                                     static_cast<int>(large.size()));
    const std::string news = "hello, subject";
    publisher->PublishSubjectMessage("news", reinterpret_cast<const unsigned char*>(news.data()),
                                     static_cast<int>(news.size()));
    // The report counts once however many blocks carry it, hence 3. After a failed subscription
    // this wait is skipped and the demo ends as FAILED.
    ok = ok && subscriberEvents.WaitForMessages(3);

    publisher->Disconnect();
    subscriber->Disconnect();
    publisher->Release();
    subscriber->Release();
    std::printf("demo %s\n", ok ? "completed: 3 messages received" : "FAILED");
    return ok ? 0 : 1;
}

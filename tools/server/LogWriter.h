// The way out of the server's log: lines are queued in a bounded buffer and
// a thread of their own writes them to a descriptor (standard error). The
// caller never waits: when the descriptor does not take its bytes (a pipe
// nobody reads, a full disk), the buffer fills and further lines are
// dropped and counted; the count is written once lines fit again.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace nuvix {
namespace server {

class LogWriter {
public:
    LogWriter(int fd, size_t capacity);
    // Waits up to endWaitMs for the queued lines to go out; a writer stuck
    // on its descriptor is left behind (the process is ending).
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Queues one line, its line feed included; any thread, never blocks.
    void Write(const std::string& line);
    uint64_t Lost() const;
    // Waits up to ms until every queued line is written; false on time-out.
    bool WaitWritten(int ms);

    static constexpr int kEndWaitMs = 500;

private:
    // Shared with the thread, which may outlive this object.
    struct Shared {
        explicit Shared(int descriptor, size_t bytes) : fd(descriptor), capacity(bytes) {}
        const int fd;
        const size_t capacity;
        mutable std::mutex mutex;  // guards the fields below
        std::condition_variable changed;
        std::string pending;
        uint64_t lost = 0;          // lines dropped since the last report
        uint64_t lostTotal = 0;
        bool writing = false;       // the thread holds bytes taken from pending
        bool stop = false;
        bool done = false;
    };
    static void Run(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace server
}  // namespace nuvix

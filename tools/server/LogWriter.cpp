/*
 * Write appends lines to a string under the mutex; the thread in Run swaps that string out and
 * writes it with the mutex released, so a slow descriptor holds up the thread and not the callers
 * of Write. One condition variable announces new lines, a finished batch, stop and done.
 */
#include "tools/server/LogWriter.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace nuvix {
namespace server {

namespace {

// Writes all of bytes, waiting as long as fd takes; gives up on an error.
void WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    // A write may take only part: if 4 of 10 bytes go out, the next call starts at offset 4.
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            return;
        }
    }
}

}  // namespace

LogWriter::LogWriter(int fd, size_t capacity) : shared_(std::make_shared<Shared>(fd, capacity)) {
    thread_ = std::thread(Run, shared_);
}

LogWriter::~LogWriter() {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->stop = true;
    shared_->changed.notify_all();
    const bool ended = shared_->changed.wait_for(lock, std::chrono::milliseconds(kEndWaitMs),
                                                 [this] { return shared_->done; });
    // The thread needs the mutex to finish, so it must be free before either branch. A detached
    // thread keeps Shared alive through its own pointer.
    lock.unlock();
    if (ended) {
        thread_.join();
    } else {
        thread_.detach();
    }
}

void LogWriter::Write(const std::string& line) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    std::string& pending = shared_->pending;
    // With a capacity of 100 and 90 bytes pending, a line of 10 still fits and one of 11 is
    // dropped.
    if (pending.size() + line.size() > shared_->capacity) {
        ++shared_->lost;
        ++shared_->lostTotal;
        return;
    }
    // The report goes in ahead of the line that fits again, so it stands where the gap is.
    if (shared_->lost > 0) {
        const std::string report = "nuvix-server: " + std::to_string(shared_->lost) +
                                   " log lines lost (standard error did not take them in time)\n";
        shared_->lost = 0;
        pending.append(report);
    }
    pending.append(line);
    shared_->changed.notify_all();
}

uint64_t LogWriter::Lost() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->lostTotal;
}

bool LogWriter::WaitWritten(int ms) {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    // Run empties pending before it writes, so writing must be false too.
    return shared_->changed.wait_for(lock, std::chrono::milliseconds(ms),
                                     [this] { return shared_->pending.empty() && !shared_->writing; });
}

void LogWriter::Run(std::shared_ptr<Shared> shared) {
    std::string taken;
    std::unique_lock<std::mutex> lock(shared->mutex);
    for (;;) {
        shared->changed.wait(lock, [&] { return shared->stop || !shared->pending.empty(); });
        // Reached with nothing pending only after stop, so lines queued before the stop are
        // written first.
        if (shared->pending.empty()) break;
        taken.swap(shared->pending);
        shared->writing = true;
        lock.unlock();
        WriteAll(shared->fd, taken);
        taken.clear();
        lock.lock();
        shared->writing = false;
        shared->changed.notify_all();
    }
    shared->done = true;
    shared->changed.notify_all();
}

}  // namespace server
}  // namespace nuvix

// The gate every handler call of the C++ layer passes. It counts the calls in
// progress per thread, so that close() can wait for the calls on other
// threads while the thread that calls it may itself be inside a handler (a
// handler that closes its own client). After Close no call enters.
#ifndef NUVIX15SE_CALLBACK_GATE_H
#define NUVIX15SE_CALLBACK_GATE_H

#include <condition_variable>
#include <mutex>

namespace nuvix {
namespace detail {

// The gates the current thread is inside, innermost last. Handlers rarely
// nest (a handler that publishes can get a report on its own thread); deeper
// nesting is still counted, only not told apart by gate.
struct ThreadGates {
    static constexpr int kTracked = 8;
    const void* gates[kTracked];
    int count;
};
inline thread_local ThreadGates tlsGates{};

class CallbackGate {
public:
    // False when the gate is closed: the call must be dropped.
    bool Enter() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return false;
        ++inside_;
        if (tlsGates.count < ThreadGates::kTracked) tlsGates.gates[tlsGates.count] = this;
        ++tlsGates.count;
        return true;
    }

    void Leave() {
        std::lock_guard<std::mutex> lock(mutex_);
        --inside_;
        --tlsGates.count;
        // Only a closer waits here, and it sets closed_ under this mutex
        // before it waits: an open gate has nobody to wake.
        if (closed_) changed_.notify_all();
    }

    // How many calls through this gate the current thread is inside.
    int DepthHere() const {
        int depth = 0;
        const int tracked = tlsGates.count < ThreadGates::kTracked ? tlsGates.count : ThreadGates::kTracked;
        for (int i = 0; i < tracked; ++i) depth += tlsGates.gates[i] == this ? 1 : 0;
        return depth;
    }
    bool InsideHere() const { return DepthHere() > 0; }

    bool Closed() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return closed_;
    }

    // Closes the gate and waits until every call is over except those held
    // by threads that are themselves waiting here (among them this one):
    // two handlers on two threads may close the same client at once.
    void CloseAndWait() {
        const int mine = DepthHere();
        std::unique_lock<std::mutex> lock(mutex_);
        closed_ = true;
        heldByClosers_ += mine;
        changed_.notify_all();
        changed_.wait(lock, [&] { return inside_ <= heldByClosers_; });
        heldByClosers_ -= mine;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    int inside_ = 0;
    int heldByClosers_ = 0;
};

// Marks the current thread as inside the gate for the life of the object.
class GatePass {
public:
    explicit GatePass(CallbackGate& gate) : gate_(gate), entered_(gate.Enter()) {}
    ~GatePass() {
        if (entered_) gate_.Leave();
    }
    GatePass(const GatePass&) = delete;
    GatePass& operator=(const GatePass&) = delete;
    explicit operator bool() const { return entered_; }

private:
    CallbackGate& gate_;
    const bool entered_;
};

}  // namespace detail
}  // namespace nuvix

#endif  // NUVIX15SE_CALLBACK_GATE_H

// The TCP connection: the only connection class that is instantiated. It
// owns the socket channel, the receive buffer and its line cutter, and moves
// bytes between the socket and the protocol core (ReceiveCore for what comes
// in; the writers of protocol/Publishing.h, with this connection as their
// line sink, for what goes out). The receiving and publishing methods below
// are thin forwards to the core.
//
// Threads: application threads call Login (through the link's Connect),
// the subscription and publishing operations, the setters and Quit; one
// receive thread runs ReceiveLoop and everything it calls (HandleLine, the
// control-line dispatcher, block reassembly, expiry, listener callbacks).
// receiveBuffer and receiveFill belong to the login while it runs and to the
// receive loop while it runs; the link guarantees the two never overlap.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "connection/NuvixConnection.h"
#include "connection/ReceiveBuffer.h"
#include "connection/StreamSeam.h"
#include "platform/Mutex.h"
#include "platform/SocketChannel.h"
#include "protocol/LineCutter.h"
#include "protocol/ReceiveCore.h"
#include "protocol/TimeSource.h"
#include "protocol/WireLayout.h"

struct NuvixMessage;

namespace nuvix {

// The longest line a link takes in (line feed included); a longer one is
// dropped whole.
constexpr int kReceiveCapacity = wire::kMaxLineLength;
// What the receive buffer holds at most: several of the longest lines, so
// that a busy link pays what every receive costs (the call, a turn of the
// core over what it took) once per up to 128 KiB of short lines, not per
// 16 KiB.
constexpr int kReceiveBufferBytes = 8 * kReceiveCapacity;
// What the receive buffer takes until a receive fills it: the login's reply
// lines and the keep-alive answers of an idle link fit many times over.
constexpr int kReceiveStartBytes = 1024;
constexpr uint32_t kReceiveWaitMs = 10000;
// Size of the buffers into which the login reads one reply line.
constexpr int kReplyLineCapacity = 4096;
// How long Quit waits for a line being written to end before it gives up on
// "xquit": one of the socket's waits for writability. A block line to a
// reading peer takes far less; a write that takes longer is stalled.
constexpr int kQuitLineWaitMs = 500;
// The login's own results of reading a reply line (ReadReplyLine) and of
// looking at one (HandleInitLine); none of them reaches the application.
constexpr int kLineTooLong = -168;
constexpr int kNothingReceived = -160;
constexpr int kInitLineSeen = 200;
constexpr int kNotAnInitLine = -199;

class Nuvix2TCP final : public NuvixConnection, public TimeSource {
public:
    explicit Nuvix2TCP(NuvixEventListener* sink);
    ~Nuvix2TCP() override;

    // --- transport and shutdown ---
    // Refused (0) while a login runs: application lines must not reach the
    // server (or a proxy) before the login line.
    int SendRaw(const uint8_t* data, int start, int length) override;
    // The login's own writes (CONNECT, "forward", "xquit"): no login check.
    int WriteLine(const uint8_t* data, int start, int length);
    // SendRaw for a line built while loginEpoch was `epoch`. sentBytes, when
    // given, gets the count of bytes that went out (a failed write may have
    // taken part of them).
    int SendInEpoch(const uint8_t* data, int start, int length, uint32_t epoch, int* sentBytes = nullptr);
    // Both: the write under sendLock, counted in sendsInFlight; with an
    // epoch, only when loginEpoch still has that value.
    int WriteUnderLock(const uint8_t* data, int start, int length, const uint32_t* epoch,
                       int* sentBytes = nullptr);
    // Marks the end as requested, writes "xquit\r\n" (unless a write of
    // another thread holds the socket for longer than kQuitLineWaitMs) and
    // closes the socket; returns the close's result. Any thread.
    int Quit() override;
    void ReceiveLoop() override;

    // --- login ---
    // A Quit that comes while the login runs ends it (with the failure code
    // of the step it ended). With quitMark, every Quit after the moment that
    // quitCount had that value counts, not just those after Login began.
    int Login(const char* host, int port, const char* proxyHost, int proxyPort, const char* loginWord1,
              const char* loginWord2, const char* loginWord3, const char* password,
              const uint32_t* quitMark = nullptr);
    int ProxyHandshake(const char* request);
    // The next reply line of at most `capacity` bytes, where it lies in
    // receiveBuffer: *line points at it until the next read or
    // KeepUnreadReplies (the caller may change its bytes). Returns its length
    // or a negative result. Every receive waits at most until `deadline`
    // (Now() time; 0: one reply time limit from the call), so a peer that
    // drips bytes cannot hold the login past its time limit.
    int ReadReplyLine(uint8_t** line, int capacity, uint64_t deadline = 0);
    // Moves the bytes not yet read as reply lines to the front of
    // receiveBuffer (receiveFill then counts only them).
    void KeepUnreadReplies();
    int HandleInitLine(uint8_t* buffer, int start, int length);

    // --- sending lines and the line scramble ---
    int SendLine(uint8_t* buffer, int start, int length) override;
    // SendLine's work before the write: logs the plain line and scrambles it
    // in place; returns the login epoch the line belongs to (for SendInEpoch).
    uint32_t PrepareLine(uint8_t* buffer, int start, int length);
    int SendString(const char* text);
    int UnscrambleLine(uint8_t* buffer, int start, int length);
    void PauseBetweenBlocks(int milliseconds) override;

    // --- receiving: routing, control lines, delivery, reassembly ---
    void HandleLine(uint8_t* buffer, int start, int length);
    int DispatchControlLine(uint8_t* buffer, int start, int length);
    void DeliverChannelMessage(const char* channelCode, const char* messageName, const uint8_t* data,
                               int length);
    void DeliverSubjectMessage(const char* subject, const char* headerText, const uint8_t* data, int length,
                               int number1, int number2);
    void HandleChannelBlock(uint8_t* buffer, int start, int length);
    void HandleSubjectBlock(uint8_t* buffer, int start, int length);
    void ExpirePendingMessages();

    // --- subscriptions ---
    int SubscribeChannels(const char* channelList);
    int UnsubscribeChannels(const char* channelList);
    int SubscribeSubjects(const char* subjectList);
    int UnsubscribeSubjects(const char* subjectList);

    // --- publishing ---
    int PublishChannelMessage(const char* channelName, const char* messageName, const uint8_t* data,
                              int length);
    int PublishSubjectMessage(const char* subjectName, const uint8_t* data, int length);
    // Slot 23: the messages in order, their one-line forms gathered into
    // shared writes (LineBatch.h).
    int PublishMessages(const NuvixMessage* messages, int count, int* results);
    // A fresh message id; a message being sent holds its id
    // (HoldMessageId, ReleaseMessageId), drawn the same way.
    int NextMessageId();
    int HoldMessageId() override;
    void ReleaseMessageId(int id) override;

    bool QuitRequested();

    // --- fields ---
    Mutex quitLock;
    // Written under quitLock; atomic so that the receive loop can look at it
    // before each line without the lock.
    std::atomic<int32_t> quitRequested{0};
    // Number of Quit calls so far, changed under quitLock: a login compares
    // it with its start to learn that a Quit came meanwhile.
    std::atomic<uint32_t> quitCount{0};
    SocketChannel channel;
    ReceiveBuffer receiveBuffer{kReceiveBufferBytes, kReceiveStartBytes};
    const int32_t receiveCapacity = kReceiveCapacity;
    int32_t receiveFill = 0;
    // The login reads its reply lines from here on (receiveBuffer[0,
    // replyStart) was read already); the rest moves to the front before a
    // receive and when the login succeeds.
    int32_t replyStart = 0;
    // Serialises every line write of this connection, so lines from several
    // threads go out whole, one after another.
    Mutex sendLock;
    // Writes waiting for or holding sendLock.
    std::atomic<int> sendsInFlight{0};
    // Quit calls waiting (at most kQuitLineWaitMs) for sendLock to write
    // "xquit"; application lines give way while there is one.
    std::atomic<int> quitsWaiting{0};
    // Odd while a login runs. Changed under sendLock; a line write goes out
    // only when the count is even and the same as when its line was built
    // (scrambled with the seed in force), so no application line precedes
    // the login line or carries the previous login's seed.
    std::atomic<uint32_t> loginEpoch{0};
    // Cuts receiveBuffer into lines for the receive loop; it remembers a
    // full buffer without a line feed, whose line is dropped to its end.
    LineCutter lineCutter{kReceiveCapacity};

    // --- test seams (never reachable through the public interface) ---
    uint32_t receiveWaitMs = kReceiveWaitMs;   // the receive loop's wait per turn
    uint64_t (*clock)() = nullptr;             // null: NowMilliseconds
    // Called with every line the receive loop hands to HandleLine, before it.
    void (*lineObserver)(void* context, const uint8_t* line, int length) = nullptr;
    void* lineObserverContext = nullptr;

    uint64_t Now() const override;
    // When set, the login and the receive loop read from and write to it
    // instead of the socket.
    StreamSeam* streamSeam = nullptr;

    // The socket, or the test's stream.
    int StreamOpen(const char* host, int port) {
        return streamSeam != nullptr ? streamSeam->Open(host, port) : channel.Open(host, port);
    }
    int StreamReceive(uint8_t* buffer, int start, int size, uint32_t timeoutMs) {
        return streamSeam != nullptr ? streamSeam->Receive(buffer, start, size, timeoutMs)
                                     : channel.Receive(buffer, start, size, timeoutMs);
    }
    int StreamSendAll(const uint8_t* data, int start, int length, int* sentBytes = nullptr) {
        return streamSeam != nullptr ? streamSeam->SendAll(data, start, length, sentBytes)
                                     : channel.SendAll(data, start, length, sentBytes);
    }
    int StreamClose() { return streamSeam != nullptr ? streamSeam->Close() : channel.Close(); }
    bool StreamIsOpen() const { return streamSeam != nullptr ? streamSeam->IsOpen() : channel.IsOpen(); }

    // The protocol core of what arrives: receive thread only.
    ReceiveCore core;
};

}  // namespace nuvix

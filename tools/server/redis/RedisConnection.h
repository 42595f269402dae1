// One blocking hiredis connection to a Redis server, owned and used by one
// thread. Reads never block the caller by surprise: ReadAvailable is called
// once poll says the socket is readable, and every write and every wait for
// a reply is bounded by the I/O timeout given to Open.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

struct redisContext;
struct redisReply;

namespace nuvix {
namespace server {

struct ReplyDeleter { void operator()(redisReply* reply) const; };
using RedisReplyPtr = std::unique_ptr<redisReply, ReplyDeleter>;

class RedisConnection {
public:
    RedisConnection() = default;
    ~RedisConnection() { Close(); }
    RedisConnection(const RedisConnection&) = delete;
    RedisConnection& operator=(const RedisConnection&) = delete;

    // Connects and checks that a Redis server answers PING. On failure the
    // reason goes to *error and the connection stays closed.
    bool Open(const std::string& host, int port, int connectTimeoutMs, int ioTimeoutMs, std::string* error);
    // Open in two steps, so that the socket can be made known (to be cut
    // short from another thread) before the wait for the PING answer. A
    // failed Handshake leaves the connection open for the caller to close.
    bool Connect(const std::string& host, int port, int connectTimeoutMs, int ioTimeoutMs, std::string* error);
    bool Handshake(std::string* error);
    void Close();
    bool IsOpen() const { return context_ != nullptr; }
    int Fd() const;
    // The reason of the last failure ("" when none).
    std::string Error() const;

    // Queues one command of binary-safe arguments; nothing is written yet.
    bool Append(int argc, const char** argv, const size_t* lengths);
    bool Append(const char* command, const std::string& argument);
    bool Append(const char* command, const std::string& first, const std::string& second);
    // Writes every queued command.
    bool Flush();
    // Writes commands of three arguments each (command, then a first and a
    // second argument) straight from the caller's strings, in one go:
    // hiredis copies every argument twice into its own buffer first, which
    // for 64 KiB of lines per command is the publish thread's main work.
    // Nothing may be queued by Append and not yet flushed.
    struct TwoArguments {
        const std::string* first;
        const std::string* second;
    };
    bool WriteCommands(const char* command, const std::vector<TwoArguments>& commands);
    // Waits (within the I/O timeout) for the next reply; flushes first.
    bool WaitReply(RedisReplyPtr* reply);
    // Reads what the socket holds, once; call it when poll reports input.
    bool ReadAvailable();
    // The next reply already read, or null in *reply when none is complete.
    bool NextReply(RedisReplyPtr* reply);
    // Bytes read but not yet parsed into replies.
    size_t UnparsedBytes() const;

private:
    bool Fail();

    redisContext* context_ = nullptr;
    std::string error_;
    std::vector<char> readBuffer_;  // for ReadAvailable, made on first use
};

// Whether the server knows sharded pub/sub (SPUBLISH, SSUBSCRIBE; Redis 7
// and later), asked through COMMAND INFO on an open connection.
bool SupportsShardedPubSub(RedisConnection& connection);

}  // namespace server
}  // namespace nuvix

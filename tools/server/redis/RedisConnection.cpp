/*
 * Wraps one blocking hiredis connection, with two ways to send and two to receive. Append fills
 * hiredis's buffer and Flush or WaitReply sends it, while WriteCommands writes straight to the
 * socket. WaitReply blocks for one answer, while ReadAvailable feeds the parser and NextReply
 * takes replies out of it. Connect comes first, then Handshake, and Open does both. A failed send
 * or read returns false with the reason in error_, which outlives the context that Close frees.
 */
#include "tools/server/redis/RedisConnection.h"

#include <hiredis/hiredis.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace nuvix {
namespace server {

namespace {

// What one ReadAvailable takes at most: two of the messages a server
// packs. (hiredis's own reads take 16 KiB, a wake-up of the subscribe
// thread for every quarter of such a message.)
constexpr size_t kReadBytes = 128 * 1024;

// 2500 ms becomes 2 s and 500,000 us; tv_usec has to stay below a million.
timeval Milliseconds(int ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return tv;
}

// The length is compared first, so memcmp stays inside both strings and a longer answer that
// merely begins with text does not match.
bool IsStatus(const redisReply* reply, const char* text) {
    return reply != nullptr && (reply->type == REDIS_REPLY_STATUS || reply->type == REDIS_REPLY_STRING) &&
           static_cast<size_t>(reply->len) == std::strlen(text) && std::memcmp(reply->str, text, reply->len) == 0;
}

}  // namespace

void ReplyDeleter::operator()(redisReply* reply) const { freeReplyObject(reply); }

bool RedisConnection::Open(const std::string& host, int port, int connectTimeoutMs, int ioTimeoutMs,
                           std::string* error) {
    if (!Connect(host, port, connectTimeoutMs, ioTimeoutMs, error)) return false;
    if (Handshake(error)) return true;
    Close();
    return false;
}

bool RedisConnection::Connect(const std::string& host, int port, int connectTimeoutMs, int ioTimeoutMs,
                              std::string* error) {
    Close();
    redisContext* context = redisConnectWithTimeout(host.c_str(), port, Milliseconds(connectTimeoutMs));
    if (context == nullptr) {
        *error = "out of memory";
        return false;
    }
    // Stored before the check, since a failed connect also returns a context, which Close then
    // frees. The error text lives inside that context, so it is copied out before Close.
    context_ = context;
    if (context->err != 0 || redisSetTimeout(context, Milliseconds(ioTimeoutMs)) != REDIS_OK) {
        *error = context->errstr;
        Close();
        return false;
    }
    redisEnableKeepAlive(context);
    return true;
}

bool RedisConnection::Handshake(std::string* error) {
    const char* ping = "PING";
    const size_t pingLength = 4;
    RedisReplyPtr reply;
    if (!Append(1, &ping, &pingLength) || !WaitReply(&reply) || !IsStatus(reply.get(), "PONG")) {
        *error = error_.empty() ? "no PING answer (is it a Redis server?)" : error_;
        return false;
    }
    // Callers can then read a non-empty Error as a failure since the handshake.
    error_.clear();
    return true;
}

void RedisConnection::Close() {
    if (context_ != nullptr) redisFree(context_);
    context_ = nullptr;
}

int RedisConnection::Fd() const { return context_ != nullptr ? context_->fd : -1; }

std::string RedisConnection::Error() const { return error_; }

// Returns false in every case, so callers can return it directly. The text comes from the context
// while there is one; otherwise a fixed phrase stands in, so error_ is not left empty.
bool RedisConnection::Fail() {
    error_ = context_ != nullptr && context_->err != 0 ? context_->errstr : "connection closed";
    if (error_.empty()) error_ = "connection lost";
    return false;
}

bool RedisConnection::Append(int argc, const char** argv, const size_t* lengths) {
    if (context_ == nullptr) return Fail();
    return redisAppendCommandArgv(context_, argc, argv, lengths) == REDIS_OK || Fail();
}

bool RedisConnection::Append(const char* command, const std::string& argument) {
    const char* argv[] = {command, argument.data()};
    const size_t lengths[] = {std::strlen(command), argument.size()};
    return Append(2, argv, lengths);
}

bool RedisConnection::Append(const char* command, const std::string& first, const std::string& second) {
    const char* argv[] = {command, first.data(), second.data()};
    const size_t lengths[] = {std::strlen(command), first.size(), second.size()};
    return Append(3, argv, lengths);
}

bool RedisConnection::Flush() {
    if (context_ == nullptr) return Fail();
    int done = 0;
    while (done == 0) {
        if (redisBufferWrite(context_, &done) != REDIS_OK) return Fail();
    }
    return true;
}

// RESP: "*3", then each argument as "$<length>" and its bytes, every part
// ended by CR LF. The headers go into one string; the arguments are sent
// from where they are.
bool RedisConnection::WriteCommands(const char* command, const std::vector<TwoArguments>& commands) {
    // Goes around hiredis's output buffer, so commands still waiting there from Append would
    // arrive after these.
    if (context_ == nullptr) return Fail();
    const size_t commandLength = std::strlen(command);
    std::string headers;
    std::vector<size_t> cuts;  // per command: where its two headers end in headers
    for (const TwoArguments& arguments : commands) {
        // For PUBLISH with a key of 9 bytes and lines of 20, headers grows to 21 bytes before the
        // key and to 28 before the lines, so cuts gets 21 and 28.
        headers.append("*3\r\n$").append(std::to_string(commandLength)).append("\r\n").append(command, commandLength);
        headers.append("\r\n$").append(std::to_string(arguments.first->size())).append("\r\n");
        cuts.push_back(headers.size());
        headers.append("\r\n$").append(std::to_string(arguments.second->size())).append("\r\n");
        cuts.push_back(headers.size());
    }
    static const char kLineEnd[] = "\r\n";
    std::vector<iovec> parts;
    // Five parts per command: header, first argument, header, second argument, line end. They
    // point into headers, which no longer grows, and into the caller's strings, which must stay
    // unchanged until this returns.
    parts.reserve(commands.size() * 5);
    size_t from = 0;
    for (size_t i = 0; i < commands.size(); ++i) {
        const std::string* arguments[] = {commands[i].first, commands[i].second};
        for (int a = 0; a < 2; ++a) {
            const size_t to = cuts[2 * i + a];
            parts.push_back({&headers[from], to - from});
            parts.push_back({const_cast<char*>(arguments[a]->data()), arguments[a]->size()});
            from = to;
        }
        parts.push_back({const_cast<char*>(kLineEnd), 2});
    }
    // sendmsg rather than writev: MSG_NOSIGNAL keeps a gone Redis from
    // raising SIGPIPE. The socket blocks (within the I/O timeout), but may
    // take part of the bytes: what is left is sent again.
    size_t next = 0;
    while (next < parts.size()) {
        msghdr message{};
        message.msg_iov = &parts[next];
        message.msg_iovlen = std::min<size_t>(parts.size() - next, IOV_MAX);
        const ssize_t sent = sendmsg(context_->fd, &message, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            // The I/O timeout ends here too. Part of a command may already be out, so the stream
            // cannot be carried on after false.
            error_ = std::strerror(errno);
            return false;
        }
        // If 25 bytes of parts of 21 and 9 were sent, the first is skipped and the second goes on
        // from byte 4 with 5 left. Empty parts are skipped as well.
        size_t left = static_cast<size_t>(sent);
        while (next < parts.size() && left >= parts[next].iov_len) left -= parts[next++].iov_len;
        if (left > 0) {
            parts[next].iov_base = static_cast<char*>(parts[next].iov_base) + left;
            parts[next].iov_len -= left;
        }
    }
    return true;
}

bool RedisConnection::WaitReply(RedisReplyPtr* reply) {
    if (context_ == nullptr) return Fail();
    void* raw = nullptr;
    if (redisGetReply(context_, &raw) != REDIS_OK) return Fail();
    reply->reset(static_cast<redisReply*>(raw));
    return true;
}

bool RedisConnection::ReadAvailable() {
    if (context_ == nullptr) return Fail();
    if (readBuffer_.empty()) readBuffer_.resize(kReadBytes);
    const ssize_t n = recv(context_->fd, readBuffer_.data(), readBuffer_.size(), 0);
    if (n > 0) return redisReaderFeed(context_->reader, readBuffer_.data(), static_cast<size_t>(n)) == REDIS_OK || Fail();
    // A timeout with nothing to read counts as success, so true does not mean that bytes came in.
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    error_ = n == 0 ? "Server closed the connection" : std::strerror(errno);
    return false;
}

// A null reply with true means the reader holds no complete one yet and needs more bytes from
// ReadAvailable.
bool RedisConnection::NextReply(RedisReplyPtr* reply) {
    if (context_ == nullptr) return Fail();
    void* raw = nullptr;
    if (redisGetReplyFromReader(context_, &raw) != REDIS_OK) return Fail();
    reply->reset(static_cast<redisReply*>(raw));
    return true;
}

size_t RedisConnection::UnparsedBytes() const {
    if (context_ == nullptr || context_->reader == nullptr) return 0;
    // pos is how far the parser has got in the len bytes held.
    return context_->reader->len - context_->reader->pos;
}

// False also for a failed link, which leaves a text in Error, and for a server that answers
// COMMAND INFO with an error.
bool SupportsShardedPubSub(RedisConnection& connection) {
    RedisReplyPtr reply;
    if (!connection.Append("COMMAND", std::string("INFO"), std::string("SPUBLISH")) || !connection.WaitReply(&reply)) {
        return false;
    }
    // One entry per command asked about: nil for a command the server does
    // not know, its description otherwise.
    return reply != nullptr && reply->type == REDIS_REPLY_ARRAY && reply->elements == 1 &&
           reply->element[0]->type == REDIS_REPLY_ARRAY;
}

}  // namespace server
}  // namespace nuvix

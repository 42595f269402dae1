// Link operations that forward to the connection object or the encodings.
#include "api/CNuvix15SELink.h"
#include "connection/Nuvix2TCP.h"
#include "protocol/PayloadEncodings.h"

namespace nuvix {

namespace {
// The escape window of slot 14 keeps the output inside one 1012-byte line.
constexpr int kEscapedWindowEnd = 1012;

// The encodings work on uint8_t while the interface passes char; the overloads keep const input
// const.
uint8_t* Bytes(char* p) { return reinterpret_cast<uint8_t*>(p); }
const uint8_t* Bytes(const char* p) { return reinterpret_cast<const uint8_t*>(p); }
}  // namespace

// No hold here, unlike the subject operations below: the outcome comes back as the return value,
// and the server's answers arrive later on the receive thread.
int CNuvix15SELink::SubscribeChannels(const char* list) { return EnsureConnection().SubscribeChannels(list); }
int CNuvix15SELink::UnsubscribeChannels(const char* list) { return EnsureConnection().UnsubscribeChannels(list); }
// The subject operations report on the calling thread: a hold keeps the link
// alive until they return, even if a callback releases the last reference.
int CNuvix15SELink::SubscribeSubjects(const char* list) {
    Nuvix2TCP& tcp = EnsureConnection();
    OperationHold hold(*this);
    // The result is computed before the hold is dropped. Dropping it may delete the link and tcp
    // with it, so nothing after this call may touch either.
    return tcp.SubscribeSubjects(list);
}
int CNuvix15SELink::UnsubscribeSubjects(const char* list) {
    Nuvix2TCP& tcp = EnsureConnection();
    OperationHold hold(*this);
    return tcp.UnsubscribeSubjects(list);
}

int CNuvix15SELink::PublishChannelMessage(const char* channelName, const char* messageName,
                                          const unsigned char* data, int length) {
    return EnsureConnection().PublishChannelMessage(channelName, messageName, data, length);
}

int CNuvix15SELink::PublishSubjectMessage(const char* subjectName, const unsigned char* data, int length) {
    return EnsureConnection().PublishSubjectMessage(subjectName, data, length);
}

int CNuvix15SELink::PublishMessages(const NuvixMessage* messages, int count, int* results) {
    return EnsureConnection().PublishMessages(messages, count, results);
}

int CNuvix15SELink::EncodePacked(char* out, int, const unsigned char* data, int length) {
    // The packing itself doesn't use the connection object; the call keeps the rule that this
    // operation creates it on first use.
    EnsureConnection();
    if (out == nullptr) return 0;
    // Null data is packed as empty input, not refused as in EncodeEscaped, so PackSevenBit still
    // runs and out must be writable. For 8 data bytes out needs 8 + 2 + 1 = 11 bytes.
    if (data == nullptr) length = 0;
    return PackSevenBit(Bytes(out), 0, data, 0, length);
}

int CNuvix15SELink::DecodePacked(unsigned char* out, int, const char* text, int length) {
    EnsureConnection();
    if (out == nullptr || text == nullptr) return 0;
    return UnpackSevenBit(out, 0, Bytes(text), 0, length);
}

int CNuvix15SELink::EncodeEscaped(char* out, int start, const unsigned char* data, int length) {
    EnsureConnection();
    if (out == nullptr || data == nullptr || start < 0) return 0;
    // A local copy for the encoder to advance; the caller gets back the input bytes consumed, not
    // the output position. With start 1000 the window passed on is 1012 - 1000 = 12.
    int position = start;
    return EscapeEncode(Bytes(out), &position, kEscapedWindowEnd - start, data, 0, length);
}

int CNuvix15SELink::DecodeEscaped(unsigned char* out, int, const char* text, int length) {
    EnsureConnection();
    if (out == nullptr || text == nullptr) return 0;
    return EscapeDecode(out, 0, Bytes(text), 0, length);
}

// Settings live in the connection object, which is made once and kept until the link is destroyed,
// so they can be set before the first Connect.
int CNuvix15SELink::SetBlockDelay(int milliseconds) { return EnsureConnection().SetBlockDelay(milliseconds); }
int CNuvix15SELink::GetBlockDelay() { return EnsureConnection().blockDelay; }
int CNuvix15SELink::SetBlockSize(int bytes) { return EnsureConnection().SetBlockSize(bytes); }
int CNuvix15SELink::GetBlockSize() { return EnsureConnection().blockSize; }
int CNuvix15SELink::SetKeepAliveTimeout(int seconds) { return EnsureConnection().SetKeepAliveTimeout(seconds); }
int CNuvix15SELink::GetKeepAliveTimeout() { return EnsureConnection().keepAliveTimeout; }

}  // namespace nuvix

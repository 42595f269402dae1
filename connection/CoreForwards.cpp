// The connection's receiving and publishing methods, kept for the link, the
// tests and the tools: each hands its work to the protocol core, with this
// connection as the core's line sink and clock.
#include "api/Nuvix15SE.h"
#include "api/NuvixEventListener.h"
#include "connection/LineBatch.h"
#include "connection/Nuvix2TCP.h"
#include "platform/Thread.h"
#include "protocol/Publishing.h"

namespace nuvix {

namespace {

// Read anew for each publish call, so a setting changed on the connection counts from the next
// call; PublishMessages reads them once for its whole array.
PublishSettings SettingsOf(const Nuvix2TCP& connection) {
    return PublishSettings{connection.blockSize, connection.blockDelay, connection.subjectBlockSize};
}

}  // namespace

void Nuvix2TCP::HandleLine(uint8_t* buffer, int start, int length) { core.HandleLine(buffer, start, length); }

int Nuvix2TCP::DispatchControlLine(uint8_t* buffer, int start, int length) {
    return core.DispatchControlLine(buffer, start, length);
}

void Nuvix2TCP::DeliverChannelMessage(const char* channelCode, const char* messageName, const uint8_t* data,
                                      int length) {
    core.Delivery().Channel(channelCode, messageName, data, length);
}

void Nuvix2TCP::DeliverSubjectMessage(const char* subject, const char* headerText, const uint8_t* data, int length,
                                      int number1, int number2) {
    core.Delivery().Subject(subject, headerText, data, length, number1, number2);
}

// The core takes a pointer to the block itself, so the offset is applied here. A null buffer or a
// negative start is dropped silently, before it can turn into a bad pointer.
void Nuvix2TCP::HandleChannelBlock(uint8_t* buffer, int start, int length) {
    if (buffer == nullptr || start < 0) return;
    core.Pending().ChannelBlock(buffer + start, length);
}

void Nuvix2TCP::HandleSubjectBlock(uint8_t* buffer, int start, int length) {
    if (buffer == nullptr || start < 0) return;
    core.Pending().SubjectBlock(buffer + start, length);
}

void Nuvix2TCP::ExpirePendingMessages() { core.ExpirePendingMessages(); }

// The nuvix:: prefix is needed: inside the class the bare name finds this method, which hides the
// free function of the same name.
int Nuvix2TCP::SubscribeChannels(const char* channelList) { return nuvix::SubscribeChannels(*this, channelList); }

int Nuvix2TCP::UnsubscribeChannels(const char* channelList) {
    return nuvix::UnsubscribeChannels(*this, channelList);
}

int Nuvix2TCP::SubscribeSubjects(const char* subjectList) {
    return nuvix::SubscribeSubjects(*this, eventSink, subjectList);
}

int Nuvix2TCP::UnsubscribeSubjects(const char* subjectList) {
    return nuvix::UnsubscribeSubjects(*this, eventSink, subjectList);
}

// The connection itself is the sink here, so lines are not gathered; PublishMessages passes a
// LineBatch in its place.
int Nuvix2TCP::PublishChannelMessage(const char* channelName, const char* messageName, const uint8_t* data,
                                     int length) {
    return nuvix::PublishChannelMessage(*this, SettingsOf(*this), channelName, messageName, data, length);
}

int Nuvix2TCP::PublishSubjectMessage(const char* subjectName, const uint8_t* data, int length) {
    return nuvix::PublishSubjectMessage(*this, SettingsOf(*this), subjectName, data, length);
}

// Returns how many messages ended with a result of zero or more, or NUVIX_INVALID_DATA before any
// result is stored. If only the second of three messages fails, results[1] is negative and the
// return value is 2. A null array is accepted when count is 0.
int Nuvix2TCP::PublishMessages(const NuvixMessage* messages, int count, int* results) {
    if (count < 0 || (messages == nullptr && count > 0)) return NUVIX_INVALID_DATA;
    const PublishSettings settings = SettingsOf(*this);
    LineBatch batch(*this, results, count > 1);
    for (int i = 0; i < count; ++i) {
        const NuvixMessage& m = messages[i];
        batch.Begin(i);
        batch.End(m.subject != 0 ? nuvix::PublishSubjectMessage(batch, settings, m.target, m.data, m.length)
                                 : nuvix::PublishChannelMessage(batch, settings, m.target, m.messageName, m.data,
                                                                m.length));
    }
    // Gathered messages are counted only once the outcome of their write is known, so this must
    // come before Written(); the destructor's flush would be too late for the return value.
    batch.Flush();
    return batch.Written();
}

void Nuvix2TCP::PauseBetweenBlocks(int milliseconds) { SleepMilliseconds(milliseconds); }

}  // namespace nuvix

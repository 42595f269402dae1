// Where the receive core hands what arrives: status reports and complete
// messages. The connection's owner (the link) implements it.
#pragma once

namespace nuvix {

class EventSink {
public:
    virtual void OnStatus(int code, const char* text) = 0;
    virtual void OnChannelMessage(const char* channelCode, int channelLength, const char* messageName,
                                  const unsigned char* data, int length) = 0;
    // headerText is always null and number1 always 0; number2 is the header
    // number of the subject message's first block.
    virtual void OnSubjectMessage(const char* subject, const char* headerText, const unsigned char* data,
                                  int length, int number1, int number2) = 0;

protected:
    ~EventSink() = default;
};

}  // namespace nuvix

// The connection's event sink. The link implements it and relays each event
// to the application's listener (whose slot order differs).
#pragma once

namespace nuvix {

class NuvixEventListener {
public:
    virtual void OnStatus(int code, const char* text) = 0;
    virtual void OnChannelMessage(const char* channelCode, int channelLength, const char* messageName,
                                  const unsigned char* data, int length) = 0;
    // headerText is always null and number1 always 0; number2 is the header
    // number of the subject message's first block.
    virtual void OnSubjectMessage(const char* subject, const char* headerText, const unsigned char* data,
                                  int length, int number1, int number2) = 0;

protected:
    ~NuvixEventListener() = default;
};

}  // namespace nuvix

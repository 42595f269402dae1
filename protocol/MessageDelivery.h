// Hands complete messages to the event sink. Everything passed is a copy
// made just before the call, in one block that the sink may use until the
// call returns, or bytes the caller holds unchanged until then (a channel
// line's data, a reassembled message's data); the data carry one zero byte
// after the last data byte, so a text payload reads as a string. Messages
// without data are never delivered, and a message whose copy finds no
// memory is lost without a report.
#pragma once

#include <cstdint>

#include "protocol/DeliveryBuffer.h"

namespace nuvix {

class EventSink;

class MessageDelivery {
public:
    explicit MessageDelivery(EventSink* sink) : sink_(sink) {}

    void Channel(const char* channelCode, const char* messageName, const uint8_t* data, int length);
    // A channel message whole in one line: its code is the line's first
    // four bytes up to a zero byte among them, its data the length bytes at
    // line + 4, no name. The code is copied; the data are handed from the
    // line itself, whose byte after them (its CR) is made their zero byte:
    // the line is the caller's, done with, and left alone until the call
    // returns.
    void ChannelLine(uint8_t* line, int length);
    void Subject(const char* subject, const char* headerText, const uint8_t* data, int length, int number1,
                 int number2);
    // The same as Channel and Subject for data that the caller holds, with
    // their zero byte at data[length] already, unchanged until the call
    // returns: only the texts are copied.
    void ChannelHeld(const char* channelCode, const char* messageName, const unsigned char* data, int length);
    void SubjectHeld(const char* subject, const char* headerText, const unsigned char* data, int length,
                     int number1, int number2);
    // A subject message whose data are escape-decoded straight into the
    // delivery's block, their only copy: escaped[0, count) decodes to the
    // data, of which the first total bytes are delivered (0 < total <=
    // count). False, with nothing delivered, when they decode to fewer than
    // total bytes (the message is not complete) or no memory could be had.
    bool SubjectEscaped(const char* subject, int subjectLength, const uint8_t* escaped, int count, int total,
                        int number1, int number2);

private:
    EventSink* const sink_;
    DeliveryBuffer buffer_;  // reused from message to message
};

}  // namespace nuvix

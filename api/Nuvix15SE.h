/*
 * Nuvix15SE push-message client library: the one header applications include.
 *
 * The library exports a single C-linkage factory, CreateNuvix15SELink, which
 * hands out a reference-counted link object through the INuvix15SELink
 * interface. Applications built with any C++ compiler call the interface by
 * slot position, so the order of the virtual operations below is part of the
 * binary interface and never changes. Neither interface has a virtual
 * destructor: a virtual destructor would take slots of its own and move every
 * operation after it. A link is ended with Release; a listener belongs to the
 * application.
 *
 * Texts are zero-terminated 8-bit strings. Integer results are signed 32-bit;
 * negative values are the result codes below. The library never keeps a
 * pointer to an application buffer beyond the call, and every text or buffer
 * it passes to a listener callback is its own copy, valid until the callback
 * returns.
 */
#ifndef NUVIX15SE_H
#define NUVIX15SE_H

/* NUVIX15SE_VERSION_MAJOR, _MINOR, _PATCH and _STRING: the version of the
 * library these headers belong to, the text GetVersion returns. */
#include "Nuvix15SEVersion.h"

#if defined(NUVIX15SE_STATIC)
#define NUVIX15SE_EXPORT
#elif defined(_WIN32)
#if defined(NUVIX15SE_BUILDING)
#define NUVIX15SE_EXPORT __declspec(dllexport)
#else
#define NUVIX15SE_EXPORT __declspec(dllimport)
#endif
#else
#define NUVIX15SE_EXPORT __attribute__((visibility("default")))
#endif

/* Result codes of the link operations and codes of OnStatus reports. */
enum ResultCode {
    NUVIX_LOGIN_SENT = 1,              /* Connect: login line sent, receive thread runs */
    NUVIX_OK = 0,                      /* (Un)SubscribeChannels: every line was sent */
    NUVIX_LOGIN_ACCEPTED = 200,        /* OnStatus: server accepted the login */
    NUVIX_CONNECTION_LOST = -100,      /* OnStatus "Connection Lost" */
    NUVIX_CONNECT_FAILED = -101,       /* Connect: TCP connection to the server failed */
    NUVIX_INIT_TIMEOUT = -105,         /* Connect: no init line within the reply time limit */
    NUVIX_AUTHORIZATION_TIMEOUT = -107, /* OnStatus "Authorization timeout" */
    NUVIX_PROXY_FAILED = -108,         /* Connect: proxy unreachable or refused the tunnel */
    NUVIX_UNKNOWN_BLOCK = -121,        /* OnStatus: continuation block without a pending message */
    NUVIX_CHANNEL_MESSAGE_ERROR = -122, /* OnStatus: channel message broken or replaced */
    NUVIX_SUBJECT_MESSAGE_ERROR = -123, /* OnStatus: subject message broken or replaced */
    NUVIX_MESSAGE_EXPIRED = -127,      /* OnStatus: incomplete message dropped after the time limit */
    NUVIX_SEND_FAILED = -129,          /* a line could not be written */
    NUVIX_INVALID_CHANNEL = -140,      /* missing, empty or malformed channel (list) */
    NUVIX_INVALID_SUBJECT = -141,      /* missing, empty, too long or malformed subject (list) */
    NUVIX_INVALID_DATA = -142,         /* missing payload or bad length */
    NUVIX_SERVER_NOTICE = -161,        /* OnStatus: the server sent an "xfor" notice */
    NUVIX_CHANNEL_RESULT_FIRST = 600,  /* OnStatus 600..699: channel subscription results */
    NUVIX_CHANNEL_RESULT_LAST = 699,
    NUVIX_SUBJECT_RESULT_FIRST = 700,  /* OnStatus 700..799: subject subscription results */
    NUVIX_SUBJECT_RESULT_LAST = 799
};

/* Implemented by the application and registered with INuvix15SELink::Advise.
 * Callbacks come on the library's receive thread, except failures of Connect
 * and of the subject subscription operations, which come on the calling
 * thread. A callback may call any link operation and may release the last
 * reference: no callback starts after that, and the link ends once the
 * operation that made the callback has returned. A Connect from a callback on
 * the receive thread returns 0 at once: the running connection ends, and the
 * login runs on that thread after the callback has returned; its outcome
 * comes as status reports. Connect and the last Release wait for callbacks
 * running on the receive thread to end: an application must not hold a lock
 * of its own across those calls that such a callback waits for (see
 * docs/protocol.md, "Calls from inside a callback"). */
class ApplicationListener {
public:
    /* slot 0: a channel message. messageName is null for a message that came
     * in one line. data has a zero byte at index length. */
    virtual void OnChannelMessage(const char* channelCode, int channelLength, const char* messageName,
                                  const unsigned char* data, int length) = 0;
    /* slot 1: a subject message. data has a zero byte at index length. */
    virtual void OnSubjectMessage(const char* subject, const unsigned char* data, int length) = 0;
    /* slot 2: a status report; text may be null. */
    virtual void OnStatus(int code, const char* text) = 0;

protected:
    ~ApplicationListener() {}
};

class INuvix15SELink {
public:
    virtual void AddRef() = 0;                                               /* slot 0 */
    virtual void Release() = 0;                                              /* slot 1 */
    virtual bool Advise(ApplicationListener* listener, int* cookie) = 0;     /* slot 2 */
    virtual bool Unadvise(int cookie) = 0;                                   /* slot 3 */
    virtual int Connect(const char* host, int port, const char* proxyHost, int proxyPort,
                        const char* loginWord1, const char* loginWord2, const char* loginWord3,
                        const char* password) = 0;                           /* slot 4 */
    virtual int Disconnect() = 0;                                            /* slot 5 */
    virtual int SubscribeChannels(const char* channelList) = 0;              /* slot 6 */
    virtual int UnsubscribeChannels(const char* channelList) = 0;            /* slot 7 */
    virtual int SubscribeSubjects(const char* subjectList) = 0;              /* slot 8 */
    virtual int UnsubscribeSubjects(const char* subjectList) = 0;            /* slot 9 */
    virtual int PublishChannelMessage(const char* channelName, const char* messageName,
                                      const unsigned char* data, int length) = 0; /* slot 10 */
    virtual int PublishSubjectMessage(const char* subjectName, const unsigned char* data,
                                      int length) = 0;                       /* slot 11 */
    virtual int EncodePacked(char* out, int unused, const unsigned char* data, int length) = 0; /* slot 12 */
    virtual int DecodePacked(unsigned char* out, int unused, const char* text, int length) = 0; /* slot 13 */
    virtual int EncodeEscaped(char* out, int start, const unsigned char* data, int length) = 0; /* slot 14 */
    virtual int DecodeEscaped(unsigned char* out, int unused, const char* text, int length) = 0; /* slot 15 */
    virtual int SetBlockDelay(int milliseconds) = 0;                         /* slot 16 */
    virtual int GetBlockDelay() = 0;                                         /* slot 17 */
    virtual int SetBlockSize(int bytes) = 0;                                 /* slot 18 */
    virtual int GetBlockSize() = 0;                                          /* slot 19 */
    virtual int SetKeepAliveTimeout(int seconds) = 0;                        /* slot 20 */
    virtual int GetKeepAliveTimeout() = 0;                                   /* slot 21 */
    virtual const char* GetVersion() = 0;                                    /* slot 22 */

protected:
    ~INuvix15SELink() {}
};

/* Creates a link with reference count 1 and stores it through link. Returns
 * false, leaving *link untouched, when the link cannot be made. */
extern "C" NUVIX15SE_EXPORT bool CreateNuvix15SELink(INuvix15SELink** link);

#endif /* NUVIX15SE_H */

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

/* One message of PublishMessages (slot 23). The texts and the data are read
 * only during the call. */
struct NuvixMessage {
    const char* target;          /* the channel name, or the subject name */
    const char* messageName;     /* channel messages: as for slot 10, may be null; unused for subjects */
    const unsigned char* data;
    int length;
    int subject;                 /* 0: a channel message (slot 10), else a subject message (slot 11) */
};

/* The link: one connection to a message server, reference-counted.
 *
 * Results: a negative result is a code of ResultCode above (or, for a login
 * refused by the server, minus the server's code); the positive results are
 * told at each slot. Operations that need the connection object create it
 * on first use (all but AddRef, Release, Advise, Unadvise and GetVersion).
 * Subscriptions and publishing write on the calling thread and do not check
 * whether the login was accepted: on a connection that is not open they fail
 * with -129 (the subject operations report each failed subject instead).
 *
 * Size limits: a channel name has 2 to 4 characters, or 0x and 2 to 8
 * hexadecimal digits (1 to 4 code bytes); a subject name 1 to 221
 * characters. Receivers of this library drop any message whose declared
 * length passes 64 MiB (67108864 bytes), so larger messages cannot be
 * delivered to them. Texts must not hold CR or LF (names and lists holding
 * them are refused). */
class INuvix15SELink {
public:
    /* Adds a reference. */
    virtual void AddRef() = 0;                                               /* slot 0 */
    /* Drops a reference; the last one quits the connection, waits for the
     * receive thread and frees the link (inside a callback: see above). */
    virtual void Release() = 0;                                              /* slot 1 */
    /* Registers the listener (replacing any earlier one); true and the cookie
     * for Unadvise, false for a null listener. */
    virtual bool Advise(ApplicationListener* listener, int* cookie) = 0;     /* slot 2 */
    /* Removes the listener whose cookie this is; false for another cookie. */
    virtual bool Unadvise(int cookie) = 0;                                   /* slot 3 */
    /* Opens the connection (through the HTTP proxy when proxyHost is not
     * empty and proxyPort not 0) and sends the login line. 1 means "login
     * line sent": the receive thread runs, and the server's verdict comes
     * later through OnStatus as 200 (accepted) or minus the server's code
     * (refused, e.g. -401). Failures: -101 (no TCP connection), -105 (no
     * init line in time), -108 (proxy), -129 (login line not sent), each
     * also reported through OnStatus on the calling thread; -101 (-108
     * through a proxy) also, with nothing opened, for a login word holding a
     * blank, CR or LF, or a host name holding CR or LF. Quits a connection that is still open first; a
     * Disconnect from another thread while Connect runs ends that attempt.
     * From a callback on the receive thread: 0, the login follows once the
     * callback has returned (see ApplicationListener above). */
    virtual int Connect(const char* host, int port, const char* proxyHost, int proxyPort,
                        const char* loginWord1, const char* loginWord2, const char* loginWord3,
                        const char* password) = 0;                           /* slot 4 */
    /* Sends "xquit" and closes the socket; the receive thread then ends
     * without a "Connection Lost" report. Nonzero when the close completed. */
    virtual int Disconnect() = 0;                                            /* slot 5 */
    /* channelList: names separated by commas and blanks; "AB-AZ" is a range.
     * 0 when every line was sent (the server answers each name later with
     * an OnStatus 600..699); -140 empty list; -129 a line was not sent. */
    virtual int SubscribeChannels(const char* channelList) = 0;              /* slot 6 */
    virtual int UnsubscribeChannels(const char* channelList) = 0;            /* slot 7 */
    /* subjectList: names separated by commas and blanks, one line each. The
     * number of subjects whose line was sent (0 or more; the server answers
     * each with an OnStatus 700..799); -141 empty list. A subject that is
     * too long or could not be sent is reported (-141, -129) on the calling
     * thread and skipped. */
    virtual int SubscribeSubjects(const char* subjectList) = 0;              /* slot 8 */
    virtual int UnsubscribeSubjects(const char* subjectList) = 0;            /* slot 9 */
    /* The number of payload bytes sent (= length) once every line is
     * written; -140 bad channel or message name (also a hex code with a zero
     * byte before another byte), -142 no data, length 0 or less, or more
     * than 64 MiB, -129 a write failed. A message with a name, or longer than
     * 1012 bytes, goes in blocks of blockSize bytes with blockDelay
     * milliseconds between blocks, all on the calling thread: 1 MB takes
     * about 100 s at the default delay. messageName may be null. */
    virtual int PublishChannelMessage(const char* channelName, const char* messageName,
                                      const unsigned char* data, int length) = 0; /* slot 10 */
    /* The number of payload bytes sent (= length) once every block is sent;
     * -141 bad subject, -142 no data, length 0 or less, or more than 64 MiB,
     * -129 a block was not sent. Blocks of 5120 bytes, paced like slot 10. */
    virtual int PublishSubjectMessage(const char* subjectName, const unsigned char* data,
                                      int length) = 0;                       /* slot 11 */
    /* Seven-bit packing of length bytes; returns the packed text's length.
     * out needs length + ceil(length / 7) + 1 bytes (the packed text and a
     * terminating zero byte). */
    virtual int EncodePacked(char* out, int unused, const unsigned char* data, int length) = 0; /* slot 12 */
    /* Unpacks length characters; returns the bytes written, at most length
     * (no terminator is written). */
    virtual int DecodePacked(unsigned char* out, int unused, const char* text, int length) = 0; /* slot 13 */
    /* Escape encoding into out from index start, within a window that ends
     * at index 1012; returns the number of input bytes consumed (the rest
     * did not fit). Each input byte takes one or two output bytes; nothing
     * is written at index 1011 or beyond, so a buffer of 1012 bytes is
     * always enough (in general start + 2 * length, at most 1011). No
     * terminator is written. A negative start gives 0. */
    virtual int EncodeEscaped(char* out, int start, const unsigned char* data, int length) = 0; /* slot 14 */
    /* Decodes length characters; returns the bytes written, at most length. */
    virtual int DecodeEscaped(unsigned char* out, int unused, const char* text, int length) = 0; /* slot 15 */
    /* Settings, each returning the value now in force: 0 or less leaves a
     * setting unchanged, values outside the range are clamped. Block delay
     * 10..300 ms (default 100), block size 16..1012 bytes (default 1012,
     * channel messages only), keep-alive timeout 20..86400 s (default 70:
     * after that long without a complete line the connection is given up). */
    virtual int SetBlockDelay(int milliseconds) = 0;                         /* slot 16 */
    virtual int GetBlockDelay() = 0;                                         /* slot 17 */
    virtual int SetBlockSize(int bytes) = 0;                                 /* slot 18 */
    virtual int GetBlockSize() = 0;                                          /* slot 19 */
    virtual int SetKeepAliveTimeout(int seconds) = 0;                        /* slot 20 */
    virtual int GetKeepAliveTimeout() = 0;                                   /* slot 21 */
    /* "1.0.9"; a constant the caller must not free. */
    virtual const char* GetVersion() = 0;                                    /* slot 22 */
    /* Added after the last slot, so slots 0 to 22 keep their places: count
     * messages published in order, each as slot 10 or slot 11 would publish
     * it (the same lines, checks, ids and scrambling), but the lines of
     * consecutive messages that go in one line each are gathered and written
     * together, in one send of up to 64 KiB: a stream of short messages costs
     * a fraction of one send each. Lines go out whole and unmixed with other
     * threads' lines. A message in block form is sent in its place with its
     * pacing (the lines gathered before it go out with its first block).
     * results, when not null, gets for each message what its slot would have
     * returned: the payload length once its lines were written, or a code
     * (-140, -141, -142 refused, nothing sent; -129 not written). A write
     * that fails ends the gathering: the messages it carried count as written
     * only as far as their lines went out whole (a line cut off ends the
     * connection, as with one message), and the rest go one by one. Returns
     * the number of messages written, or -142 for count below 0 or null
     * messages with count above 0. */
    virtual int PublishMessages(const NuvixMessage* messages, int count, int* results) = 0; /* slot 23 */

protected:
    ~INuvix15SELink() {}
};

/* Creates a link with reference count 1 and stores it through link. Returns
 * false, leaving *link untouched, when the link cannot be made. */
extern "C" NUVIX15SE_EXPORT bool CreateNuvix15SELink(INuvix15SELink** link);

#endif /* NUVIX15SE_H */

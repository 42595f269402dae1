// A Connect asked for from inside a callback on the receive thread, kept
// until that thread's loop has ended: copies of the eight arguments (the
// caller's texts are valid only during the call) and the quit count at the
// moment it was asked for, so that any later Quit (Disconnect, another
// Connect, the end of the link) cancels it.
#pragma once

#include <cstdint>
#include <string>

namespace nuvix {

// A copy of a text argument that may be null.
class TextCopy {
public:
    void Assign(const char* text) {
        present_ = text != nullptr;
        text_ = present_ ? std::string(text) : std::string();
    }
    const char* Get() const { return present_ ? text_.c_str() : nullptr; }
    // Overwrites the bytes before letting them go (for the password): the
    // whole block, since a move out of a short string leaves its bytes
    // behind past the new length.
    void Wipe() {
        text_.resize(text_.capacity());
        for (char& c : text_) c = '\0';
        text_.clear();
        present_ = false;
    }

private:
    bool present_ = false;
    std::string text_;
};

struct PendingConnect {
    bool queued = false;
    uint32_t quitMark = 0;
    TextCopy host;
    int port = 0;
    TextCopy proxyHost;
    int proxyPort = 0;
    TextCopy words[3];
    TextCopy password;

    // May throw the allocation exception; the record is then not queued.
    void Set(const char* hostText, int hostPort, const char* proxyText, int proxyPortNumber, const char* word1,
             const char* word2, const char* word3, const char* passwordText) {
        Clear();
        host.Assign(hostText);
        port = hostPort;
        proxyHost.Assign(proxyText);
        proxyPort = proxyPortNumber;
        words[0].Assign(word1);
        words[1].Assign(word2);
        words[2].Assign(word3);
        password.Assign(passwordText);
    }

    // Forgets the request; the password's bytes are overwritten.
    void Clear() {
        password.Wipe();
        queued = false;
    }
};

}  // namespace nuvix

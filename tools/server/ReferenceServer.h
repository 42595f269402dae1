// A small reference message server for demos and manual tests. It speaks the
// server's side of the line protocol: it greets each client with an init
// token, checks the login against one configured password, answers pings and
// subscription commands, and relays published channel and subject messages
// to the clients subscribed to them. Single-threaded, poll-driven, POSIX only.
#pragma once

#include <atomic>
#include <map>
#include <string>

#include "tools/server/ServerClient.h"

namespace nuvix {
namespace server {

class ReferenceServer {
public:
    explicit ReferenceServer(std::string password) : password_(std::move(password)) {}

    // Listens on 127.0.0.1:port (0: any free port); returns the port or -1.
    int Listen(int port);
    // Serves clients until a logged-in client sends "xshutdown", Stop is
    // called or stopAfterMs passes (0: no limit).
    void Run(int stopAfterMs);
    // Makes Run return soon; any thread may call it.
    void Stop() { stop_ = true; }

private:
    void Accept();
    void ReadFrom(ServerClient& client);
    void HandleLine(ServerClient& client, std::string line);
    bool HandlePlainCommand(ServerClient& client, const std::string& line);
    bool HandleScrambledCommand(ServerClient& client, const std::string& line);
    void HandleLogin(ServerClient& client, const std::string& line);
    void HandleChannelList(ServerClient& client, const std::string& list, bool subscribe);
    void HandleSubject(ServerClient& client, const std::string& name, bool subscribe);
    void RelayChannelLine(const std::string& line);
    void RelaySubjectLine(const std::string& plainLine);
    void Send(ServerClient& client, const std::string& bytes);
    void SendScrambled(ServerClient& client, std::string line);

    std::string password_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::map<int, ServerClient> clients_;
};

}  // namespace server
}  // namespace nuvix

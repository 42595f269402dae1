// The reference server's handling of one client line.
#include <cstdio>
#include <cstring>

#include "connection/LineScramble.h"
#include "protocol/PublishLayout.h"
#include "support/PasswordCrypt.h"
#include "tools/server/ReferenceServer.h"

namespace nuvix {
namespace server {

namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.compare(0, std::strlen(prefix), prefix) == 0; }

// The line without its CR LF.
std::string Content(const std::string& line) {
    size_t end = line.size();
    while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) --end;
    return line.substr(0, end);
}

std::string WithoutSubjectPrefix(const std::string& name) {
    return name.size() > 2 && (StartsWith(name, "%T") || StartsWith(name, "%Q")) ? name.substr(2) : name;
}

// A channel entry as the client sends it, as a four-byte code.
bool ChannelCodeOf(const std::string& entry, std::string* code) {
    std::string bytes;
    if (!entry.empty() && entry[0] == '"') {
        bytes = entry.substr(1);
    } else if (!entry.empty() && entry[0] == 'x') {
        bytes = entry;
    } else {
        if (entry.size() % 2 != 0) return false;
        for (size_t i = 0; i < entry.size(); i += 2) {
            unsigned value = 0;
            if (std::sscanf(entry.substr(i, 2).c_str(), "%2x", &value) != 1) return false;
            bytes.push_back(static_cast<char>(value));
        }
    }
    if (bytes.empty() || bytes.size() > 4) return false;
    bytes.resize(4, '\0');
    *code = bytes;
    return true;
}

}  // namespace

void ReferenceServer::HandleLine(ServerClient& client, std::string line) {
    if (line[0] == 'x') {
        if (HandlePlainCommand(client, line)) return;
        UnscrambleLine(reinterpret_cast<uint8_t*>(&line[0]), 0, static_cast<int>(line.size()), client.seed);
        HandleScrambledCommand(client, line);
        return;
    }
    if (!client.authorized) return;
    if (line[0] == '%') {
        UnscrambleLine(reinterpret_cast<uint8_t*>(&line[0]), 0, static_cast<int>(line.size()), client.seed);
        RelaySubjectLine(line);
    } else if (line.size() > 6) {
        RelayChannelLine(line);
    }
}

bool ReferenceServer::HandlePlainCommand(ServerClient& client, const std::string& line) {
    const std::string content = Content(line);
    if (content == "xpin") {
        Send(client, "xpon\r\n");
    } else if (content == "xpon") {
    } else if (content == "xquit") {
        client.closing = true;
    } else if (content == "xshutdown" && client.authorized) {
        stop_ = true;
    } else if (StartsWith(content, "xsub ") && client.authorized) {
        HandleChannelList(client, content.substr(5), true);
    } else if (StartsWith(content, "xunsub ") && client.authorized) {
        HandleChannelList(client, content.substr(7), false);
    } else {
        return false;
    }
    return true;
}

bool ReferenceServer::HandleScrambledCommand(ServerClient& client, const std::string& line) {
    const std::string content = Content(line);
    if (StartsWith(content, "xlogin ")) {
        HandleLogin(client, content);
    } else if (StartsWith(content, "x$js ") && client.authorized) {
        HandleSubject(client, content.substr(5), true);
    } else if (StartsWith(content, "x$ju ") && client.authorized) {
        HandleSubject(client, content.substr(5), false);
    } else {
        return false;
    }
    return true;
}

void ReferenceServer::HandleLogin(ServerClient& client, const std::string& content) {
    char name[256] = {}, application[256] = {}, version[256] = {}, response[64] = {};
    const int words = std::sscanf(content.c_str(), "xlogin %255s %255s %255s %63s", name, application, version, response);
    char expected[kPasswordCryptSize];
    PasswordCrypt(password_.c_str(), client.token.c_str(), expected);
    if (words == 4 && std::strcmp(response, expected) == 0) {
        client.authorized = true;
        client.loginName = name;
        Send(client, "xauc 200:Welcome\r\n");
    } else {
        Send(client, "xauc 401:Login refused\r\n");
    }
}

void ReferenceServer::HandleChannelList(ServerClient& client, const std::string& list, bool subscribe) {
    size_t begin = 0;
    while (begin <= list.size()) {
        size_t comma = list.find(',', begin);
        if (comma == std::string::npos) comma = list.size();
        const std::string entry = list.substr(begin, comma - begin);
        begin = comma + 1;
        if (entry.empty()) continue;
        std::string code;
        int result = 601;
        if (entry.find('-') != std::string::npos) {
            result = 600;  // ranges are acknowledged but not relayed
        } else if (ChannelCodeOf(entry, &code)) {
            const bool known = client.channels.count(code) != 0;
            result = subscribe ? (known ? 603 : 600) : (known ? 600 : 604);
            if (subscribe) client.channels.insert(code);
            else client.channels.erase(code);
        }
        Send(client, "xmg " + std::to_string(result) + " " + entry + "\r\n");
    }
}

void ReferenceServer::HandleSubject(ServerClient& client, const std::string& name, bool subscribe) {
    const std::string subject = WithoutSubjectPrefix(name);
    const bool known = client.subjects.count(subject) != 0;
    const int result = subscribe ? (known ? 703 : 700) : (known ? 700 : 704);
    if (subscribe) client.subjects.insert(subject);
    else client.subjects.erase(subject);
    Send(client, "xmg " + std::to_string(result) + " " + name + "\r\n");
}

void ReferenceServer::RelayChannelLine(const std::string& line) {
    const std::string code = line.substr(0, 4);
    for (auto& entry : clients_) {
        if (entry.second.authorized && entry.second.channels.count(code) != 0) Send(entry.second, line);
    }
}

void ReferenceServer::RelaySubjectLine(const std::string& plainLine) {
    if (plainLine.size() < static_cast<size_t>(kSubjectNameOffset + kSubjectContinuationAfterName)) return;
    const unsigned lengthByte = static_cast<unsigned char>(plainLine[kSubjectNameLengthOffset]);
    if (lengthByte < kSubjectNameLengthBias) return;
    const size_t nameLength = lengthByte - kSubjectNameLengthBias;
    if (kSubjectNameOffset + nameLength > plainLine.size()) return;
    const std::string subject = WithoutSubjectPrefix(plainLine.substr(kSubjectNameOffset, nameLength));
    for (auto& entry : clients_) {
        if (entry.second.authorized && entry.second.subjects.count(subject) != 0) {
            SendScrambled(entry.second, plainLine);
        }
    }
}

}  // namespace server
}  // namespace nuvix

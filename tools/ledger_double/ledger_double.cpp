#include "ledger_double.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using SocketHandle = SOCKET;
const SocketHandle kNoSocket = INVALID_SOCKET;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
using SocketHandle = int;
const SocketHandle kNoSocket = -1;
#endif

namespace {

// Bounds the bytes gathered while looking for the end of the head, and separately the announced
// body length.
const size_t kMaxRequestBytes = 1 << 20;
// Applies to each receive call, not to the request as a whole.
const int kReceiveTimeoutMs = 2000;

// The class keeps sockets as long long; this turns one back into the platform's own handle type.
SocketHandle toHandle(long long value) { return static_cast<SocketHandle>(value); }

void closeSocket(SocketHandle socket) {
#ifdef _WIN32
    closesocket(socket);
#else
    close(socket);
#endif
}

// Windows takes the timeout as a DWORD of milliseconds, the other platforms as a timeval: 2000 ms
// becomes 2 s and 0 µs.
void setReceiveTimeout(SocketHandle socket, int ms) {
#ifdef _WIN32
    DWORD value = static_cast<DWORD>(ms);
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&value), sizeof(value));
#else
    timeval value{};
    value.tv_sec = ms / 1000;
    value.tv_usec = (ms % 1000) * 1000;
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof(value));
#endif
}

// Waits up to ms for the socket to become readable.
bool waitReadable(SocketHandle socket, int ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket, &set);
    timeval timeout{};
    timeout.tv_sec = ms / 1000;
    timeout.tv_usec = (ms % 1000) * 1000;
    // The first argument must be one above the highest descriptor on POSIX; Winsock ignores it.
    // Both a timeout (0) and an error (-1) count as not readable.
    return select(static_cast<int>(socket + 1), &set, nullptr, nullptr, &timeout) > 0;
}

// A closed connection is readable but yields no bytes. Peeking leaves real data in the queue, so a
// client that has merely sent more is not taken for a closed one.
bool peerHasClosed(SocketHandle socket) {
    if (!waitReadable(socket, 0)) return false;
    char byte = 0;
    return recv(socket, &byte, 1, MSG_PEEK) <= 0;
}

void sendAll(SocketHandle socket, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
#ifdef _WIN32
        int flags = 0;
#else
        // Without this flag, sending to a client that has hung up would raise SIGPIPE and by
        // default end the whole process.
        int flags = MSG_NOSIGNAL;
#endif
        int chunk = static_cast<int>(std::min<size_t>(data.size() - sent, 1 << 16));
        int n = static_cast<int>(send(socket, data.data() + sent, chunk, flags));
        // A failed send drops the rest without a report; the caller closes the connection next in
        // either case.
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

std::string lowerCopy(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A trailing carriage return is stripped too, and text of only spaces and tabs gives an empty
// string.
std::string trimmed(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

std::string hexText(size_t value) {
    std::string digits;
    do {
        digits.insert(digits.begin(), "0123456789abcdef"[value % 16]);
        value /= 16;
    } while (value > 0);
    return digits;
}

const char* reasonFor(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

// Reads one request (head and Content-Length body); false when the peer
// sends nothing usable in time.
bool readRequest(SocketHandle socket, LedgerDouble::Request& request) {
    std::string data;
    size_t headEnd = std::string::npos;
    char buffer[4096];
    while (headEnd == std::string::npos) {
        int n = static_cast<int>(recv(socket, buffer, sizeof(buffer), 0));
        if (n <= 0) return false;
        data.append(buffer, static_cast<size_t>(n));
        if (data.size() > kMaxRequestBytes) return false;
        headEnd = data.find("\r\n\r\n");
    }
    const std::string head = data.substr(0, headEnd);
    // The last receive may already have brought part of the body, so reading goes on from these
    // bytes.
    std::string body = data.substr(headEnd + 4);

    size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    size_t firstSpace = requestLine.find(' ');
    // With no first space, npos + 1 wraps to 0 and this search finds nothing either, so the check
    // below covers both cases.
    size_t secondSpace = requestLine.find(' ', firstSpace + 1);
    if (firstSpace == std::string::npos || secondSpace == std::string::npos) return false;
    request.method = requestLine.substr(0, firstSpace);
    std::string target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    size_t question = target.find('?');
    request.path = target.substr(0, question);
    if (question != std::string::npos) request.query = target.substr(question + 1);

    size_t contentLength = 0;
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        size_t next = head.find("\r\n", pos);
        if (next == std::string::npos) next = head.size();
        const std::string line = head.substr(pos, next - pos);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            std::string value = trimmed(line.substr(colon + 1));
            // Header names compare without case. Text that is not a number gives 0, as does a
            // missing header, and the body is then empty.
            if (lowerCopy(name) == "content-length") contentLength = std::strtoul(value.c_str(), nullptr, 10);
            request.headers.emplace_back(name, value);
        }
        pos = next + 2;
    }
    if (contentLength > kMaxRequestBytes) return false;
    while (body.size() < contentLength) {
        int n = static_cast<int>(recv(socket, buffer, sizeof(buffer), 0));
        if (n <= 0) return false;
        body.append(buffer, static_cast<size_t>(n));
    }
    // Bytes beyond the announced length are cut off, since only one request is read per
    // connection.
    request.body = body.substr(0, contentLength);
    return true;
}

// Returns the first match, still percent-encoded: for key "b", "a=1&b=%2Fx" gives "%2Fx".
// Comparing with the "=" included keeps a longer key such as "bc" from matching.
std::string queryValue(const std::string& query, const std::string& key) {
    size_t pos = 0;
    while (pos <= query.size()) {
        size_t end = query.find('&', pos);
        if (end == std::string::npos) end = query.size();
        const std::string piece = query.substr(pos, end - pos);
        if (piece.compare(0, key.size() + 1, key + "=") == 0) return piece.substr(key.size() + 1);
        pos = end + 1;
    }
    return {};
}

}  // namespace

std::string LedgerDouble::Request::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (lowerCopy(key) == lowerCopy(name)) return value;
    }
    return {};
}

LedgerDouble::LedgerDouble() {
#ifdef _WIN32
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) throw std::runtime_error("ledger double: WSAStartup failed");
#endif
    SocketHandle listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == kNoSocket) throw std::runtime_error("ledger double: no socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, so several servers can run side by side;
    // getsockname below reads back which one it was.
    address.sin_port = 0;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listener, 8) != 0) {
        closeSocket(listener);
        throw std::runtime_error("ledger double: cannot listen on 127.0.0.1");
    }
    socklen_t length = sizeof(address);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listener_ = static_cast<long long>(listener);
    // Started last, because serve() reads listener_ at once.
    thread_ = std::thread([this] { serve(); });
}

LedgerDouble::~LedgerDouble() {
    stopping_ = true;
    // The thread must be finished before the listener closes, as it still waits on that socket.
    // The join can last until a receive in progress times out.
    if (thread_.joinable()) thread_.join();
    closeSocket(toHandle(listener_));
#ifdef _WIN32
    WSACleanup();
#endif
}

std::string LedgerDouble::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

void LedgerDouble::setReply(const std::string& path, Reply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_[path] = std::move(reply);
}

void LedgerDouble::setFile(const std::string& filePath, Reply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_[filePath] = std::move(reply);
}

std::vector<LedgerDouble::Request> LedgerDouble::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

// Filters the copy made by requests(), which does the locking; taking the mutex here around that
// call would lock it twice.
std::vector<LedgerDouble::Request> LedgerDouble::requestsTo(const std::string& path) const {
    std::vector<Request> matching;
    for (const Request& request : requests()) {
        if (request.path == path) matching.push_back(request);
    }
    return matching;
}

// Decodes "%2F" to "/". A "%" without two hex digits after it stays as it is, and "+" is not
// turned into a space.
std::string LedgerDouble::percentDecode(const std::string& text) {
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            decoded.push_back(static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16)));
            i += 2;
        } else {
            decoded.push_back(text[i]);
        }
    }
    return decoded;
}

void LedgerDouble::serve() {
    SocketHandle listener = toHandle(listener_);
    while (!stopping_) {
        // The short wait lets the loop look at stopping_ about every 50 ms instead of blocking in
        // accept.
        if (!waitReadable(listener, 50)) continue;
        SocketHandle client = accept(listener, nullptr, nullptr);
        if (client == kNoSocket) continue;
        handleConnection(static_cast<long long>(client));
        closeSocket(client);
    }
}

void LedgerDouble::handleConnection(long long socketValue) {
    SocketHandle client = toHandle(socketValue);
    setReceiveTimeout(client, kReceiveTimeoutMs);
    Request request;
    if (!readRequest(client, request)) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
    }
    Reply reply = replyFor(request);
    if (reply.delayMs > 0 && !waitWhileConnected(socketValue, reply.delayMs)) return;
    std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonFor(reply.status) + "\r\n";
    response += "Content-Type: application/json\r\n";
    for (const auto& [name, value] : reply.headers) response += name + ": " + value + "\r\n";
    const bool hasBody = reply.status != 204;
    if (hasBody && reply.framing == Framing::Length) {
        const long long length =
            reply.declaredLength >= 0 ? reply.declaredLength : static_cast<long long>(reply.body.size());
        response += "Content-Length: " + std::to_string(length) + "\r\n";
    }
    if (hasBody && reply.framing == Framing::Chunked) response += "Transfer-Encoding: chunked\r\n";
    response += "Connection: close\r\n\r\n";
    sendAll(client, response);
    if (!hasBody) return;

    std::string wire;
    if (reply.framing == Framing::Chunked) {
        const size_t piece = 4096;
        for (size_t pos = 0; pos < reply.body.size(); pos += piece) {
            const std::string part = reply.body.substr(pos, piece);
            wire += hexText(part.size()) + "\r\n" + part + "\r\n";
        }
        if (!reply.withoutLastChunk) wire += "0\r\n\r\n";
    } else {
        wire = reply.body;
    }
    if (reply.stallAfterBytes >= 0 && static_cast<size_t>(reply.stallAfterBytes) < wire.size()) {
        sendAll(client, wire.substr(0, static_cast<size_t>(reply.stallAfterBytes)));
        if (!waitWhileConnected(socketValue, reply.stallMs)) return;
        wire.erase(0, static_cast<size_t>(reply.stallAfterBytes));
    }
    sendAll(client, wire);
}

bool LedgerDouble::waitWhileConnected(long long socketValue, int ms) const {
    SocketHandle client = toHandle(socketValue);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (stopping_ || peerHasClosed(client)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

LedgerDouble::Reply LedgerDouble::replyFor(const Request& request) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The download path is answered from the files alone, by its decoded filePath parameter; a
    // reply set for that path itself is not consulted.
    if (request.path == downloadPath()) {
        auto file = files_.find(percentDecode(queryValue(request.query, "filePath")));
        if (file != files_.end()) return file->second;
    } else {
        auto reply = replies_.find(request.path);
        if (reply != replies_.end()) return reply->second;
    }
    Reply missing;
    missing.status = 404;
    missing.body = "{\"message\":\"not found\"}";
    return missing;
}

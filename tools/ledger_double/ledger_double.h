// A small HTTP/1.1 server on 127.0.0.1 that stands in for the ledger web
// service and the file service in tests. It listens on a free port from
// construction to destruction, answers one connection at a time on its own
// thread and records every request.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class LedgerDouble {
public:
    // How the end of a body is told: by its Content-Length, by chunks, or
    // only by closing the connection.
    enum class Framing { Length, Chunked, Close };

    struct Reply {
        int status = 200;
        std::string body;
        int delayMs = 0;  // wait before answering (bounded by the server's stop)
        std::vector<std::pair<std::string, std::string>> headers;  // more header lines, e.g. Location
        Framing framing = Framing::Length;
        long long declaredLength = -1;  // a Content-Length other than the body's size (Length framing)
        bool withoutLastChunk = false;  // chunked: close before the last, empty chunk
        // Silence of stallMs after that many bytes of the body as sent (its
        // chunk framing included); the rest follows unless the client has gone.
        long long stallAfterBytes = -1;
        int stallMs = 0;
    };

    struct Request {
        std::string method;
        std::string path;
        std::string query;  // as sent, still percent-encoded
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        // The value of a header by case-insensitive name; empty when absent.
        std::string header(const std::string& name) const;
    };

    static const char* ledgerPath() { return "/nodeDevice/nodeDeviceList"; }
    static const char* icdPath() { return "/icd/icdPathList"; }
    static const char* downloadPath() { return "/file/download"; }

    LedgerDouble();
    ~LedgerDouble();
    LedgerDouble(const LedgerDouble&) = delete;
    LedgerDouble& operator=(const LedgerDouble&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:" + port.
    std::string baseUrl() const;

    // The answer for a path (ledger and ICD list). A path without an answer gets 404.
    void setReply(const std::string& path, Reply reply);
    // The answer of the download path for a decoded "filePath" value; a file
    // path without an answer gets 404.
    void setFile(const std::string& filePath, Reply reply);

    std::vector<Request> requests() const;
    std::vector<Request> requestsTo(const std::string& path) const;

    // Decodes %XX escapes (and nothing else).
    static std::string percentDecode(const std::string& text);

private:
    void serve();
    void handleConnection(long long socket);
    Reply replyFor(const Request& request) const;
    // Waits ms unless the server stops or the client goes; false then.
    bool waitWhileConnected(long long socket, int ms) const;

    long long listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, Reply> replies_;
    std::map<std::string, Reply> files_;
    std::vector<Request> requests_;
    std::thread thread_;
};

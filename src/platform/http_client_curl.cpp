// One HTTP request of the Linux build, on libcurl, with the behaviour and
// failure texts of the Windows build.
#ifndef _WIN32

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "http_exchange.h"

namespace {

using Clock = std::chrono::steady_clock;

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~CurlGlobal() { curl_global_cleanup(); }
};

void ensureCurlGlobal() {
    static CurlGlobal global;
    (void)global;
}

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlMultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct CurlUrlDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Only absolute http and https addresses are accepted, as the Windows URL
// cracker accepts them.
bool isHttpUrl(const std::string& url) {
    std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    char* scheme = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme) return false;
    std::string text = scheme;
    curl_free(scheme);
    return text == "http" || text == "https";
}

bool isSuccessStatus(long status) { return status >= 200 && status <= 299; }

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The value of a header line when its name is the given lower-case one.
bool headerValue(const std::string& line, const std::string& name, std::string& value) {
    const size_t colon = line.find(':');
    if (colon != name.size()) return false;
    for (size_t i = 0; i < colon; ++i) {
        if (lowerAscii(line[i]) != name[i]) return false;
    }
    value = line.substr(colon + 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    return true;
}

// One transfer's progress: the head as it arrives, the body, the time of the
// last byte moved, and why the transfer was stopped, if it was.
struct Transfer {
    const VelkHttpRequest* request = nullptr;
    CURL* handle = nullptr;
    long timeoutMs = 0;
    Clock::time_point lastActivity = Clock::now();
    curl_off_t lastDown = 0;
    curl_off_t lastUp = 0;
    bool headComplete = false;
    long status = 0;
    std::string location;
    bool chunked = false;
    bool tooLarge = false;
    bool silent = false;
    bool stoppedAfterHead = false;
    std::string body;
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    Transfer& t = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    t.lastActivity = Clock::now();
    const std::string line(data, bytes);
    if (line.compare(0, 5, "HTTP/") == 0) {
        // A new head (after an interim one) starts afresh.
        const size_t space = line.find(' ');
        t.status = space == std::string::npos ? 0 : std::strtol(line.c_str() + space + 1, nullptr, 10);
        t.location.clear();
        t.chunked = false;
        return bytes;
    }
    std::string value;
    if (line == "\r\n" || line == "\n") {
        // Only a 100 Continue is passed over, as WinHTTP does; any other
        // status below 200 is the answer.
        if (t.status == 100) return bytes;
        t.headComplete = true;
        if (!isSuccessStatus(t.status)) {
            // Only the status and the location matter then; the body is not read.
            t.stoppedAfterHead = true;
            return 0;
        }
        curl_off_t declared = -1;
        if (!t.chunked && t.request->maxBodyBytes > 0 &&
            curl_easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK &&
            declared > 0 && static_cast<uint64_t>(declared) > t.request->maxBodyBytes) {
            t.tooLarge = true;
            return 0;
        }
    } else if (headerValue(line, "location", value)) {
        t.location = value;
    } else if (headerValue(line, "transfer-encoding", value)) {
        std::string lower;
        for (const char c : value) lower.push_back(lowerAscii(c));
        t.chunked = lower.find("chunked") != std::string::npos;
    }
    return bytes;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    Transfer& t = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    t.lastActivity = Clock::now();
    const uint64_t bound = t.request->maxBodyBytes;
    if (bound > 0 && t.body.size() + bytes > bound) {
        t.tooLarge = true;
        return 0;
    }
    t.body.append(data, bytes);
    return bytes;
}

// Stops the transfer once nothing has moved for the receive limit. Until the
// connection stands, the connect limit governs instead.
int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    Transfer& t = *static_cast<Transfer*>(user);
    const Clock::time_point now = Clock::now();
    curl_off_t connectTime = 0;
    curl_easy_getinfo(t.handle, CURLINFO_CONNECT_TIME_T, &connectTime);
    if (connectTime == 0 || downloaded != t.lastDown || uploaded != t.lastUp) {
        t.lastDown = downloaded;
        t.lastUp = uploaded;
        t.lastActivity = now;
        return 0;
    }
    if (now - t.lastActivity >= std::chrono::milliseconds(t.timeoutMs)) {
        t.silent = true;
        return 1;
    }
    return 0;
}

[[noreturn]] void throwSendFailure(unsigned long code) {
    throw std::runtime_error("HTTP 请求失败，错误码: " + std::to_string(code));
}

// The code WinHTTP gives for the same event where there is one, so a failure
// reads alike in both builds; libcurl's own code otherwise.
unsigned long sendFailureCode(CURLcode result) {
    switch (result) {
        case CURLE_OPERATION_TIMEDOUT: return kVelkHttpTimeoutCode;
        case CURLE_COULDNT_RESOLVE_HOST: return 12007;  // name not resolved
        case CURLE_COULDNT_CONNECT: return 12029;       // cannot connect
        default: return static_cast<unsigned long>(result);
    }
}

// Runs the transfer, waking at least every 100 ms so the silence limit is
// kept to a tenth of a second whatever libcurl's own timers are.
CURLcode perform(CURL* handle) {
    std::unique_ptr<CURLM, CurlMultiDeleter> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), handle) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
        if (running == 0) {
            int left = 0;
            CURLMsg* message = curl_multi_info_read(multi.get(), &left);
            if (message && message->msg == CURLMSG_DONE) result = message->data.result;
            break;
        }
        if (curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr) != CURLM_OK) {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
    }
    curl_multi_remove_handle(multi.get(), handle);
    return result;
}

}  // namespace

VelkHttpReply velkHttpSendOnce(const std::string& url, const VelkHttpRequest& request) {
    if (!isHttpUrl(url)) throw std::runtime_error("URL 解析失败: " + request.url);

    ensureCurlGlobal();
    std::unique_ptr<CURL, CurlEasyDeleter> curl(curl_easy_init());
    if (!curl) throw std::runtime_error("WinHttpOpen 失败");

    curl_slist* list = nullptr;
    for (const char* line : {request.header.c_str(), "Expect:", "Accept:"}) {
        if (!*line) continue;
        curl_slist* extended = curl_slist_append(list, line);
        if (!extended) {
            curl_slist_free_all(list);
            throw std::runtime_error("WinHttpOpenRequest 失败");
        }
        list = extended;
    }
    std::unique_ptr<curl_slist, CurlListDeleter> headers(list);

    Transfer t;
    t.request = &request;
    t.handle = curl.get();
    t.timeoutMs = request.phaseTimeoutMs > 0 ? request.phaseTimeoutMs : 1;
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_USERAGENT, request.userAgent.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Redirects are judged by the shared exchange, alike in both builds.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, t.timeoutMs);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    if (request.body.empty()) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }

    const CURLcode result = perform(h);
    if (t.tooLarge) velkHttpThrowTooLarge(request);
    if (!t.headComplete) {
        if (t.silent) throwSendFailure(kVelkHttpTimeoutCode);
        throwSendFailure(sendFailureCode(result == CURLE_OK ? CURLE_GOT_NOTHING : result));
    }
    VelkHttpReply reply;
    reply.status = t.status;
    reply.location = t.location;
    if (t.stoppedAfterHead) return reply;
    if (t.silent) throw std::runtime_error("读取 HTTP 响应失败");
    if (result != CURLE_OK) throw std::runtime_error("读取 HTTP 响应内容失败");
    reply.body = std::move(t.body);
    return reply;
}

#endif

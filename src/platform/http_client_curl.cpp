// The HTTP exchange of the Linux build, on libcurl, with the behaviour and
// failure texts of the Windows build.
#ifndef _WIN32

#include <curl/curl.h>

#include <memory>
#include <stdexcept>

#include "platform.h"

namespace {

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
struct CurlUrlDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string fullUrl(const VelkHttpRequest& request) {
    if (request.query.empty()) return request.url;
    return request.url + "?" + request.query;
}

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

size_t appendToBody(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

void throwStatus(long status) {
    throw std::runtime_error("HTTP 状态码异常: " + std::to_string(status));
}

bool isSuccessStatus(long status) { return status >= 200 && status <= 299; }

}  // namespace

std::string velkHttpExchange(const VelkHttpRequest& request) {
    const std::string url = fullUrl(request);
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

    std::string body;
    const long timeoutMs = request.phaseTimeoutMs > 0 ? request.phaseTimeoutMs : 1;
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_USERAGENT, request.userAgent.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Name resolution and connect share one limit; sending and receiving
    // fail when nothing moves for the same time (whole seconds in libcurl).
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, (timeoutMs + 999) / 1000);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendToBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    if (request.body.empty()) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }

    CURLcode result = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (result != CURLE_OK) {
        // No status line yet: the exchange itself failed. With a status the
        // failure came while reading the body, after the status was judged.
        if (status == 0) throw std::runtime_error("HTTP 请求失败，错误码: " + std::to_string(static_cast<int>(result)));
        if (!isSuccessStatus(status)) throwStatus(status);
        throw std::runtime_error("读取 HTTP 响应内容失败");
    }
    if (!isSuccessStatus(status)) throwStatus(status);
    return body;
}

#endif

// One HTTP request of the Windows build: one synchronous WinHTTP session per
// request.
#ifdef _WIN32

#include <windows.h>
#include <winhttp.h>

#include <stdexcept>
#include <string>

#include "http_exchange.h"

namespace {

// Closes the request, the connection and the session, in this order, on
// every way out.
struct WinHttpHandles {
    // Each handle stays null until its open call succeeds, so a failure part way closes only what
    // was opened.
    HINTERNET session = nullptr;
    HINTERNET connection = nullptr;
    HINTERNET request = nullptr;
    WinHttpHandles() = default;
    // A copy would close the same handles a second time.
    WinHttpHandles(const WinHttpHandles&) = delete;
    WinHttpHandles& operator=(const WinHttpHandles&) = delete;
    ~WinHttpHandles() {
        if (request) WinHttpCloseHandle(request);
        if (connection) WinHttpCloseHandle(connection);
        if (session) WinHttpCloseHandle(session);
    }
};

// Host and path are fixed buffers that the URL cracker fills with terminated text; a part too long
// for its buffer makes cracking fail.
struct CrackedUrl {
    wchar_t host[512] = {};
    wchar_t path[4096] = {};
    std::wstring extra;
    INTERNET_PORT port = 0;
    bool secure = false;
};

bool crackUrl(const std::wstring& url, CrackedUrl& cracked) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.lpszHostName = cracked.host;
    parts.dwHostNameLength = static_cast<DWORD>(sizeof(cracked.host) / sizeof(cracked.host[0]));
    parts.lpszUrlPath = cracked.path;
    parts.dwUrlPathLength = static_cast<DWORD>(sizeof(cracked.path) / sizeof(cracked.path[0]));
    // A length of -1 with no buffer asks for a pointer into the URL text instead of a copy.
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return false;
    if (parts.lpszExtraInfo && parts.dwExtraInfoLength > 0) {
        // The pointer refers to the caller's string and is not terminated at the end of the part,
        // so the text is copied by length.
        cracked.extra.assign(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    }
    cracked.port = parts.nPort;
    cracked.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    return true;
}

// A header of the response as text; false when the response has none.
bool queryHeaderText(HINTERNET request, DWORD query, std::string& text) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return false;
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
        return false;
    }
    value.resize(size / sizeof(wchar_t));
    text = velkUtf16ToUtf8(value);
    return true;
}

// Wine's WinHTTP reports a time-out with the socket's own code.
DWORD lastErrorCode() {
    const DWORD code = GetLastError();
    return code == WSAETIMEDOUT ? static_cast<DWORD>(ERROR_WINHTTP_TIMEOUT) : code;
}

// A failure while waiting for more of the body: silence beyond the receive
// limit, or the connection lost before the body was complete.
[[noreturn]] void throwReadFailure() {
    if (lastErrorCode() == ERROR_WINHTTP_TIMEOUT) throw std::runtime_error("读取 HTTP 响应失败");
    throw std::runtime_error("读取 HTTP 响应内容失败");
}

std::string readBody(HINTERNET request, const VelkHttpRequest& exchange) {
    // A declared length is compared with what arrives, as WinHTTP ends the
    // body quietly when the connection closes early. A chunked body has none.
    std::string encoding;
    const bool chunked = queryHeaderText(request, WINHTTP_QUERY_TRANSFER_ENCODING, encoding) &&
                         encoding.find("hunked") != std::string::npos;
    std::string lengthText;
    uint64_t declared = 0;
    const bool hasLength = !chunked && queryHeaderText(request, WINHTTP_QUERY_CONTENT_LENGTH, lengthText) &&
                           velkParseContentLength(lengthText, declared);
    const uint64_t bound = exchange.maxBodyBytes;
    if (hasLength && bound > 0 && declared > bound) velkHttpThrowTooLarge(exchange);

    std::string body;
    std::string chunk;
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request, &available)) throwReadFailure();
        if (available == 0) break;
        if (bound > 0 && body.size() + available > bound) velkHttpThrowTooLarge(exchange);
        chunk.resize(available);
        DWORD read = 0;
        if (!WinHttpReadData(request, chunk.data(), available, &read)) throwReadFailure();
        body.append(chunk.data(), read);
    }
    if (hasLength && body.size() < declared) throw std::runtime_error("读取 HTTP 响应内容失败");
    return body;
}

}  // namespace

VelkHttpReply velkHttpSendOnce(const std::string& url, const VelkHttpRequest& exchange) {
    const std::wstring wideUrl = velkUtf8ToUtf16(url);

    CrackedUrl cracked;
    if (!crackUrl(wideUrl, cracked)) throw std::runtime_error("URL 解析失败: " + exchange.url);

    WinHttpHandles handles;
    const std::wstring agent = velkUtf8ToUtf16(exchange.userAgent);
    handles.session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
    if (!handles.session) throw std::runtime_error("WinHttpOpen 失败");

    handles.connection = WinHttpConnect(handles.session, cracked.host, cracked.port, 0);
    if (!handles.connection) throw std::runtime_error("WinHttpConnect 失败");

    const bool post = !exchange.body.empty();
    const std::wstring object = std::wstring(cracked.path) + cracked.extra;
    handles.request = WinHttpOpenRequest(handles.connection, post ? L"POST" : L"GET", object.c_str(), nullptr,
                                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                         cracked.secure ? WINHTTP_FLAG_SECURE : 0);
    if (!handles.request) throw std::runtime_error("WinHttpOpenRequest 失败");

    const int timeout = exchange.phaseTimeoutMs;
    WinHttpSetTimeouts(handles.request, timeout, timeout, timeout, timeout);
    // Some WinHTTP versions wait for the response head under a limit of its
    // own (90 s by default); the receive phase gets the same limit as the others.
    DWORD responseTimeout = static_cast<DWORD>(timeout);
    WinHttpSetOption(handles.request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseTimeout,
                     sizeof(responseTimeout));
    // Redirects are judged by the shared exchange, alike in both builds.
    DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(handles.request, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof(noRedirects));

    const std::wstring header = velkUtf8ToUtf16(exchange.header + "\r\n");
    const DWORD length = static_cast<DWORD>(exchange.body.size());
    LPVOID data = post ? const_cast<char*>(exchange.body.data()) : WINHTTP_NO_REQUEST_DATA;
    if (!WinHttpSendRequest(handles.request, header.c_str(), static_cast<DWORD>(-1), data, length, length, 0) ||
        !WinHttpReceiveResponse(handles.request, nullptr)) {
        throw std::runtime_error("HTTP 请求失败，错误码: " + std::to_string(lastErrorCode()));
    }

    DWORD status = 0;
    DWORD statusSize = sizeof(status);
    WinHttpQueryHeaders(handles.request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize, WINHTTP_NO_HEADER_INDEX);
    VelkHttpReply reply;
    reply.status = static_cast<long>(status);
    if (status < 200 || status > 299) {
        queryHeaderText(handles.request, WINHTTP_QUERY_LOCATION, reply.location);
        return reply;
    }
    reply.body = readBody(handles.request, exchange);
    return reply;
}

#endif

// The HTTP exchange of the Windows build: one synchronous WinHTTP session per
// request.
#ifdef _WIN32

#include <windows.h>
#include <winhttp.h>

#include <stdexcept>

#include "platform.h"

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

// Reads until the system reports zero bytes available, which marks the end of the body. A failure
// on the way throws and drops what was gathered so far.
std::string readBody(HINTERNET request) {
    std::string body;
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request, &available)) throw std::runtime_error("读取 HTTP 响应失败");
        if (available == 0) break;
        std::string chunk(available, '\0');
        DWORD read = 0;
        if (!WinHttpReadData(request, chunk.data(), available, &read)) {
            throw std::runtime_error("读取 HTTP 响应内容失败");
        }
        // The read may deliver fewer bytes than were announced; only those actually read are kept.
        body.append(chunk.data(), read);
    }
    return body;
}

}  // namespace

// Cracks the URL, opens session, connection and request in that order, sends, judges the status
// and only then reads the body. Each handle is stored before it is checked, so any throw unwinds
// through the handle holder.
std::string velkHttpExchange(const VelkHttpRequest& request) {
    std::string full = request.url;
    if (!request.query.empty()) full += "?" + request.query;
    const std::wstring wideUrl = velkUtf8ToUtf16(full);

    CrackedUrl cracked;
    if (!crackUrl(wideUrl, cracked)) throw std::runtime_error("URL 解析失败: " + request.url);

    WinHttpHandles handles;
    const std::wstring agent = velkUtf8ToUtf16(request.userAgent);
    handles.session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
    if (!handles.session) throw std::runtime_error("WinHttpOpen 失败");

    handles.connection = WinHttpConnect(handles.session, cracked.host, cracked.port, 0);
    if (!handles.connection) throw std::runtime_error("WinHttpConnect 失败");

    const bool post = !request.body.empty();
    // The query was joined to the URL before cracking, so it comes back in the extra part: "/list"
    // and "?id=7" make "/list?id=7".
    const std::wstring object = std::wstring(cracked.path) + cracked.extra;
    handles.request = WinHttpOpenRequest(handles.connection, post ? L"POST" : L"GET", object.c_str(), nullptr,
                                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                         cracked.secure ? WINHTTP_FLAG_SECURE : 0);
    if (!handles.request) throw std::runtime_error("WinHttpOpenRequest 失败");

    const int timeout = request.phaseTimeoutMs;
    // The four values cover resolving, connecting, sending and receiving, and must be set before
    // the request goes out.
    WinHttpSetTimeouts(handles.request, timeout, timeout, timeout, timeout);
    // Some WinHTTP versions wait for the response head under a limit of its
    // own (90 s by default); the receive phase gets the same limit as the others.
    DWORD responseTimeout = static_cast<DWORD>(timeout);
    WinHttpSetOption(handles.request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseTimeout,
                     sizeof(responseTimeout));

    const std::wstring header = velkUtf8ToUtf16(request.header + "\r\n");
    const DWORD length = static_cast<DWORD>(request.body.size());
    // The API takes a non-const pointer, hence the cast. The body is not copied here, so the
    // request object must live through the exchange.
    LPVOID data = post ? const_cast<char*>(request.body.data()) : WINHTTP_NO_REQUEST_DATA;
    // Length -1 lets the system measure the terminated header text. The two equal lengths say that
    // the whole body goes out with this call.
    if (!WinHttpSendRequest(handles.request, header.c_str(), static_cast<DWORD>(-1), data, length, length, 0) ||
        !WinHttpReceiveResponse(handles.request, nullptr)) {
        throw std::runtime_error("HTTP 请求失败，错误码: " + std::to_string(GetLastError()));
    }

    // If the query below fails, the 0 stays and is rejected as outside 200-299.
    DWORD status = 0;
    DWORD statusSize = sizeof(status);
    WinHttpQueryHeaders(handles.request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize, WINHTTP_NO_HEADER_INDEX);
    if (status < 200 || status > 299) throw std::runtime_error("HTTP 状态码异常: " + std::to_string(status));

    return readBody(handles.request);
}

#endif

// Shared by the HTTP sources of both builds: one request on the wire (each
// build has its own) and the rules around it that both follow alike.
#pragma once

#include <cstdint>
#include <string>

#include "platform.h"

// What one request brought back. The body is read only for a status in
// 200-299; for any other status the exchange stops after the head.
struct VelkHttpReply {
    long status = 0;
    std::string location;  // the Location header as sent, empty when none
    std::string body;
};

// Sends one request to url (query included) with the method, body and
// headers of request, following no redirect. Throws the failure texts of
// velkHttpExchange for everything but the status.
VelkHttpReply velkHttpSendOnce(const std::string& url, const VelkHttpRequest& request);

// The request's URL with its query.
std::string velkHttpFullUrl(const VelkHttpRequest& request);

// The failure of a body larger than request.maxBodyBytes.
[[noreturn]] void velkHttpThrowTooLarge(const VelkHttpRequest& request);

// A Location reference resolved against the URL it answered, without its
// fragment; empty when it gives no absolute http or https address.
std::string velkResolveHttpLocation(const std::string& base, const std::string& location);

// Where a reply of status and Location to a request of url leads on to,
// after followed redirects already; throws the failure of a status outside
// 200-299 that is no redirect followed (see velkHttpExchange).
std::string velkRedirectTarget(const std::string& url, bool post, long status, const std::string& location,
                               int followed);

// The declared length of a Content-Length value: false when it holds
// anything but decimal digits (after blanks are trimmed) or overflows.
bool velkParseContentLength(const std::string& value, uint64_t& length);

// The code of a time-out in the sending failure, the one WinHTTP reports.
constexpr unsigned long kVelkHttpTimeoutCode = 12002;

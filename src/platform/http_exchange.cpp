// The HTTP exchange both builds share: redirects, the body bound and their
// failure texts around the one request each build sends its own way.
#include "http_exchange.h"

#include <stdexcept>
#include <utility>

namespace {

// Other 3xx codes such as 300 and 304 count as plain failures: velkRedirectTarget throws their
// status even when a Location came with them.
bool isRedirectStatus(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (lowerAscii(text[i]) != prefix[i]) return false;
    }
    return true;
}

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigitChar(char c) { return c >= '0' && c <= '9'; }

// The length of a reference's scheme with its ":", 0 when it has none.
size_t schemeLength(const std::string& reference) {
    if (reference.empty() || !isAlpha(reference[0])) return 0;
    for (size_t i = 1; i < reference.size(); ++i) {
        const char c = reference[i];
        if (c == ':') return i + 1;
        if (!isAlpha(c) && !isDigitChar(c) && c != '+' && c != '-' && c != '.') return 0;
    }
    return 0;
}

// "." and ".." segments taken out of a path, as a browser does.
std::string removeDotSegments(std::string input) {
    std::string output;
    while (!input.empty()) {
        if (input.compare(0, 3, "../") == 0) {
            input.erase(0, 3);
        } else if (input.compare(0, 2, "./") == 0) {
            input.erase(0, 2);
        } else if (input.compare(0, 3, "/./") == 0) {
            // Two characters go and the second slash stays to open the next segment: "/./b"
            // becomes "/b".
            input.erase(0, 2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.compare(0, 4, "/../") == 0 || input == "/..") {
            // "/a/b/../c" reaches this step with "/a/b" in output and "/../c" in input; input
            // becomes "/c", output is cut back to "/a", and the result is "/a/c". A closing "/.."
            // leaves "/", so the path still ends in a slash.
            input = input.size() == 3 ? std::string("/") : input.substr(3);
            const size_t last = output.rfind('/');
            // With no slash left in output the erase starts at 0, so surplus ".." segments stop at
            // the root: "/../x" gives "/x".
            output.erase(last == std::string::npos ? 0 : last);
        } else if (input == "." || input == "..") {
            input.clear();
        } else {
            // The search starts at 1 to pass over the segment's own leading slash; at least one
            // character moves to output, which keeps the loop from standing still.
            const size_t next = input.find('/', 1);
            const size_t end = next == std::string::npos ? input.size() : next;
            output += input.substr(0, end);
            input.erase(0, end);
        }
    }
    return output;
}

// A path followed by its query, with the dot segments of the path removed.
std::string cleanPathAndQuery(const std::string& pathAndQuery) {
    const size_t question = pathAndQuery.find('?');
    // Splitting at the first "?" comes before the clean-up, so dots and slashes inside a query, as
    // in "?p=/../x", are left alone.
    const std::string path = pathAndQuery.substr(0, question);
    const std::string query = question == std::string::npos ? std::string() : pathAndQuery.substr(question);
    return removeDotSegments(path) + query;
}

std::string trimmedBlanks(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

}  // namespace

std::string velkHttpFullUrl(const VelkHttpRequest& request) {
    if (request.query.empty()) return request.url;
    return request.url + "?" + request.query;
}

void velkHttpThrowTooLarge(const VelkHttpRequest& request) {
    const uint64_t bound = request.maxBodyBytes;
    const std::string boundText = bound % (1ULL << 20) == 0 ? std::to_string(bound >> 20) + " MiB"
                                                            : std::to_string(bound) + " 字节";
    throw std::runtime_error("HTTP 响应内容超过上限 " + boundText + ": " + velkHttpFullUrl(request));
}

bool velkParseContentLength(const std::string& value, uint64_t& length) {
    const std::string digits = trimmedBlanks(value);
    if (digits.empty()) return false;
    uint64_t result = 0;
    for (const char c : digits) {
        if (!isDigitChar(c)) return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, because unsigned overflow would wrap silently. With result
        // 1844674407370955161 a next digit 5 gives exactly UINT64_MAX and passes, while 6 is
        // refused. length keeps its old value on each false return.
        if (result > (UINT64_MAX - digit) / 10) return false;
        result = result * 10 + digit;
    }
    length = result;
    return true;
}

std::string velkResolveHttpLocation(const std::string& base, const std::string& location) {
    std::string reference = trimmedBlanks(location);
    reference = reference.substr(0, reference.find('#'));
    if (reference.empty()) return {};

    const size_t baseScheme = schemeLength(base);
    if (baseScheme == 0 || base.compare(baseScheme, 2, "//") != 0) return {};
    const size_t authorityEnd = base.find_first_of("/?#", baseScheme + 2);
    const std::string origin = base.substr(0, authorityEnd);
    std::string basePath = authorityEnd == std::string::npos ? std::string() : base.substr(authorityEnd);
    basePath = basePath.substr(0, basePath.find_first_of("?#"));

    std::string target;
    const size_t scheme = schemeLength(reference);
    if (scheme > 0) {
        if (reference.compare(scheme, 2, "//") != 0) return {};
        const size_t end = reference.find_first_of("/?", scheme + 2);
        target = end == std::string::npos ? reference
                                          : reference.substr(0, end) + cleanPathAndQuery(reference.substr(end));
    } else if (reference.compare(0, 2, "//") == 0) {
        const size_t end = reference.find_first_of("/?", 2);
        const std::string authority = base.substr(0, baseScheme) + reference.substr(0, end);
        target = end == std::string::npos ? authority : authority + cleanPathAndQuery(reference.substr(end));
    } else if (reference[0] == '/') {
        target = origin + cleanPathAndQuery(reference);
    } else if (reference[0] == '?') {
        target = origin + (basePath.empty() ? std::string("/") : basePath) + reference;
    } else {
        const size_t slash = basePath.rfind('/');
        // The folder keeps its slash, so "c" against "/a/b" becomes "/a/c" and "../c" becomes
        // "/c".
        const std::string folder = slash == std::string::npos ? std::string("/") : basePath.substr(0, slash + 1);
        target = origin + cleanPathAndQuery(folder + reference);
    }
    if (!startsWithNoCase(target, "http://") && !startsWithNoCase(target, "https://")) return {};
    return target;
}

std::string velkRedirectTarget(const std::string& url, bool post, long status, const std::string& rawLocation,
                               int followed) {
    const std::string failure = "HTTP 状态码异常: " + std::to_string(status);
    const std::string location = trimmedBlanks(rawLocation);
    if (!isRedirectStatus(status) || location.empty()) throw std::runtime_error(failure);
    // A POST answered 301, 302 or 303 would go on as a GET without its body,
    // which the service would never see; a secure address is never left for
    // a plain one.
    const std::string target = velkResolveHttpLocation(url, location);
    const bool keepsMethod = !post || status == 307 || status == 308;
    const bool leavesTls = startsWithNoCase(url, "https://") && !startsWithNoCase(target, "https://");
    if (target.empty() || !keepsMethod || leavesTls) {
        throw std::runtime_error(failure + "，重定向未跟随: " + (target.empty() ? location : target));
    }
    // followed counts redirects already taken: 0 to 4 pass and the sixth redirect, arriving with
    // 5, throws.
    if (followed >= kVelkHttpMaxRedirects) {
        throw std::runtime_error(failure + "，重定向超过 " + std::to_string(kVelkHttpMaxRedirects) + " 次: " + target);
    }
    return target;
}

std::string velkHttpExchange(const VelkHttpRequest& request) {
    const bool post = !request.body.empty();
    // The query is joined on once, before the loop; a later pass uses the Location's own address,
    // without the first query added again.
    std::string url = velkHttpFullUrl(request);
    for (int followed = 0;; ++followed) {
        VelkHttpReply reply = velkHttpSendOnce(url, request);
        if (reply.status >= 200 && reply.status <= 299) return std::move(reply.body);
        // The loop has no bound of its own: a reply outside 200-299 either yields the next url
        // here or ends the exchange with velkRedirectTarget's exception.
        url = velkRedirectTarget(url, post, reply.status, reply.location, followed);
    }
}

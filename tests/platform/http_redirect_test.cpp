// Where a redirect leads, and which redirects are followed: the rules both
// builds share.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "expect_failure.h"
#include "http_exchange.h"

namespace {

TEST(HttpRedirect, LocationsResolveAgainstTheAddressTheyAnswered) {
    struct Case {
        const char* base;
        const char* location;
        const char* target;
    };
    const std::vector<Case> cases = {
        {"http://h:1/a/b?x=1", "http://other:2/c", "http://other:2/c"},
        {"http://h:1/a/b?x=1", "HTTPS://other/c?d=e#frag", "HTTPS://other/c?d=e"},
        {"http://h:1/a/b?x=1", "//other:3/c", "http://other:3/c"},
        {"https://h/a/b", "//other", "https://other"},
        {"http://h:1/a/b?x=1", "/c/d?e=f", "http://h:1/c/d?e=f"},
        {"http://h:1/a/b?x=1", "c", "http://h:1/a/c"},
        {"http://h:1/a/b/", "c", "http://h:1/a/b/c"},
        {"http://h:1/a/b?x=1", "../c", "http://h:1/c"},
        {"http://h:1/a/b", "../../../c", "http://h:1/c"},
        {"http://h:1/a/b", "./c/./d/../e", "http://h:1/a/c/e"},
        {"http://h:1/a/b?x=1", "?y=2", "http://h:1/a/b?y=2"},
        {"http://h:1", "?y=2", "http://h:1/?y=2"},
        {"http://h:1", "c", "http://h:1/c"},
        {"http://h:1/a", "  /c  ", "http://h:1/c"},
        {"http://h:1/a/b", "/c/../d/.", "http://h:1/d/"},
        {"http://h:1/a/b", "ftp://h/c", ""},
        {"http://h:1/a/b", "mailto:x@y", ""},
        {"http://h:1/a/b", "#only-a-fragment", ""},
        {"http://h:1/a/b", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.location);
        EXPECT_EQ(velkResolveHttpLocation(c.base, c.location), c.target);
    }
}

TEST(HttpRedirect, OnlyRedirectsThatKeepMethodAndBodyAreFollowed) {
    struct Case {
        const char* url;
        bool post;
        long status;
        const char* location;
        int followed;
        const char* target;   // "" when the redirect fails
        const char* failure;  // its text
    };
    const std::vector<Case> cases = {
        {"http://h/a", false, 301, "/b", 0, "http://h/b", ""},
        {"http://h/a", false, 302, "/b", 0, "http://h/b", ""},
        {"http://h/a", false, 303, "/b", 0, "http://h/b", ""},
        {"http://h/a", false, 307, "/b", 0, "http://h/b", ""},
        {"http://h/a", false, 308, "/b", 4, "http://h/b", ""},
        {"http://h/a", true, 307, "/b", 0, "http://h/b", ""},
        {"http://h/a", true, 308, "/b", 0, "http://h/b", ""},
        {"http://h/a", true, 301, "/b", 0, "", "HTTP 状态码异常: 301，重定向未跟随: http://h/b"},
        {"http://h/a", true, 302, "/b", 0, "", "HTTP 状态码异常: 302，重定向未跟随: http://h/b"},
        {"http://h/a", true, 303, "/b", 0, "", "HTTP 状态码异常: 303，重定向未跟随: http://h/b"},
        {"http://h/a", false, 302, "/b", 5, "", "HTTP 状态码异常: 302，重定向超过 5 次: http://h/b"},
        {"https://h/a", false, 302, "http://h/b", 0, "", "HTTP 状态码异常: 302，重定向未跟随: http://h/b"},
        {"http://h/a", false, 302, "https://h/b", 0, "https://h/b", ""},
        {"http://h/a", false, 302, "ftp://h/b", 0, "", "HTTP 状态码异常: 302，重定向未跟随: ftp://h/b"},
        {"http://h/a", false, 302, "", 0, "", "HTTP 状态码异常: 302"},
        {"http://h/a", false, 300, "/b", 0, "", "HTTP 状态码异常: 300"},
        {"http://h/a", false, 304, "/b", 0, "", "HTTP 状态码异常: 304"},
        {"http://h/a", false, 404, "/b", 0, "", "HTTP 状态码异常: 404"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + std::to_string(c.status) + (c.post ? " POST" : " GET"));
        std::string target;
        const std::string failure = failureOf<std::runtime_error>(
            [&] { target = velkRedirectTarget(c.url, c.post, c.status, c.location, c.followed); });
        EXPECT_EQ(target, c.target);
        EXPECT_EQ(failure, c.failure);
    }
}

TEST(HttpRedirect, DeclaredLengthsAreDecimalDigitsOnly) {
    uint64_t length = 7;
    EXPECT_TRUE(velkParseContentLength(" 20000 ", length));
    EXPECT_EQ(length, 20000u);
    EXPECT_TRUE(velkParseContentLength("18446744073709551615", length));
    EXPECT_EQ(length, UINT64_MAX);
    for (const char* bad : {"", " ", "-1", "12a", "1 2", "18446744073709551616", "0x10"}) {
        SCOPED_TRACE(bad);
        length = 7;
        EXPECT_FALSE(velkParseContentLength(bad, length));
        EXPECT_EQ(length, 7u);
    }
}

}  // namespace

// The HTTP exchange of the platform layer against the ledger double.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "expect_failure.h"
#include "ledger_test_support.h"
#include "platform.h"

namespace {

using ledger_test::ok;
using ledger_test::status;

// A non-empty body makes velkHttpExchange send a POST and an empty one a GET, so leaving out the
// third argument chooses the method too. The query stays unset; a test that needs one sets it on
// the returned request.
VelkHttpRequest requestTo(const LedgerDouble& server, const std::string& path, const std::string& body = "") {
    VelkHttpRequest request;
    request.url = server.baseUrl() + path;
    request.body = body;
    request.userAgent = "velkon/1.0";
    request.header = "Content-Type: application/json";
    return request;
}

// The leading :: reaches the global template. Without it, lookup would stop at this function,
// which hides the template of the same name.
std::string failureOf(const VelkHttpRequest& request) {
    return ::failureOf<std::runtime_error>([&] { velkHttpExchange(request); });
}

TEST(LedgerHttp, PostSendsTheBodyWithUserAgentAndContentType) {
    LedgerDouble server;
    server.setReply("/echo", ok("{\"data\":[]}"));
    EXPECT_EQ(velkHttpExchange(requestTo(server, "/echo", "{\"ip\":\"x\"}")), "{\"data\":[]}");
    const auto requests = server.requests();
    // Fatal on purpose: requests[0] below would read past the end if the double had recorded
    // nothing.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/echo");
    EXPECT_EQ(requests[0].query, "");
    EXPECT_EQ(requests[0].body, "{\"ip\":\"x\"}");
    EXPECT_EQ(requests[0].header("User-Agent"), "velkon/1.0");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
}

TEST(LedgerHttp, AnEmptyBodyMakesAGetThatStillCarriesTheContentType) {
    LedgerDouble server;
    // The double knows the file by its decoded path, with a real blank, while the request names it
    // as /a%20b. The recorded query is still the encoded text.
    server.setFile("/a b", ok("<x/>"));
    VelkHttpRequest request = requestTo(server, LedgerDouble::downloadPath());
    request.query = "filePath=/a%20b";
    EXPECT_EQ(velkHttpExchange(request), "<x/>");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].query, "filePath=/a%20b");
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("User-Agent"), "velkon/1.0");
}

TEST(LedgerHttp, LargeBodiesArriveWhole) {
    LedgerDouble server;
    std::string big(300000, 'a');
    // The index grows by 7, so the digits run 0, 7, 4, 1, 8, 5, 2, 9, 6, 3 and the pattern repeats
    // after 70 bytes. A block lost or moved by any other distance changes the text, which a body
    // of equal letters would hide.
    for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('0' + i % 10);
    server.setReply("/big", ok(big));
    EXPECT_EQ(velkHttpExchange(requestTo(server, "/big", std::string(5000, 'b'))), big);
    EXPECT_EQ(server.requests().at(0).body, std::string(5000, 'b'));
}

TEST(LedgerHttp, StatusOutsideTheSuccessRangeFails) {
    struct Case {
        int code;
        const char* text;
    };
    // 199 and 300 are the direct neighbours of the range 200 to 299, so a bound that is off by one
    // shows here.
    const std::vector<Case> cases = {
        {404, "HTTP 状态码异常: 404"},
        {500, "HTTP 状态码异常: 500"},
        {199, "HTTP 状态码异常: 199"},
        {300, "HTTP 状态码异常: 300"},
    };
    LedgerDouble server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        server.setReply("/status", status(c.code, "{}"));
        EXPECT_EQ(failureOf(requestTo(server, "/status", "{}")), c.text);
    }
}

TEST(LedgerHttp, TheEdgesOfTheSuccessRangePass) {
    LedgerDouble server;
    server.setReply("/ok", status(299, "fine"));
    EXPECT_EQ(velkHttpExchange(requestTo(server, "/ok", "{}")), "fine");
    // The second reply replaces the first on the same path. A 204 has no body, and the exchange
    // must return an empty string for it rather than fail.
    server.setReply("/ok", status(204));
    EXPECT_EQ(velkHttpExchange(requestTo(server, "/ok", "{}")), "");
}

TEST(LedgerHttp, AnAddressThatIsNoHttpUrlFails) {
    // The message ends with the URL as given; the query "a=b" must not appear in it. For the empty
    // URL nothing follows the colon.
    for (const char* url : {"not a url", "", "ftp://127.0.0.1/x"}) {
        SCOPED_TRACE(url);
        VelkHttpRequest request;
        request.url = url;
        request.query = "a=b";
        request.userAgent = "velkon/1.0";
        request.header = "Content-Type: application/json";
        EXPECT_EQ(failureOf(request), std::string("URL 解析失败: ") + url);
    }
}

TEST(LedgerHttp, ARefusedConnectionFailsWithTheErrorCode) {
    int freePort = 0;
    {
        LedgerDouble closed;
        freePort = closed.port();
    }
    VelkHttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(freePort) + "/x";
    request.userAgent = "velkon/1.0";
    request.header = "Content-Type: application/json";
    request.phaseTimeoutMs = 2000;
    // The code WinHTTP gives for a refused connection, in both builds.
    EXPECT_EQ(failureOf(request), "HTTP 请求失败，错误码: 12029");
}

TEST(LedgerHttp, AnAnswerSlowerThanThePhaseLimitFails) {
    LedgerDouble server;
    LedgerDouble::Reply slow = ok("{\"data\":[]}");
    slow.delayMs = 4000;
    server.setReply("/slow", slow);
    VelkHttpRequest request = requestTo(server, "/slow", "{}");
    request.phaseTimeoutMs = 1000;
    // The code WinHTTP gives for a time-out, in both builds.
    EXPECT_EQ(failureOf(request), "HTTP 请求失败，错误码: 12002");
}

TEST(LedgerHttp, ABodyBeyondItsBoundFailsHoweverItsEndIsTold) {
    struct Case {
        const char* name;
        LedgerDouble::Framing framing;
    };
    const std::vector<Case> cases = {
        {"length", LedgerDouble::Framing::Length},
        {"chunked", LedgerDouble::Framing::Chunked},
        {"closing", LedgerDouble::Framing::Close},
    };
    const std::string body(10000, 'b');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LedgerDouble server;
        LedgerDouble::Reply reply = ok(body);
        reply.framing = c.framing;
        server.setReply("/big", reply);
        VelkHttpRequest request = requestTo(server, "/big");
        request.query = "f=1";
        request.maxBodyBytes = body.size();
        EXPECT_EQ(velkHttpExchange(request), body);
        request.maxBodyBytes = body.size() - 1;
        EXPECT_EQ(failureOf(request), "HTTP 响应内容超过上限 9999 字节: " + server.baseUrl() + "/big?f=1");
    }
}

TEST(LedgerHttp, ADeclaredLengthBeyondTheBoundFailsBeforeTheBodyIsRead) {
    LedgerDouble server;
    LedgerDouble::Reply reply = ok("<x/>");
    reply.declaredLength = (1LL << 20) + 1;
    server.setReply("/big", reply);
    VelkHttpRequest request = requestTo(server, "/big");
    request.maxBodyBytes = 1 << 20;
    EXPECT_EQ(failureOf(request), "HTTP 响应内容超过上限 1 MiB: " + server.baseUrl() + "/big");
}

TEST(LedgerHttp, SilenceInsideTheBodyFailsOnlyBeyondTheLimit) {
    LedgerDouble server;
    LedgerDouble::Reply reply = ok(std::string(3000, 'a'));
    reply.stallAfterBytes = 1000;
    reply.stallMs = 4000;
    server.setReply("/stall", reply);
    VelkHttpRequest request = requestTo(server, "/stall");
    request.phaseTimeoutMs = 1000;
    EXPECT_EQ(failureOf(request), "读取 HTTP 响应失败");
    // A wait shorter than the limit is no failure.
    reply.stallMs = 300;
    server.setReply("/stall", reply);
    EXPECT_EQ(velkHttpExchange(request), std::string(3000, 'a'));
}

}  // namespace

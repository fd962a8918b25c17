// The ledger fetch against replies a real web server gives: bodies that
// break off or stall, redirects of every kind and a model larger than the
// engine reads. Each case has one outcome and one text in both builds, and
// no model is kept from a download that failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <windows.h>
#endif

#include "expect_failure.h"
#include "ledger_test_support.h"
#include "velk_input_bound.h"
#include "velk_messaging.h"

namespace {

namespace fs = std::filesystem;
using ledger_test::configFor;
using ledger_test::ok;
using ledger_test::readFileBytes;
using ledger_test::ScratchFolder;
using ledger_test::status;
using nlohmann::json;
using Framing = LedgerDouble::Framing;
using Reply = LedgerDouble::Reply;

const char* const kModelPath = "/icd/m1.icd";

// A model of 20,000 bytes that begins with "<".
std::string model() {
    std::string text = "<model>";
    text += std::string(20000 - text.size() - 8, 'x');
    return text + "</model>";
}

std::string ledgerText() { return json{{"data", {{{"id", "D1"}, {"status", 0}, {"devType", "T1"}}}}}.dump(); }

std::string icdListText() {
    return json{{"data", {{{"id", "m1"}, {"devType", "T1"}, {"filePath", kModelPath}}}}}.dump();
}

Reply framed(Framing framing) {
    Reply reply = ok(model());
    reply.framing = framing;
    return reply;
}

Reply cutShort() {
    Reply reply = ok(model().substr(0, 5000));
    reply.declaredLength = 20000;
    return reply;
}

Reply withoutLastChunk() {
    Reply reply = framed(Framing::Chunked);
    reply.withoutLastChunk = true;
    return reply;
}

// Silent for longer than the 10 s receive limit after a quarter of the body;
// a client that waits on gets the rest.
Reply stalling() {
    Reply reply = ok(model());
    reply.stallAfterBytes = 5000;
    reply.stallMs = 13000;
    return reply;
}

Reply redirect(int code, const std::string& location) {
    Reply reply = status(code, "<html>moved</html>");
    reply.headers.emplace_back("Location", location);
    return reply;
}

Reply declaredBeyondTheBound() {
    Reply reply = ok("<x/>");
    reply.declaredLength = static_cast<long long>(kMaxInputFileBytes) + 1;
    return reply;
}

std::string boundText() {
    return std::to_string(kMaxInputFileBytes >> 20) + " MiB";
}

// Wine's WinHTTP ends a chunked body quietly when the connection closes
// before its last chunk and gives its caller no sign of it, so under Wine
// that case cannot be told from a whole body.
bool wineHidesAMissingLastChunk() {
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

enum class Target { Ledger, Download };

struct Case {
    std::string name;
    Target target;  // the request that gets the reply
    Reply reply;
    std::map<std::string, Reply> elsewhere;  // answers of other paths (redirect targets)
    std::string failure;  // "" for a fetch that succeeds; "{base}" stands for the server's address
    std::string followedTo;  // a path that must see the request again, same method and body
    bool missingLastChunk = false;
};

std::string withBase(std::string text, const std::string& base) {
    for (size_t at = text.find("{base}"); at != std::string::npos; at = text.find("{base}", at)) {
        text.replace(at, 6, base);
    }
    return text;
}

std::vector<Case> cases() {
    std::vector<Case> all = {
        {"declared length not sent", Target::Download, cutShort(), {}, "读取 HTTP 响应内容失败", ""},
        {"chunked without its last chunk", Target::Download, withoutLastChunk(), {}, "读取 HTTP 响应内容失败", "",
         true},
        {"silence after part of the body", Target::Download, stalling(), {}, "读取 HTTP 响应失败", ""},
        {"body ended by closing", Target::Download, framed(Framing::Close), {}, "", ""},
        {"whole chunked body", Target::Download, framed(Framing::Chunked), {}, "", ""},
        {"download beyond the engine's bound", Target::Download, declaredBeyondTheBound(), {},
         "HTTP 响应内容超过上限 " + boundText() + ": {base}/file/download?filePath=/icd/m1.icd", ""},
        {"download redirected in a loop", Target::Download, redirect(302, "/loop"),
         {{"/loop", redirect(302, "{base}/loop")}}, "HTTP 状态码异常: 302，重定向超过 5 次: {base}/loop", ""},
        {"download redirected off the web", Target::Download, redirect(302, "ftp://127.0.0.1/m1.icd"), {},
         "HTTP 状态码异常: 302，重定向未跟随: ftp://127.0.0.1/m1.icd", ""},
    };
    for (int code : {301, 302, 303, 307, 308}) {
        // Relative and absolute locations alike.
        const std::string location = code % 2 ? "/moved/m1.xml" : "{base}/moved/m1.xml";
        all.push_back({"download redirected " + std::to_string(code), Target::Download, redirect(code, location),
                       {{"/moved/m1.xml", ok(model())}}, "", "/moved/m1.xml"});
    }
    for (int code : {301, 302, 303}) {
        all.push_back({"ledger redirected " + std::to_string(code), Target::Ledger,
                       redirect(code, "../moved/ledger"), {{"/moved/ledger", ok(ledgerText())}},
                       "HTTP 状态码异常: " + std::to_string(code) + "，重定向未跟随: {base}/moved/ledger", ""});
    }
    for (int code : {307, 308}) {
        all.push_back({"ledger redirected " + std::to_string(code), Target::Ledger,
                       redirect(code, "../moved/ledger"), {{"/moved/ledger", ok(ledgerText())}}, "",
                       "/moved/ledger"});
    }
    return all;
}

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (!fs::exists(velkPathFromUtf8(folder))) return names;
    for (const auto& entry : fs::directory_iterator(velkPathFromUtf8(folder))) {
        names.push_back(velkPathToUtf8(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(LedgerBrokenReplies, OneOutcomeForEachReplyAndNoModelFromAFailedDownload) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        if (c.missingLastChunk && wineHidesAMissingLastChunk()) {
            std::printf("[  NOTE    ] %s: not told apart under Wine\n", c.name.c_str());
            continue;
        }
        ledger_test::forgetSavedResponses();
        ScratchFolder scratch;
        LedgerDouble server;
        const std::string base = server.baseUrl();
        const auto located = [&](Reply reply) {
            for (auto& header : reply.headers) header.second = withBase(header.second, base);
            return reply;
        };
        server.setReply(LedgerDouble::ledgerPath(), ok(ledgerText()));
        server.setReply(LedgerDouble::icdPath(), ok(icdListText()));
        server.setFile(kModelPath, ok(model()));
        if (c.target == Target::Ledger) {
            server.setReply(LedgerDouble::ledgerPath(), located(c.reply));
        } else {
            server.setFile(kModelPath, located(c.reply));
        }
        for (const auto& [path, reply] : c.elsewhere) server.setReply(path, located(reply));

        const std::string models = scratch.utf8("models");
        std::vector<VelkLedgerDevice> devices;
        std::string firstXmlPath;
        const std::string failure =
            failureOf([&] { velkFetchLedgerAndIcd(configFor(server, models), devices, firstXmlPath, {}); });
        EXPECT_EQ(failure, withBase(c.failure, base));

        const std::string saved = models + "/m1.xml";
        if (c.failure.empty()) {
            EXPECT_EQ(filesIn(models), std::vector<std::string>{"m1.xml"});
            EXPECT_EQ(readFileBytes(velkPathFromUtf8(saved)), model());
            ASSERT_EQ(devices.size(), 1u);
            EXPECT_EQ(velkPathFromUtf8(devices[0].xmlPath), velkPathFromUtf8(saved));
            EXPECT_EQ(velkPathFromUtf8(firstXmlPath), velkPathFromUtf8(saved));
        } else {
            EXPECT_EQ(filesIn(models), std::vector<std::string>{});
            EXPECT_EQ(firstXmlPath, "");
            for (const VelkLedgerDevice& device : devices) EXPECT_EQ(device.xmlPath, "");
        }

        // A followed redirect repeats the request as it was; one not followed
        // sends nothing more.
        const auto requests = server.requests();
        const LedgerDouble::Request& first =
            *std::find_if(requests.begin(), requests.end(), [&](const LedgerDouble::Request& r) {
                return r.path == (c.target == Target::Ledger ? LedgerDouble::ledgerPath()
                                                            : LedgerDouble::downloadPath());
            });
        for (const auto& [path, reply] : c.elsewhere) {
            const auto again = server.requestsTo(path);
            if (path == c.followedTo) {
                ASSERT_EQ(again.size(), 1u) << path;
                EXPECT_EQ(again[0].method, first.method);
                EXPECT_EQ(again[0].body, first.body);
                EXPECT_EQ(again[0].header("Content-Type"), "application/json");
            } else if (path == "/loop") {
                EXPECT_EQ(again.size(), static_cast<size_t>(kVelkHttpMaxRedirects));
            } else {
                EXPECT_TRUE(again.empty()) << path;
            }
        }
    }
}

}  // namespace

// The ledger fetch against the ledger double: requests, records, saved
// responses, downloaded models and every failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "expect_failure.h"
#include "ledger_test_support.h"
#include "velk_messaging.h"

namespace {

namespace fs = std::filesystem;
using ledger_test::configFor;
using ledger_test::fixture;
using ledger_test::LogLines;
using ledger_test::ok;
using ledger_test::readFileBytes;
using ledger_test::ScratchFolder;
using ledger_test::status;
using nlohmann::json;

// Holds the ledger double, a scratch folder and the output arguments of velkFetchLedgerAndIcd.
// Keeping the outputs as members lets a test inspect what the fetch had filled in before it threw.
// GoogleTest builds a new fixture object for each test, so they start empty there, but loops
// inside one test reuse them.
class LedgerFetch : public ::testing::Test {
protected:
    // The saved responses lie under runtimeJsonPath(), outside the scratch folder, so they would
    // outlive a test and could satisfy the next one's checks.
    void SetUp() override { ledger_test::forgetSavedResponses(); }

    std::string modelDir() const { return scratch.utf8("models"); }
    // Returned by value, so a test can change single settings on its own copy. The model folder is
    // named here but not created; that is left to the fetch.
    VelkToolConfig config() const { return configFor(server, modelDir()); }

    // Three of the files are markup and c.txt is not, so four downloads lead to three saved
    // models. One path holds a space and non-ASCII letters to exercise the encoding of the query.
    void serveFixtures() {
        server.setReply(LedgerDouble::ledgerPath(), ok(fixture("ledger_response.json")));
        server.setReply(LedgerDouble::icdPath(), ok(fixture("icd_response.json")));
        server.setFile("/data/icd/a.icd", ok(fixture("model_a.xml")));
        server.setFile("/data/icd/装置 A.icd", ok(fixture("model_b_leading_blanks.xml")));
        server.setFile("/data/icd/b2.icd", ok(fixture("model_b2.xml")));
        server.setFile("/data/icd/c.txt", ok(fixture("not_xml.txt")));
    }

    // The fetch demands an array under "data". The nested braces form an object, because
    // nlohmann::json reads a list of pairs with string keys that way.
    void serveLedger(const json& devices) {
        server.setReply(LedgerDouble::ledgerPath(), ok(json{{"data", devices}}.dump()));
    }

    void serveIcdList(const json& entries) {
        server.setReply(LedgerDouble::icdPath(), ok(json{{"data", entries}}.dump()));
    }

    // This member hides the free failureOf of the header, so the leading :: is needed to reach the
    // template. The outputs stay as the fetch left them, and "" means that nothing was thrown.
    std::string failureOf(const VelkToolConfig& cfg) {
        return ::failureOf([&] { velkFetchLedgerAndIcd(cfg, devices, firstXmlPath, log.callback()); });
    }

    // A missing folder counts as no models, since a fetch that saves nothing may not have created
    // it. Directory iteration has no fixed order, hence the sort; it goes by bytes, so "LN-01..."
    // comes before "b2.icd".
    std::vector<std::string> modelFiles() const {
        std::vector<std::string> names;
        if (!fs::exists(velkPathFromUtf8(modelDir()))) return names;
        for (const auto& entry : fs::directory_iterator(velkPathFromUtf8(modelDir()))) {
            names.push_back(velkPathToUtf8(entry.path().filename()));
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    ScratchFolder scratch;
    LedgerDouble server;
    std::vector<VelkLedgerDevice> devices;
    std::string firstXmlPath;
    LogLines log;
};

TEST_F(LedgerFetch, FetchesTheLedgerAndDownloadsTheModels) {
    serveFixtures();
    const VelkToolConfig cfg = config();
    velkFetchLedgerAndIcd(cfg, devices, firstXmlPath, log.callback());

    // The log below shows the run flag [0], so these are the ledger's devices whose status reads
    // "0", in ledger order.
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].id, "D001");
    EXPECT_EQ(devices[1].id, "D003");
    EXPECT_EQ(devices[2].id, "D004");

    const std::string modelA = joinUtf8Path(modelDir(), "12.xml");
    const std::string modelB = joinUtf8Path(modelDir(), "LN-01__rev_2_.icd");
    EXPECT_EQ(firstXmlPath, modelA);
    EXPECT_EQ(devices[0].xmlPath, modelA);
    EXPECT_EQ(devices[1].xmlPath, modelB);
    // The third device gets no model, and b2.icd is saved although no kept device points to it:
    // downloading follows the ICD list, not the devices.
    EXPECT_EQ(devices[2].xmlPath, "");
    EXPECT_EQ(modelFiles(), (std::vector<std::string>{"12.xml", "LN-01__rev_2_.icd", "b2.icd"}));
    // Files are kept byte for byte. The blanks at the start of model_b are skipped when judging
    // the content but stay in the saved file.
    EXPECT_EQ(readFileBytes(velkPathFromUtf8(modelA)), fixture("model_a.xml"));
    EXPECT_EQ(readFileBytes(velkPathFromUtf8(modelB)), fixture("model_b_leading_blanks.xml"));

    // Both service responses are stored unchanged too, not as re-serialized JSON.
    EXPECT_EQ(readFileBytes(velkPathFromUtf8(runtimeJsonPath("ledger_response.json"))), fixture("ledger_response.json"));
    EXPECT_EQ(readFileBytes(velkPathFromUtf8(runtimeJsonPath("icd_response.json"))), fixture("icd_response.json"));

    const std::string ledgerUrl = cfg.webDevice;
    const std::string downloadUrl = cfg.webFileDownload;
    // The whole log is compared, so order and number of lines count. Download lines show the
    // address without its filePath query. The text file is logged as received and then as skipped,
    // and is left out of the final count: four downloads, three files.
    const std::vector<std::string> expectedLog = {
        "获取台账: {\"ip\":\"" + cfg.frontIp + "\",\"runFlag\":[0]}",
        "HTTP POST " + ledgerUrl + " 返回 " + std::to_string(fixture("ledger_response.json").size()) + " 字节",
        "台账解析完成: 装置 3 个",
        "获取 ICD 列表: []",
        "HTTP POST " + cfg.webIcd + " 返回 " + std::to_string(fixture("icd_response.json").size()) + " 字节",
        "HTTP GET " + downloadUrl + " 返回 " + std::to_string(fixture("model_a.xml").size()) + " 字节",
        "已下载 XML: " + modelA,
        "HTTP GET " + downloadUrl + " 返回 " + std::to_string(fixture("model_b_leading_blanks.xml").size()) + " 字节",
        "已下载 XML: " + modelB,
        "HTTP GET " + downloadUrl + " 返回 " + std::to_string(fixture("model_b2.xml").size()) + " 字节",
        "已下载 XML: " + joinUtf8Path(modelDir(), "b2.icd"),
        "HTTP GET " + downloadUrl + " 返回 " + std::to_string(fixture("not_xml.txt").size()) + " 字节",
        "跳过非 XML 下载结果: /data/icd/c.txt",
        "ICD/XML 下载完成: 3 个文件",
    };
    EXPECT_EQ(log.lines, expectedLog);
}

TEST_F(LedgerFetch, SendsTheThreeRequestsInOrder) {
    serveFixtures();
    // A null callback must be accepted; the fetch then runs without logging.
    velkFetchLedgerAndIcd(config(), devices, firstXmlPath, nullptr);
    const auto requests = server.requests();
    // One ledger request, one ICD list request and one download for each of the four list entries.
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, LedgerDouble::ledgerPath());
    EXPECT_EQ(requests[0].body, "{\"ip\":\"" + VelkToolConfig().frontIp + "\",\"runFlag\":[0]}");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].path, LedgerDouble::icdPath());
    EXPECT_EQ(requests[1].body, "[]");
    // The raw query is compared, before any decoding. The two Chinese characters take three UTF-8
    // bytes each and become six escapes, the space becomes %20, and the slashes stay.
    const std::vector<std::string> queries = {
        "filePath=/data/icd/a.icd",
        "filePath=/data/icd/%E8%A3%85%E7%BD%AE%20A.icd",
        "filePath=/data/icd/b2.icd",
        "filePath=/data/icd/c.txt",
    };
    // The downloads follow the two POST requests, so query i belongs to request 2 + i.
    for (size_t i = 0; i < queries.size(); ++i) {
        SCOPED_TRACE(queries[i]);
        EXPECT_EQ(requests[2 + i].method, "GET");
        EXPECT_EQ(requests[2 + i].path, LedgerDouble::downloadPath());
        EXPECT_EQ(requests[2 + i].query, queries[i]);
        EXPECT_EQ(requests[2 + i].body, "");
    }
    // The downloads carry the JSON content type as well, although their bodies are empty.
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("User-Agent"), "velkon/1.0");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
    }
}

TEST_F(LedgerFetch, PercentEncodingKeepsOnlyTheUnreservedBytes) {
    serveLedger(json::array());
    // Next to letters, the path holds the marks that pass unchanged (- . / : _ ~) and those that
    // must be escaped. An unescaped & or # would cut the value short, and a bare + can be read as
    // a space, so + becomes %2B and the space %20.
    serveIcdList(json::array({{{"id", "1"}, {"filePath", "a-b.c/d:e_f~g h+i&j=k%l?m#n"}}}));
    server.setFile("a-b.c/d:e_f~g h+i&j=k%l?m#n", ok("<x/>"));
    velkFetchLedgerAndIcd(config(), devices, firstXmlPath, nullptr);
    EXPECT_EQ(server.requestsTo(LedgerDouble::downloadPath()).at(0).query,
              "filePath=a-b.c/d:e_f~g%20h%2Bi%26j%3Dk%25l%3Fm%23n");
    // The double holds the file under its plain name, so a saved 1.xml shows that the escaped
    // query decodes back to exactly that name.
    EXPECT_EQ(modelFiles(), std::vector<std::string>{"1.xml"});
}

TEST_F(LedgerFetch, RecordsCarryEveryMemberAsText) {
    serveFixtures();
    velkFetchLedgerAndIcd(config(), devices, firstXmlPath, nullptr);
    ASSERT_EQ(devices.size(), 3u);
    const VelkLedgerDevice& first = devices[0];
    EXPECT_EQ(first.name, "一号装置");
    EXPECT_EQ(first.ip, "10.0.0.5");
    EXPECT_EQ(first.status, "0");
    EXPECT_EQ(first.devType, "TYPE_A");
    EXPECT_EQ(first.devKey, "KEY_A");
    EXPECT_EQ(first.org_name, "华东公司");
    EXPECT_EQ(first.stationName, "站一");
    EXPECT_EQ(first.subName, "一号变");
    EXPECT_EQ(first.manufacturer, "Maker");
    EXPECT_EQ(first.port, "102");
    EXPECT_EQ(first.series, "S1");
    EXPECT_EQ(first.updateTime, "2025-03-07 09:05:02");
    EXPECT_EQ(first.processNo, "1");
    EXPECT_EQ(first.maxProcessNum, "4");
    // The field list holds the members in key order, including ones without a member of their own
    // in the record: "extra" is kept as compact JSON text. The monitor list is left out, as it
    // goes to monitorData.
    const VelkFields expectedFields = {
        {"devKey", "KEY_A"}, {"devType", "TYPE_A"}, {"extra", "{\"rack\":2}"}, {"id", "D001"},
        {"ip", "10.0.0.5"}, {"manufacturer", "Maker"}, {"maxProcessNum", "4"}, {"name", "一号装置"},
        {"org_name", "华东公司"}, {"port", "102"}, {"processNo", "1"}, {"series", "S1"},
        {"stationName", "站一"}, {"status", "0"}, {"subName", "一号变"}, {"updateTime", "2025-03-07 09:05:02"},
    };
    EXPECT_EQ(first.fields, expectedFields);

    ASSERT_EQ(first.monitorData.size(), 2u);
    const VelkLedgerMonitor& monitor = first.monitorData[0];
    EXPECT_EQ(monitor.id, "M01");
    EXPECT_EQ(monitor.name, "测点1");
    EXPECT_EQ(monitor.lineNo, "1");
    EXPECT_EQ(monitor.voltageLevel, "10kV");
    EXPECT_EQ(monitor.ptType, "Y");
    EXPECT_EQ(monitor.status, "1");
    const VelkFields monitorFields = {{"id", "M01"}, {"lineNo", "1"}, {"name", "测点1"}, {"note", ""},
                                      {"ptType", "Y"}, {"status", "1"}, {"voltageLevel", "10kV"}};
    EXPECT_EQ(monitor.fields, monitorFields);
    EXPECT_EQ(first.monitorData[1].id, "M02");

    EXPECT_TRUE(devices[1].monitorData.empty());
    EXPECT_TRUE(devices[2].monitorData.empty());
    // The key must be missing from the fields even when the device ends up without monitors.
    for (const auto& [key, text] : devices[1].fields) EXPECT_NE(key, "monitorData");
    for (const auto& [key, text] : devices[2].fields) EXPECT_NE(key, "monitorData");
    // "voltage" sorts last among the keys. Fractional numbers are written with six decimals, so
    // 220.5 reads "220.500000".
    EXPECT_EQ(devices[1].fields.back(), (std::pair<std::string, std::string>{"voltage", "220.500000"}));
}

TEST_F(LedgerFetch, ValuesBecomeTextByOneRule) {
    // One value of each JSON kind: integers print plainly, booleans as words, null as empty text,
    // floats with six decimals and arrays as compact JSON. The port is the largest unsigned 64-bit
    // value and the series the smallest signed one, which shows that neither passes through a
    // double or a narrower type. The latter is written as a subtraction because its magnitude does
    // not fit a signed literal.
    serveLedger(json::array({{{"id", -5}, {"name", true}, {"ip", false}, {"status", nullptr}, {"devType", 1.0},
                              {"devKey", json::array({1, "a"})}, {"port", 18446744073709551615ull},
                              {"series", -9223372036854775807ll - 1}}}));
    serveIcdList(json::array());
    VelkToolConfig cfg = config();
    // The null status becomes "", which the filter [0] would drop, so the filter is switched off
    // here.
    cfg.terminalStatus = "";
    velkFetchLedgerAndIcd(cfg, devices, firstXmlPath, nullptr);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].id, "-5");
    EXPECT_EQ(devices[0].name, "true");
    EXPECT_EQ(devices[0].ip, "false");
    EXPECT_EQ(devices[0].status, "");
    EXPECT_EQ(devices[0].devType, "1.000000");
    EXPECT_EQ(devices[0].devKey, "[1,\"a\"]");
    EXPECT_EQ(devices[0].port, "18446744073709551615");
    EXPECT_EQ(devices[0].series, "-9223372036854775808");
    // A member missing from the response gives the same empty text as null.
    EXPECT_EQ(devices[0].org_name, "");
}

TEST_F(LedgerFetch, TheStatusFilterAndTheRunFlag) {
    // The same status comes as a number and as text, once as a float, and once not at all, to show
    // that the filter compares the texts made from the values.
    const json ledger = json::array({
        {{"id", "n0"}, {"status", 0}},
        {{"id", "s0"}, {"status", "0"}},
        {{"id", "n1"}, {"status", 1}},
        {{"id", "s1"}, {"status", "1"}},
        {{"id", "r1"}, {"status", 1.0}},
        {{"id", "none"}},
        {{"id", "n2"}, {"status", 2}},
    });
    const std::vector<std::string> all = {"n0", "s0", "n1", "s1", "r1", "none", "n2"};
    struct Case {
        std::string terminalStatus;
        std::string runFlag;
        std::vector<std::string> kept;
    };
    // A JSON array filters by its elements' texts: [0] keeps the number 0 and the text "0", while
    // [1.0] reads "1.000000" and matches r1 alone. [null] reads "" and so matches the device
    // without a status. Text that is not JSON is split at commas with brackets and blanks dropped,
    // so "[0, 1" still means 0 and 1. An empty list, JSON that is no array, or text with nothing
    // between its commas keeps every device. The run flag is sent as compact JSON when the setting
    // parses, otherwise as a quoted string.
    const std::vector<Case> cases = {
        {"[0]", "[0]", {"n0", "s0"}},
        {"[0,1]", "[0,1]", {"n0", "s0", "n1", "s1"}},
        {"0,1", "\"0,1\"", {"n0", "s0", "n1", "s1"}},
        {" [ \"1\" ] ", "[\"1\"]", {"n1", "s1"}},
        {"[0, 1", "\"[0, 1\"", {"n0", "s0", "n1", "s1"}},
        {"[1.0]", "[1.0]", {"r1"}},
        {"[null]", "[null]", {"none"}},
        {"[]", "[]", all},
        {"", "\"\"", all},
        {"0", "0", all},
        {"{\"a\":1}", "{\"a\":1}", all},
        {" , ,", "\" , ,\"", all},
    };
    serveLedger(ledger);
    serveIcdList(json::array());
    for (const Case& c : cases) {
        SCOPED_TRACE("terminalStatus " + c.terminalStatus);
        VelkToolConfig cfg = config();
        cfg.terminalStatus = c.terminalStatus;
        velkFetchLedgerAndIcd(cfg, devices, firstXmlPath, nullptr);
        std::vector<std::string> kept;
        for (const auto& device : devices) kept.push_back(device.id);
        EXPECT_EQ(kept, c.kept);
        // The double gathers the requests of all cases, so the last one belongs to this case.
        EXPECT_EQ(server.requestsTo(LedgerDouble::ledgerPath()).back().body,
                  "{\"ip\":\"" + cfg.frontIp + "\",\"runFlag\":" + c.runFlag + "}");
    }
}

TEST_F(LedgerFetch, TheIcdListAsksForTheKeptDeviceTypesOnlyWhenTheFlagIsOne) {
    // Type B occurs twice, one kept device has an empty type, and the last one fails the status
    // filter. The expected list ["A","B"] is therefore sorted, free of duplicates and blanks, and
    // drawn from the kept devices.
    serveLedger(json::array({{{"id", "1"}, {"status", 0}, {"devType", "B"}},
                             {{"id", "2"}, {"status", 0}, {"devType", "A"}},
                             {{"id", "3"}, {"status", 0}, {"devType", "B"}},
                             {{"id", "4"}, {"status", 0}, {"devType", ""}},
                             {{"id", "5"}, {"status", 1}, {"devType", "DROPPED"}}}));
    serveIcdList(json::array());
    struct Case {
        std::string icdFlag;
        std::string body;
    };
    // The flag is compared as exact text: " 1" with its blank and "true" both count as off, and an
    // empty list is sent.
    for (const Case& c : std::vector<Case>{{"1", "[\"A\",\"B\"]"}, {"0", "[]"}, {" 1", "[]"}, {"", "[]"}, {"true", "[]"}}) {
        SCOPED_TRACE("icdFlag '" + c.icdFlag + "'");
        VelkToolConfig cfg = config();
        cfg.icdFlag = c.icdFlag;
        velkFetchLedgerAndIcd(cfg, devices, firstXmlPath, nullptr);
        EXPECT_EQ(server.requestsTo(LedgerDouble::icdPath()).back().body, c.body);
    }
}

TEST_F(LedgerFetch, OutputsAreEmptiedFirst) {
    serveLedger(json::array());
    serveIcdList(json::array());
    // Stale contents, so that a fetch which merely appended or left the outputs alone would fail
    // here.
    devices.resize(4);
    firstXmlPath = "stale.xml";
    velkFetchLedgerAndIcd(config(), devices, firstXmlPath, nullptr);
    EXPECT_TRUE(devices.empty());
    EXPECT_EQ(firstXmlPath, "");
}

TEST_F(LedgerFetch, LedgerFailuresAbortBeforeTheIcdList) {
    struct Case {
        const char* name;
        LedgerDouble::Reply reply;
        std::string failure;  // empty: the JSON library's parse error
    };
    // The 500 reply carries a valid data array, so the status must be judged before the body. A
    // 204 passes the status check and then fails in the parser, because its body is empty. A
    // top-level array is valid JSON but has no data member.
    const std::vector<Case> cases = {
        {"status 500", status(500, "{\"data\":[]}"), "HTTP 状态码异常: 500"},
        {"status 404", status(404, "{}"), "HTTP 状态码异常: 404"},
        {"no JSON", ok("<html>oops</html>"), ""},
        {"empty body with 204", status(204), ""},
        {"data no array", ok("{\"data\":{\"id\":1}}"), "台账 响应缺少 data 数组"},
        {"no data", ok("{\"code\":200}"), "台账 响应缺少 data 数组"},
        {"an array", ok("[]"), "台账 响应缺少 data 数组"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A double of its own per case, so the check for ICD requests sees this case alone.
        LedgerDouble fresh;
        fresh.setReply(LedgerDouble::ledgerPath(), c.reply);
        devices.clear();
        if (c.failure.empty()) {
            EXPECT_THROW(velkFetchLedgerAndIcd(configFor(fresh, modelDir()), devices, firstXmlPath, nullptr),
                         json::parse_error);
            // The response is saved before it is parsed, so a body that is no JSON can still be
            // read from the file afterwards.
            EXPECT_EQ(readFileBytes(velkPathFromUtf8(runtimeJsonPath("ledger_response.json"))), c.reply.body);
        } else {
            EXPECT_EQ(failureOf(configFor(fresh, modelDir())), c.failure);
        }
        EXPECT_TRUE(devices.empty());
        EXPECT_TRUE(fresh.requestsTo(LedgerDouble::icdPath()).empty());
    }
}

TEST_F(LedgerFetch, UnreachableOrMalformedAddressesFail) {
    // Takes a port the system has just handed out and closes its listener at the end of the block,
    // so the connection should find nobody there.
    int closedPort = 0;
    {
        LedgerDouble closed;
        closedPort = closed.port();
    }
    VelkToolConfig cfg = config();
    cfg.webDevice = "http://127.0.0.1:" + std::to_string(closedPort) + LedgerDouble::ledgerPath();
    const std::string refused = failureOf(cfg);
    // Only the start is compared, because the error code that follows depends on the platform.
    EXPECT_EQ(refused.rfind("HTTP 请求失败，错误码: ", 0), 0u) << refused;

    cfg = config();
    // The address fails while being parsed, and the message repeats it as given.
    cfg.webDevice = "no address";
    EXPECT_EQ(failureOf(cfg), "URL 解析失败: no address");
}

TEST_F(LedgerFetch, IcdListFailuresKeepTheDevicesWithoutModels) {
    struct Case {
        const char* name;
        LedgerDouble::Reply reply;
        std::string failure;
    };
    // A null data member counts as missing, just like an absent one. The empty failure text again
    // stands for the JSON library's parse error.
    const std::vector<Case> cases = {
        {"status 404", status(404), "HTTP 状态码异常: 404"},
        {"no data array", ok("{\"data\":null}"), "ICD 响应缺少 data 数组"},
        {"no JSON", ok("data: none"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.setReply(LedgerDouble::ledgerPath(), ok(fixture("ledger_response.json")));
        server.setReply(LedgerDouble::icdPath(), c.reply);
        if (c.failure.empty()) {
            EXPECT_THROW(velkFetchLedgerAndIcd(config(), devices, firstXmlPath, nullptr), json::parse_error);
        } else {
            EXPECT_EQ(failureOf(config()), c.failure);
        }
        // The devices are filled in before the ICD list is requested, so a failure there leaves
        // the complete ledger behind, with no model paths.
        ASSERT_EQ(devices.size(), 3u);
        for (const auto& device : devices) EXPECT_EQ(device.xmlPath, "");
        EXPECT_EQ(firstXmlPath, "");
    }
}

TEST_F(LedgerFetch, AMissingFileAbortsTheFetchAndKeepsEarlierModels) {
    serveFixtures();
    // Replaces the second of the four files with an error, so one model has been saved when the
    // fetch stops.
    server.setFile("/data/icd/装置 A.icd", status(404, "{\"message\":\"missing\"}"));
    EXPECT_EQ(failureOf(config()), "HTTP 状态码异常: 404");
    ASSERT_EQ(devices.size(), 3u);
    // Even the device whose model was saved has no path: models are assigned to devices after the
    // downloads, which did not finish. firstXmlPath is set as soon as the first file is saved and
    // so keeps its value.
    for (const auto& device : devices) EXPECT_EQ(device.xmlPath, "");
    EXPECT_EQ(firstXmlPath, joinUtf8Path(modelDir(), "12.xml"));
    EXPECT_EQ(modelFiles(), std::vector<std::string>{"12.xml"});
    // The failing download is the second, and the remaining two entries are not requested.
    EXPECT_EQ(server.requestsTo(LedgerDouble::downloadPath()).size(), 2u);
}

TEST_F(LedgerFetch, AModelFolderThatCannotBeCreatedFails) {
    serveFixtures();
    // A regular file stands where a parent folder is needed, so creating "blocker/models" fails
    // whatever rights the test runs with.
    writeTextFile(scratch.utf8("blocker"), "a file where the folder should be");
    VelkToolConfig cfg = config();
    cfg.xmlDir = scratch.utf8("blocker/models");
    EXPECT_THROW(velkFetchLedgerAndIcd(cfg, devices, firstXmlPath, nullptr), fs::filesystem_error);
    EXPECT_EQ(devices.size(), 3u);
}

TEST_F(LedgerFetch, DownloadsAreJudgedByTheirFirstNonBlankByte) {
    struct Case {
        const char* name;
        std::string body;
        bool saved;
    };
    // What counts is whether the first byte after blanks, tabs and line ends is "<". The content
    // is not parsed, so an HTML error page is saved as a model while "x<SCL/>" is skipped. A body
    // of blanks alone has no such byte and is skipped too.
    const std::vector<Case> cases = {
        {"only blanks", " \r\n\t ", false},
        {"empty", "", false},
        {"text", "error: no such file", false},
        {"text before markup", "x<SCL/>", false},
        {"HTML page", "<html><body>404</body></html>", true},
        {"blanks then XML", "\r\n\t <?xml version=\"1.0\"?><SCL/>", true},
    };
    serveLedger(json::array());
    serveIcdList(json::array({{{"id", "m"}, {"filePath", "/m.icd"}}}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's model, so a file found below was written by this case.
        fs::remove_all(velkPathFromUtf8(modelDir()));
        server.setFile("/m.icd", ok(c.body));
        // The log check searches all lines, so a line of an earlier case would satisfy it.
        log.lines.clear();
        velkFetchLedgerAndIcd(config(), devices, firstXmlPath, log.callback());
        if (c.saved) {
            EXPECT_EQ(readFileBytes(velkPathFromUtf8(joinUtf8Path(modelDir(), "m.xml"))), c.body);
            EXPECT_EQ(firstXmlPath, joinUtf8Path(modelDir(), "m.xml"));
            EXPECT_TRUE(log.contains("ICD/XML 下载完成: 1 个文件"));
        } else {
            EXPECT_TRUE(modelFiles().empty());
            EXPECT_EQ(firstXmlPath, "");
            EXPECT_TRUE(log.contains("跳过非 XML 下载结果: /m.icd"));
            EXPECT_TRUE(log.contains("ICD/XML 下载完成: 0 个文件"));
        }
    }
}

TEST_F(LedgerFetch, DownloadNamesFollowIdThenFileNameThenDeviceType) {
    struct Case {
        std::string id;
        std::string fileName;
        std::string devType;
        std::string name;
    };
    // The id comes first and gets .xml appended; the file name comes next and keeps its own
    // ending; then the device type with .xml, and last "unnamed.xml". Unsuitable bytes become one
    // underscore each: "设备 7" has two characters of three bytes and a space, which makes seven
    // underscores before the 7.
    const std::vector<Case> cases = {
        {"12", "a.icd", "T", "12.xml"},
        {"", "LN-01 (rev 2).icd", "T", "LN-01__rev_2_.icd"},
        {"", "", "T/1", "T_1.xml"},
        {"", "", "", "unnamed.xml"},
        {"设备 7", "", "", "_______7.xml"},
    };
    serveLedger(json::array());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(velkPathFromUtf8(modelDir()));
        serveIcdList(json::array({{{"id", c.id}, {"fileName", c.fileName}, {"devType", c.devType}, {"filePath", "/f"}}}));
        server.setFile("/f", ok("<SCL/>"));
        velkFetchLedgerAndIcd(config(), devices, firstXmlPath, nullptr);
        EXPECT_EQ(modelFiles(), std::vector<std::string>{c.name});
    }
}

// Names from the service must never reach outside the model folder or name
// a device of the system.
TEST_F(LedgerFetch, UnsafeNamesStayInsideTheModelFolder) {
    struct Case {
        std::string id;
        std::string fileName;
        std::string name;
    };
    // Separators and colons become underscores, so "../../x" turns into the single name
    // ".._.._x.xml". Dots at the end are replaced as well: "../.." first reads ".._.." and then
    // "..___". Windows device names get a leading underscore whatever their case or extension, as
    // in nul.icd, but COM10 and console are ordinary names. "aux." becomes "aux_", which is no
    // longer reserved and needs no prefix.
    const std::vector<Case> cases = {
        {"..\\..\\x", "", ".._.._x.xml"},
        {"../../x", "", ".._.._x.xml"},
        {"/etc/passwd", "", "_etc_passwd.xml"},
        {"C:\\Windows\\x", "", "C__Windows_x.xml"},
        {"", "..", "__"},
        {"", ".", "_"},
        {"", "...", "___"},
        {"", "../..", "..___"},
        {"", "model.", "model_"},
        {"", "/abs/model.icd", "_abs_model.icd"},
        {"", "CON", "_CON"},
        {"", "nul.icd", "_nul.icd"},
        {"", "aux.", "aux_"},
        {"COM1", "", "_COM1.xml"},
        {"lpt9", "", "_lpt9.xml"},
        {"Prn", "", "_Prn.xml"},
        {"COM10", "", "COM10.xml"},
        {"console", "", "console.xml"},
    };
    serveLedger(json::array({{{"id", "dev"}, {"status", 0}, {"devType", "T"}}}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id + c.fileName);
        // Empties the whole scratch folder, not just the models, because the listing below must
        // show what this case alone wrote.
        fs::remove_all(scratch.path());
        fs::create_directories(scratch.path());
        serveIcdList(json::array({{{"id", c.id}, {"fileName", c.fileName}, {"devType", "T"}, {"filePath", "/f"}}}));
        server.setFile("/f", ok("<SCL/>"));
        velkFetchLedgerAndIcd(config(), devices, firstXmlPath, nullptr);
        EXPECT_EQ(modelFiles(), std::vector<std::string>{c.name});
        std::vector<std::string> besideModels;
        for (const auto& entry : fs::directory_iterator(scratch.path())) {
            besideModels.push_back(velkPathToUtf8(entry.path().filename()));
        }
        // A file that landed one level above the model folder would show up beside "models".
        EXPECT_EQ(besideModels, std::vector<std::string>{"models"});
        const std::string expected = joinUtf8Path(modelDir(), c.name);
        ASSERT_EQ(devices.size(), 1u);
        EXPECT_EQ(devices[0].xmlPath, expected);
        // With the path cleared in a copy, the lookup has to find the file again from the other
        // fields, and must arrive at the same altered name as the download did.
        VelkLedgerDevice withoutPath = devices[0];
        withoutPath.xmlPath.clear();
        EXPECT_EQ(velkFindDeviceXmlPath(config(), withoutPath), expected);
    }
}

TEST_F(LedgerFetch, EntriesWhoseNamesCoincideKeepTheirOwnModels) {
    serveLedger(json::array({{{"id", "d1"}, {"status", 0}, {"devType", "T1"}},
                             {{"id", "d2"}, {"status", 0}, {"devType", "T2"}},
                             {{"id", "d3"}, {"status", 0}, {"devType", "T3"}},
                             {{"id", "d4"}, {"status", 0}, {"devType", "T4"}},
                             {{"id", "d5"}, {"status", 0}, {"devType", "T5"}}}));
    // All five wish for names that collide or nearly do. "A/1" takes A_1.xml, so "A 1" gets
    // A_1_2.xml. "a_1" clashes with both when case is ignored, as it is on some file systems, and
    // gets a_1_3.xml. "A_1_2" finds its own name taken and becomes A_1_2_2.xml. The last uses its
    // file name without an ending, and A_1 is still free.
    serveIcdList(json::array({
        {{"id", "A/1"}, {"devType", "T1"}, {"filePath", "/1"}},
        {{"id", "A 1"}, {"devType", "T2"}, {"filePath", "/2"}},
        {{"id", "a_1"}, {"devType", "T3"}, {"filePath", "/3"}},
        {{"id", "A_1_2"}, {"devType", "T4"}, {"filePath", "/4"}},
        {{"id", ""}, {"fileName", "A_1"}, {"devType", "T5"}, {"filePath", "/5"}},
    }));
    // Each body names its own path, so the loop below can tell whether a model was overwritten by
    // another entry's.
    for (const char* file : {"/1", "/2", "/3", "/4", "/5"}) server.setFile(file, ok(std::string("<SCL id=\"") + file + "\"/>"));
    velkFetchLedgerAndIcd(config(), devices, firstXmlPath, nullptr);

    const std::vector<std::string> names = {"A_1.xml", "A_1_2.xml", "a_1_3.xml", "A_1_2_2.xml", "A_1"};
    ASSERT_EQ(devices.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const std::string expected = joinUtf8Path(modelDir(), names[i]);
        EXPECT_EQ(devices[i].xmlPath, expected);
        // Entry i was served from path "/" followed by i + 1.
        EXPECT_EQ(readFileBytes(velkPathFromUtf8(expected)), "<SCL id=\"/" + std::to_string(i + 1) + "\"/>");
        VelkLedgerDevice withoutPath = devices[i];
        withoutPath.xmlPath.clear();
        EXPECT_EQ(velkFindDeviceXmlPath(config(), withoutPath), expected);
    }
}

// Entries of one id once overwrote each other's file, so every device whose
// type first saved under that name gets the later model; each model is kept.
TEST_F(LedgerFetch, EntriesOfOneNameGiveTheDevicesTheLaterModel) {
    serveLedger(json::array({{{"id", "d1"}, {"status", 0}, {"devType", "T1"}},
                             {{"id", "d2"}, {"status", 0}, {"devType", "T2"}}}));
    // The first entry saves 12.xml for T1. The second wishes for the same name, is saved as
    // 12_2.xml, and from then on stands for that name, so T1's device follows it. The third is
    // plain text, is not saved, and therefore changes nothing.
    serveIcdList(json::array({
        {{"id", "12"}, {"devType", "T1"}, {"filePath", "/1"}},
        {{"id", "12"}, {"devType", "T2"}, {"filePath", "/2"}},
        {{"id", "12"}, {"devType", "T2"}, {"filePath", "/text"}},
    }));
    server.setFile("/1", ok("<one/>"));
    server.setFile("/2", ok("<two/>"));
    server.setFile("/text", ok("plain"));
    velkFetchLedgerAndIcd(config(), devices, firstXmlPath, nullptr);
    const std::string later = joinUtf8Path(modelDir(), "12_2.xml");
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].xmlPath, later);
    EXPECT_EQ(devices[1].xmlPath, later);
    // The first saved path is not moved along to the later model.
    EXPECT_EQ(firstXmlPath, joinUtf8Path(modelDir(), "12.xml"));
    EXPECT_EQ(readFileBytes(velkPathFromUtf8(joinUtf8Path(modelDir(), "12.xml"))), "<one/>");
    // The lookup without a stored path must follow the same rule and also give the later model.
    VelkLedgerDevice withoutPath = devices[0];
    withoutPath.xmlPath.clear();
    EXPECT_EQ(velkFindDeviceXmlPath(config(), withoutPath), later);
}

TEST_F(LedgerFetch, TheFirstSavedModelOfATypeIsTheDevicesModel) {
    serveLedger(json::array({{{"id", "d"}, {"status", 0}, {"devType", "T"}}}));
    // The first entry is not markup, so it does not claim the type. "first" then does, and
    // "second" is saved without replacing it, because its name differs; sharing a name would hand
    // the device the later model.
    serveIcdList(json::array({
        {{"id", "skipped"}, {"devType", "T"}, {"filePath", "/text"}},
        {{"id", "first"}, {"devType", "T"}, {"filePath", "/first"}},
        {{"id", "second"}, {"devType", "T"}, {"filePath", "/second"}},
    }));
    server.setFile("/text", ok("plain"));
    server.setFile("/first", ok("<a/>"));
    server.setFile("/second", ok("<b/>"));
    velkFetchLedgerAndIcd(config(), devices, firstXmlPath, nullptr);
    EXPECT_EQ(devices.at(0).xmlPath, joinUtf8Path(modelDir(), "first.xml"));
    EXPECT_EQ(firstXmlPath, joinUtf8Path(modelDir(), "first.xml"));
    EXPECT_EQ(modelFiles(), (std::vector<std::string>{"first.xml", "second.xml"}));
}

TEST_F(LedgerFetch, AnEmptyModelFolderSettingMeansDownloadedXmlInTheWorkingFolder) {
    serveFixtures();
    VelkToolConfig cfg = config();
    cfg.xmlDir = "";
    {
        // The fallback folder is relative, so both the fetch and the lookup have to run while the
        // scratch folder is the working folder. The paths they return stay relative as well.
        ledger_test::WorkingFolder inScratch(scratch.path());
        velkFetchLedgerAndIcd(cfg, devices, firstXmlPath, nullptr);
        EXPECT_EQ(firstXmlPath, joinUtf8Path("downloaded_xml", "12.xml"));
        VelkLedgerDevice withoutPath = devices.at(0);
        withoutPath.xmlPath.clear();
        EXPECT_EQ(velkFindDeviceXmlPath(cfg, withoutPath), joinUtf8Path("downloaded_xml", "12.xml"));
    }
    // Checked through the scratch path instead of the returned one, which shows where the folder
    // was really created.
    EXPECT_TRUE(fs::exists(scratch.path() / "downloaded_xml" / "12.xml"));
}

}  // namespace

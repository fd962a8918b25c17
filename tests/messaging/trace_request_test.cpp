// Trace requests: the request text, its guid and process number, and what a
// request leaves behind when it is queued in the outbox or sent.
#include <gtest/gtest.h>

#include <climits>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mq_scenario.h"
#include "trace_routing.h"

namespace {

using namespace mqtest;
using nlohmann::json;

const std::string kNode = "b81f5e09c37a4d62f0e8a5193bc7d04a";
// regex_match needs the whole text to fit, so braces, capitals or stray blanks around the guid
// fail the match.
const std::regex kGuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");

// The two functions give different forms: newTraceGuid lower case and bare, velkNewGuidText upper
// case in braces. Routing works on the first form, so a change to either must not leak into the
// other.
TEST(TraceRequest, GuidIsTheLowerCaseTextOfANewGuidWithoutBraces) {
    std::string first = newTraceGuid();
    std::string second = newTraceGuid();
    EXPECT_TRUE(std::regex_match(first, kGuid)) << first;
    EXPECT_TRUE(std::regex_match(second, kGuid)) << second;
    EXPECT_NE(first, second);
    std::string registry;
    ASSERT_TRUE(velkNewGuidText(registry));
    EXPECT_TRUE(std::regex_match(registry, std::regex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})")))
        << registry;
}

// Leading white space and one sign are accepted, and reading stops at the first character that is
// no digit: "12ab" gives 12 and "0x10" gives 0. A value outside int gives 0 and is not clamped, so
// 2147483647 is kept while 2147483648 becomes 0.
TEST(TraceRequest, ProcessNumberReadsALeadingDecimalInteger) {
    struct Case {
        std::string text;
        int number;
    };
    const std::vector<Case> cases = {
        {"", 0},          {"abc", 0},        {"12ab", 12},       {"  7", 7},           {"\t\n-3", -3},
        {"+5", 5},        {"-", 0},          {" ", 0},           {"2147483647", INT_MAX}, {"-2147483648", INT_MIN},
        {"2147483648", 0}, {"-2147483649", 0}, {"99999999999999999999", 0}, {"0x10", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(traceProcessNumber(c.text), c.number);
    }
}

// Checks the text itself and not just its parsed value, since members must come without blanks and
// in byte order. The process number " 12x" also shows that the ledger text goes through the
// leading integer rule and arrives as 12.
TEST(TraceRequest, PayloadIsCompactWithMembersInByteOrder) {
    VelkToolConfig config;
    config.frontInst = "node-1";
    VelkLedgerDevice device;
    device.processNo = " 12x";
    VelkLedgerMonitor monitor;
    monitor.id = "测点-1";
    std::string text = velkBuildTracePayload(config, device, monitor, "cfg_3s_data");
    std::smatch match;
    // The inner JSON sits in the text with its quotes escaped, so the pattern takes it as a whole
    // with a greedy group and relies on the fixed members after it to find its end. The first
    // group captures the guid.
    ASSERT_TRUE(std::regex_match(
        text, match,
        std::regex(R"re(\{"key":"([0-9a-f-]{36})","messageBody":"(.*)","retryTimes":0,)re"
                   R"re("sendTime":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}","source":"WEB"\})re")))
        << text;
    const std::string guid = match[1];
    json request = json::parse(text);
    ASSERT_TRUE(request["messageBody"].is_string());
    // Parsing the envelope has undone the escapes, so the inner text can be compared exactly. The
    // guid must be the same as the envelope's key, and the Chinese id must stand as plain UTF-8.
    EXPECT_EQ(request["messageBody"].get<std::string>(),
              R"({"code":"set_log","frontType":"cfg_3s_data","grade":"TRACE","guid":")" + guid +
                  R"(","id":"测点-1","level":"measurepoint","logtype":1,"nodeId":"node-1","processNo":12})");
    EXPECT_EQ(guidFromJsonText(text), guid);
    // The same input gives another guid, so each call builds a request that can be told from the
    // one before.
    EXPECT_NE(guidFromJsonText(velkBuildTracePayload(config, device, monitor, "cfg_3s_data")), guid);
}

// The probe's output of one command after another: the lines up to and
// including each "RESULT" or "EXCEPTION" line.
std::vector<std::vector<std::string>> perCommand(const std::vector<std::string>& out) {
    // The list starts with one open group, and each closing line opens the next. The last group is
    // therefore never closed and is dropped at the end, along with anything printed after the last
    // command. For example LOG, RESULT, LOG, EXCEPTION, tail gives two groups.
    std::vector<std::vector<std::string>> commands(1);
    for (const std::string& line : out) {
        commands.back().push_back(line);
        if (line.rfind("RESULT ", 0) == 0 || line.rfind("EXCEPTION ", 0) == 0) commands.emplace_back();
    }
    commands.pop_back();
    return commands;
}

std::vector<std::string> withPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
        // rfind with position 0 matches only at the start of the line, so a prefix that appears
        // later in a line does not count.
        if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
    }
    return found;
}

// at throws when "key" is missing, so a malformed request fails the test instead of comparing as
// an empty value.
std::string keyOf(const std::string& requestText) { return json::parse(requestText).at("key").get<std::string>(); }

// Six traces run with no client library and no "init". The first four are queued, the fifth fails
// at the outbox and the sixth at the workspace copy, which together show the order of the steps:
// workspace copy, "sent" event, then outbox.
TEST(TraceRequest, WithoutAConnectionTheRequestGoesToTheOutbox) {
    Scenario scenario("trace_outbox");
    // The two make-dir commands put a folder where a file has to be written, so that opening the
    // file fails. The settings between traces print no closing line, so they join the group of the
    // next trace.
    scenario.script({"device id D01", "device name dev", "device processNo 3", "monitor id M1", "monitor name 进线",
                     "trace cfg_stat_data", "trace cfg_3s_data", "set topicLOG", "trace cfg_stat_data",
                     "set topicLOG 测试/log topic", "trace cfg_stat_data", "set topicLOG blocked",
                     "make-dir runtime/json/mq_outbox_blocked.jsonl", "trace cfg_stat_data", "set topicLOG ask_log_Topic",
                     "monitor id M2", "make-dir runtime/trace_data/process_3/device_dev_D01/monitor_进线_M2/sent_trace_request.json",
                     "trace cfg_stat_data"});
    ScenarioRun run = scenario.run();
    ASSERT_EQ(run.exitCode, 0);
    const fs::path jsonDir = scenario.folder() / "runtime" / "json";
    const fs::path workspace = scenario.folder() / "runtime" / "trace_data" / "process_3" / "device_dev_D01" /
                               velkPathFromUtf8("monitor_进线_M1");
    const std::string outbox = velkPathToUtf8(jsonDir / "mq_outbox_ask_log_Topic.jsonl");

    std::vector<std::vector<std::string>> commands = perCommand(run.out);
    // Every trace must end in a RESULT or EXCEPTION line, also the two that fail, or the indexes
    // below would point at the wrong command.
    ASSERT_EQ(commands.size(), 6u);
    EXPECT_EQ(withPrefix(commands[0], "LOG "),
              (std::vector<std::string>{"已构造数据追踪消息，TopicLOG=ask_log_Topic, TagLOG=" + kNode + ", KeyLOG=Test_Keys",
                                        "测点=进线(M1), frontType=cfg_stat_data",
                                        "当前未直连 RocketMQ，消息已写入 " + outbox}));
    EXPECT_EQ(commands[0].back(), "RESULT true");
    // With an empty topic the log shows it as empty, while the outbox file name falls back to
    // TopicLOG.
    EXPECT_EQ(withPrefix(commands[2], "LOG ")[0], "已构造数据追踪消息，TopicLOG=, TagLOG=" + kNode + ", KeyLOG=Test_Keys");
    EXPECT_EQ(withPrefix(commands[2], "LOG ")[2],
              "当前未直连 RocketMQ，消息已写入 " + velkPathToUtf8(jsonDir / "mq_outbox_TopicLOG.jsonl"));
    EXPECT_EQ(withPrefix(commands[3], "LOG ")[0],
              "已构造数据追踪消息，TopicLOG=测试/log topic, TagLOG=" + kNode + ", KeyLOG=Test_Keys");
    EXPECT_EQ(commands[4].back(),
              "EXCEPTION 无法写入 MQ outbox: " + velkPathToUtf8(jsonDir / "mq_outbox_blocked.jsonl"));
    // Only the start of the message is compared. The sixth trace stops at the workspace copy, so
    // neither an event nor an outbox line follows it.
    EXPECT_EQ(commands[5].back().rfind("EXCEPTION 无法写入文件: ", 0), 0u) << commands[5].back();

    // Two requests to one topic, two lines in the order sent, two guids.
    std::vector<std::string> sentBodies;
    for (const std::string& line : run.out) {
        if (line.rfind("EVENTJSON ", 0) != 0) continue;
        json event = json::parse(line.substr(10));
        EXPECT_EQ(event["kind"], "sent");
        EXPECT_EQ(event["thread"], "main");
        sentBodies.push_back(event["body"]);
    }
    // The outbox failure came after its "sent" event; the failed copy reported none.
    ASSERT_EQ(sentBodies.size(), 5u);
    EXPECT_EQ(readLines(jsonDir / "mq_outbox_ask_log_Topic.jsonl"),
              (std::vector<std::string>{sentBodies[0], sentBodies[1]}));
    std::vector<std::string> emptyTopic = readLines(jsonDir / "mq_outbox_TopicLOG.jsonl");
    EXPECT_EQ(emptyTopic, std::vector<std::string>{sentBodies[2]});
    // Each byte that is unsafe for this file name becomes "_". The two Chinese characters are six
    // bytes and the slash is one, which gives seven underscores after the fixed "mq_outbox_", and
    // the blank gives one more before "topic".
    EXPECT_EQ(readLines(jsonDir / "mq_outbox________log_topic.jsonl"), std::vector<std::string>{sentBodies[3]});
    EXPECT_NE(keyOf(sentBodies[0]), keyOf(sentBodies[1]));

    // The workspace copy holds the last request to the monitor, indented.
    EXPECT_EQ(readWhole(workspace / "sent_trace_request.json"), json::parse(sentBodies[4]).dump(2));
    // The sixth request, which failed at its workspace copy, has not replaced this file, so it
    // still holds the fifth.
    EXPECT_EQ(readWhole(jsonDir / "last_trace_request.json"), json::parse(sentBodies[4]).dump(2));
    json context = json::parse(readWhole(workspace / "trace_context.json"));
    EXPECT_EQ(context["guid"], keyOf(sentBodies[4]));

    json first = json::parse(run.out[indexOf(run.out, "EVENTJSON ")].substr(10));
    EXPECT_EQ(first["path"], velkPathToUtf8(workspace / "sent_trace_request.json"));
    EXPECT_EQ(first["traceDir"], velkPathToUtf8(workspace));
    EXPECT_EQ(first["monitorId"], "M1");
    EXPECT_TRUE(std::regex_match(first["title"].get<std::string>(),
                                 std::regex(R"(Send \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} sent_trace_request\.json)")));
}

// Three traces over one connection: the first is sent, the second fails in SendMessageSync with
// code 7 and the third gets no message object. A failed send must not lose the request, so the
// last two land in the runtime's outbox file with the cause in the log.
TEST(TraceRequest, SentDirectlyOrQueuedWithTheCauseOfAFailedSend) {
    Scenario scenario("trace_send");
    scenario.placeFullLibrary();
    // The "tracing" mark comes after "init", so the steps compared below leave out the start-up
    // calls. Each injected failure is cleared before the next one is set.
    scenario.script({"device id D01", "device name dev", "device processNo 3", "monitor id M1", "monitor name 进线",
                     "init", "mark tracing", "trace cfg_stat_data", "control fail SendMessageSync 7",
                     "trace cfg_stat_data", "control-clear", "control fail CreateMessage", "trace cfg_3s_data",
                     "control-clear"});
    ScenarioRun run = scenario.run();
    ASSERT_EQ(run.exitCode, 0);
    const std::string outbox = velkPathToUtf8(scenario.folder() / "runtime" / "json" / "mq_outbox_ask_log_Topic.jsonl");
    std::vector<std::vector<std::string>> commands = perCommand(run.out);
    ASSERT_EQ(commands.size(), 4u);  // init and three traces
    EXPECT_EQ(withPrefix(commands[1], "LOG "),
              (std::vector<std::string>{"RocketMQ 数据追踪消息已发送，TopicLOG=ask_log_Topic，MsgId=STANDIN-1",
                                        "Trace target monitor=进线(M1), frontType=cfg_stat_data"}));
    EXPECT_EQ(withPrefix(commands[2], "LOG "),
              (std::vector<std::string>{"已构造数据追踪消息，TopicLOG=ask_log_Topic, TagLOG=" + kNode + ", KeyLOG=Test_Keys",
                                        "测点=进线(M1), frontType=cfg_stat_data",
                                        "RocketMQ 数据追踪消息发送失败: SendMessageSync 返回错误码 7，消息已写入 " + outbox}));
    EXPECT_EQ(withPrefix(commands[3], "LOG ")[2], "RocketMQ 数据追踪消息发送失败: CreateMessage 返回空指针，消息已写入 " + outbox);

    // The message is destroyed after a failed send as well as after a good one. When CreateMessage
    // returns null there is nothing to fill or destroy, so that trace adds a single step.
    std::vector<std::string> sendSteps = {"CreateMessage", "SetMessageTags", "SetMessageKeys", "SetMessageBody",
                                          "SendMessageSync", "DestroyMessage"};
    std::vector<std::string> expected = sendSteps;
    expected.insert(expected.end(), sendSteps.begin(), sendSteps.end());
    expected.push_back("CreateMessage");
    expected.push_back("probe: script done");
    // The shutdown calls come after the script's end, so they are part of the sequence and show
    // that the failures left nothing that changes the teardown.
    for (const std::string& step : exitTeardownSteps()) expected.push_back(step);
    EXPECT_EQ(stepsAfter(run.steps, "probe: tracing"), expected);
    EXPECT_TRUE(contains(run.journal, "CreateMessage(\"ask_log_Topic\") -> message#1"));
    EXPECT_TRUE(contains(run.journal, "SetMessageTags(message#1, \"" + kNode + "\") -> 0"));
    EXPECT_TRUE(contains(run.journal, "SetMessageKeys(message#1, \"Test_Keys\") -> 0"));

    // The sent request is the compact text the "sent" event carried.
    std::vector<std::string> sent = readLines(scenario.standinFolder() / "outbox.jsonl");
    ASSERT_EQ(sent.size(), 1u);
    std::vector<std::string> events = withPrefix(run.out, "EVENTJSON ");
    // All three traces report a "sent" event, so the event alone does not tell whether the request
    // reached the front end.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(json::parse(sent[0])["body"], json::parse(events[0])["body"]);
    std::vector<std::string> queued = readLines(outbox);
    ASSERT_EQ(queued.size(), 2u);
    // The queued lines are the same text as the events carried, in the order of the traces, so a
    // queued request keeps its guid.
    EXPECT_EQ(queued[0], json::parse(events[1])["body"]);
    EXPECT_EQ(queued[1], json::parse(events[2])["body"]);
}

}  // namespace

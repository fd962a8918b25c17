// One trace from end to end, with the test playing the front end: the
// runtime starts against the client stand-in, a trace request goes out, the
// front end answers with data messages and trace replies carrying the
// request's guid, and the workspace they fill converts into a workbook.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mq_scenario.h"
#include "velk_engine.h"

namespace {

using namespace mqtest;
using nlohmann::json;

// One node id serves both directions: the request must carry it as its tag and as nodeId, and
// frontReply puts it on every answer as the tag.
const std::string kNode = "b81f5e09c37a4d62f0e8a5193bc7d04a";
// Both data topics are used in full, including the part before the percent sign, because the
// "skipped" lines of the message log quote the topic unchanged.
const std::string kStatTopic = "MQ_INST_5038214967720135_Xq7RnoTe%LN_Topic";
const std::string kRealtimeTopic = "MQ_INST_5038214967720135_Xq7RnoTe%Real_Time_Data_Topic";

// The first JSON root of an example file (an origin report file may hold several).
json example(const std::string& name) {
    // The stream operator stops after one JSON value and leaves the rest unread. json::parse on
    // the whole text would throw at a second root.
    std::istringstream in(readWhole(fs::path(VELK_SOURCE_DIR) / "examples" / name));
    json root;
    in >> root;
    return root;
}

// Builds one script line whose fields are split by "|": topic, tag, keys, a fixed number and the
// body. Only topic, keys and body vary, so they alone decide how an answer is routed.
std::string frontReply(const std::string& topic, const std::string& keys, const std::string& body) {
    return "front-reply " + topic + "|" + kNode + "|" + keys + "|1700000000000|" + body;
}

// Directory iteration has no defined order, so the names are sorted before they are compared. A
// missing folder throws here and fails the test.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(velkPathToUtf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

// The message log without the time stamp that begins each line.
std::vector<std::string> messageLog(const fs::path& file) {
    std::vector<std::string> lines;
    static const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} )");
    for (const std::string& line : readLines(file)) {
        EXPECT_TRUE(std::regex_search(line, stamp)) << line;
        // The stamp is 23 characters, 10 for the date, the "T" and 12 for the time, and the blank
        // makes 24. The cut is made even when the check above has failed, since EXPECT does not
        // stop the loop.
        lines.push_back(line.substr(24));
    }
    return lines;
}

TEST(TraceEndToEnd, FrontEndAnswersFillTheWorkspaceThatThenConverts) {
    Scenario scenario("trace_end_to_end");
    // The library and the "init" command together give a direct connection. The outbox test in
    // trace_request_test.cpp has neither, and there the requests are queued in a file instead.
    scenario.placeFullLibrary();
    const fs::path model = scenario.folder() / "LN_D001.xml";
    // copy_file without options throws if the target exists, so the scenario folder must not hold
    // a model from an earlier run.
    fs::copy_file(fs::path(VELK_SOURCE_DIR) / "examples" / "LN_D001.xml", model);

    // Data of the three types: by monitor id, by the guid in the body, by the guid in the keys.
    json data01 = example("jsondata_01.txt");
    // This answer travels with the keys "k", which are not the guid, so only the monitor id in the
    // body can route it.
    data01["Monitor"] = "M1";
    json data02 = example("jsondata_02.txt");
    // The guid exists only once the trace command has run, so the script holds the placeholder
    // "{guid}". The stored file checked below shows the real guid in its place.
    data02["guid"] = "{guid}";
    json data03 = example("jsondata_03.txt");
    json realtime01 = example("jsondata_01.txt");
    json statReply = example("origin_1.txt");  // "mp_id": "M1"
    json flickerReply = example("origin_2.txt");
    // Without mp_id the trace_guid member is the only thing left that ties this reply to the
    // monitor.
    flickerReply.erase("mp_id");
    flickerReply["trace_guid"] = "{guid}";
    json unknownMonitor = example("origin_2.txt");
    unknownMonitor["mp_id"] = "M404";
    // The guid in its keys gets this reply past the monitor routing, so its time is what makes the
    // log say "skipped by timestamp".
    json lateReply = {{"rpt_name", "late"}, {"time", 2023}};

    // Order matters: device and monitor are set before the trace that uses them, and "init" comes
    // before it so that the request is sent. The order of the answers is also the order expected
    // in the reply numbers, the log lines and the events.
    scenario.script({
        "device id D01",
        "device name 1#主变",
        "device processNo 2",
        "device devType LN",
        "device xmlPath " + velkPathToUtf8(model),
        "monitor id M1",
        "monitor name 进线/A",
        "init",
        "trace cfg_stat_data",
        "mark front end answers",
        frontReply(kStatTopic, "k", data01.dump()),
        frontReply(kStatTopic, "", data02.dump()),
        frontReply(kStatTopic, "{guid}", data03.dump()),
        frontReply(kStatTopic, "{guid}", data01.dump()),       // a second 01: duplicate
        frontReply(kRealtimeTopic, "{guid}", realtime01.dump()),  // another front type
        frontReply("Trace_Topic", "", statReply.dump()),
        frontReply("Trace_Topic", "", flickerReply.dump()),
        frontReply("Trace_Topic", "", unknownMonitor.dump()),
        frontReply("Trace_Topic", " {guid} ", "reply that is no JSON"),
        frontReply("Trace_Topic", "", "no JSON and no keys"),
        frontReply("Trace_Topic", "{guid}", lateReply.dump()),
    });
    ScenarioRun run = scenario.run();
    ASSERT_EQ(run.exitCode, 0);

    // The request as the front end got it.
    std::vector<std::string> sent = readLines(scenario.standinFolder() / "outbox.jsonl");
    ASSERT_EQ(sent.size(), 1u);
    json message = json::parse(sent[0]);
    EXPECT_EQ(message["topic"], "ask_log_Topic");
    EXPECT_EQ(message["tags"], kNode);
    EXPECT_EQ(message["keys"], "Test_Keys");
    // messageBody is a string that itself holds JSON, so the request is parsed twice: once for the
    // envelope with the guid in "key", once for the inner command.
    json request = json::parse(message["body"].get<std::string>());
    const std::string guid = request["key"];
    json inner = json::parse(request["messageBody"].get<std::string>());
    // Comparing parsed values ignores member order; the payload test in trace_request_test.cpp
    // checks the exact text. The script's processNo text "2" must arrive as the number 2.
    EXPECT_EQ(inner, json::parse(R"({"code":"set_log","frontType":"cfg_stat_data","grade":"TRACE","guid":")" + guid +
                                 R"(","id":"M1","level":"measurepoint","logtype":1,"nodeId":")" + kNode +
                                 R"(","processNo":2})"));
    std::cout << "request as sent: " << message["body"].get<std::string>() << "\n";

    // Skipped answers return 0 just like stored ones, so a message that is not wanted does not
    // count as a failure.
    for (int n = 1; n <= 11; ++n) EXPECT_TRUE(contains(run.out, "REPLY " + std::to_string(n) + " -> 0")) << n;

    // The slash in the monitor name becomes "_", which keeps the name a single folder; the "#" in
    // the device name stays.
    const fs::path workspace = scenario.folder() / "runtime" / "trace_data" / "process_2" /
                               velkPathFromUtf8("device_1#主变_D01") / velkPathFromUtf8("monitor_进线_A_M1");
    const std::string ws = velkPathToUtf8(workspace);
    // Six stored answers, the request copy and the context make eight files. The reply that is no
    // JSON offers no report name and gets the numbered name origin1.txt.
    EXPECT_EQ(listing(workspace),
              (std::vector<std::string>{"jsondata_01.txt", "jsondata_02.txt", "jsondata_03.txt", "origin1.txt",
                                        "origin_brcbFlicker.txt", "origin_brcbStat01.txt", "sent_trace_request.json",
                                        "trace_context.json"}));
    EXPECT_EQ(readWhole(workspace / "jsondata_01.txt"), data01.dump());
    EXPECT_EQ(readWhole(workspace / "jsondata_02.txt"), [&] {
        json expected = data02;
        expected["guid"] = guid;
        return expected.dump();
    }());
    EXPECT_EQ(readWhole(workspace / "origin1.txt"), "reply that is no JSON");

    auto file = [&](const std::string& name) { return velkPathToUtf8(workspace / name); };
    const std::string tag = " tag=" + kNode;
    std::vector<std::string> routed;
    for (const std::string& line : messageLog(scenario.folder() / "runtime" / "logs" / "mq_messages.log")) {
        // Lines starting with "received " are left out, so what remains is one outcome line for
        // each of the eleven answers.
        if (line.rfind("received ", 0) != 0) routed.push_back(line);
    }
    EXPECT_EQ(routed, (std::vector<std::string>{
                          "DATATopic DATA_TYPE=01" + tag + " -> " + file("jsondata_01.txt"),
                          "DATATopic DATA_TYPE=02" + tag + " -> " + file("jsondata_02.txt"),
                          "DATATopic DATA_TYPE=03" + tag + " -> " + file("jsondata_03.txt"),
                          "skipped DATATopic duplicate DATA_TYPE=01 monitor=M1 topic=" + kStatTopic + tag,
                          "skipped DATATopic by frontType router: session=cfg_stat_data, message=cfg_3s_data topic=" +
                              kRealtimeTopic + tag,
                          "TraceTopic" + tag + " -> " + file("origin_brcbStat01.txt"),
                          "TraceTopic" + tag + " -> " + file("origin_brcbFlicker.txt"),
                          "skipped TraceTopic by monitor router: monitor not being traced, actual=M404 topic=Trace_Topic" + tag,
                          "TraceTopic" + tag + " -> " + file("origin1.txt"),
                          "skipped TraceTopic by monitor router: missing monitor id/guid topic=Trace_Topic" + tag,
                          "TraceTopic" + tag + " skipped by timestamp",
                      }));

    // Events: "sent" on the calling thread, the others on the consumer threads.
    std::vector<json> events;
    for (const std::string& line : run.out) {
        if (line.rfind("EVENTJSON ", 0) == 0) events.push_back(json::parse(line.substr(10)));
    }
    // One "sent" event and six for stored answers; skipped answers raise none. ASSERT is needed
    // because the loop below indexes expected by the same count.
    ASSERT_EQ(events.size(), 7u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"sent", "sent_trace_request.json"}, {"data", "jsondata_01.txt"},       {"data", "jsondata_02.txt"},
        {"data", "jsondata_03.txt"},         {"trace", "origin_brcbStat01.txt"}, {"trace", "origin_brcbFlicker.txt"},
        {"trace", "origin1.txt"},
    };
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i]["kind"], expected[i].first);
        EXPECT_EQ(events[i]["thread"], i == 0 ? "main" : "other");
        EXPECT_EQ(events[i]["path"], file(expected[i].second));
        EXPECT_EQ(events[i]["monitorId"], "M1");
        EXPECT_EQ(events[i]["traceDir"], ws);
        const std::string title = events[i]["title"];
        // The title must end in a blank and the file name. For "origin1.txt", 11 characters, the
        // last 12 are compared.
        EXPECT_EQ(title.substr(title.size() - expected[i].second.size() - 1), " " + expected[i].second);
    }
    EXPECT_EQ(events[0]["body"], message["body"]);
    EXPECT_EQ(events[1]["body"], data01.dump());

    // The conversion the window runs for the workspace, from its trace context.
    json context = json::parse(readWhole(workspace / "trace_context.json"));
    EXPECT_EQ(context["xmlPath"], velkPathToUtf8(model));
    EXPECT_EQ(context["guid"], guid);
    std::vector<std::string> jsonFiles = context["jsonDataPaths"];
    // The context lists the data files but no origin files, so these are named here. origin1.txt
    // is left out, as its text is not JSON.
    std::vector<std::string> originFiles = {file("origin_brcbStat01.txt"), file("origin_brcbFlicker.txt")};
    std::string error;
    ASSERT_TRUE(velkRunParser(context["xmlPath"], jsonFiles, originFiles, context["outputPath"], &error,
                              context["frontType"]))
        << error;
    const std::string workbook = readWhole(workspace / "final_sorted.xls");
    // The workbook is text with style attributes, so a plain search can show that both match
    // styles were used.
    EXPECT_NE(workbook.find("ss:StyleID=\"MatchGreen\""), std::string::npos);
    EXPECT_NE(workbook.find("ss:StyleID=\"MatchOrange\""), std::string::npos);

    // This listing is only printed for the reader of the test output; nothing is checked here.
    std::cout << "workspace " << ws << ":\n";
    for (const std::string& name : listing(workspace)) {
        std::cout << "  " << name << " (" << fs::file_size(workspace / name) << " bytes)\n";
    }
}

}  // namespace

// Trace workspace paths, safe path components, monitor keys, the clearing of
// text records and the trace targets with their "trace_context.json".
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "trace_routing.h"
#include "trace_test_support.h"
#include "velk_messaging.h"

namespace {

namespace fs = std::filesystem;
using namespace tracetest;

// Joins part by part through fs::path, so the expected text gets the platform's own separator and
// each part is read as UTF-8.
std::string joined(const std::string& root, const std::vector<std::string>& parts) {
    fs::path path = velkPathFromUtf8(root);
    for (const std::string& part : parts) path /= velkPathFromUtf8(part);
    return velkPathToUtf8(path);
}

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

// The bytes are spelled out so that the length rules below can be counted whatever the encoding of
// the source.
const std::string kZhong = "\xE4\xB8\xAD";  // one Chinese character, 3 bytes

// The cases fix the order of the rules. Unsafe and control bytes are each replaced by "_", then
// trailing blanks and points go, and if nothing is left the fallback is taken as it stands, or
// "unnamed" if that is empty too. The result is cut to at most 96 bytes without splitting a UTF-8
// character.
TEST(TraceWorkspace, SafePathPartRules) {
    struct Case {
        const char* name;
        std::string text;
        std::string fallback;
        std::string expected;
    };
    // In the mixed case the letter and 31 characters make 1 + 31 * 3 = 94 bytes, and one more
    // would reach 97, past the limit of 96. In the last case 97 bytes are cut to 96, which leaves
    // a blank at the end because trailing blanks were dropped before the cut. The control byte
    // literal is split in two since "\x1Fb" would read as one escape.
    const std::vector<Case> cases = {
        {"empty takes the fallback", "", "device", "device"},
        {"unsafe bytes", "a:b*c", "x", "a_b_c"},
        {"every unsafe byte", "\"*/:<>?\\|", "x", "_________"},
        {"control bytes", std::string("a\x01\x1F" "b\tc", 6), "x", "a__b_c"},
        {"DEL and UTF-8 stay", "\x7F" + kZhong, "x", "\x7F" + kZhong},
        {"trailing blanks and points", "name. . ", "x", "name"},
        {"three points take the fallback", "...", "monitor", "monitor"},
        {"two points", "..", "device", "device"},
        {"blank point blank", " . ", "id", "id"},
        {"fallback not sanitised again", "...", "a/b", "a/b"},
        {"empty fallback gives unnamed", "..", "", "unnamed"},
        {"inner points stay", "a..b", "x", "a..b"},
        {"climbing stays one part", "../..\\x", "x", ".._.._x"},
        {"reserved device names stay as text", "CON", "x", "CON"},
        {"100 letters cut to 96", repeated("a", 100), "x", repeated("a", 96)},
        {"33 Chinese characters cut to 32", repeated(kZhong, 33), "x", repeated(kZhong, 32)},
        {"letter and 40 characters cut to 94 bytes", "a" + repeated(kZhong, 40), "x", "a" + repeated(kZhong, 31)},
        {"cut after the trailing rule may end in a blank", repeated("a", 95) + " b", "x", repeated("a", 95) + " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(safePathPart(c.text, c.fallback), c.expected);
    }
}

// Blanks, quotes and braces go wherever they stand, not only at the ends, so "M 7" gives "m7".
// Only ASCII letters are lowered; the bytes of other characters pass unchanged. Ids that give the
// same key share one trace session, so loosening this rule merges monitors.
TEST(TraceWorkspace, MonitorKeyDropsBlanksQuotesAndBracesAndLowersAscii) {
    struct Case {
        std::string text;
        std::string key;
    };
    const std::vector<Case> cases = {
        {"  MP-01 ", "mp-01"},
        {"\"MP-01\"", "mp-01"},
        {"{AB-Cd}\t\r\n\v\f'x'", "ab-cdx"},
        {"M 7", "m7"},
        {kZhong + "A", kZhong + "a"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(normalizeMonitorId(c.text), c.key);
    }
}

// Each level is a fixed word followed by cleaned parts: process number, then name and id of the
// device, then of the monitor. An empty process number counts as 1, but "0" is kept. An empty name
// takes the id, so id 17 gives device_17_17, and with neither the word itself stands in once.
TEST(TraceWorkspace, DirectoryIsRootProcessDeviceAndMonitor) {
    struct Case {
        const char* name;
        std::string processNo, deviceName, deviceId, monitorName, monitorId;
        std::vector<std::string> parts;
    };
    // Name and id are cleaned and cut separately, so a name of 100 letters cannot push out the id
    // that tells two devices apart. An id of blanks and a point ends up empty and becomes "id".
    const std::vector<Case> cases = {
        {"example", "2", "1#主变", "D01", "进线/A", "M 7", {"process_2", "device_1#主变_D01", "monitor_进线_A_M 7"}},
        {"empty process number", "", "d", "1", "m", "2", {"process_1", "device_d_1", "monitor_m_2"}},
        {"process number 0", "0", "d", "1", "m", "2", {"process_0", "device_d_1", "monitor_m_2"}},
        {"empty name shows the id twice", "1", "", "17", "", "9", {"process_1", "device_17_17", "monitor_9_9"}},
        {"neither name nor id", "1", "", "", "", "", {"process_1", "device_device", "monitor_monitor"}},
        {"unsafe name", "1", "a:b*c", "7", "...", "9", {"process_1", "device_a_b_c_7", "monitor_monitor_9"}},
        {"id of blanks and a point", "1", "d", "1", "m", " . ", {"process_1", "device_d_1", "monitor_m_id"}},
        {"name and id cut separately", "1", repeated("n", 100), repeated("i", 100), "m", "2",
         {"process_1", "device_" + repeated("n", 96) + "_" + repeated("i", 96), "monitor_m_2"}},
    };
    VelkToolConfig config;
    config.traceRoot = velkPathToUtf8(fs::path("root") / "trace_data");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VelkLedgerDevice device;
        device.processNo = c.processNo;
        device.name = c.deviceName;
        device.id = c.deviceId;
        VelkLedgerMonitor monitor;
        monitor.name = c.monitorName;
        monitor.id = c.monitorId;
        EXPECT_EQ(velkTraceDirectoryFor(config, device, monitor), joined(config.traceRoot, c.parts));
    }
}

TEST(TraceWorkspace, EmptyTraceRootIsTheRelativeFolderTraceData) {
    VelkToolConfig config;
    // Cleared here so that the case does not depend on the root a new configuration starts with.
    config.traceRoot.clear();
    VelkLedgerDevice device;
    device.id = "1";
    VelkLedgerMonitor monitor;
    monitor.id = "2";
    EXPECT_EQ(velkTraceDirectoryFor(config, device, monitor),
              joined("trace_data", {"process_1", "device_1_1", "monitor_2_2"}));
}

// Whatever the ledger names hold, the workspace is exactly three folders
// below the trace root, and can be created and written on this platform.
TEST(TraceWorkspace, HostileNamesStayThreeFoldersBelowTheRoot) {
    const fs::path root = fs::absolute("trace_tests") / "hostile_names";
    // Folders from an earlier run are removed first, so that the checks see only what this run
    // creates.
    fs::remove_all(root);
    VelkToolConfig config;
    config.traceRoot = velkPathToUtf8(root);
    // The list mixes climbing paths, absolute paths, drive letters, reserved Windows device names
    // and names of only blanks or points. Each one is used for all five ledger fields at once.
    const std::vector<std::string> names = {"..",  "../..", "..\\..\\up", "/abs", "C:\\Windows", "C:", "a:b",
                                            "CON", "NUL",   "COM1",       "LPT1", "aux.txt",     "  ", ".",
                                            "x/../../y"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        VelkLedgerDevice device;
        device.processNo = name;
        device.name = name;
        device.id = name;
        VelkLedgerMonitor monitor;
        monitor.name = name;
        monitor.id = name;
        const fs::path workspace = velkPathFromUtf8(velkTraceDirectoryFor(config, device, monitor));
        // Three steps up must reach the root exactly. A name such as "x/../../y" would add or
        // remove levels if its slashes survived.
        EXPECT_EQ(workspace.parent_path().parent_path().parent_path(), root);
        for (const fs::path& part : {workspace.filename(), workspace.parent_path().filename(),
                                     workspace.parent_path().parent_path().filename()}) {
            const std::string text = velkPathToUtf8(part);
            // A colon matters on Windows, where it marks a drive or a named stream of a file.
            // Names like CON do no harm here because the folder names begin with process_, device_
            // or monitor_.
            EXPECT_EQ(text.find_first_of("/\\:"), std::string::npos) << text;
            EXPECT_NE(text, "..");
        }
        // Creates the workspace, which the write below needs, and so proves that the platform
        // accepts the names and not only that their text looks right.
        velkClearTraceRecords(config, device, monitor);
        writeTextFile(velkPathToUtf8(workspace / "probe.xls"), "x");
        EXPECT_TRUE(fs::is_regular_file(workspace / "probe.xls"));
        // canonical resolves links and ".." on the real file system, so this compares where the
        // folder actually lies and not just how its path is spelled.
        EXPECT_EQ(fs::canonical(workspace).parent_path().parent_path().parent_path(), fs::canonical(root));
    }
    fs::remove_all(root);
}

// The extension decides, whatever its case: .txt, .json, .jsonl and .log go. "f.txt.bak" stays
// because only its last extension counts, and ".txt" stays because a leading point makes it a name
// without extension.
TEST(TraceWorkspace, ClearingRemovesOnlyTextRecordsDirectlyInside) {
    const fs::path folder = fs::absolute("trace_tests") / "clearing";
    fs::remove_all(folder);
    for (const char* name : {"A.TXT", "b.Json", "c.jsonl", "d.log", "e.xls", "final_sorted.xls", "f.txt.bak", ".txt"}) {
        writeFile(folder / name, "x");
    }
    // A folder whose name ends in .txt must stay, and the clearing must not go into subfolders.
    fs::create_directories(folder / "g.txt");
    writeFile(folder / "sub" / "inner.txt", "x");
    clearTraceTextRecords(velkPathToUtf8(folder));
    EXPECT_EQ(listing(folder), (std::vector<std::string>{".txt", "e.xls", "f.txt.bak", "final_sorted.xls", "g.txt", "sub"}));
    EXPECT_TRUE(fs::exists(folder / "sub" / "inner.txt"));
    fs::remove_all(folder);
}

// The first trace of a monitor finds no workspace yet, so a missing folder has to pass without an
// exception.
TEST(TraceWorkspace, ClearingAMissingFolderIsNoError) {
    EXPECT_NO_THROW(clearTraceTextRecords(velkPathToUtf8(fs::absolute("trace_tests") / "never_made")));
}

// The first call creates the folders and the second finds them filled. The workbook survives
// because .xls is not a text record, so an earlier conversion is still there after a new trace has
// begun.
TEST(TraceWorkspace, ClearTraceRecordsCreatesTheWorkspaceAndKeepsTheWorkbook) {
    const fs::path root = fs::absolute("trace_tests") / "clear_records";
    fs::remove_all(root);
    VelkToolConfig config;
    config.traceRoot = velkPathToUtf8(root);
    VelkLedgerDevice device;
    device.id = "D";
    VelkLedgerMonitor monitor;
    monitor.id = "M";
    const fs::path workspace = velkPathFromUtf8(velkTraceDirectoryFor(config, device, monitor));
    velkClearTraceRecords(config, device, monitor);
    EXPECT_TRUE(fs::is_directory(workspace));
    writeFile(workspace / "jsondata_01.txt", "{}");
    writeFile(workspace / "final_sorted.xls", "<x/>");
    velkClearTraceRecords(config, device, monitor);
    EXPECT_EQ(listing(workspace), std::vector<std::string>{"final_sorted.xls"});
    fs::remove_all(root);
}

TEST(TraceWorkspace, WorkspaceBlockedByAFileThrowsTheFileSystemError) {
    const fs::path root = fs::absolute("trace_tests") / "blocked";
    fs::remove_all(root);
    // With no process number the first level is process_1. A file of that name stops the folders
    // below it from being created.
    writeFile(root / "process_1", "a file, not a folder");
    VelkToolConfig config;
    config.traceRoot = velkPathToUtf8(root);
    VelkLedgerDevice device;
    device.id = "D";
    VelkLedgerMonitor monitor;
    monitor.id = "M";
    // Both ways of preparing a workspace let the exception through, so a caller has to be ready to
    // catch it.
    EXPECT_THROW(velkClearTraceRecords(config, device, monitor), fs::filesystem_error);
    EXPECT_THROW(RocketMqRuntime::instance().setTraceTarget(config, device, monitor, "cfg_stat_data", "g"),
                 fs::filesystem_error);
    fs::remove_all(root);
}

// Derived only to give these tests their own suite name, which RoutingBench also uses for the
// scratch folder, here trace_tests/TraceTarget and the test's name.
class TraceTarget : public RoutingBench {};

TEST_F(TraceTarget, WritesTraceContextWithItsTwelveMembersInKeyOrder) {
    device.devType = "LN";
    // Left empty to show the two uses of the field: the path falls back to process_1, while the
    // context keeps the empty text.
    device.processNo = "";
    const std::string model = velkPathToUtf8(root() / "models" / "LN.xml");
    // The model path is found from the device type: "LN" leads to LN.xml in the configured model
    // folder. The file has to be there before the trace, as the context is written during it.
    writeFile(velkPathFromUtf8(model), "<SCL/>");
    const std::string workspace = trace("cfg_3s_data", "guid-1");
    const std::string text = readWhole(velkPathFromUtf8(workspace) / "trace_context.json");
    ASSERT_FALSE(text.empty());
    // Compared as text, since this is where layout and order show: an indent of two blanks, and
    // "devType" before "deviceId" because a capital T sorts before a small i.
    EXPECT_EQ(text.rfind("{\n  \"devType\": \"LN\",\n  \"deviceId\": \"D01\",", 0), 0u) << text;
    EXPECT_NE(text.back(), '\n');
    nlohmann::json context = nlohmann::json::parse(text);
    std::vector<std::string> keys;
    // A parsed nlohmann object yields its members sorted by key, so this loop proves which twelve
    // there are and the text comparison above covers their order in the file.
    for (const auto& member : context.items()) keys.push_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"devType", "deviceId", "deviceName", "frontType", "guid", "jsonDataPath",
                                              "jsonDataPaths", "monitorId", "monitorName", "outputPath", "processNo",
                                              "xmlPath"}));
    EXPECT_EQ(context["deviceName"], "dev");
    EXPECT_EQ(context["frontType"], "cfg_3s_data");
    EXPECT_EQ(context["guid"], "guid-1");
    EXPECT_EQ(context["jsonDataPath"], joinUtf8Path(workspace, "jsondata_01.txt"));
    // The three data paths are listed before any data has arrived, so a listed file need not exist
    // yet.
    EXPECT_EQ(context["jsonDataPaths"], nlohmann::json::array({joinUtf8Path(workspace, "jsondata_01.txt"),
                                                               joinUtf8Path(workspace, "jsondata_02.txt"),
                                                               joinUtf8Path(workspace, "jsondata_03.txt")}));
    EXPECT_EQ(context["monitorId"], "MP-01");
    EXPECT_EQ(context["monitorName"], "m1");
    EXPECT_EQ(context["outputPath"], joinUtf8Path(workspace, "final_sorted.xls"));
    EXPECT_EQ(context["processNo"], "");  // as the ledger gave it, not the "1" of the path
    EXPECT_EQ(context["xmlPath"], model);
}

TEST_F(TraceTarget, TraceContextOfADeviceWithoutModelHasAnEmptyXmlPath) {
    const std::string workspace = trace();
    nlohmann::json context = nlohmann::json::parse(readWhole(velkPathFromUtf8(workspace) / "trace_context.json"));
    EXPECT_EQ(context["xmlPath"], "");
    EXPECT_EQ(context["processNo"], "1");
}

// The context has the extension .json, which clearing removes, so it must be written after the
// clearing. The old request copy goes with the other records.
TEST_F(TraceTarget, TracingClearsTheWorkspacesTextRecordsButKeepsTheWorkbook) {
    const fs::path workspace = velkPathFromUtf8(velkTraceDirectoryFor(config, device, monitor));
    writeFile(workspace / "jsondata_01.txt", "{}");
    writeFile(workspace / "origin1.txt", "{}");
    writeFile(workspace / "sent_trace_request.json", "{}");
    writeFile(workspace / "final_sorted.xls", "<x/>");
    trace();
    EXPECT_EQ(listing(workspace), (std::vector<std::string>{"final_sorted.xls", "trace_context.json"}));
}

// The first session stores data of type 01 with time 50 and a numbered reply, so that anything
// carried over into the second would show as a duplicate, as origin2.txt or as a reply skipped for
// its time.
TEST_F(TraceTarget, TracingAgainResetsTheSessionAndMovesTheGuid) {
    trace("cfg_stat_data", "G1");
    ASSERT_EQ(data(R"({"DATA_TYPE":"01","time":50})", "G1"), 0);
    ASSERT_EQ(reply(R"({"x":1})", "G1"), 0);
    const fs::path workspace = velkPathFromUtf8(trace("cfg_stat_data", "G2"));
    // Made after the second trace, so the log lines counted below come only from the three
    // messages that follow.
    MessageLogTail log;
    // The old guid is gone, the new one routes; the data type and the
    // numbering start afresh and no old time stamp holds replies back.
    EXPECT_EQ(reply(R"({"guid":"G1","rpt_name":"old"})"), 0);
    // The guid is found although its case differs, and in the next message although blanks
    // surround it.
    EXPECT_EQ(data(R"({"DATA_TYPE":"01"})", "g2"), 0);
    // Time 10 lies before the 50 of the first session and is still accepted, because the new trace
    // starts with no time of its own.
    EXPECT_EQ(reply(R"({"time":10})", " G2 "), 0);
    EXPECT_EQ(listing(workspace), (std::vector<std::string>{"jsondata_01.txt", "origin1.txt", "trace_context.json"}));
    std::vector<std::string> lines = log.lines();
    // Each message writes two lines, its receipt and its outcome, so three messages give six and
    // lines[1] is the outcome of the first.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1], "skipped TraceTopic by monitor router: guid not being traced, actual=G1 topic=Trace_Topic tag=" + kNode);
}

// Sessions are kept per monitor: a second trace must neither clear the first workspace nor take
// over its guid, and replies go on reaching both.
TEST_F(TraceTarget, TracingAnotherMonitorLeavesTheFirstInPlace) {
    const fs::path first = velkPathFromUtf8(trace("cfg_stat_data", "G1"));
    // The fixture's monitor is changed on the next lines for the second trace, so the first one is
    // copied to compare its id later.
    VelkLedgerMonitor firstMonitor = monitor;
    monitor.id = "MP-02";
    monitor.name = "m2";
    const fs::path second = velkPathFromUtf8(trace("cfg_stat_data", "G2"));
    EXPECT_EQ(reply(R"({"rpt_name":"a"})", "G1"), 0);
    EXPECT_EQ(reply(R"({"rpt_name":"b"})", "G2"), 0);
    EXPECT_EQ(reply(R"({"monitor_id":"mp-01","rpt_name":"c"})"), 0);
    EXPECT_EQ(listing(first), (std::vector<std::string>{"origin_a.txt", "origin_c.txt", "trace_context.json"}));
    EXPECT_EQ(listing(second), (std::vector<std::string>{"origin_b.txt", "trace_context.json"}));
    ASSERT_EQ(events().size(), 3u);
    // The body named "mp-01", but the event carries the id as the ledger spells it, "MP-01".
    EXPECT_EQ(events()[2].monitorId, firstMonitor.id);
}

// An empty guid adds no mapping of its own, yet the earlier guid of the same monitor must still
// go, or late answers to the old request would land in the new session.
TEST_F(TraceTarget, TracingWithAnEmptyGuidDropsTheOldMapping) {
    trace("cfg_stat_data", "G1");
    trace("cfg_stat_data", "");
    MessageLogTail log;
    EXPECT_EQ(reply(R"({"rpt_name":"a"})", "G1"), 0);
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[1], "skipped TraceTopic by monitor router: guid not being traced, actual=G1 topic=Trace_Topic tag=" + kNode);
}

TEST_F(TraceTarget, AMonitorWithoutIdIsReachedOnlyByItsGuid) {
    monitor.id = "";
    monitor.name = "noid";
    const fs::path workspace = velkPathFromUtf8(trace("cfg_stat_data", "G-X"));
    // The key of an empty id is empty, and an empty value in a message must not match it, or a
    // message without an id would land in this workspace.
    EXPECT_EQ(reply(R"({"monitor":"","rpt_name":"a"})"), 0);
    EXPECT_EQ(reply(R"({"rpt_name":"b"})", "g-x"), 0);
    EXPECT_EQ(listing(workspace), (std::vector<std::string>{"origin_b.txt", "trace_context.json"}));
}

TEST_F(TraceTarget, IdsDifferingOnlyInCaseBlanksAndQuotesShareOneSession) {
    monitor.id = "MP-01";
    trace("cfg_stat_data", "G1");
    // The key drops the blanks and quotes and lowers the rest, so this is the same monitor as
    // "MP-01". The second trace therefore replaces the first session, and its new name and id lead
    // to another folder.
    monitor.id = " \"mp-01\" ";
    monitor.name = "other";
    const fs::path workspace = velkPathFromUtf8(trace("cfg_stat_data", "G2"));
    EXPECT_EQ(data(R"({"DATA_TYPE":"01","mpid":"MP-01"})"), 0);
    EXPECT_TRUE(fs::exists(workspace / "jsondata_01.txt"));
    ASSERT_EQ(events().size(), 1u);
    // Routing uses the key, but the event shows the id exactly as the latest trace gave it, quotes
    // and blanks included.
    EXPECT_EQ(events()[0].monitorId, " \"mp-01\" ");
}

}  // namespace

// One trace request on its whole road through the real window, with the
// message-queue client stand-in loaded for real: the ledger comes from the
// ledger double, "初始化MQ" connects through the stand-in, "数据追踪" sends the
// request, the test plays the front end through the stand-in's inbox, and the
// window's own message loop turns the answers into records, workspace files,
// automatic conversions and the workbook preview.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <windows.h>
#include <commctrl.h>

#include "app_state.h"
#include "control_ids.h"
#include "controls.h"
#include "desktop/message_box_recorder.h"
#include "desktop/window_test_support.h"
#include "dialogs.h"
#include "json_page.h"
#include "ledger_double.h"
#include "ledger_page.h"
#include "pages.h"
#include "platform.h"
#include "test_folders.h"
#include "tracing.h"
#include "velk_messaging.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const char kDeviceId[] = "WT01";
const char kDeviceName[] = "追踪装置";
const char kDeviceType[] = "WT_TYPE";
const char kModelId[] = "WT_MODEL";
const char kMonitorId[] = "M1";
const char kMonitorName[] = "进线一";
const char kModelFilePath[] = "/data/icd/LN_D001.icd";

// Each step of the front end's answer is awaited at most this long.
constexpr DWORD kStepBoundMs = 20000;

std::string readWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::vector<std::string> readLines(const fs::path& file) {
    std::vector<std::string> lines;
    std::istringstream all(readWhole(file));
    for (std::string line; std::getline(all, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string example(const std::string& name) {
    return readWhole(velkPathFromUtf8(VELK_SOURCE_DIR) / "examples" / velkPathFromUtf8(name));
}

// A data message of the examples, sent for the ledger's monitor.
std::string dataBody(const std::string& name) {
    std::string body = example(name);
    const std::string exampleMonitor = "\"Monitor\":\"LN_D001_M1\"";
    const size_t at = body.find(exampleMonitor);
    if (at != std::string::npos) {
        body.replace(at, exampleMonitor.size(), std::string("\"Monitor\":\"") + kMonitorId + "\"");
    }
    return body;
}

fs::path executableFolder() {
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = 0;
    while ((length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()))) == path.size()) {
        path.resize(path.size() * 2);
    }
    path.resize(length);
    return velkPathFromUtf8(w8(path)).parent_path();
}

// The stand-in reads its control folder from the environment at every call.
void pointStandinAt(const fs::path& folder) {
    static std::string setting;
    setting = "VELK_MQ_STANDIN_DIR=" + velkPathToUtf8(folder);
    putenv(setting.data());
}

HTREEITEM treeItem(HWND tree, HTREEITEM item, UINT relation) {
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, relation, reinterpret_cast<LPARAM>(item)));
}

LedgerDouble::Reply reply(const std::string& body) {
    LedgerDouble::Reply answer;
    answer.body = body;
    return answer;
}

size_t countOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

bool hasLineStarting(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
}

std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(velkPathToUtf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

class WindowTraceRoad : public MainWindowTest {
protected:
    void SetUp() override {
        shownMessageBoxes().clear();
        MainWindowTest::SetUp();
        g_messageBoxCall = recordMessageBox;

        // The stand-in is loaded from beside this program, as the client
        // library is beside the tool.
        // (Removed first: the MinGW library's copy_file refuses to overwrite.
        // A copy an earlier case of this program loaded stays in use, and
        // stays when it is the stand-in as built.)
        const fs::path folder = executableFolder();
        const fs::path library = folder / "rocketmq-client-cpp.dll";
        if (!fs::exists(library) || readWhole(library) != readWhole(velkPathFromUtf8(VELK_MQ_STANDIN_PATH))) {
            fs::remove(library);
            fs::copy_file(velkPathFromUtf8(VELK_MQ_STANDIN_PATH), library);
        }
        standin = folder / "mq_standin";
        fs::remove_all(standin);
        fs::create_directories(standin / "inbox");
        pointStandinAt(standin);

        const VelkToolConfig defaults = velkDefaultConfig();
        runtimeFolder = velkPathFromUtf8(defaults.traceRoot).parent_path();
        fs::remove_all(velkPathFromUtf8(defaults.traceRoot));
        fs::remove(runtimeFolder / "json" / "mq_outbox_ask_log_Topic.jsonl");
        fs::remove(runtimeFolder / "logs" / "mq_messages.log");
    }

    void serveOneDeviceLedger() {
        const json monitor = {{"id", kMonitorId}, {"name", kMonitorName}, {"lineNo", 1}, {"status", 1}};
        const json device = {{"id", kDeviceId}, {"name", kDeviceName}, {"status", 0}, {"devType", kDeviceType},
                             {"processNo", 3},  {"monitorData", json::array({monitor})}};
        server.setReply(LedgerDouble::ledgerPath(), reply(json{{"code", 200}, {"data", json::array({device})}}.dump()));
        const json model = {{"id", kModelId}, {"devType", kDeviceType}, {"fileName", "LN_D001.icd"},
                            {"filePath", kModelFilePath}};
        server.setReply(LedgerDouble::icdPath(), reply(json{{"code", 200}, {"data", json::array({model})}}.dump()));
        server.setFile(kModelFilePath, reply(example("LN_D001.xml")));

        setText(window, kIdWebDevice, server.baseUrl() + LedgerDouble::ledgerPath());
        setText(window, kIdWebIcd, server.baseUrl() + LedgerDouble::icdPath());
        setText(window, kIdWebFileDownload, server.baseUrl() + LedgerDouble::downloadPath());
        setText(window, kIdXmlDir, velkPathToUtf8(models.path()));
    }

    void press(int id) {
        SendMessageW(state.pages[1], WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control(id)));
        pumpPending();
    }

    // The first item, depth first, that stands for a monitoring point.
    HTREEITEM findMonitorItem(HTREEITEM first) const {
        for (HTREEITEM item = first; item; item = treeItem(state.ledgerTree, item, TVGN_NEXT)) {
            TVITEMW data{};
            data.mask = TVIF_PARAM;
            data.hItem = item;
            SendMessageW(state.ledgerTree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&data));
            const auto* ref = reinterpret_cast<const LedgerRef*>(data.lParam);
            if (ref && ref->monitor >= 0) return item;
            if (HTREEITEM found = findMonitorItem(treeItem(state.ledgerTree, item, TVGN_CHILD))) return found;
        }
        return nullptr;
    }

    void selectFirstMonitor() {
        HWND tree = state.ledgerTree;
        HTREEITEM monitor = findMonitorItem(treeItem(tree, nullptr, TVGN_ROOT));
        ASSERT_NE(monitor, nullptr);
        SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(monitor));
        pumpPending();
    }

    // The front end's answer, placed into the stand-in's inbox whole.
    void inject(const std::string& topic, const std::string& tags, const std::string& keys, const std::string& body) {
        const json message = {{"topic", topic}, {"tags", tags}, {"keys", keys}, {"body", body},
                              {"storeTimestamp", 1714557600000LL}};
        const std::string name = "m" + std::to_string(++injected);
        writeFile(standin / "inbox" / (name + ".tmp"), message.dump());
        fs::rename(standin / "inbox" / (name + ".tmp"), standin / "inbox" / (name + ".json"));
    }

    // "初始化MQ" and "数据追踪" for the selected monitor; returns the guid of
    // the one request the front end got, "" (with a failure) otherwise.
    std::string connectAndTrace() {
        press(kIdInitMqButton);
        press(kIdTraceButton);
        EXPECT_TRUE(pumpUntil([&] { return !state.jsonItems.empty(); })) << w8(windowText(state.logEdit));
        const std::vector<std::string> sent = readLines(standin / "outbox.jsonl");
        if (sent.size() != 1u) {
            ADD_FAILURE() << sent.size() << " requests sent";
            return "";
        }
        return json::parse(json::parse(sent[0])["body"].get<std::string>())["key"];
    }

    // Runs the window's messages until done() holds or the bound has passed.
    bool pumpUntil(const std::function<bool()>& done) {
        const DWORD start = GetTickCount();
        pumpPending();
        while (!done()) {
            if (GetTickCount() - start > kStepBoundMs) return false;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
            pumpPending();
        }
        return true;
    }

    std::vector<std::string> logLines() const {
        const std::string text = w8(windowText(state.logEdit));
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
            lines.push_back(text.substr(start, end - start));
        }
        if (start < text.size()) lines.push_back(text.substr(start));
        return lines;
    }

    size_t autoParseLines(const std::string& reason) const {
        return countOf(logLines(), "Auto parse updated(" + reason + "): " + velkPathToUtf8(workbook()));
    }

    fs::path workbook() const { return workspace / "final_sorted.xls"; }

    LedgerDouble server;
    ScratchFolder models{"velk_window_trace_"};
    fs::path standin;
    fs::path runtimeFolder;
    fs::path workspace;
    int injected = 0;
};

TEST_F(WindowTraceRoad, TraceRequestFromTheLedgerToTheColouredPreview) {
    // The ledger: one process, one device with its model, one monitor.
    serveOneDeviceLedger();
    press(kIdGetLedgerButton);
    ASSERT_EQ(state.devices.size(), 1u);
    ASSERT_EQ(state.devices[0].monitorData.size(), 1u);
    const fs::path model = models.path() / (std::string(kModelId) + ".xml");
    ASSERT_EQ(readWhole(model), example("LN_D001.xml"));

    // Step 1: the monitor selected in the tree becomes the current one.
    selectFirstMonitor();
    ASSERT_EQ(state.selectedDevice, 0);
    ASSERT_EQ(state.selectedMonitor, 0);
    const VelkToolConfig config = readConfig(window);
    workspace = velkPathFromUtf8(velkTraceDirectoryFor(config, state.devices[0], state.devices[0].monitorData[0]));
    const std::string ws = velkPathToUtf8(workspace);
    EXPECT_EQ(state.currentMonitorKey, ws);
    EXPECT_TRUE(fs::is_directory(workspace));
    EXPECT_EQ(getText(window, kIdXmlPathField), velkPathToUtf8(model));
    EXPECT_EQ(getText(window, kIdOutputField), velkPathToUtf8(workbook()));

    // "初始化MQ" connects through the stand-in beside the program.
    press(kIdInitMqButton);
    {
        const std::vector<std::string> lines = logLines();
        EXPECT_TRUE(hasLineStarting(lines, "MQ config saved to ")) << w8(windowText(state.logEdit));
        EXPECT_EQ(countOf(lines, "RocketMQ 已连接，生产者和消费者初始化完成。"), 1u) << w8(windowText(state.logEdit));
        EXPECT_TRUE(hasLineStarting(lines, "DATATopic -> "));
        EXPECT_FALSE(hasLineStarting(lines, "RocketMQ runtime is not active"));
        EXPECT_FALSE(hasLineStarting(lines, "RocketMQ DLL 未加载"));
        EXPECT_FALSE(hasLineStarting(lines, "初始化 MQ 失败: "));
        const std::vector<std::string> journal = readLines(standin / "journal.txt");
        EXPECT_EQ(countOf(journal, "library loaded"), 1u);
        EXPECT_TRUE(hasLineStarting(journal, "StartPushConsumer("));
    }

    // "数据追踪": steps 2 to 5.
    press(kIdTraceButton);
    ASSERT_TRUE(pumpUntil([&] { return !state.jsonItems.empty(); })) << "no \"sent\" record";
    {
        const std::vector<std::string> lines = logLines();
        EXPECT_EQ(countOf(lines, "已清空当前测点旧文本记录: " + ws), 1u);
        EXPECT_EQ(autoParseLines("trace-start"), 1u) << w8(windowText(state.logEdit));
        EXPECT_TRUE(hasLineStarting(lines, "RocketMQ 数据追踪消息已发送，TopicLOG=" + config.topicLOG + "，MsgId="))
            << w8(windowText(state.logEdit));
        EXPECT_FALSE(hasLineStarting(lines, "数据追踪失败: "));
    }
    EXPECT_TRUE(state.traceStarted);
    EXPECT_EQ(state.jsonItems[0].kind, "sent");

    // The request as the front end gets it, and its guid.
    const std::vector<std::string> sent = readLines(standin / "outbox.jsonl");
    ASSERT_EQ(sent.size(), 1u);
    const json message = json::parse(sent[0]);
    EXPECT_EQ(message["topic"], config.topicLOG);
    EXPECT_EQ(message["tags"], config.tagLOG);
    const json request = json::parse(message["body"].get<std::string>());
    const std::string guid = request["key"];
    ASSERT_FALSE(guid.empty());
    const json inner = json::parse(request["messageBody"].get<std::string>());
    EXPECT_EQ(inner["guid"], guid);
    EXPECT_EQ(inner["id"], kMonitorId);
    EXPECT_EQ(inner["frontType"], "cfg_stat_data");
    EXPECT_EQ(json::parse(readWhole(workspace / "sent_trace_request.json")), request);
    EXPECT_EQ(state.jsonItems[0].body, message["body"].get<std::string>());
    // Sent directly, so nothing went to the outbox file.
    EXPECT_FALSE(fs::exists(runtimeFolder / "json" / "mq_outbox_ask_log_Topic.jsonl"));

    // Steps 6 to 8, one answer at a time: data by monitor id, replies by the
    // guid in their keys. A reply of two JSON roots is no JSON text to the
    // routing, so it has no report name and is numbered; the conversion still
    // reads both roots.
    struct Answer {
        std::string kind;
        std::string topic;
        std::string tags;
        std::string keys;
        std::string body;
        std::string file;
    };
    const std::vector<Answer> answers = {
        {"data", config.dataStatTopic, config.dataStatTag, "", dataBody("jsondata_01.txt"), "jsondata_01.txt"},
        {"data", config.dataStatTopic, config.dataStatTag, "", dataBody("jsondata_02.txt"), "jsondata_02.txt"},
        {"data", config.dataStatTopic, config.dataStatTag, "", dataBody("jsondata_03.txt"), "jsondata_03.txt"},
        {"trace", config.traceTopic, config.traceTag, guid, example("origin_1.txt"), "origin_brcbStat01.txt"},
        {"trace", config.traceTopic, config.traceTag, guid, example("origin_2.txt"), "origin1.txt"},
    };
    size_t expectedData = 0;
    size_t expectedTrace = 0;
    for (const Answer& answer : answers) {
        SCOPED_TRACE(answer.file);
        inject(answer.topic, answer.tags, answer.keys, answer.body);
        (answer.kind == "data" ? expectedData : expectedTrace) += 1;
        ASSERT_TRUE(pumpUntil([&] {
            return autoParseLines("data") == expectedData && autoParseLines("trace") == expectedTrace;
        })) << w8(windowText(state.logEdit)) << "\nmessage log:\n"
            << readWhole(runtimeFolder / "logs" / "mq_messages.log");
        EXPECT_EQ(readWhole(workspace / answer.file), answer.body);
        // The current monitor's file fields follow the workspace.
        const std::string field = getText(window, answer.kind == "data" ? kIdJsonDataField : kIdOriginField);
        EXPECT_NE(field.find(velkPathToUtf8(workspace / answer.file)), std::string::npos) << field;
    }

    // The workspace holds what arrived, its trace context and the workbook.
    EXPECT_EQ(listing(workspace),
              (std::vector<std::string>{"final_sorted.xls", "jsondata_01.txt", "jsondata_02.txt", "jsondata_03.txt",
                                        "origin1.txt", "origin_brcbStat01.txt", "sent_trace_request.json",
                                        "trace_context.json"}));
    const json context = json::parse(readWhole(workspace / "trace_context.json"));
    EXPECT_EQ(context["guid"], guid);
    EXPECT_EQ(context["xmlPath"], velkPathToUtf8(model));
    EXPECT_EQ(context["outputPath"], velkPathToUtf8(workbook()));
    EXPECT_EQ(context["frontType"], "cfg_stat_data");
    for (const Answer& answer : answers) {
        SCOPED_TRACE(answer.file);
        const std::string log = readWhole(runtimeFolder / "logs" / "mq_messages.log");
        EXPECT_NE(log.find(" -> " + velkPathToUtf8(workspace / answer.file)), std::string::npos) << log;
    }

    {
        const std::vector<std::string> lines = logLines();
        EXPECT_FALSE(hasLineStarting(lines, "Auto parse failed: ")) << w8(windowText(state.logEdit));
        EXPECT_FALSE(hasLineStarting(lines, "Auto parse skipped: "));
        EXPECT_EQ(autoParseLines("trace-start"), 1u);
    }

    // The JSON records page: the request and one record per answer.
    ASSERT_EQ(state.jsonItems.size(), 1 + answers.size());
    std::vector<std::string> recordFiles;
    for (const JsonItem& item : state.jsonItems) {
        EXPECT_TRUE(sameTraceDir(item.traceDir, ws)) << item.traceDir;
        EXPECT_TRUE(jsonItemVisible(state, item));
        if (item.kind == "sent") continue;
        recordFiles.push_back(velkPathToUtf8(velkPathFromUtf8(item.path).filename()));
        const auto answer = std::find_if(answers.begin(), answers.end(), [&](const Answer& a) {
            return velkPathToUtf8(workspace / a.file) == item.path;
        });
        ASSERT_NE(answer, answers.end()) << item.path;
        EXPECT_EQ(item.kind, answer->kind);
        EXPECT_EQ(item.body, answer->body);
        if (item.kind == "data") {
            EXPECT_EQ("jsondata_" + item.dataType + ".txt", answer->file);
        }
    }
    std::sort(recordFiles.begin(), recordFiles.end());
    EXPECT_EQ(recordFiles, (std::vector<std::string>{"jsondata_01.txt", "jsondata_02.txt", "jsondata_03.txt",
                                                     "origin1.txt", "origin_brcbStat01.txt"}));
    EXPECT_GE(SendMessageW(state.jsonTree, TVM_GETCOUNT, 0, 0), static_cast<LRESULT>(state.jsonItems.size()));

    // The preview shows the workspace's workbook as it stands, with confirmed,
    // different and missing values coloured.
    EXPECT_TRUE(shown(state.pages[3]));
    EXPECT_TRUE(sameTraceDir(state.currentWorkbookPath, velkPathToUtf8(workbook()))) << state.currentWorkbookPath;
    std::vector<PreviewSheet> onDisk;
    ASSERT_TRUE(parsePreviewWorkbook(readWhole(workbook()), onDisk));
    ASSERT_EQ(state.previewSheets.size(), onDisk.size());
    int rowsOfType[4] = {};
    for (size_t s = 0; s < onDisk.size(); ++s) {
        SCOPED_TRACE(onDisk[s].name);
        EXPECT_EQ(state.previewSheets[s].name, onDisk[s].name);
        ASSERT_EQ(state.previewSheets[s].rows.size(), onDisk[s].rows.size());
        for (size_t r = 0; r < onDisk[s].rows.size(); ++r) {
            EXPECT_EQ(state.previewSheets[s].rows[r].values, onDisk[s].rows[r].values);
            const int type = state.previewSheets[s].rows[r].type;
            if (type >= 1 && type <= 3) ++rowsOfType[type];
        }
    }
    EXPECT_GT(rowsOfType[1], 0) << "no green rows";
    EXPECT_GT(rowsOfType[2], 0) << "no orange rows";
    EXPECT_GT(rowsOfType[3], 0) << "no red rows";
    EXPECT_GT(SendMessageW(state.previewList, LVM_GETITEMCOUNT, 0, 0), 0);

    EXPECT_EQ(shownMessageBoxes().size(), 0u);
    EXPECT_EQ(closeAndRunLoop(), 0);
}

// 150 replies arrive at once while the JSON page is shown: the window keeps
// answering, every reply is stored and listed, the last workbook is the
// conversion of all the workspace's files, and the window closes at once.
TEST_F(WindowTraceRoad, BurstOfRepliesKeepsTheWindowAnswering) {
    serveOneDeviceLedger();
    press(kIdGetLedgerButton);
    ASSERT_EQ(state.devices.size(), 1u);
    selectFirstMonitor();
    const VelkToolConfig config = readConfig(window);
    workspace = velkPathFromUtf8(velkTraceDirectoryFor(config, state.devices[0], state.devices[0].monitorData[0]));
    const std::string guid = connectAndTrace();
    ASSERT_FALSE(guid.empty());
    selectTabAndShowPage(state, 2);

    inject(config.dataStatTopic, config.dataStatTag, "", dataBody("jsondata_01.txt"));
    constexpr int kReplies = 150;
    for (int i = 0; i < kReplies; ++i) {
        inject(config.traceTopic, config.traceTag, guid, example(i % 2 ? "origin_2.txt" : "origin_1.txt"));
    }

    // Another thread asks the window for an answer at 5, 15 and 30 s.
    const DWORD injectedAt = GetTickCount();
    const DWORD probeAt[] = {5000, 15000, 30000};
    DWORD answeredIn[3] = {};
    BOOL answered[3] = {};
    HWND target = window;
    std::atomic<bool> probeDone{false};
    std::thread probe([&] {
        for (int i = 0; i < 3; ++i) {
            const DWORD now = GetTickCount() - injectedAt;
            if (now < probeAt[i]) Sleep(probeAt[i] - now);
            const DWORD before = GetTickCount();
            DWORD_PTR result = 0;
            answered[i] = SendMessageTimeoutW(target, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result) != 0;
            answeredIn[i] = GetTickCount() - before;
        }
        probeDone = true;
    });
    const auto replyRecords = [&] {
        return std::count_if(state.jsonItems.begin(), state.jsonItems.end(),
                             [](const JsonItem& item) { return item.kind == "trace"; });
    };
    const bool allIn = pumpUntil([&] { return replyRecords() == kReplies && !conversionsOutstanding(state); });
    // The probe's last question comes at 30 s.
    const DWORD probeEnd = GetTickCount();
    while (GetTickCount() - probeEnd < 40000 && !probeDone) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        pumpPending();
    }
    probe.join();
    ASSERT_TRUE(allIn) << replyRecords() << " replies\n" << w8(windowText(state.logEdit));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(probeAt[i]);
        EXPECT_TRUE(answered[i]);
        EXPECT_LT(answeredIn[i], 1000u);
    }

    // Every reply is stored and listed.
    size_t replyFiles = 0;
    for (const std::string& name : listing(workspace)) replyFiles += name.rfind("origin", 0) == 0 ? 1 : 0;
    EXPECT_EQ(replyFiles, static_cast<size_t>(kReplies));
    HWND tree = state.jsonTree;
    HTREEITEM traceGroup = treeItem(tree, treeItem(tree, treeItem(tree, nullptr, TVGN_ROOT), TVGN_NEXT), TVGN_NEXT);
    size_t listed = 0;
    for (HTREEITEM item = treeItem(tree, traceGroup, TVGN_CHILD); item; item = treeItem(tree, item, TVGN_NEXT)) ++listed;
    EXPECT_EQ(listed, static_cast<size_t>(kReplies));
    const std::vector<std::string> lines = logLines();
    EXPECT_FALSE(hasLineStarting(lines, "Auto parse failed: ")) << w8(windowText(state.logEdit));
    EXPECT_TRUE(hasLineStarting(lines, "Auto parse served ")) << w8(windowText(state.logEdit));

    // The last workbook is what converting all the workspace's files gives.
    const std::string ws = velkPathToUtf8(workspace);
    const fs::path wanted = models.path() / "wanted.xls";
    std::string error;
    ASSERT_TRUE(velkRunParser(velkPathToUtf8(models.path() / (std::string(kModelId) + ".xml")),
                              collectJsonDataFiles(ws), collectOriginFiles(ws), velkPathToUtf8(wanted), &error,
                              "cfg_stat_data"))
        << error;
    EXPECT_EQ(readWhole(workbook()), readWhole(wanted));

    const DWORD closing = GetTickCount();
    EXPECT_EQ(closeAndRunLoop(), 0);
    EXPECT_LT(GetTickCount() - closing, 2000u);
}

// Not a check: scripts/screenshots runs this case, with this program copied
// into a folder of its own, to take a picture of each page along the same
// road. For each page it writes "page-N.ready" (the window's screen rectangle)
// into the folder named by VELK_SHOT_DIR and waits until the script has taken
// its picture and removed the file.
class WindowPictures : public WindowTraceRoad {
protected:
    void SetUp() override {
        const char* folder = std::getenv("VELK_SHOT_DIR");
        ASSERT_NE(folder, nullptr) << "VELK_SHOT_DIR names the folder shared with scripts/screenshots";
        shots = velkPathFromUtf8(folder);
        WindowTraceRoad::SetUp();
    }

    void offerPicture(int page, const std::function<void()>& arrange = nullptr) {
        selectTabAndShowPage(state, page);
        if (arrange) arrange();
        ShowWindow(window, SW_SHOWNORMAL);
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        pumpPending();
        RECT rect;
        GetWindowRect(window, &rect);
        const fs::path ready = shots / ("page-" + std::to_string(page) + ".ready");
        writeFile(ready, std::to_string(rect.right - rect.left) + "x" + std::to_string(rect.bottom - rect.top) +
                              "+" + std::to_string(rect.left) + "+" + std::to_string(rect.top) + "\n");
        EXPECT_TRUE(pumpUntil([&] { return !fs::exists(ready); })) << "no picture taken of page " << page;
    }

    // Scrolls the preview so that its first different (orange) row stands
    // among the confirmed and missing rows before it.
    void scrollPreviewToFirstDifference() {
        HWND list = state.previewList;
        const PreviewSheet& sheet = state.previewSheets[static_cast<size_t>(state.sheetIndex)];
        const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            LVITEMW item{};
            item.mask = LVIF_PARAM;
            item.iItem = i;
            SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
            if (sheet.rows[static_cast<size_t>(item.lParam)].type != 2) continue;
            RECT bounds{};
            bounds.left = LVIR_BOUNDS;
            SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&bounds));
            const int top = static_cast<int>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0));
            const int wanted = std::max(0, i - 12);
            SendMessageW(list, LVM_SCROLL, 0, static_cast<LPARAM>((wanted - top) * (bounds.bottom - bounds.top)));
            return;
        }
    }

    fs::path shots;
};

TEST_F(WindowPictures, DISABLED_EachPageOfATracedMonitor) {
    // The configuration as the tool starts.
    offerPicture(0);

    // The ledger fetched into the runtime folder beside the program.
    serveOneDeviceLedger();
    setText(window, kIdXmlDir, velkDefaultConfig().xmlDir);
    press(kIdGetLedgerButton);
    ASSERT_EQ(state.devices.size(), 1u);
    selectFirstMonitor();
    ASSERT_EQ(state.selectedMonitor, 0);
    const VelkToolConfig config = readConfig(window);
    workspace = velkPathFromUtf8(velkTraceDirectoryFor(config, state.devices[0], state.devices[0].monitorData[0]));

    // Connected through the stand-in and traced; the front end's answers are
    // the examples' data files and origin reports.
    const std::string guid = connectAndTrace();
    ASSERT_FALSE(guid.empty());
    inject(config.dataStatTopic, config.dataStatTag, "", dataBody("jsondata_01.txt"));
    inject(config.dataStatTopic, config.dataStatTag, "", dataBody("jsondata_02.txt"));
    inject(config.dataStatTopic, config.dataStatTag, "", dataBody("jsondata_03.txt"));
    inject(config.traceTopic, config.traceTag, guid, example("origin_1.txt"));
    inject(config.traceTopic, config.traceTag, guid, example("origin_2.txt"));
    ASSERT_TRUE(pumpUntil([&] { return autoParseLines("data") == 3 && autoParseLines("trace") == 2; }))
        << w8(windowText(state.logEdit));

    offerPicture(1);
    offerPicture(2);
    offerPicture(3, [&] { scrollPreviewToFirstDifference(); });

    // The device model regenerated from the preview.
    SendMessageW(state.pages[3], WM_COMMAND, MAKEWPARAM(kIdReverseXmlButton, BN_CLICKED),
                 reinterpret_cast<LPARAM>(control(kIdReverseXmlButton)));
    pumpPending();
    offerPicture(4);

    EXPECT_EQ(closeAndRunLoop(), 0);
}

}  // namespace

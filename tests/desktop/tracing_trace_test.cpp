// Tracing from the ledger page in the real window: selecting a monitoring
// point, "初始化MQ" and "数据追踪". No message-queue client library is
// present, so trace requests go to the outbox file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <windows.h>
#include <commctrl.h>

#include "app_state.h"
#include "control_ids.h"
#include "controls.h"
#include "dialogs.h"
#include "dispatch.h"
#include "ledger_page.h"
#include "main_window.h"
#include "tracing.h"
#include "tracing_test_support.h"
#include "window_test_support.h"
#include "velk_engine.h"
#include "velk_messaging.h"

using namespace tracing_test;

namespace {

// The recording handler has no context pointer, so the events it sees are collected here. SetUp
// empties the list for every test.
std::vector<VelkMqEvent> g_events;

// It stands in for the window's usual handling, so events are counted without being added to the
// JSON page. One test below installs addJsonEvent instead to have that page filled.
void recordEvent(AppState&, const VelkMqEvent& event) { g_events.push_back(event); }

// Line feeds are counted, so a last line without one is not included. The outbox gets one line per
// request, which makes this the number of queued requests.
size_t lineCount(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// Every test starts with one device in the ledger that has two monitoring points, M1 and M2. The
// tests select by index, run a command and compare the form, the log, the workspace folder, the
// outbox and the received events.
class TracingTrace : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        g_messageBoxCall = recordMessageBox;
        shownMessageBoxes().clear();
        g_events.clear();
        g_mqEventHandler = recordEvent;

        scratch = scratchFolder.utf8();
        modelFolder = joined(scratch, "models");
        std::filesystem::create_directories(velkPathFromUtf8(modelFolder));
        // The model folder and the topic must be in the form before readConfig runs, since the
        // configuration is read from the window. The folder starts empty, so a device without its
        // own xmlPath finds no model unless a test puts one there.
        setText(window, kIdXmlDir, modelFolder);
        setText(window, kIdTopicLog, "velk_tracing_test_log");

        VelkLedgerDevice device;
        device.id = "JT001";
        device.name = "追踪装置";
        device.devType = "JT_TYPE";
        device.processNo = "7";
        device.xmlPath = examplePath("LN_D001.xml");
        // Two points are needed to show that work on one leaves the records and folder of the
        // other alone.
        for (const char* id : {"M1", "M2"}) {
            VelkLedgerMonitor monitor;
            monitor.id = id;
            monitor.name = std::string("测点") + id;
            device.monitorData.push_back(monitor);
        }
        state.devices.push_back(device);

        const VelkToolConfig config = readConfig(window);
        // The folders are asked from the same function the engine offers for them, so the tests do
        // not repeat its naming rules.
        workspace = velkTraceDirectoryFor(config, state.devices[0], state.devices[0].monitorData[0]);
        otherWorkspace = velkTraceDirectoryFor(config, state.devices[0], state.devices[0].monitorData[1]);
        // Two levels above the point's folder lies the process folder, which contains the
        // workspaces of both points. Removing it clears what an interrupted earlier run may have
        // left.
        processFolder = velkPathToUtf8(velkPathFromUtf8(workspace).parent_path().parent_path());
        removeAll(processFolder);
        jsonFolder = velkPathToUtf8(velkPathFromUtf8(config.traceRoot).parent_path() / "json");
        // The topic set above is part of the file name, which gives these tests an outbox of their
        // own in the json folder next to the trace root.
        outbox = joined(jsonFolder, "mq_outbox_velk_tracing_test_log.jsonl");
        removeAll(outbox);
    }

    // These paths come from the configuration and not from the scratch folder, so they are removed
    // here by name once the base class has finished.
    void TearDown() override {
        MainWindowTest::TearDown();
        removeAll(processFolder);
        removeAll(outbox);
    }

    // Indexes are set directly in the state and the form is then updated, so no click in the
    // ledger tree is needed. A value of -1 means that nothing is selected on that level.
    void select(int device, int monitor) {
        state.selectedDevice = device;
        state.selectedMonitor = monitor;
        updatePathsForSelection(state);
    }

    std::string logText() { return getText(window, kIdLogEdit); }
    std::string field(int id) { return getText(window, id); }
    std::string output() const { return joined(workspace, "final_sorted.xls"); }

    ScratchFolder scratchFolder;
    std::string scratch;
    std::string modelFolder;
    std::string workspace;
    std::string otherWorkspace;
    std::string processFolder;
    std::string jsonFolder;
    std::string outbox;
};

TEST_F(TracingTrace, SelectingAMonitoringPointPreparesItsWorkspace) {
    std::filesystem::create_directories(velkPathFromUtf8(workspace));
    const std::string json = joined(workspace, "jsondata_01.txt");
    const std::string origin = joined(workspace, "origin1.txt");
    copyExample("jsondata_01.txt", json);
    copyExample("origin_1.txt", origin);
    // A finished workbook is prepared, because selecting converts nothing and the preview would
    // otherwise have nothing to show.
    ASSERT_TRUE(velkRunParser(examplePath("LN_D001.xml"), std::vector<std::string>{json}, {origin}, output(),
                              nullptr, ""));
    setText(window, kIdXmlPathField, "");

    select(0, 0);

    EXPECT_EQ(state.currentMonitorKey, workspace);
    EXPECT_EQ(field(kIdXmlPathField), examplePath("LN_D001.xml"));
    EXPECT_EQ(field(kIdJsonDataField), json);
    EXPECT_EQ(field(kIdOriginField), origin);
    EXPECT_EQ(field(kIdOutputField), output());
    // Its existing workbook is shown in the preview.
    EXPECT_TRUE(sameTraceDir(state.currentWorkbookPath, output()));
    EXPECT_FALSE(state.previewSheets.empty());
    // Selecting converts nothing and sends nothing.
    EXPECT_FALSE(contains(logText(), "Auto parse"));
    EXPECT_FALSE(exists(joined(workspace, "sent_trace_request.json")));
}

TEST_F(TracingTrace, SelectingANewMonitoringPointCreatesItsFolder) {
    // The field holds a foreign path beforehand, so the test can tell a field that was emptied
    // from one that was never touched.
    setText(window, kIdXmlPathField, "form.xml");
    state.devices[0].xmlPath.clear();

    select(0, 1);

    EXPECT_TRUE(std::filesystem::is_directory(velkPathFromUtf8(otherWorkspace)));
    EXPECT_EQ(state.currentMonitorKey, otherWorkspace);
    // No model of its own: the field is emptied, and the log says why.
    EXPECT_EQ(field(kIdXmlPathField), "");
    EXPECT_TRUE(contains(logText(), "未找到装置 追踪装置 (type=JT_TYPE) 自己的设备模型，XML文件留空，不用其他装置的模型转换: " +
                                        otherWorkspace + "\r\n"));
    EXPECT_EQ(field(kIdJsonDataField), "");
    EXPECT_EQ(field(kIdOriginField), "");
    EXPECT_EQ(field(kIdOutputField), joined(otherWorkspace, "final_sorted.xls"));
    EXPECT_TRUE(state.previewSheets.empty());
}

// The selections build on each other: a process item leaves the current workspace and the form
// alone, while a device item ends the current workspace and fills in its model if it has one.
TEST_F(TracingTrace, SelectingADeviceOrAProcessItem) {
    select(0, 0);
    ASSERT_EQ(state.currentMonitorKey, workspace);
    // The field is emptied by hand, so the next check shows that selecting a process item does not
    // fill it again.
    setText(window, kIdXmlPathField, "");

    select(-1, -1);  // a process item
    EXPECT_EQ(state.currentMonitorKey, workspace);
    EXPECT_EQ(field(kIdXmlPathField), "");

    select(0, -1);  // the device
    EXPECT_EQ(state.currentMonitorKey, "");
    EXPECT_EQ(field(kIdXmlPathField), examplePath("LN_D001.xml"));

    // Without a model the device item leaves the field as it is. This differs from selecting a
    // monitoring point, where a missing model empties it.
    state.devices[0].xmlPath.clear();
    setText(window, kIdXmlPathField, "kept.xml");
    select(0, -1);
    EXPECT_EQ(field(kIdXmlPathField), "kept.xml");

    // The ledger holds one device, so index 5 lies past its end. The selection can outlive a
    // reload of the ledger, and the update must check the index before using it.
    select(5, 0);  // an index the ledger no longer has
    EXPECT_EQ(state.currentMonitorKey, "");
}

TEST_F(TracingTrace, InitMqSavesTheSettingsAndLogsItsProgress) {
    const std::string settings = joined(jsonFolder, "mq_runtime_config.json");
    // Any earlier settings file is deleted, so its presence afterwards proves that this call wrote
    // it.
    removeAll(settings);

    dispatchCommand(state, kIdInitMqButton, BN_CLICKED, nullptr);

    EXPECT_TRUE(exists(settings));
    const std::string log = logText();
    EXPECT_TRUE(contains(log, "MQ config saved to " + settings + "\r\n")) << log;
    EXPECT_TRUE(contains(log, "mq_outbox_*.jsonl")) << log;
    EXPECT_FALSE(contains(log, "初始化 MQ 失败: "));
    EXPECT_TRUE(shownMessageBoxes().empty());
    // Initialising the message queue does not count as starting a trace. If it did, arriving data
    // would begin to be converted from here on.
    EXPECT_FALSE(state.traceStarted);
}

TEST_F(TracingTrace, InitMqFailureIsLoggedWithoutAMessageBox) {
    const std::string settings = joined(jsonFolder, "mq_runtime_config.json");
    removeAll(settings);
    // A folder where the settings file belongs cannot be written.
    std::filesystem::create_directories(velkPathFromUtf8(settings));

    runInitMq(state);
    // The blocking folder is removed before the checks, so the settings path is free again
    // whatever they find.
    removeAll(settings);

    EXPECT_TRUE(contains(logText(), "初始化 MQ 失败: 无法写入文件: " + settings + "\r\n")) << logText();
    EXPECT_TRUE(shownMessageBoxes().empty());
}

TEST_F(TracingTrace, TraceWithoutAMonitoringPointOnlyExplains) {
    // This record belongs to the first point's workspace. Finding it still there at the end shows
    // that a refused trace does not get as far as clearing.
    JsonItem record;
    record.kind = "data";
    record.traceDir = workspace;
    state.jsonItems.push_back(record);
    const std::string logBefore = logText();

    struct Case {
        const char* label;
        int device;
        int monitor;
    };
    // Beside an empty selection these are a device without a point and two stale indexes: device 3
    // of one, and monitor 2, which is one past the two points 0 and 1.
    const Case cases[] = {{"nothing", -1, -1}, {"process", -1, -1}, {"device", 0, -1}, {"gone", 3, 0},
                          {"monitor gone", 0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The recorder is emptied in each round, so exactly one box must come from each click.
        shownMessageBoxes().clear();
        state.selectedDevice = c.device;
        state.selectedMonitor = c.monitor;
        dispatchCommand(state, kIdTraceButton, BN_CLICKED, nullptr);
        ASSERT_EQ(shownMessageBoxes().size(), 1u);
        EXPECT_EQ(shownMessageBoxes()[0].text, L"请先在左侧选择一个测点，选中装置或进程时不会发送数据追踪消息。");
        EXPECT_EQ(shownMessageBoxes()[0].caption, L"数据追踪");
        EXPECT_EQ(shownMessageBoxes()[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONINFORMATION));
    }
    pumpPending();
    EXPECT_EQ(logText(), logBefore);
    EXPECT_EQ(state.jsonItems.size(), 1u);
    EXPECT_FALSE(state.traceStarted);
    // Neither a folder nor an outbox may appear, so the selection is checked before anything is
    // created or sent.
    EXPECT_FALSE(exists(workspace));
    EXPECT_FALSE(exists(outbox));
    EXPECT_TRUE(g_events.empty());
}

TEST_F(TracingTrace, TraceClearsConvertsAndSendsTheRequest) {
    std::filesystem::create_directories(velkPathFromUtf8(workspace));
    const std::string oldJson = joined(workspace, "jsondata_01.txt");
    const std::string oldOrigin = joined(workspace, "origin1.txt");
    copyExample("jsondata_01.txt", oldJson);
    copyExample("origin_1.txt", oldOrigin);
    ASSERT_TRUE(velkRunParser(examplePath("LN_D001.xml"), std::vector<std::string>{oldJson}, {oldOrigin}, output(),
                              nullptr, ""));
    // The old workbook must contain the measured value first. Otherwise its absence after the
    // trace would say nothing about the conversion having started afresh.
    ASSERT_TRUE(contains(readAllText(output()), "220.1"));
    JsonItem own;
    own.kind = "data";
    own.traceDir = workspace;
    JsonItem other;
    other.kind = "data";
    other.traceDir = otherWorkspace;
    // One record for the traced point and one for its neighbour show that clearing goes by
    // workspace.
    state.jsonItems = {own, other};
    setText(window, kIdJsonDataField, "stale.txt");
    setText(window, kIdOriginField, "stale_origin.txt");
    // The indexes are set without calling select, so the trace itself has to make the workspace
    // current and fill in the form.
    state.selectedDevice = 0;
    state.selectedMonitor = 0;

    dispatchCommand(state, kIdTraceButton, BN_CLICKED, nullptr);

    const std::string log = logText();
    EXPECT_TRUE(contains(log, "已清空当前测点旧文本记录: " + workspace + "\r\n")) << log;
    EXPECT_TRUE(contains(log, "Auto parse updated(trace-start): " + output() + "\r\n")) << log;
    // The old messages must be cleared before the conversion, or their values would end up in the
    // new workbook.
    EXPECT_LT(log.find("已清空当前测点旧文本记录"), log.find("Auto parse updated(trace-start)"));
    EXPECT_FALSE(contains(log, "数据追踪失败"));
    EXPECT_TRUE(shownMessageBoxes().empty());
    EXPECT_TRUE(state.traceStarted);
    EXPECT_EQ(state.currentMonitorKey, workspace);

    // The old records are gone and the workbook holds the device model alone.
    EXPECT_FALSE(exists(oldJson));
    EXPECT_FALSE(exists(oldOrigin));
    EXPECT_TRUE(exists(output()));
    EXPECT_FALSE(contains(readAllText(output()), "220.1"));
    ASSERT_EQ(state.jsonItems.size(), 1u);
    EXPECT_EQ(state.jsonItems[0].traceDir, otherWorkspace);

    EXPECT_EQ(field(kIdXmlPathField), examplePath("LN_D001.xml"));
    EXPECT_EQ(field(kIdJsonDataField), "");
    EXPECT_EQ(field(kIdOriginField), "");
    EXPECT_EQ(field(kIdOutputField), output());
    // The window moves to the page with index 3, unlike a conversion started from the form, which
    // stays on its page.
    EXPECT_EQ(SendMessageW(state.tabControl, TCM_GETCURSEL, 0, 0), 3);
    EXPECT_TRUE(shown(state.pages[3]));
    EXPECT_TRUE(sameTraceDir(state.currentWorkbookPath, output()));

    // The request: written into the workspace and, without a connection,
    // appended to the outbox; its "sent" event arrives after the handler.
    EXPECT_TRUE(exists(joined(workspace, "trace_context.json")));
    EXPECT_EQ(contextStringValue(joined(workspace, "trace_context.json"), "xmlPath"), examplePath("LN_D001.xml"));
    EXPECT_TRUE(exists(joined(workspace, "sent_trace_request.json")));
    EXPECT_EQ(lineCount(readAllText(outbox)), 1u);
    // The event is posted, not delivered from inside the handler, so the list is still empty here
    // and fills when messages are pumped.
    EXPECT_TRUE(g_events.empty());
    pumpPending();
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].kind, "sent");
    EXPECT_TRUE(sameTraceDir(g_events[0].traceDir, workspace));
    EXPECT_EQ(g_events[0].path, joined(workspace, "sent_trace_request.json"));
}

TEST_F(TracingTrace, TracingTwiceStartsAfreshEachTime) {
    state.selectedDevice = 0;
    state.selectedMonitor = 0;
    runTrace(state);
    pumpPending();
    // The file plays the part of a message received after the first trace, which the second trace
    // has to clear away.
    copyExample("jsondata_01.txt", joined(workspace, "jsondata_01.txt"));
    ASSERT_TRUE(velkRunParser(examplePath("LN_D001.xml"), std::vector<std::string>{joined(workspace, "jsondata_01.txt")},
                              {}, output(), nullptr, ""));
    ASSERT_TRUE(contains(readAllText(output()), "220.1"));

    runTrace(state);
    pumpPending();

    EXPECT_FALSE(exists(joined(workspace, "jsondata_01.txt")));
    EXPECT_FALSE(contains(readAllText(output()), "220.1"));
    // The outbox is appended to and not replaced, so two traces leave two lines, while the
    // workspace is reset each time.
    EXPECT_EQ(lineCount(readAllText(outbox)), 2u);
    EXPECT_EQ(g_events.size(), 2u);
}

// A missing model stops the conversion but not the trace: the request still goes out, so that data
// can be collected for the point.
TEST_F(TracingTrace, TraceWithoutADeviceModelStillSendsTheRequest) {
    state.devices[0].xmlPath.clear();
    setText(window, kIdXmlPathField, "");
    state.selectedDevice = 0;
    state.selectedMonitor = 0;

    runTrace(state);

    const std::string log = logText();
    EXPECT_TRUE(contains(log, "Auto parse skipped: missing XML for " + workspace + "\r\n")) << log;
    EXPECT_FALSE(exists(output()));
    EXPECT_TRUE(exists(joined(workspace, "sent_trace_request.json")));
    EXPECT_EQ(lineCount(readAllText(outbox)), 1u);
    EXPECT_TRUE(state.traceStarted);
}

TEST_F(TracingTrace, DeviceWithoutItsOwnModelIsNeverConvertedWithTheFormsModel) {
    // The form holds an existing model of another device, as after a fetch
    // that downloaded it first.
    state.devices[0].xmlPath.clear();
    // The tempting wrong source is put into the form before the selection and again before the
    // trace, so each step has to reject it by itself.
    setText(window, kIdXmlPathField, examplePath("LN_D001.xml"));

    select(0, 0);
    EXPECT_EQ(field(kIdXmlPathField), "");
    const std::string missing =
        "未找到装置 追踪装置 (type=JT_TYPE) 自己的设备模型，XML文件留空，不用其他装置的模型转换: " + workspace + "\r\n";
    EXPECT_TRUE(contains(logText(), missing));

    setText(window, kIdXmlPathField, examplePath("LN_D001.xml"));
    runTrace(state);
    const std::string log = logText();
    EXPECT_TRUE(contains(log, "Auto parse skipped: missing XML for " + workspace + "\r\n")) << log;
    EXPECT_FALSE(exists(output()));
    EXPECT_EQ(field(kIdXmlPathField), "");
    // The workspace records no model, so no later conversion takes one.
    EXPECT_EQ(contextStringValue(joined(workspace, "trace_context.json"), "xmlPath"), "");
    EXPECT_TRUE(exists(joined(workspace, "sent_trace_request.json")));

    setText(window, kIdLogEdit, "");
    // Data arriving later takes the same path as in the running tool and must end in the same
    // skip, although there is now something to convert.
    copyExample("jsondata_01.txt", joined(workspace, "jsondata_01.txt"));
    autoParseTraceDir(state, workspace, "data");
    EXPECT_EQ(logText(), "Auto parse skipped: missing XML for " + workspace + "\r\n");
    EXPECT_FALSE(exists(output()));
}

TEST_F(TracingTrace, SelectionAndTraceSayOnceThatTheDeviceHasNoModelOfItsOwn) {
    state.devices[0].xmlPath.clear();
    setText(window, kIdXmlPathField, "");
    setText(window, kIdLogEdit, "");
    // The request's own record goes to the JSON page, as in the running tool.
    g_mqEventHandler = addJsonEvent;
    const std::string missing = "未找到装置 追踪装置 (type=JT_TYPE) 自己的设备模型，XML文件留空，不用其他装置的模型转换: ";
    // The search text includes the workspace and the line end, so messages about the other point
    // are not counted. After a hit the search goes on one character further and stops when nothing
    // more is found.
    const auto timesSaid = [&](const std::string& dir) {
        const std::string line = missing + dir + "\r\n";
        const std::string log = logText();
        size_t count = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
        return count;
    };

    // Selected, then traced with a click as the user does: the button tells
    // its page.
    select(0, 0);
    // BM_CLICK makes the button notify its parent, so the message travels through the page to the
    // command handler. The other tests call dispatchCommand directly and skip that route.
    SendMessageW(control(kIdTraceButton), BM_CLICK, 0, 0);
    pumpPending();
    EXPECT_TRUE(exists(joined(workspace, "sent_trace_request.json")));
    // Selection and trace both notice the missing model, yet the message must appear once. It is
    // repeated when another point has been selected in between.
    EXPECT_EQ(timesSaid(workspace), 1u) << logText();

    // Another monitoring point is said anew, and so is the first again after it.
    select(0, 1);
    EXPECT_EQ(timesSaid(otherWorkspace), 1u) << logText();
    select(0, 0);
    EXPECT_EQ(timesSaid(workspace), 2u) << logText();
}

TEST_F(TracingTrace, DeviceWithItsOwnModelFoundInTheModelFolderUsesIt) {
    state.devices[0].xmlPath.clear();
    // The device has no path of its own, but the folder now holds a file named after its devType.
    // That counts as its own model and takes the place of the path in the form.
    copyExample("LN_D001.xml", joined(modelFolder, "JT_TYPE.xml"));
    setText(window, kIdXmlPathField, "other.xml");
    select(0, 0);
    EXPECT_EQ(field(kIdXmlPathField), joined(modelFolder, "JT_TYPE.xml"));
    EXPECT_FALSE(contains(logText(), "未找到装置"));
}

TEST_F(TracingTrace, TraceFailureIsLoggedAndWhatWasDoneStays) {
    // A file where the workspace folder belongs: it can be neither created
    // nor cleared.
    writeFile(workspace, "not a folder");
    JsonItem own;
    own.kind = "data";
    own.traceDir = workspace;
    // The assignment replaces the whole list with this one record, so an empty list at the end
    // means that it was removed.
    state.jsonItems = {own};
    state.selectedDevice = 0;
    state.selectedMonitor = 0;

    dispatchCommand(state, kIdTraceButton, BN_CLICKED, nullptr);
    pumpPending();

    const std::string log = logText();
    EXPECT_TRUE(contains(log, "数据追踪失败: ")) << log;
    // The line about cleared records is written after the clearing has succeeded, so it must be
    // missing when the folder cannot be cleared.
    EXPECT_FALSE(contains(log, "已清空当前测点旧文本记录"));
    EXPECT_TRUE(shownMessageBoxes().empty());
    EXPECT_FALSE(state.traceStarted);
    EXPECT_FALSE(exists(outbox));
    EXPECT_TRUE(g_events.empty());
    // The step before the failure stays done.
    EXPECT_EQ(state.currentMonitorKey, workspace);
    // The point was made current and its records were taken off the list before the folder was
    // touched. Neither is rolled back when the next step fails.
    EXPECT_TRUE(state.jsonItems.empty());
}

TEST_F(TracingTrace, TraceRequestThatCannotBeQueuedIsReported) {
    // A folder where the outbox file belongs.
    std::filesystem::create_directories(velkPathFromUtf8(outbox));
    state.selectedDevice = 0;
    state.selectedMonitor = 0;

    runTrace(state);

    const std::string log = logText();
    EXPECT_TRUE(contains(log, "数据追踪失败: ")) << log;
    // The conversion comes before the request is sent, so the workbook is already updated when
    // queuing fails.
    EXPECT_TRUE(contains(log, "Auto parse updated(trace-start): "));
    // The trace had started before the request failed.
    EXPECT_TRUE(state.traceStarted);
}

}  // namespace

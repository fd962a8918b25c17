// The JSON records page in the real main window: events become records in
// the tree and the monitor box, the detail box follows the selection, a
// monitoring point can be chosen, and arriving data converts its workspace
// once a trace has started.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <windows.h>
#include <commctrl.h>

#include "control_ids.h"
#include "controls.h"
#include "dialogs.h"
#include "display_lines_test_support.h"
#include "json_page.h"
#include "json_records.h"
#include "ledger_page.h"
#include "ledger_tree.h"
#include "main_window.h"
#include "message_box_recorder.h"
#include "pages.h"
#include "platform.h"
#include "test_folders.h"
#include "tracing.h"
#include "window_test_support.h"
#include "velk_engine.h"
#include "velk_messaging.h"

namespace fs = std::filesystem;

namespace {

const std::string kAllMonitors = "全部测点";
const std::string kPrompt = "请在左侧选择JSON记录。";

// Tests feed events in through deliver or a posted window message and read the outcome back from
// the real tree, combo box and edit controls as well as from state, so a page whose fields and
// screen disagree fails.
class JsonPageTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        g_messageBoxCall = recordMessageBox;  // no operation of the page should ask anything
    }

    // Only the path text is built here, through the UTF-8 helpers and not the system code page; no
    // folder is made on disk.
    std::string workspace(const std::string& name) const { return velkPathToUtf8(scratch / velkPathFromUtf8(name)); }

    static std::string fileIn(const std::string& dir, const std::string& name) { return dir + "\\" + name; }

    void deliver(const std::string& kind, const std::string& title, const std::string& body, const std::string& path,
                 const std::string& monitorId, const std::string& traceDir) {
        // The event goes straight to addJsonEvent, past the message queue. finishConversions
        // follows so that checks after a deliver see the log and workbook of a conversion it set
        // off; a false result is recorded and the test goes on.
        addJsonEvent(state, VelkMqEvent{kind, title, body, path, monitorId, traceDir});
        EXPECT_TRUE(finishConversions());
    }

    std::wstring itemText(HTREEITEM item) const {
        wchar_t buffer[512] = {};
        TVITEMW tv = {};
        tv.mask = TVIF_TEXT;
        tv.hItem = item;
        tv.pszText = buffer;
        tv.cchTextMax = 512;
        SendMessageW(state.jsonTree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
        return buffer;
    }

    int* itemData(HTREEITEM item) const {
        TVITEMW tv = {};
        tv.mask = TVIF_PARAM;
        tv.hItem = item;
        SendMessageW(state.jsonTree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
        // The item's lParam is read as a pointer to an int: the record's index in state.jsonItems,
        // or -1 for a group heading. EveryTreeItemPointsAtACellOfTheState checks those values.
        return reinterpret_cast<int*>(tv.lParam);
    }

    // item does not matter for TVGN_ROOT and TVGN_CARET, which is why callers pass nullptr with
    // them; TVGN_CHILD and TVGN_NEXT start from the given item.
    HTREEITEM next(HTREEITEM item, WPARAM relation) const {
        return reinterpret_cast<HTREEITEM>(
            SendMessageW(state.jsonTree, TVM_GETNEXTITEM, relation, reinterpret_cast<LPARAM>(item)));
    }

    std::vector<HTREEITEM> groups() const {
        std::vector<HTREEITEM> roots;
        for (HTREEITEM item = next(nullptr, TVGN_ROOT); item; item = next(item, TVGN_NEXT)) roots.push_back(item);
        return roots;
    }

    // Titles of the records in one group: 0 sent, 1 data, 2 trace.
    std::vector<std::string> groupTitles(size_t group) const {
        std::vector<std::string> titles;
        const std::vector<HTREEITEM> roots = groups();
        // A missing group gives the same empty list as an empty one, so an empty result alone does
        // not prove that the group exists.
        if (group >= roots.size()) return titles;
        for (HTREEITEM item = next(roots[group], TVGN_CHILD); item; item = next(item, TVGN_NEXT)) {
            titles.push_back(w8(itemText(item)));
        }
        return titles;
    }

    HTREEITEM recordItem(size_t group, size_t position) const {
        // at() throws for a missing group and so fails the test, while a position past the last
        // record gives a null item.
        HTREEITEM item = next(groups().at(group), TVGN_CHILD);
        for (size_t i = 0; i < position && item; ++i) item = next(item, TVGN_NEXT);
        return item;
    }

    std::vector<std::string> comboEntries() const {
        std::vector<std::string> entries;
        const int count = static_cast<int>(SendMessageW(state.jsonMonitorCombo, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            const int length = static_cast<int>(SendMessageW(state.jsonMonitorCombo, CB_GETLBTEXTLEN, i, 0));
            // CB_GETLBTEXT writes a terminator that CB_GETLBTEXTLEN leaves out of its count; the
            // extra place takes it and the resize below drops it again.
            std::wstring text(static_cast<size_t>(length) + 1, L'\0');
            SendMessageW(state.jsonMonitorCombo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()));
            text.resize(static_cast<size_t>(length));
            entries.push_back(w8(text));
        }
        return entries;
    }

    int comboSelection() const { return static_cast<int>(SendMessageW(state.jsonMonitorCombo, CB_GETCURSEL, 0, 0)); }

    std::string detail() const { return getText(window, kIdJsonDetailEdit); }

    std::string log() const { return getText(window, kIdLogEdit); }

    // What the user's choice in the closed monitor box sends.
    void chooseInMonitorBox(int index) {
        SendMessageW(state.jsonMonitorCombo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        // CB_SETCURSEL sends the parent no CBN_SELCHANGE, so the notification is sent by hand;
        // without it the page would not learn of the choice.
        SendMessageW(window, WM_COMMAND, MAKEWPARAM(kIdJsonMonitorCombo, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(state.jsonMonitorCombo));
    }

    void writeContext(const std::string& dir, const std::string& members) {
        // members is the inside of a JSON object without its braces, and its values must already
        // be quoted and escaped, which jsonText does for paths and names.
        writeFile(velkPathFromUtf8(fileIn(dir, "trace_context.json")), "{" + members + "}");
    }

    // dump adds the quotes and doubles each backslash, so a Windows path stays valid JSON:
    // C:\kept.xml becomes "C:\\kept.xml".
    static std::string jsonText(const std::string& text) { return nlohmann::json(text).dump(); }

    // Declared before scratch because members are initialised in order of declaration and scratch
    // takes its path from this one.
    ScratchFolder scratchFolder{"velk_json页_"};
    fs::path scratch = scratchFolder.path();
};

TEST_F(JsonPageTest, StartsWithAllMonitorsThreeEmptyGroupsAndThePrompt) {
    EXPECT_EQ(comboEntries(), std::vector<std::string>{kAllMonitors});
    EXPECT_EQ(comboSelection(), 0);
    const std::vector<HTREEITEM> roots = groups();
    ASSERT_EQ(roots.size(), 3u);
    EXPECT_EQ(itemText(roots[0]), L"构造和发送的JSON");
    EXPECT_EQ(itemText(roots[1]), L"收到的DATATopic JSON");
    EXPECT_EQ(itemText(roots[2]), L"TraceTopic收到的JSON列表");
    for (size_t group = 0; group < 3; ++group) EXPECT_TRUE(groupTitles(group).empty());
    EXPECT_EQ(detail(), kPrompt);
    EXPECT_EQ(state.selectedJsonItem, -1);
}

TEST_F(JsonPageTest, RecordsAreListedByKindWithTheNewestSelected) {
    const std::string dir = workspace("monitor_a");
    deliver("sent", "Send 请求", R"({"guid":"g-1"})", fileIn(dir, "sent_trace_request.json"), "M-7", dir);
    // The type "2" is brought to two digits for the title, so the record is listed as
    // DATA_TYPE=02.
    deliver("data", "DATATopic", R"({"DATA_TYPE":"2","v":1})", fileIn(dir, "jsondata_02.txt"), "M-7", dir);
    deliver("trace", "TraceTopic", R"({"rpt_id":1})", fileIn(dir, "origin1.txt"), "M-7", dir);
    // An event without kind and title is filed as a trace record and takes "trace" for its title
    // as well.
    deliver("", "", "raw", "", "", "");

    ASSERT_EQ(state.jsonItems.size(), 4u);
    EXPECT_EQ(groupTitles(0), std::vector<std::string>{"Send 请求"});
    EXPECT_EQ(groupTitles(1), std::vector<std::string>{"DATATopic DATA_TYPE=02"});
    // The outer parentheses keep the commas inside the braces from being read as separators of
    // macro arguments.
    EXPECT_EQ(groupTitles(2), (std::vector<std::string>{"TraceTopic", "trace"}));
    EXPECT_EQ(state.jsonItems[3].kind, "trace");

    // With all monitors current every new record is selected.
    EXPECT_EQ(state.selectedJsonItem, 3);
    // "raw" is not JSON and is shown unchanged; the monitor and path lines are left out because
    // the event gave neither.
    EXPECT_EQ(detail(), "title: trace\r\ntype: trace\r\n------------------------------\r\nraw");
    EXPECT_EQ(state.currentMonitorKey, "");
}

TEST_F(JsonPageTest, EachRecordShowsItsDetailWhenSelected) {
    const std::string dir = workspace("monitor_a");
    // Keys go in as b, a and are expected back as a, b: nlohmann::json keeps object members sorted
    // by key.
    deliver("sent", "Send", R"({"b":"乙","a":1})", fileIn(dir, "sent_trace_request.json"), "M-7", dir);
    deliver("data", "DATATopic", R"({"DATA_TYPE":"01"})", "", "", dir);

    SendMessageW(state.jsonTree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(recordItem(0, 0)));
    EXPECT_EQ(state.selectedJsonItem, 0);
    EXPECT_EQ(detail(), "title: Send\r\ntype: sent\r\nmonitor: M-7\r\npath: " + fileIn(dir, "sent_trace_request.json") +
                            "\r\n------------------------------\r\n{\r\n  \"a\": 1,\r\n  \"b\": \"乙\"\r\n}");

    // A group heading is no record, so selecting it clears the record index and brings the prompt
    // back.
    SendMessageW(state.jsonTree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(groups()[2]));
    EXPECT_EQ(state.selectedJsonItem, -1);
    EXPECT_EQ(detail(), kPrompt);

    SendMessageW(state.jsonTree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(recordItem(1, 0)));
    EXPECT_EQ(state.selectedJsonItem, 1);
    EXPECT_EQ(detail(), "title: DATATopic DATA_TYPE=01\r\ntype: data\r\n------------------------------\r\n{\r\n  "
                        "\"DATA_TYPE\": \"01\"\r\n}");
}

TEST_F(JsonPageTest, EveryTreeItemPointsAtACellOfTheState) {
    const std::string dir = workspace("monitor_a");
    deliver("sent", "Send", "{}", "", "", dir);
    deliver("trace", "TraceTopic", "{}", "", "", dir);
    rebuildJsonTree(state);
    std::vector<int> seen;
    for (HTREEITEM root : groups()) {
        seen.push_back(*itemData(root));
        for (HTREEITEM item = next(root, TVGN_CHILD); item; item = next(item, TVGN_NEXT)) seen.push_back(*itemData(item));
    }
    // Tree order from top to bottom: sent heading, record 0, data heading, trace heading, record
    // 1. Three headings and two records make the five cells counted below.
    EXPECT_EQ(seen, (std::vector<int>{-1, 0, -1, -1, 1}));
    EXPECT_EQ(state.jsonRefs.size(), 5u);
    EXPECT_EQ(state.selectedJsonItem, 1);
}

TEST_F(JsonPageTest, SelectedRecordSurvivesARebuildOfTheTree) {
    const std::string dir = workspace("monitor_a");
    deliver("sent", "Send", "{}", "", "", dir);
    deliver("trace", "TraceTopic", "{}", "", "", dir);
    SendMessageW(state.jsonTree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(recordItem(0, 0)));
    ASSERT_EQ(state.selectedJsonItem, 0);
    rebuildJsonTree(state);
    EXPECT_EQ(state.selectedJsonItem, 0);
    // Item handles from before the rebuild may no longer be valid, so the caret is fetched afresh
    // and compared by record index.
    HTREEITEM caret = next(nullptr, TVGN_CARET);
    ASSERT_NE(caret, nullptr);
    EXPECT_EQ(*itemData(caret), 0);
    EXPECT_EQ(detail(), "title: Send\r\ntype: sent\r\n------------------------------\r\n{}");
}

TEST_F(JsonPageTest, PostedEventReachesThePage) {
    const std::string dir = workspace("monitor_a");
    // Posting returns before the event is handled, so it is allocated on the heap and stays alive
    // until pumpPending runs the handler. The test does not delete it.
    PostMessageW(window, WM_APP_MQ_EVENT, 0,
                 reinterpret_cast<LPARAM>(new VelkMqEvent{"trace", "TraceTopic", "{}", "", "M-9", dir}));
    pumpPending();
    ASSERT_EQ(state.jsonItems.size(), 1u);
    EXPECT_EQ(state.jsonItems[0].monitor, "M-9");
    EXPECT_EQ(groupTitles(2), std::vector<std::string>{"TraceTopic"});
}

TEST_F(JsonPageTest, DataEventReplacesTheOlderRecordOfItsTypeAndWorkspace) {
    const std::string a = workspace("monitor_a");
    const std::string b = workspace("monitor_b");
    deliver("data", "first", R"({"DATA_TYPE":"01","n":1})", fileIn(a, "jsondata_01.txt"), "M-1", a);
    deliver("trace", "reply", "{}", fileIn(a, "origin1.txt"), "M-1", a);
    deliver("data", "other", R"({"DATA_TYPE":"01"})", fileIn(b, "jsondata_01.txt"), "M-2", b);
    // " 1" is read as type 01 in workspace a, the pair record 0 already holds, so this event takes
    // that record's place and is not appended; the same type in workspace b stays a record of its
    // own.
    deliver("data", "second", R"({"DATA_TYPE":" 1","n":2})", fileIn(a, "jsondata_01.txt"), "M-1", a);

    ASSERT_EQ(state.jsonItems.size(), 3u);
    EXPECT_EQ(state.jsonItems[0].title, "second DATA_TYPE=01");
    EXPECT_EQ(state.jsonItems[0].body, R"({"DATA_TYPE":" 1","n":2})");
    EXPECT_EQ(groupTitles(1), (std::vector<std::string>{"second DATA_TYPE=01", "other DATA_TYPE=01"}));
    // The replaced record becomes the selected one although it is not the last in the list.
    EXPECT_EQ(state.selectedJsonItem, 0);
    EXPECT_NE(detail().find("\"n\": 2"), std::string::npos);
}

TEST_F(JsonPageTest, DataBodyWithoutDataTypeIsUnknownAndShownAsItIs) {
    deliver("data", "DATATopic", "not json", "", "", "");
    EXPECT_EQ(groupTitles(1), std::vector<std::string>{"DATATopic DATA_TYPE=unknown"});
    EXPECT_EQ(detail(), "title: DATATopic DATA_TYPE=unknown\r\ntype: data\r\n------------------------------\r\nnot json");
}

TEST_F(JsonPageTest, TenThousandDeepMessageArrivingWhileItsRecordIsShownShowsItsText) {
    const std::string dir = workspace("monitor_a");
    const std::string path = fileIn(dir, "jsondata_unknown.txt");
    deliver("data", "DATATopic", "not json", path, "M-1", dir);
    ASSERT_EQ(state.selectedJsonItem, 0);
    ASSERT_NE(detail().find("not json"), std::string::npos);

    // About 20 KB of nested arrays, with no data type the page could reach:
    // it replaces the shown record of data type "unknown".
    const std::string body = std::string(10000, '[') + std::string(10000, ']');
    PostMessageW(window, WM_APP_MQ_EVENT, 0,
                 reinterpret_cast<LPARAM>(new VelkMqEvent{"data", "DATATopic", body, path, "M-1", dir}));
    ASSERT_TRUE(finishConversions());
    ASSERT_EQ(state.jsonItems.size(), 1u);
    EXPECT_EQ(state.selectedJsonItem, 0);
    EXPECT_EQ(groupTitles(1), std::vector<std::string>{"DATATopic DATA_TYPE=unknown"});
    // The deeply nested body is expected as raw text broken into lines, not as indented JSON; the
    // head lines stay the same as for other records.
    EXPECT_EQ(detail(), "title: DATATopic DATA_TYPE=unknown\r\ntype: data\r\nmonitor: M-1\r\npath: " + path +
                            "\r\n------------------------------\r\n" + breakLongLines(body, kJsonDetailLineLength));
    // The window still answers.
    rebuildJsonTree(state);
    EXPECT_EQ(groupTitles(1), std::vector<std::string>{"DATATopic DATA_TYPE=unknown"});
}

TEST_F(JsonPageTest, DetailBoxShowsAtMostTheLimitAndSaysTheBodyWasCut) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < 200000; ++i) list.push_back(i);
    deliver("trace", "TraceTopic", list.dump(), "", "", "");
    const std::string shown = detail();
    // The notice counts the bytes of the indented text, list.dump(2), not those of the compact
    // text delivered.
    const std::string notice = "\r\n" + jsonDetailCutNotice(list.dump(2).size(), kJsonDetailBodyLimit);
    ASSERT_GT(shown.size(), notice.size());
    EXPECT_EQ(shown.substr(shown.size() - notice.size()), notice);
    // The quarter on top of the limit leaves room for the head lines, the notice and the CR added
    // at each line break.
    EXPECT_LT(shown.size(), kJsonDetailBodyLimit + kJsonDetailBodyLimit / 4);
}

// Counts the texts set into one window, passing every message on.
WNDPROC g_detailProcedure = nullptr;
int g_detailTextsSet = 0;

LRESULT CALLBACK countingTextsSet(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SETTEXT) ++g_detailTextsSet;
    return CallWindowProcW(g_detailProcedure, hwnd, message, wParam, lParam);
}

TEST_F(JsonPageTest, EachArrivalSetsTheDetailTextOnce) {
    // SetWindowLongPtrW returns the procedure it replaces; countingTextsSet passes messages on to
    // it, and the end of the test puts it back.
    g_detailProcedure = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
        state.jsonDetailEdit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(countingTextsSet)));
    const std::string dir = workspace("monitor_a");
    struct Arrival {
        const char* kind;
        const char* body;
    };
    // Appended records, then a data record replacing the one of its type.
    const Arrival arrivals[] = {
        {"trace", "{}"}, {"data", R"({"DATA_TYPE":"01"})"}, {"data", R"({"DATA_TYPE":"01","v":2})"}};
    for (const Arrival& a : arrivals) {
        SCOPED_TRACE(a.body);
        // The count starts afresh for each arrival, so one surplus text set cannot be hidden by a
        // missing one elsewhere.
        g_detailTextsSet = 0;
        deliver(a.kind, "T", a.body, "", "M-1", dir);
        EXPECT_EQ(g_detailTextsSet, 1);
        EXPECT_NE(detail().find("type: " + std::string(a.kind)), std::string::npos);
    }
    SetWindowLongPtrW(state.jsonDetailEdit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_detailProcedure));
}

TEST_F(JsonPageTest, WorkspacesOfRecordsAreListedInTheMonitorBox) {
    const std::string a = workspace("monitor_a_M-7");
    const std::string b = workspace("monitor_b_M-8");
    const std::string c = workspace("monitor_c");
    // Only workspace b gets a context, so its label carries the monitor name beside the id; a
    // falls back to the id alone.
    writeContext(b, R"("monitorName": "母线二")");
    deliver("trace", "t", "{}", fileIn(a, "origin1.txt"), "M-7", a);
    deliver("trace", "t", "{}", fileIn(b, "origin1.txt"), "M-8", b);
    // With neither a trace folder nor a monitor id, the workspace comes from the folder of the
    // path and its label from the folder's name.
    deliver("trace", "t", "{}", fileIn(c, "origin1.txt"), "", "");
    deliver("trace", "t", "{}", fileIn(a, "origin2.txt"), "M-7", a);
    deliver("sent", "s", "{}", "", "", "");

    EXPECT_EQ(comboEntries(), (std::vector<std::string>{kAllMonitors, "测点 M-7", "母线二 / M-8", "monitor_c"}));
    ASSERT_EQ(state.jsonMonitorChoices.size(), 4u);
    EXPECT_EQ(state.jsonMonitorChoices[1].key, a);
    // -1 in both indices marks a choice known from records and not from the ledger.
    EXPECT_EQ(state.jsonMonitorChoices[1].deviceIndex, -1);
    EXPECT_EQ(state.jsonMonitorChoices[1].monitorIndex, -1);
    // The last record without a workspace leaves all monitors selected.
    EXPECT_EQ(comboSelection(), 0);
    EXPECT_FALSE(state.refreshingMonitorChoices);
}

TEST_F(JsonPageTest, NewRecordsWorkspaceShowsSelectedWhileAllRecordsStayShown) {
    const std::string a = workspace("monitor_a");
    const std::string b = workspace("monitor_b");
    deliver("trace", "ta", "{}", "", "M-1", a);
    deliver("trace", "tb", "{}", "", "M-2", b);
    // The box points at the newest record's workspace while currentMonitorKey stays empty. The
    // key, not the box, decides which records are shown, so "ta" stays in the tree.
    EXPECT_EQ(comboSelection(), 2);
    EXPECT_EQ(state.currentMonitorKey, "");
    EXPECT_EQ(groupTitles(2), (std::vector<std::string>{"ta", "tb"}));
    deliver("trace", "ta2", "{}", "", "M-1", a);
    EXPECT_EQ(comboSelection(), 1);
    EXPECT_EQ(state.selectedJsonItem, 2);
}

TEST_F(JsonPageTest, LongMonitorLabelsAreCut) {
    const std::string dir = workspace("monitor_long");
    // 117 one-byte letters and one three-byte character make 120 bytes; these stay whole and
    // "tail" gives way to "...".
    const std::string name = std::string(117, 'n') + "测" + "tail";
    writeContext(dir, "\"monitorName\": " + jsonText(name));
    deliver("trace", "t", "{}", "", "", dir);
    EXPECT_EQ(comboEntries().at(1), std::string(117, 'n') + "测...");
}

TEST_F(JsonPageTest, LedgerMonitorsComeFirstAndWinOverRecordsOfTheirWorkspace) {
    VelkLedgerDevice device;
    device.id = "D-1";
    device.name = "装置甲";
    device.processNo = "2";
    VelkLedgerMonitor first;
    first.id = "M-1";
    first.name = "测点一";
    VelkLedgerMonitor second;
    // This monitor has no name, so its label ends in the id M-2.
    second.id = "M-2";
    device.monitorData = {first, second};
    state.devices = {device};
    // Delivering under the folder that velkTraceDirectoryFor gives for this monitor makes the
    // record's workspace equal to the ledger entry's key, so the record adds no entry of its own.
    const std::string key = velkTraceDirectoryFor(readConfig(window), device, first);
    const std::string recordOnly = workspace("monitor_x");

    deliver("trace", "t", "{}", "", "M-1", key);
    deliver("trace", "t", "{}", "", "M-X", recordOnly);

    EXPECT_EQ(comboEntries(),
              (std::vector<std::string>{kAllMonitors, "进程 2 / 装置甲 / 测点一", "进程 2 / 装置甲 / M-2", "测点 M-X"}));
    ASSERT_EQ(state.jsonMonitorChoices.size(), 4u);
    EXPECT_EQ(state.jsonMonitorChoices[1].key, key);
    EXPECT_EQ(state.jsonMonitorChoices[1].deviceIndex, 0);
    EXPECT_EQ(state.jsonMonitorChoices[2].monitorIndex, 1);
    // Entry 0 is all monitors, 1 and 2 come from the ledger, and the last event's workspace
    // follows at 3.
    EXPECT_EQ(comboSelection(), 3);
}

TEST_F(JsonPageTest, RecordOfAnotherWorkspaceIsNeitherShownNorSelected) {
    const std::string a = workspace("monitor_a");
    const std::string b = workspace("monitor_b");
    deliver("trace", "ta", "{}", fileIn(a, "origin1.txt"), "M-1", a);
    chooseInMonitorBox(1);
    ASSERT_EQ(state.currentMonitorKey, a);
    EXPECT_EQ(state.selectedJsonItem, 0);

    // The record is stored, so jsonItems grows to 2, yet selection, tree and box stay with
    // workspace a.
    deliver("trace", "tb", "{}", fileIn(b, "origin1.txt"), "M-2", b);
    EXPECT_EQ(state.jsonItems.size(), 2u);
    EXPECT_EQ(state.selectedJsonItem, 0);
    EXPECT_EQ(groupTitles(2), std::vector<std::string>{"ta"});
    EXPECT_EQ(comboSelection(), 1);

    // A record that belongs to no workspace is shown under the chosen monitor too, and is selected
    // on arrival.
    deliver("sent", "no path", "{}", "", "", "");
    EXPECT_EQ(groupTitles(0), std::vector<std::string>{"no path"});
    EXPECT_EQ(state.selectedJsonItem, 2);

    // The file lies in workspace a while the trace folder names b; the path is enough for the
    // record to count as one of a.
    deliver("trace", "inside", "{}", fileIn(a, "origin2.txt"), "", b);
    EXPECT_EQ(state.selectedJsonItem, 3);
    EXPECT_EQ(groupTitles(2), (std::vector<std::string>{"ta", "inside"}));
}

TEST_F(JsonPageTest, ChoosingARecordedWorkspaceFillsTheFileFieldsFromItsContext) {
    const std::string dir = workspace("monitor_a");
    writeContext(dir, "\"xmlPath\": " + jsonText("C:\\models\\LN.xml") + ", \"outputPath\": " +
                          jsonText(fileIn(dir, "out.xls")) + ", \"monitorName\": \"母线一\"");
    // The 02 file is written before the 01 file, yet the field is expected to list 01 first, one
    // path to a line.
    writeFile(velkPathFromUtf8(fileIn(dir, "jsondata_02.txt")), "{}");
    writeFile(velkPathFromUtf8(fileIn(dir, "jsondata_01.txt")), "{}");
    writeFile(velkPathFromUtf8(fileIn(dir, "origin1.txt")), "{}");
    deliver("trace", "t", "{}", fileIn(dir, "origin1.txt"), "M-1", dir);
    EXPECT_EQ(comboEntries().at(1), "母线一 / M-1");

    chooseInMonitorBox(1);
    EXPECT_EQ(state.currentMonitorKey, dir);
    EXPECT_EQ(getText(window, kIdXmlPathField), "C:\\models\\LN.xml");
    EXPECT_EQ(getText(window, kIdJsonDataField), fileIn(dir, "jsondata_01.txt") + "\r\n" + fileIn(dir, "jsondata_02.txt"));
    EXPECT_EQ(getText(window, kIdOriginField), fileIn(dir, "origin1.txt"));
    EXPECT_EQ(getText(window, kIdOutputField), fileIn(dir, "out.xls"));
    EXPECT_EQ(state.selectedJsonItem, 0);
}

TEST_F(JsonPageTest, RecordedWorkspaceWithoutContextKeepsTheModelAndUsesItsOwnWorkbook) {
    const std::string dir = workspace("monitor_a");
    // This text has to survive the choice: without a context there is no model path to put in its
    // place.
    setText(window, kIdXmlPathField, "C:\\kept.xml");
    deliver("trace", "t", "{}", "", "M-1", dir);
    chooseInMonitorBox(1);
    EXPECT_EQ(getText(window, kIdXmlPathField), "C:\\kept.xml");
    EXPECT_EQ(getText(window, kIdJsonDataField), "");
    EXPECT_EQ(getText(window, kIdOriginField), "");
    EXPECT_EQ(getText(window, kIdOutputField), fileIn(dir, "final_sorted.xls"));
}

TEST_F(JsonPageTest, ChoosingAllMonitorsLeavesFieldsAndLedgerSelectionAlone) {
    const std::string dir = workspace("monitor_a");
    deliver("trace", "t", "{}", "", "M-1", dir);
    chooseInMonitorBox(1);
    setText(window, kIdOutputField, "C:\\mine.xls");
    // No ledger device is loaded, so 4 and 5 are mere marks: had the choice touched the ledger
    // selection, they would be gone.
    state.selectedDevice = 4;
    state.selectedMonitor = 5;
    chooseInMonitorBox(0);
    EXPECT_EQ(state.currentMonitorKey, "");
    EXPECT_EQ(getText(window, kIdOutputField), "C:\\mine.xls");
    EXPECT_EQ(state.selectedDevice, 4);
    EXPECT_EQ(state.selectedMonitor, 5);
    EXPECT_EQ(state.selectedJsonItem, 0);
}

TEST_F(JsonPageTest, ChoosingALedgerMonitorSelectsItAndPreparesItsWorkspace) {
    VelkLedgerDevice device;
    device.id = "D-1";
    device.name = "装置甲";
    device.processNo = "1";
    VelkLedgerMonitor monitor;
    monitor.id = "M-1";
    monitor.name = "测点一";
    device.monitorData = {monitor};
    state.devices = {device};
    const std::string key = velkTraceDirectoryFor(readConfig(window), device, monitor);
    // Setting state.devices does not refill the box, so the ledger monitor appears as entry 1 only
    // after this call.
    refreshJsonMonitorChoices(state, "");

    chooseInMonitorBox(1);
    EXPECT_EQ(state.currentMonitorKey, key);
    EXPECT_EQ(state.selectedDevice, 0);
    EXPECT_EQ(state.selectedMonitor, 0);
    EXPECT_TRUE(fs::is_directory(velkPathFromUtf8(key)));
    EXPECT_TRUE(sameTraceDir(velkPathToUtf8(velkPathFromUtf8(getText(window, kIdOutputField)).parent_path()), key));
    EXPECT_NE(getText(window, kIdDetailsEdit).find("测点台账信息"), std::string::npos);
    std::error_code ignored;
    // The folder comes from the window's settings and not from workspace(), so the test removes it
    // itself; the error_code form keeps a failed removal from throwing.
    fs::remove_all(velkPathFromUtf8(key), ignored);
}

// The ledger tree item whose record names the device and monitor.
HTREEITEM ledgerItemOf(HWND tree, HTREEITEM item, int device, int monitor) {
    // Depth first: the loop walks the siblings and the recursion goes down into each one's
    // children, so a null first item simply returns null.
    for (; item; item = TreeView_GetNextSibling(tree, item)) {
        TVITEMW data = {};
        data.mask = TVIF_PARAM;
        data.hItem = item;
        SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&data));
        const LedgerRef* ref = reinterpret_cast<const LedgerRef*>(data.lParam);
        if (ref && ref->device == device && ref->monitor == monitor) return item;
        if (HTREEITEM found = ledgerItemOf(tree, TreeView_GetChild(tree, item), device, monitor)) return found;
    }
    return nullptr;
}

TEST_F(JsonPageTest, ChoosingALedgerMonitorMovesTheLedgerTreesSelectionToIt) {
    VelkLedgerDevice device;
    device.id = "D-1";
    device.name = "装置甲";
    device.processNo = "1";
    for (const char* id : {"M-1", "M-2"}) {
        VelkLedgerMonitor monitor;
        monitor.id = id;
        device.monitorData.push_back(monitor);
    }
    state.devices = {device};
    fillLedgerTree(state);
    const VelkToolConfig config = readConfig(window);
    const std::string first = velkTraceDirectoryFor(config, device, device.monitorData[0]);
    const std::string second = velkTraceDirectoryFor(config, device, device.monitorData[1]);
    const HTREEITEM firstItem = ledgerItemOf(state.ledgerTree, TreeView_GetRoot(state.ledgerTree), 0, 0);
    const HTREEITEM secondItem = ledgerItemOf(state.ledgerTree, TreeView_GetRoot(state.ledgerTree), 0, 1);
    ASSERT_TRUE(firstItem && secondItem);

    // The user selects the first monitor in the tree, then the second on
    // the JSON page.
    SendMessageW(state.ledgerTree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(firstItem));
    ASSERT_EQ(state.currentMonitorKey, first);
    // Three entries, so index 2 is the second ledger monitor and, once a recorded workspace is
    // added below, index 3 is that one.
    ASSERT_EQ(comboEntries().size(), 3u);
    chooseInMonitorBox(2);

    EXPECT_EQ(TreeView_GetSelection(state.ledgerTree), secondItem);
    EXPECT_EQ(state.selectedDevice, 0);
    EXPECT_EQ(state.selectedMonitor, 1);
    EXPECT_EQ(state.currentMonitorKey, second);
    EXPECT_EQ(comboSelection(), 2);
    EXPECT_EQ(getText(window, kIdOutputField), fileIn(second, "final_sorted.xls"));
    EXPECT_FALSE(state.followingLedgerChoice);

    // The tree's own selection still acts.
    SendMessageW(state.ledgerTree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(firstItem));
    EXPECT_EQ(state.currentMonitorKey, first);
    EXPECT_EQ(state.selectedMonitor, 0);
    EXPECT_EQ(comboSelection(), 1);

    // A workspace known only from records leaves tree and trace target alone.
    const std::string recorded = workspace("monitor_r");
    deliver("trace", "t", "{}", "", "M-9", recorded);
    chooseInMonitorBox(3);
    EXPECT_EQ(state.currentMonitorKey, recorded);
    EXPECT_EQ(TreeView_GetSelection(state.ledgerTree), firstItem);
    EXPECT_EQ(state.selectedMonitor, 0);

    std::error_code ignored;
    fs::remove_all(velkPathFromUtf8(first), ignored);
    fs::remove_all(velkPathFromUtf8(second), ignored);
}

TEST_F(JsonPageTest, ChoiceWhoseLedgerIndicesNoLongerFitIsTreatedAsARecordedWorkspace) {
    const std::string dir = workspace("monitor_a");
    deliver("trace", "t", "{}", "", "M-1", dir);
    // state.devices is empty, so index 3 fits no device, as when a choice outlives the ledger it
    // was made from. The stored key still leads to the workspace.
    state.jsonMonitorChoices[1].deviceIndex = 3;
    state.jsonMonitorChoices[1].monitorIndex = 0;
    selectJsonMonitorChoice(state, 1);
    EXPECT_EQ(state.currentMonitorKey, dir);
    EXPECT_EQ(state.selectedDevice, -1);
    EXPECT_EQ(getText(window, kIdOutputField), fileIn(dir, "final_sorted.xls"));
}

TEST_F(JsonPageTest, ChoiceOutsideTheListDoesNothing) {
    // The box holds entry 0 alone, so 5 lies past its end and -1 before its start.
    selectJsonMonitorChoice(state, 5);
    selectJsonMonitorChoice(state, -1);
    EXPECT_EQ(state.currentMonitorKey, "");
    EXPECT_EQ(comboEntries(), std::vector<std::string>{kAllMonitors});
}

TEST_F(JsonPageTest, RebuildPutOffWhileTheListWasOpenRunsWhenItCloses) {
    const std::string dir = workspace("monitor_a");
    deliver("trace", "t", "{}", "", "M-1", dir);
    // The put-off state is set by hand, so the closing notification can be checked without opening
    // the list.
    state.monitorChoicesPending = true;
    state.pendingMonitorKey = dir;
    // The selection is moved to 0 first, so the 1 expected below can only come from the refill.
    SendMessageW(state.jsonMonitorCombo, CB_SETCURSEL, 0, 0);
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(kIdJsonMonitorCombo, CBN_CLOSEUP),
                 reinterpret_cast<LPARAM>(state.jsonMonitorCombo));
    EXPECT_EQ(comboSelection(), 1);
    EXPECT_FALSE(state.monitorChoicesPending);
    EXPECT_EQ(state.pendingMonitorKey, "");
    EXPECT_EQ(state.currentMonitorKey, "");
}

TEST_F(JsonPageTest, EventWhileTheListIsOpenRefillsItOnlyWhenItCloses) {
    const std::string dir = workspace("monitor_a");
    SendMessageW(state.jsonMonitorCombo, CB_SHOWDROPDOWN, TRUE, 0);
    ASSERT_NE(SendMessageW(state.jsonMonitorCombo, CB_GETDROPPEDSTATE, 0, 0), 0);
    deliver("trace", "t", "{}", "", "M-1", dir);
    EXPECT_EQ(state.jsonItems.size(), 1u);
    // While the list is down its entries keep their places, so a position picked in it still means
    // the entry the user sees.
    EXPECT_EQ(comboEntries(), std::vector<std::string>{kAllMonitors});
    EXPECT_TRUE(state.monitorChoicesPending);
    EXPECT_EQ(state.pendingMonitorKey, dir);
    // The tree does not wait for the list.
    EXPECT_EQ(groupTitles(2), std::vector<std::string>{"t"});

    // Closing the list makes the combo box notify its parent with CBN_CLOSEUP, the message that
    // runs the refill put off above.
    SendMessageW(state.jsonMonitorCombo, CB_SHOWDROPDOWN, FALSE, 0);
    pumpPending();
    EXPECT_EQ(comboEntries(), (std::vector<std::string>{kAllMonitors, "测点 M-1"}));
    EXPECT_EQ(comboSelection(), 1);
    EXPECT_FALSE(state.monitorChoicesPending);
    EXPECT_EQ(state.pendingMonitorKey, "");
}

TEST_F(JsonPageTest, TraceStartDropsTheWorkspacesRecordsAndKeepsOthers) {
    const std::string a = workspace("monitor_a");
    const std::string b = workspace("monitor_b");
    deliver("sent", "sa", "{}", fileIn(a, "sent_trace_request.json"), "M-1", a);
    // This record has no trace folder and belongs to workspace a by its path alone; it has to go
    // along with "sa" and "da".
    deliver("trace", "inside a", "{}", fileIn(a, "origin1.txt"), "", "");
    deliver("trace", "tb", "{}", fileIn(b, "origin1.txt"), "M-2", b);
    deliver("sent", "no path", "{}", "", "", "");
    deliver("data", "da", R"({"DATA_TYPE":"01"})", "", "", a);

    resetJsonSession(state, a);
    EXPECT_EQ(state.currentMonitorKey, a);
    ASSERT_EQ(state.jsonItems.size(), 2u);
    // Dropping three of five records moves the rest up: "tb" from index 2 to 0 and "no path" from
    // 3 to 1, so indices kept from before the reset no longer fit.
    EXPECT_EQ(state.jsonItems[0].title, "tb");
    EXPECT_EQ(state.jsonItems[1].title, "no path");
    // Only the record without a path shows under the new trace.
    EXPECT_EQ(groupTitles(0), std::vector<std::string>{"no path"});
    EXPECT_TRUE(groupTitles(2).empty());
    EXPECT_EQ(state.selectedJsonItem, 1);
    // Three headings and the single record shown make four cells; "tb" is kept in jsonItems but
    // has none.
    EXPECT_EQ(state.jsonRefs.size(), 4u);
    // Workspace a is current but has no record left, so the box no longer lists it.
    EXPECT_EQ(comboEntries(), (std::vector<std::string>{kAllMonitors, "测点 M-2"}));
}

// The workspace's context names an example model, an output workbook and the front type, so an
// event can lead to a real conversion. logBefore marks where the log stood, and newLogLines
// returns what came after.
class JsonPageConversionTest : public JsonPageTest {
protected:
    void SetUp() override {
        JsonPageTest::SetUp();
        dir = workspace("monitor_a");
        output = fileIn(dir, "final_sorted.xls");
        writeContext(dir, "\"xmlPath\": " + jsonText(std::string(VELK_SOURCE_DIR) + "/examples/LN_D001.xml") +
                              ", \"outputPath\": " + jsonText(output) + ", \"frontType\": \"cfg_stat_data\"");
        logBefore = log();
    }

    // This relies on the log only growing since the mark: substr throws when logBefore is longer
    // than the current text.
    std::string newLogLines() const { return log().substr(logBefore.size()); }

    std::string dir;
    std::string output;
    std::string logBefore;
};

TEST_F(JsonPageConversionTest, ReceivedEventsConvertTheirWorkspaceOnceATraceHasStarted) {
    // Conversion waits for this flag; NothingConvertsBeforeATraceHasStarted delivers similar
    // events without it and expects no workbook.
    state.traceStarted = true;
    deliver("data", "DATATopic", R"({"DATA_TYPE":"01"})", fileIn(dir, "jsondata_01.txt"), "M-1", dir);
    EXPECT_EQ(newLogLines(), "Auto parse updated(data): " + output + "\r\n");
    EXPECT_TRUE(fs::exists(velkPathFromUtf8(output)));

    logBefore = log();
    deliver("trace", "TraceTopic", "{}", fileIn(dir, "origin1.txt"), "M-1", dir);
    EXPECT_EQ(newLogLines(), "Auto parse updated(trace): " + output + "\r\n");

    logBefore = log();
    // An event of no kind counts as a trace reply here too, so the log names it trace.
    deliver("", "", "{}", fileIn(dir, "origin2.txt"), "", dir);
    EXPECT_EQ(newLogLines(), "Auto parse updated(trace): " + output + "\r\n");
}

TEST_F(JsonPageConversionTest, ReplacedDataRecordConvertsAsWell) {
    state.traceStarted = true;
    deliver("data", "d1", R"({"DATA_TYPE":"01"})", "", "", dir);
    // The first delivery converts as well; moving the mark past it leaves only the line of the
    // replacing event to compare.
    logBefore = log();
    deliver("data", "d2", R"({"DATA_TYPE":"01"})", "", "", dir);
    EXPECT_EQ(state.jsonItems.size(), 1u);
    EXPECT_EQ(newLogLines(), "Auto parse updated(data): " + output + "\r\n");
}

TEST_F(JsonPageConversionTest, SentEventNeverConverts) {
    state.traceStarted = true;
    deliver("sent", "Send", "{}", fileIn(dir, "sent_trace_request.json"), "M-1", dir);
    EXPECT_EQ(newLogLines(), "");
    EXPECT_FALSE(fs::exists(velkPathFromUtf8(output)));
}

TEST_F(JsonPageConversionTest, NothingConvertsBeforeATraceHasStarted) {
    deliver("data", "DATATopic", R"({"DATA_TYPE":"01"})", "", "", dir);
    deliver("trace", "TraceTopic", "{}", "", "", dir);
    EXPECT_EQ(newLogLines(), "");
    EXPECT_FALSE(fs::exists(velkPathFromUtf8(output)));
    EXPECT_EQ(state.jsonItems.size(), 2u);
}

TEST_F(JsonPageConversionTest, DataForTheCurrentWorkspaceRefreshesItsFileFields) {
    state.traceStarted = true;
    deliver("trace", "first", "{}", "", "M-1", dir);
    chooseInMonitorBox(1);
    ASSERT_EQ(state.currentMonitorKey, dir);
    // The file is written after the monitor was chosen, so the field can show it only if the event
    // refreshes it.
    writeFile(velkPathFromUtf8(fileIn(dir, "jsondata_01.txt")), R"({"DATA_TYPE":"01"})");
    deliver("data", "DATATopic", R"({"DATA_TYPE":"01"})", fileIn(dir, "jsondata_01.txt"), "M-1", dir);
    EXPECT_EQ(getText(window, kIdJsonDataField), fileIn(dir, "jsondata_01.txt"));
    EXPECT_EQ(getText(window, kIdOutputField), output);
}

TEST_F(JsonPageConversionTest, TenThousandDeepDataMessageIsShownAndLeftOutOfTheConversion) {
    state.traceStarted = true;
    writeFile(velkPathFromUtf8(fileIn(dir, "jsondata_01.txt")), R"({"DATA_TYPE":"01"})");
    deliver("data", "DATATopic", R"({"DATA_TYPE":"01"})", fileIn(dir, "jsondata_01.txt"), "M-1", dir);
    // A conversion with one good file comes first, so the next event shows that the bad file is
    // left out while the workspace still converts.
    ASSERT_EQ(newLogLines(), "Auto parse updated(data): " + output + "\r\n");

    // The routing stores the over-deep body as a data message of no type.
    const std::string body = std::string(10000, '[') + std::string(10000, ']');
    const std::string path = fileIn(dir, "jsondata_unknown.txt");
    writeFile(velkPathFromUtf8(path), body);
    logBefore = log();
    PostMessageW(window, WM_APP_MQ_EVENT, 0,
                 reinterpret_cast<LPARAM>(new VelkMqEvent{"data", "DATATopic", body, path, "M-1", dir}));
    ASSERT_TRUE(finishConversions());

    // Type unknown differs from 01, so the message becomes a second record and does not replace
    // the first.
    ASSERT_EQ(state.jsonItems.size(), 2u);
    EXPECT_EQ(state.selectedJsonItem, 1);
    const std::string shown = breakLongLines(body, kJsonDetailLineLength);
    EXPECT_EQ(detail().substr(detail().size() - shown.size()), shown);
    // Two lines are expected in this order: the file left out with its problem, then the update
    // made from the rest.
    EXPECT_EQ(newLogLines(), "Auto parse left out " + path + ": " + velkJsonDataFileProblem(path) + "\r\n" +
                                 "Auto parse updated(data): " + output + "\r\n");
    EXPECT_TRUE(fs::exists(velkPathFromUtf8(path)));
}


// Replies queued while the window was busy are taken as one batch: every one
// is listed, and one conversion of all the workspace's files serves them,
// which the log says.
TEST_F(JsonPageConversionTest, QueuedRepliesAreListedAndServedByOneConversion) {
    state.traceStarted = true;
    const std::string examples = std::string(VELK_SOURCE_DIR) + "/examples/";
    writeFile(velkPathFromUtf8(fileIn(dir, "jsondata_01.txt")), readAllText(examples + "jsondata_01.txt"));
    constexpr int kReplies = 40;
    // The loop posts without handling messages in between, which is what leaves 40 events waiting
    // for one batch. Odd numbers take the first example reply, even numbers the second.
    for (int i = 1; i <= kReplies; ++i) {
        const std::string path = fileIn(dir, "origin" + std::to_string(i) + ".txt");
        const std::string body = readAllText(examples + (i % 2 ? "origin_1.txt" : "origin_2.txt"));
        writeFile(velkPathFromUtf8(path), body);
        PostMessageW(window, WM_APP_MQ_EVENT, 0,
                     reinterpret_cast<LPARAM>(new VelkMqEvent{"trace", "TraceTopic " + std::to_string(i), body, path,
                                                              "M-1", dir}));
    }
    ASSERT_TRUE(finishConversions());

    ASSERT_EQ(state.jsonItems.size(), static_cast<size_t>(kReplies));
    EXPECT_EQ(groupTitles(2).size(), static_cast<size_t>(kReplies));
    EXPECT_EQ(groupTitles(2).back(), "TraceTopic " + std::to_string(kReplies));
    EXPECT_EQ(newLogLines(), "Auto parse updated(trace): " + output + "\r\n" + "Auto parse served " +
                                 std::to_string(kReplies) + " events: " + output + "\r\n");
    const std::string wanted = velkPathToUtf8(scratch / "wanted.xls");
    std::string error;
    // The expected workbook comes from a direct parser call on all the files collected in the
    // workspace, and the byte comparison below shows that the one conversion made the same output
    // from them.
    ASSERT_TRUE(velkRunParser(examples + "LN_D001.xml", collectJsonDataFiles(dir), collectOriginFiles(dir), wanted,
                              &error, "cfg_stat_data"))
        << error;
    EXPECT_EQ(readAllText(output), readAllText(wanted));
}

// A conversion in the background leaves the hidden preview alone; the page
// reads the workbook when it is shown, and at once while it is shown.
TEST_F(JsonPageConversionTest, HiddenPreviewReadsTheWorkbookWhenShown) {
    state.traceStarted = true;
    // The key is set directly, without going through the box, so that the events below belong to
    // the current workspace.
    state.currentMonitorKey = dir;
    showPage(state, 2);
    deliver("trace", "TraceTopic", "{}", fileIn(dir, "origin1.txt"), "M-1", dir);
    EXPECT_EQ(newLogLines(), "Auto parse updated(trace): " + output + "\r\n");
    EXPECT_TRUE(state.previewSheets.empty());
    EXPECT_EQ(state.currentWorkbookPath, "");
    EXPECT_EQ(getText(window, kIdOutputField), output);

    // Page 3 is the preview: showing it reads the workbook that was left unread while page 2 was
    // up.
    showPage(state, 3);
    EXPECT_EQ(state.currentWorkbookPath, output);
    ASSERT_FALSE(state.previewSheets.empty());

    // Shown: each conversion is read back at once.
    state.previewSheets.clear();
    deliver("trace", "TraceTopic", "{}", fileIn(dir, "origin2.txt"), "M-1", dir);
    // The sheets were cleared by hand, so those found now were read after this conversion.
    EXPECT_FALSE(state.previewSheets.empty());
}


// Closing the window drops the conversions that still wait, so the program
// ends without converting them.
TEST_F(JsonPageConversionTest, ClosingDropsTheWaitingConversions) {
    const std::string examples = std::string(VELK_SOURCE_DIR) + "/examples/";
    std::vector<std::string> dirs;
    // Four workspaces of 200 replies each give enough work for some requests still to be waiting
    // when the window closes.
    for (int d = 0; d < 4; ++d) {
        const std::string other = workspace("monitor_w" + std::to_string(d));
        writeContext(other, "\"xmlPath\": " + jsonText(examples + "LN_D001.xml"));
        for (int i = 1; i <= 200; ++i) {
            writeFile(velkPathFromUtf8(fileIn(other, "origin" + std::to_string(i) + ".txt")),
                      readAllText(examples + "origin_1.txt"));
        }
        dirs.push_back(other);
    }
    for (const std::string& other : dirs) requestWorkspaceConversion(state, other, "trace", 1);
    // Without a waiting request the closing would have nothing to drop and the checks below would
    // prove nothing.
    EXPECT_GT(state.conversions.queue().waitingCount(), 0u);
    const DWORD closing = GetTickCount();
    EXPECT_EQ(closeAndRunLoop(), 0);
    // Unsigned subtraction gives the right span even when the tick count wraps past zero in
    // between.
    EXPECT_LT(GetTickCount() - closing, 2000u);
    EXPECT_EQ(state.conversions.queue().waitingCount(), 0u);
    // The workspace checked is the one requested after the other three.
    EXPECT_FALSE(fs::exists(velkPathFromUtf8(fileIn(dirs.back(), "final_sorted.xls"))));
}

TEST_F(JsonPageConversionTest, OneLineBodyOfTheMostBytesShownKeepsTheWindowAnswering) {
    state.traceStarted = true;
    deliver("trace", "first", "{}", fileIn(dir, "origin1.txt"), "M-1", dir);
    ASSERT_EQ(state.selectedJsonItem, 0);
    ASSERT_NE(detail().find("title: first"), std::string::npos);

    struct Case {
        const char* name;
        std::string body;
        // Bytes of the body expected in the box. In the second case the limit less one plus a
        // three-byte character makes two bytes too many, and the cut drops the whole character,
        // leaving the limit less one.
        size_t shownBytes;
    };
    // A body of exactly the most bytes shown, and one past it whose last
    // character straddles the limit.
    const Case cases[] = {
        {"at the limit", std::string(kJsonDetailBodyLimit, 'x'), kJsonDetailBodyLimit},
        {"past the limit", std::string(kJsonDetailBodyLimit - 1, 'y') + "测", kJsonDetailBodyLimit - 1},
    };
    // origin1.txt went to the first record, so the cases start at 2 and each gets a file of its
    // own.
    int origin = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The routing has written the body before the event comes.
        const std::string path = fileIn(dir, "origin" + std::to_string(origin++) + ".txt");
        writeFile(velkPathFromUtf8(path), c.body);
        logBefore = log();
        const auto arrival = std::chrono::steady_clock::now();
        PostMessageW(window, WM_APP_MQ_EVENT, 0,
                     reinterpret_cast<LPARAM>(new VelkMqEvent{"trace", "TraceTopic", c.body, path, "M-1", dir}));
        // Only the handling of the event is timed; finishConversions runs after the clock has been
        // read, so the wait for it does not count.
        pumpPending();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - arrival).count();
        EXPECT_LT(seconds, 2.0);
        ASSERT_TRUE(finishConversions());

        // The workspace converted, and the new record is the one shown.
        EXPECT_NE(newLogLines().find("Auto parse updated(trace): " + output + "\r\n"), std::string::npos)
            << newLogLines();
        ASSERT_EQ(state.selectedJsonItem, static_cast<int>(state.jsonItems.size()) - 1);
        EXPECT_EQ(state.jsonItems.back().body, c.body);
        const std::string head = "title: TraceTopic\r\ntype: trace\r\nmonitor: M-1\r\npath: " + path +
                                 "\r\n------------------------------\r\n";
        const std::string shown = detail();
        ASSERT_EQ(shown.compare(0, head.size(), head), 0);
        std::string body = shown.substr(head.size());
        // Only a cut body carries the notice; it is checked and then taken off so that what
        // remains is body text alone.
        if (c.shownBytes < c.body.size()) {
            const std::string notice = "\r\n" + jsonDetailCutNotice(c.body.size(), c.shownBytes);
            ASSERT_GT(body.size(), notice.size());
            EXPECT_EQ(body.substr(body.size() - notice.size()), notice);
            EXPECT_NE(notice.find("以上只显示前 " + std::to_string(c.shownBytes) + " 字节"), std::string::npos);
            body.resize(body.size() - notice.size());
        }
        // The breaks put in to limit line length are taken out again before comparing; the test
        // bodies contain none themselves, so nothing of the body is lost.
        EXPECT_EQ(withoutLineBreaks(body), c.body.substr(0, c.shownBytes));
        // Equality, not an upper bound: the body is long enough to fill at least one line
        // completely.
        EXPECT_EQ(longestLine(shown), kJsonDetailLineLength);
    }
}

}  // namespace

// The configuration form read back into a configuration, the front-type box,
// and "获取台账" against the ledger double: the tree, its records, the details
// box, the log lines and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <windows.h>
#include <commctrl.h>

#include "app_state.h"
#include "control_ids.h"
#include "controls.h"
#include "dialogs.h"
#include "ledger_double.h"
#include "ledger_page.h"
#include "ledger_tree.h"
#include "message_box_recorder.h"
#include "pages.h"
#include "platform.h"
#include "test_folders.h"
#include "window_test_support.h"
#include "velk_messaging.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Reads in binary mode so line ends and leading blanks reach the double exactly as stored. A file
// that can't be opened gives an empty string rather than an error here, so a wrong name shows up
// later as a failed fetch.
std::string fixture(const std::string& name) {
    std::ifstream in(velkPathFromUtf8(std::string(VELK_SOURCE_DIR) + "/tests/fixtures/ledger/" + name),
                     std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

LedgerDouble::Reply reply(const std::string& body, int status = 200) {
    LedgerDouble::Reply answer;
    answer.status = status;
    answer.body = body;
    return answer;
}

// One ledger tree item with what it carries, and its children.
struct TreeNode {
    // Handle for select(). It is good only while this item stays in the control, so tests call
    // tree() again after a fetch that rebuilds the tree.
    HTREEITEM item = nullptr;
    std::wstring text;
    // Not owned: this is the item's lParam read as a pointer, and it must not be followed once the
    // record behind it is gone.
    const LedgerRef* ref = nullptr;
    bool expanded = false;
    std::vector<TreeNode> children;
};

// A null item goes with TVGN_ROOT to get the first top-level item. A null result means there is no
// such neighbour, which is what ends the loop and the recursion in readItems.
HTREEITEM nextItem(HWND tree, HTREEITEM item, UINT relation) {
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, relation, reinterpret_cast<LPARAM>(item)));
}

// Walks first and its later siblings, going down into children before moving on, so the order
// matches the tree read from top to bottom. A null first gives an empty vector, which is how
// leaves and an empty tree end.
std::vector<TreeNode> readItems(HWND tree, HTREEITEM first) {
    std::vector<TreeNode> nodes;
    for (HTREEITEM item = first; item; item = nextItem(tree, item, TVGN_NEXT)) {
        // Holds 511 characters and the terminator; a longer label would be read cut off.
        wchar_t buffer[512] = {};
        TVITEMW data{};
        data.mask = TVIF_TEXT | TVIF_PARAM | TVIF_STATE;
        data.hItem = item;
        // Names the state bits being asked for; the expanded bit is then tested alone, because
        // other bits may be set in the same field.
        data.stateMask = TVIS_EXPANDED;
        data.pszText = buffer;
        data.cchTextMax = 512;
        SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&data));
        TreeNode node;
        node.item = item;
        node.text = buffer;
        node.ref = reinterpret_cast<const LedgerRef*>(data.lParam);
        node.expanded = (data.state & TVIS_EXPANDED) != 0;
        node.children = readItems(tree, nextItem(tree, item, TVGN_CHILD));
        nodes.push_back(node);
    }
    return nodes;
}

// The tree as text: one line per item, indented by level, with its record.
void describe(const std::vector<TreeNode>& nodes, const std::wstring& indent, std::wstring& out) {
    for (const TreeNode& node : nodes) {
        out += indent + node.text;
        // The pair is the device index and the monitor index, with -1 for none. (-1,-1) is a
        // process item, (1,-1) the second device and (1,0) that device's first monitoring point.
        // An item without a record loses the suffix, so the text comparison fails instead of
        // crashing.
        if (node.ref) out += L" (" + std::to_wstring(node.ref->device) + L"," + std::to_wstring(node.ref->monitor) + L")";
        out += L"\n";
        describe(node.children, indent + L"  ", out);
    }
}

// Expected in the details box whenever no device is selected: after a fetch that rebuilt the tree,
// after a first fetch that failed, and on a process item.
const wchar_t kHint[] = L"请选择左侧树中的装置或测点。点击装置显示装置台账信息，点击测点显示测点台账信息。";

class LedgerFormTest : public MainWindowTest {
protected:
    // The base class must run first, since it prepares the window that the tests here work on.
    void SetUp() override {
        MainWindowTest::SetUp();
        // The recorded list is reached through a function and not held by the fixture, so boxes
        // from an earlier test would otherwise spoil the exact counts below.
        shownMessageBoxes().clear();
        // A real message box would wait for a click inside the button's handler, and
        // pressGetLedger would never return.
        g_messageBoxCall = recordMessageBox;
    }

    std::string modelDir() const { return velkPathToUtf8(scratch / "models"); }

    // Points the form at the double and the scratch model folder.
    void pointFormAtServer() {
        setText(window, kIdWebDevice, server.baseUrl() + LedgerDouble::ledgerPath());
        setText(window, kIdWebIcd, server.baseUrl() + LedgerDouble::icdPath());
        setText(window, kIdWebFileDownload, server.baseUrl() + LedgerDouble::downloadPath());
        setText(window, kIdXmlDir, modelDir());
    }

    // One served name holds a blank and a Chinese character, so the download path has to survive
    // encoding. Four files are offered, while the fetch test expects three to be counted as
    // downloaded.
    void serveFixtures() {
        server.setReply(LedgerDouble::ledgerPath(), reply(fixture("ledger_response.json")));
        server.setReply(LedgerDouble::icdPath(), reply(fixture("icd_response.json")));
        server.setFile("/data/icd/a.icd", reply(fixture("model_a.xml")));
        server.setFile("/data/icd/装置 A.icd", reply(fixture("model_b_leading_blanks.xml")));
        server.setFile("/data/icd/b2.icd", reply(fixture("model_b2.xml")));
        server.setFile("/data/icd/c.txt", reply(fixture("not_xml.txt")));
    }

    // Wraps the devices in the data array that the fetch looks for and answers the model list with
    // an empty one. The fetch then succeeds without downloading anything, which leaves the model
    // path field alone.
    void serveLedger(const json& devices) {
        server.setReply(LedgerDouble::ledgerPath(), reply(json{{"data", devices}}.dump()));
        server.setReply(LedgerDouble::icdPath(), reply(json{{"data", json::array()}}.dump()));
    }

    // Sends the command the button would send, straight to page 1, so the page need not be on
    // screen. SendMessageW returns after the command is handled and pumpPending then works off
    // queued messages, so callers can read the tree, the log and the boxes at once.
    void pressGetLedger() {
        SendMessageW(state.pages[1], WM_COMMAND, MAKEWPARAM(kIdGetLedgerButton, BN_CLICKED),
                     reinterpret_cast<LPARAM>(control(kIdGetLedgerButton)));
        pumpPending();
    }

    std::vector<TreeNode> tree() const { return readItems(state.ledgerTree, nextItem(state.ledgerTree, nullptr, TVGN_ROOT)); }

    std::wstring treeText() const {
        std::wstring out;
        describe(tree(), L"", out);
        return out;
    }

    // Setting the caret item makes the control notify its parent just as a click would, and that
    // is how the selected indexes and the details box change. Selecting the item that already has
    // the caret sends no such notice.
    void select(HTREEITEM item) {
        SendMessageW(state.ledgerTree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
        pumpPending();
    }

    std::wstring details() const { return windowText(state.detailsEdit); }

    // The log box's lines after the start-up line.
    std::vector<std::string> logLines() const {
        // Only text closed by a line break counts as a line: "a\r\nb" gives just "a". Converting
        // to UTF-8 first lets the tests compare with plain string literals.
        const std::string text = w8(windowText(state.logEdit));
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
            lines.push_back(text.substr(start, end - start));
        }
        if (!lines.empty() && lines.front() == "工具已启动。") lines.erase(lines.begin());
        return lines;
    }

    // Must stay above scratch, which is initialised from it; members are built in the order they
    // are declared.
    ScratchFolder scratchFolder{"velk_desktop_"};
    fs::path scratch = scratchFolder.path();
    LedgerDouble server;
};

// ---------------------------------------------------------------------------
// The form.

struct FieldMember {
    int id;
    std::string VelkToolConfig::*member;
};

// Ids run from 1001 to 1029 without a gap and are written as numbers, so renumbering a control
// fails here. The model, data, origin and output path fields are not in the table; the tests check
// them separately through their named ids.
const FieldMember kFormFields[] = {
    {1001, &VelkToolConfig::frontInst},         {1002, &VelkToolConfig::frontIp},
    {1003, &VelkToolConfig::terminalStatus},    {1004, &VelkToolConfig::monitorStatus},
    {1005, &VelkToolConfig::icdFlag},           {1006, &VelkToolConfig::webDevice},
    {1007, &VelkToolConfig::webIcd},            {1008, &VelkToolConfig::webFileDownload},
    {1009, &VelkToolConfig::xmlDir},            {1010, &VelkToolConfig::producerAccessKey},
    {1011, &VelkToolConfig::producerSecretKey}, {1012, &VelkToolConfig::consumerAccessKey},
    {1013, &VelkToolConfig::consumerSecretKey}, {1014, &VelkToolConfig::producer},
    {1015, &VelkToolConfig::ipport},            {1016, &VelkToolConfig::topicLOG},
    {1017, &VelkToolConfig::tagLOG},            {1018, &VelkToolConfig::keyLOG},
    {1019, &VelkToolConfig::consumer},          {1020, &VelkToolConfig::consumerIpport},
    {1021, &VelkToolConfig::dataStatTopic},     {1022, &VelkToolConfig::dataRealtimeTopic},
    {1023, &VelkToolConfig::dataStatTag},       {1024, &VelkToolConfig::dataStatKey},
    {1025, &VelkToolConfig::dataRealtimeTag},   {1026, &VelkToolConfig::dataRealtimeKey},
    {1027, &VelkToolConfig::traceTopic},        {1028, &VelkToolConfig::traceTag},
    {1029, &VelkToolConfig::traceKey},
};

// For 1010 this gives " 值1010 ". The id makes the value unique, so two swapped fields are caught;
// the outer blanks show that nothing is trimmed, and the Chinese character that the text survives
// conversion.
std::string fieldValue(int id) { return " 值" + std::to_string(id) + " "; }

TEST_F(LedgerFormTest, UnchangedFormReadsAsTheDefaults) {
    const VelkToolConfig defaults = velkDefaultConfig();
    const VelkToolConfig config = readConfig(window);
    for (const FieldMember& field : kFormFields) {
        SCOPED_TRACE(field.id);
        EXPECT_EQ(config.*field.member, defaults.*field.member);
    }
    // The active topic has no field of its own; it is copied from the statistics or the realtime
    // topic according to the front-type box.
    EXPECT_EQ(config.activeDataTopic, defaults.dataStatTopic);
    EXPECT_EQ(config.xmlPath, "");
    EXPECT_EQ(config.jsonDataPath, defaults.jsonDataPath);
    EXPECT_EQ(config.jsonDataPaths, std::vector<std::string>{defaults.jsonDataPath});
    EXPECT_EQ(config.originPaths, std::vector<std::string>{"origin.txt"});
    EXPECT_EQ(config.outputPath, defaults.outputPath);
    EXPECT_EQ(config.traceRoot, defaults.traceRoot);
}

TEST_F(LedgerFormTest, EveryEditedFieldReachesItsMemberAsItStands) {
    for (const FieldMember& field : kFormFields) setText(window, field.id, fieldValue(field.id));
    setText(window, kIdXmlPathField, "C:\\模型\\LN.xml");
    // Mixes both separators, a line break and a semicolon, with blanks around b.json and a break
    // at the end. The list must come out as three trimmed names with no empty last entry, while
    // jsonDataPath keeps the raw text.
    setText(window, kIdJsonDataField, "a.txt\r\n  b.json ;c.txt\r\n");
    // The empty line between the two names must not become an empty path.
    setText(window, kIdOriginField, "o1.txt\r\n\r\no2.txt");
    setText(window, kIdOutputField, "D:\\out\\结果.xls");

    const VelkToolConfig config = readConfig(window);
    for (const FieldMember& field : kFormFields) {
        SCOPED_TRACE(field.id);
        EXPECT_EQ(config.*field.member, fieldValue(field.id));
    }
    EXPECT_EQ(config.xmlPath, "C:\\模型\\LN.xml");
    EXPECT_EQ(config.jsonDataPath, "a.txt\r\n  b.json ;c.txt\r\n");
    EXPECT_EQ(config.jsonDataPaths, (std::vector<std::string>{"a.txt", "b.json", "c.txt"}));
    EXPECT_EQ(config.originPaths, (std::vector<std::string>{"o1.txt", "o2.txt"}));
    EXPECT_EQ(config.outputPath, "D:\\out\\结果.xls");
    // Still the default after the edits above, since none of them feeds the trace root.
    EXPECT_EQ(config.traceRoot, velkDefaultConfig().traceRoot);
    // The statistics front type is preselected.
    EXPECT_EQ(config.activeDataTopic, fieldValue(1021));
    EXPECT_EQ(config.dataTag, fieldValue(1023));
    EXPECT_EQ(config.dataKey, fieldValue(1024));
}

TEST_F(LedgerFormTest, FrontTypeBoxChoosesTheActiveTopicTagAndKey) {
    for (const FieldMember& field : kFormFields) setText(window, field.id, fieldValue(field.id));
    // The last three numbers are ids of form fields; the expected config values are whatever
    // fieldValue wrote into them.
    struct Case {
        int selection;
        const char* frontType;
        int topic, tag, key;
    };
    // Starts with entry 1 because entry 0 is preselected, so the first case proves that a change
    // is noticed and the second that it can be undone.
    const Case cases[] = {
        {1, "cfg_3s_data", 1022, 1025, 1026},
        {0, "cfg_stat_data", 1021, 1023, 1024},
        {-1, "cfg_stat_data", 1021, 1023, 1024},  // nothing selected reads entry 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selection);
        // CB_SETCURSEL sends no selection-change notice to the parent, so the expectations hold
        // only if the box is read at the time of the call. An index of -1 clears the selection.
        SendMessageW(state.frontTypeCombo, CB_SETCURSEL, static_cast<WPARAM>(c.selection), 0);
        EXPECT_EQ(selectedFrontType(state), c.frontType);
        const VelkToolConfig config = readConfig(window);
        EXPECT_EQ(config.activeDataTopic, fieldValue(c.topic));
        EXPECT_EQ(config.dataTag, fieldValue(c.tag));
        EXPECT_EQ(config.dataKey, fieldValue(c.key));
    }
}

TEST_F(LedgerFormTest, FrontTypeBoxWithoutEntriesGivesNoTypeAndTheStatisticsValues) {
    // Removes the entries themselves, which differs from the -1 case above: there is no entry 0 to
    // fall back on, so the type is empty.
    SendMessageW(state.frontTypeCombo, CB_RESETCONTENT, 0, 0);
    EXPECT_EQ(selectedFrontType(state), "");
    const VelkToolConfig config = readConfig(window);
    EXPECT_EQ(config.activeDataTopic, config.dataStatTopic);
    EXPECT_EQ(config.dataTag, config.dataStatTag);
    EXPECT_EQ(config.dataKey, config.dataStatKey);
}

TEST_F(LedgerFormTest, LongFrontTypeEntryIsReadWhole) {
    // 300 characters, or 900 bytes in UTF-8, is more than a customary 260-character buffer holds,
    // so a fixed buffer of that size would cut it.
    const std::wstring longEntry(300, L'类');
    SendMessageW(state.frontTypeCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(longEntry.c_str()));
    // Index 2 is the entry just added, behind the two the box starts with. Its text is no known
    // front type, so the statistics topic is used.
    SendMessageW(state.frontTypeCombo, CB_SETCURSEL, 2, 0);
    EXPECT_EQ(selectedFrontType(state), w8(longEntry));
    const VelkToolConfig config = readConfig(window);
    EXPECT_EQ(config.activeDataTopic, config.dataStatTopic);
}

// ---------------------------------------------------------------------------
// Fetching the ledger.

TEST_F(LedgerFormTest, FetchBuildsTheTreeOfProcessesDevicesAndMonitoringPoints) {
    pointFormAtServer();
    serveFixtures();
    pressGetLedger();

    // The default filter asks for status 0 only, so D002, which appears in the filter test under
    // status 1, is left out. The device index in the records is a position in this filtered list.
    ASSERT_EQ(state.devices.size(), 3u);
    EXPECT_EQ(treeText(),
              L"进程 1 (-1,-1)\n"
              L"  装置 一号装置  id=D001  type=TYPE_A (0,-1)\n"
              L"    测点 测点1  id=M01 (0,0)\n"
              L"    测点 测点2  id=M02 (0,1)\n"
              L"进程 2 (-1,-1)\n"
              L"  装置 Three  id=D003  type=TYPE_B (1,-1)\n"
              L"进程 3 (-1,-1)\n"
              L"  装置 Four  id=D004  type=TYPE_C (2,-1)\n"
              L"进程 4 (-1,-1)\n");
    const std::vector<TreeNode> roots = tree();
    EXPECT_TRUE(roots[0].expanded);
    EXPECT_TRUE(roots[0].children[0].expanded);
    EXPECT_TRUE(roots[1].expanded);
    EXPECT_TRUE(roots[2].expanded);
    // Process 4 has no devices beneath it, so there is nothing to expand.
    EXPECT_FALSE(roots[3].expanded);
    // Four process items, three devices and two monitoring points.
    EXPECT_EQ(state.ledgerRefs.size(), 9u);  // one record per item

    EXPECT_EQ(state.selectedDevice, -1);
    EXPECT_EQ(state.selectedMonitor, -1);
    EXPECT_EQ(details(), kHint);
    // The model field is filled with the first downloaded file, and the log must name the same
    // path.
    const std::string firstModel = velkPathToUtf8(velkPathFromUtf8(modelDir()) / "12.xml");
    EXPECT_EQ(getText(window, kIdXmlPathField), firstModel);
    EXPECT_TRUE(shownMessageBoxes().empty());

    const std::vector<std::string> lines = logLines();
    // Guards the fixed positions read below, both from the front and from the back.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front(), "开始获取台账和 ICD/XML...");
    EXPECT_EQ(lines[1], "获取台账: {\"ip\":\"" + velkDefaultConfig().frontIp + "\",\"runFlag\":[0]}");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "台账解析完成: 装置 3 个"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "已下载 XML: " + firstModel), lines.end());
    EXPECT_EQ(lines[lines.size() - 2], "ICD/XML 下载完成: 3 个文件");
    EXPECT_EQ(lines.back(), "台账树已刷新。");
}

TEST_F(LedgerFormTest, SelectingEachLevelSetsTheIndexesAndTheDetails) {
    pointFormAtServer();
    serveFixtures();
    pressGetLedger();
    const std::vector<TreeNode> roots = tree();
    ASSERT_EQ(roots.size(), 4u);

    // The members come out in alphabetical order, as nlohmann::json keeps object keys sorted,
    // below a fixed heading that repeats the owning device and its process.
    select(roots[0].children[0].children[1].item);
    EXPECT_EQ(state.selectedDevice, 0);
    EXPECT_EQ(state.selectedMonitor, 1);
    EXPECT_EQ(details(),
              L"测点台账信息\r\n所属装置: 一号装置\r\n所属装置ID: D001\r\n所属进程号: 1\r\n"
              L"------------------------------\r\n"
              L"id: M02\r\nlineNo: 2\r\nname: 测点2\r\nptType: V\r\nstatus: 2\r\nvoltageLevel: 0.4kV\r\n");

    // Moving from a monitoring point to a device must put the monitor index back to -1, or the
    // details would still look for a point.
    select(roots[1].children[0].item);
    EXPECT_EQ(state.selectedDevice, 1);
    EXPECT_EQ(state.selectedMonitor, -1);
    EXPECT_EQ(details(),
              L"装置台账信息\r\ndevType: TYPE_B\r\nid: D003\r\nname: Three\r\nprocessNo: 2\r\nstatus: 0\r\n"
              L"voltage: 220.500000\r\nmonitorDataCount: 0\r\n");

    // A process item belongs to no device, so both indexes are cleared and the hint returns.
    select(roots[3].item);
    EXPECT_EQ(state.selectedDevice, -1);
    EXPECT_EQ(state.selectedMonitor, -1);
    EXPECT_EQ(details(), kHint);
}

TEST_F(LedgerFormTest, RefetchReplacesTheTreeAndClearsTheSelection) {
    pointFormAtServer();
    serveFixtures();
    pressGetLedger();
    // Gives the second fetch a selection to clear; without it the -1 checks below would pass
    // trivially.
    select(tree()[0].children[0].children[1].item);
    ASSERT_EQ(state.selectedMonitor, 1);

    serveLedger(json::array({{{"id", "N1"}, {"name", "新装置"}, {"status", 0}, {"devType", "T"}, {"processNo", 1}}}));
    // A marker text, so that any write to the field by the second fetch is noticed.
    setText(window, kIdXmlPathField, "C:\\kept.xml");
    pressGetLedger();
    EXPECT_EQ(treeText(), L"进程 1 (-1,-1)\n  装置 新装置  id=N1  type=T (0,-1)\n进程 2 (-1,-1)\n");
    // Two process items and one device. Process 2 is listed although the only device is in process
    // 1.
    EXPECT_EQ(state.ledgerRefs.size(), 3u);
    EXPECT_EQ(state.selectedDevice, -1);
    EXPECT_EQ(state.selectedMonitor, -1);
    EXPECT_EQ(details(), kHint);
    // No model was downloaded this time, so the model field keeps its text.
    EXPECT_EQ(getText(window, kIdXmlPathField), "C:\\kept.xml");
}

TEST_F(LedgerFormTest, MonitoringPointOfTheSecondDeviceShowsThatDevicesProcess) {
    pointFormAtServer();
    // The second device has an empty name, its process number as a string and one monitor object
    // without members. Its label falls back to the id B, but the details keep the name blank.
    serveLedger(json::array({
        {{"id", "A"}, {"name", "甲"}, {"status", 0}, {"devType", "T"}, {"processNo", 1}},
        {{"id", "B"}, {"name", ""}, {"status", 0}, {"devType", "T"}, {"processNo", "2"},
         {"monitorData", json::array({json::object()})}},
    }));
    pressGetLedger();
    EXPECT_EQ(treeText(),
              L"进程 1 (-1,-1)\n"
              L"  装置 甲  id=A  type=T (0,-1)\n"
              L"进程 2 (-1,-1)\n"
              L"  装置 B  id=B  type=T (1,-1)\n"
              L"    测点   id= (1,0)\n");
    // Picks a point whose device index is not 0, so code that took the first device's process
    // would show 1 instead of 2.
    select(tree()[1].children[0].children[0].item);
    EXPECT_EQ(state.selectedDevice, 1);
    EXPECT_EQ(state.selectedMonitor, 0);
    // A monitor object without members shows the six fixed lines.
    EXPECT_EQ(details(),
              L"测点台账信息\r\n所属装置: \r\n所属装置ID: B\r\n所属进程号: 2\r\n------------------------------\r\n"
              L"id: \r\nname: \r\nlineNo: \r\nvoltageLevel: \r\nptType: \r\nstatus: \r\n");
}

TEST_F(LedgerFormTest, StatusFilterDecidesWhichDevicesTheTreeShows) {
    pointFormAtServer();
    serveFixtures();
    struct Case {
        const char* filter;
        std::wstring tree;
    };
    const std::wstring d001 = L"  装置 一号装置  id=D001  type=TYPE_A (0,-1)\n    测点 测点1  id=M01 (0,0)\n"
                              L"    测点 测点2  id=M02 (0,1)\n";
    // The indexes count only devices that pass the filter: D003 is 1 under "[0]" but 2 under
    // "0,1", where D002 comes before it. The brackets are optional, and a filter that matches no
    // device leaves no process items either.
    const Case cases[] = {
        {"[0]", L"进程 1 (-1,-1)\n" + d001 + L"进程 2 (-1,-1)\n  装置 Three  id=D003  type=TYPE_B (1,-1)\n"
                L"进程 3 (-1,-1)\n  装置 Four  id=D004  type=TYPE_C (2,-1)\n进程 4 (-1,-1)\n"},
        {"[1]", L"进程 1 (-1,-1)\n进程 2 (-1,-1)\n  装置 Two  id=D002  type=TYPE_B (0,-1)\n"},
        {"0,1", L"进程 1 (-1,-1)\n" + d001 + L"进程 2 (-1,-1)\n  装置 Two  id=D002  type=TYPE_B (1,-1)\n"
                L"  装置 Three  id=D003  type=TYPE_B (2,-1)\n"
                L"进程 3 (-1,-1)\n  装置 Four  id=D004  type=TYPE_C (3,-1)\n进程 4 (-1,-1)\n"},
        {"[9]", L""},
    };
    // The cases share one window, so each fetch must also remove what the one before it put in the
    // tree.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        setText(window, kIdTerminalStatus, c.filter);
        pressGetLedger();
        EXPECT_EQ(treeText(), c.tree);
        EXPECT_EQ(logLines().back(), "台账树已刷新。");
    }
}

TEST_F(LedgerFormTest, ProcessItemsFollowTheProcessNumbers) {
    pointFormAtServer();
    struct Case {
        const char* name;
        json devices;
        std::wstring tree;
    };
    // Takes json values so that a case can pass a number, a string or null for either process
    // member.
    auto device = [](const std::string& id, const json& processNo, const json& maxProcessNum) {
        return json{{"id", id}, {"name", id}, {"status", 0}, {"devType", "T"}, {"processNo", processNo},
                    {"maxProcessNum", maxProcessNum}};
    };
    // The cases fix three rules. With any device at all, at least processes 1 and 2 are listed; a
    // larger maximum extends the list, so 3 of 8 gives eight items. A process number that is
    // empty, null, zero, negative or a word files the device under process 1.
    const Case cases[] = {
        {"no devices", json::array(), L""},
        {"all one or nothing",
         json::array({device("a", 1, 1), device("b", "", nullptr), device("c", nullptr, "1")}),
         L"进程 1 (-1,-1)\n  装置 a  id=a  type=T (0,-1)\n  装置 b  id=b  type=T (1,-1)\n"
         L"  装置 c  id=c  type=T (2,-1)\n进程 2 (-1,-1)\n"},
        {"process three of eight", json::array({device("a", 3, 8)}),
         L"进程 1 (-1,-1)\n进程 2 (-1,-1)\n进程 3 (-1,-1)\n  装置 a  id=a  type=T (0,-1)\n"
         L"进程 4 (-1,-1)\n进程 5 (-1,-1)\n进程 6 (-1,-1)\n进程 7 (-1,-1)\n进程 8 (-1,-1)\n"},
        {"no usable process number",
         json::array({device("a", 0, nullptr), device("b", -2, nullptr), device("c", "", nullptr),
                      device("d", "word", nullptr)}),
         L"进程 1 (-1,-1)\n  装置 a  id=a  type=T (0,-1)\n  装置 b  id=b  type=T (1,-1)\n"
         L"  装置 c  id=c  type=T (2,-1)\n  装置 d  id=d  type=T (3,-1)\n进程 2 (-1,-1)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serveLedger(c.devices);
        pressGetLedger();
        EXPECT_EQ(treeText(), c.tree);
        EXPECT_EQ(details(), kHint);
        EXPECT_EQ(logLines().back(), "台账树已刷新。");
    }
}

TEST_F(LedgerFormTest, HugeProcessCountsPrepareABoundedNumberOfItems) {
    pointFormAtServer();
    // The first device claims two billion processes and the second sits at 1500000000. Creating an
    // item for every number up to those would take far too long and too much memory.
    serveLedger(json::array({
        {{"id", "a"}, {"name", "a"}, {"status", 0}, {"devType", "T"}, {"processNo", 1}, {"maxProcessNum", 2000000000}},
        {{"id", "b"}, {"name", "b"}, {"status", 0}, {"devType", "T"}, {"processNo", 1500000000}},
    }));
    pressGetLedger();
    const std::vector<TreeNode> roots = tree();
    // The prepared items plus one: process 1500000000 gets an item of its own at the end, without
    // the numbers in between.
    ASSERT_EQ(roots.size(), static_cast<size_t>(kMaxPreparedProcessItems) + 1);
    EXPECT_EQ(roots[0].children.size(), 1u);
    // Process numbers start at 1 and positions at 0, so the last prepared item, at position 999,
    // is process 1000.
    EXPECT_EQ(roots[kMaxPreparedProcessItems - 1].text, processLabel(kMaxPreparedProcessItems));
    EXPECT_EQ(roots.back().text, L"进程 1500000000");
    ASSERT_EQ(roots.back().children.size(), 1u);
    EXPECT_EQ(roots.back().children[0].text, L"装置 b  id=b  type=T");
    EXPECT_NE(w8(windowText(state.logEdit))
                  .find("台账的进程数 2000000000 超过上限 1000，只预先列出进程 1 到 1000；"
                        "更高进程号的装置仍列在各自的进程下。"),
              std::string::npos);
}

TEST_F(LedgerFormTest, ProcessCountWithinTheCapLogsNoCap) {
    pointFormAtServer();
    serveLedger(json::array({
        {{"id", "a"}, {"name", "a"}, {"status", 0}, {"devType", "T"}, {"processNo", 1}, {"maxProcessNum", 1000}},
    }));
    pressGetLedger();
    EXPECT_EQ(tree().size(), 1000u);
    EXPECT_EQ(w8(windowText(state.logEdit)).find("超过上限"), std::string::npos);
}

TEST_F(LedgerFormTest, ThousandProcessesFillTheShownTreeWithinASecond) {
    // The tree repaints as items go in only while it is on screen.
    ShowWindow(window, SW_SHOW);
    // Page 1 is the page pressGetLedger sends its command to, so the tree being filled is the
    // visible one.
    showPage(state, 1);
    pumpPending();
    pointFormAtServer();
    serveLedger(json::array({
        {{"id", "a"}, {"name", "a"}, {"status", 0}, {"devType", "T"}, {"processNo", 1}, {"maxProcessNum", 1000}},
    }));
    // The measured time covers the whole press, including the exchange with the double and the
    // queued messages, and not just the filling of the tree. A steady clock is not moved by
    // changes to the system time.
    const auto pressed = std::chrono::steady_clock::now();
    pressGetLedger();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
    EXPECT_LT(seconds, 1.0);
    const std::vector<TreeNode> roots = tree();
    ASSERT_EQ(roots.size(), 1000u);
    EXPECT_EQ(roots.back().text, processLabel(1000));
    ASSERT_EQ(roots[0].children.size(), 1u);
    EXPECT_EQ(roots[0].children[0].text, L"装置 a  id=a  type=T");
    // Redrawing is on again: the tree shows its items.
    EXPECT_GT(SendMessageW(state.ledgerTree, TVM_GETVISIBLECOUNT, 0, 0), 0);
    RECT item = {};
    const HTREEITEM first = nextItem(state.ledgerTree, nullptr, TVGN_ROOT);
    // Copying the bytes avoids writing a handle through a cast RECT pointer. The handle must go in
    // before the call, as the control overwrites the same rectangle with the result.
    std::memcpy(&item, &first, sizeof first);  // the message takes the item in the rectangle
    // The message returns FALSE for an item that is not visible, so this also shows that the first
    // item is on display.
    EXPECT_TRUE(SendMessageW(state.ledgerTree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&item)));
    EXPECT_EQ(logLines().back(), "台账树已刷新。");
}

TEST_F(LedgerFormTest, SecretKeysAreNeverWrittenToTheLog) {
    pointFormAtServer();
    serveFixtures();
    // Both values contain the word "secret", so one search finds either key, whole or in part.
    setText(window, kIdProducerSecretKey, "producer-secret-0123");
    setText(window, kIdConsumerSecretKey, "consumer-secret-4567");
    pressGetLedger();
    const VelkToolConfig config = readConfig(window);
    // Shows that the config really holds the keys; otherwise their absence from the log would
    // prove nothing.
    EXPECT_EQ(config.producerSecretKey, "producer-secret-0123");
    EXPECT_EQ(config.consumerSecretKey, "consumer-secret-4567");
    const std::string log = w8(windowText(state.logEdit));
    EXPECT_EQ(log.find("secret"), std::string::npos);
    // The keys must not travel in a request body either, and bodies such as the ledger filter are
    // copied into the log.
    for (const LedgerDouble::Request& request : server.requests()) {
        EXPECT_EQ(request.body.find("secret"), std::string::npos);
    }
}

// ---------------------------------------------------------------------------
// Failures.

TEST_F(LedgerFormTest, FailedFetchIsLoggedAndShownAndLeavesTheTreeAndSelection) {
    pointFormAtServer();
    serveFixtures();
    pressGetLedger();
    // Selects a point so that there are indexes and details for the failed fetch to leave alone.
    select(tree()[0].children[0].children[0].item);
    const std::wstring treeBefore = treeText();
    const std::wstring detailsBefore = details();
    const size_t refsBefore = state.ledgerRefs.size();

    server.setReply(LedgerDouble::ledgerPath(), reply("", 500));
    pressGetLedger();

    // Exactly one box over both fetches, so the successful first one must have shown none.
    ASSERT_EQ(shownMessageBoxes().size(), 1u);
    EXPECT_EQ(shownMessageBoxes()[0].owner, window);
    EXPECT_EQ(shownMessageBoxes()[0].text, L"HTTP 状态码异常: 500");
    EXPECT_EQ(shownMessageBoxes()[0].caption, L"获取台账失败");
    // The type also carries button bits, so only the icon part is compared.
    EXPECT_EQ(shownMessageBoxes()[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));
    const std::vector<std::string> lines = logLines();
    ASSERT_GE(lines.size(), 3u);
    // The last three lines are the start, the request and the failure, so nothing about parsing or
    // refreshing was logged in between.
    EXPECT_EQ(lines[lines.size() - 3], "开始获取台账和 ICD/XML...");
    EXPECT_EQ(lines[lines.size() - 2].rfind("获取台账: ", 0), 0u);
    EXPECT_EQ(lines.back(), "获取台账失败: HTTP 状态码异常: 500");

    EXPECT_EQ(treeText(), treeBefore);
    EXPECT_EQ(state.ledgerRefs.size(), refsBefore);
    EXPECT_EQ(state.selectedDevice, 0);
    EXPECT_EQ(state.selectedMonitor, 0);
    EXPECT_EQ(details(), detailsBefore);
    EXPECT_EQ(state.devices.size(), 3u);
}

TEST_F(LedgerFormTest, FailureAfterTheLedgerArrivedKeepsTheLedgerTheTreeShows) {
    pointFormAtServer();
    serveFixtures();
    pressGetLedger();

    // A different ledger arrives, then the ICD list fails: the tree still
    // shows the earlier ledger, and its items must still name its devices.
    server.setReply(LedgerDouble::ledgerPath(),
                    reply(json{{"data", json::array({{{"id", "X9"}, {"name", "新"}, {"status", 0}}})}}.dump()));
    server.setReply(LedgerDouble::icdPath(), reply("", 404));
    pressGetLedger();

    ASSERT_EQ(shownMessageBoxes().size(), 1u);
    EXPECT_EQ(shownMessageBoxes()[0].text, L"HTTP 状态码异常: 404");
    EXPECT_EQ(logLines().back(), "获取台账失败: HTTP 状态码异常: 404");
    // The records in the tree hold positions in this list, so list and tree may only be replaced
    // together. Had the one-device ledger been stored, the item for D004 with index 2 would point
    // past its end.
    ASSERT_EQ(state.devices.size(), 3u);
    EXPECT_EQ(state.devices[2].id, "D004");

    select(tree()[2].children[0].item);
    EXPECT_EQ(state.selectedDevice, 2);
    EXPECT_NE(details().find(L"id: D004\r\n"), std::wstring::npos);
}

TEST_F(LedgerFormTest, FirstFetchFailingLeavesAnEmptyTreeAndTheHint) {
    struct Case {
        const char* name;
        std::string ledgerUrl;
        std::string ledgerBody;
        std::string message;
    };
    const std::string ledgerUrl = server.baseUrl() + LedgerDouble::ledgerPath();
    // The first address can't be parsed, so the reply body of that case is never asked for. The
    // second case gets valid JSON with status 200 but without the data array.
    const Case cases[] = {
        {"unusable address", "no address", "", "URL 解析失败: no address"},
        {"no data array", ledgerUrl, "{\"code\":500}", "台账 响应缺少 data 数组"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The loop expects one box per case, so the box from the previous case has to go.
        shownMessageBoxes().clear();
        pointFormAtServer();
        // Must follow pointFormAtServer, which would put the working ledger address back.
        setText(window, kIdWebDevice, c.ledgerUrl);
        server.setReply(LedgerDouble::ledgerPath(), reply(c.ledgerBody));
        pressGetLedger();
        ASSERT_EQ(shownMessageBoxes().size(), 1u);
        EXPECT_EQ(w8(shownMessageBoxes()[0].text), c.message);
        EXPECT_EQ(logLines().back(), "获取台账失败: " + c.message);
        EXPECT_EQ(treeText(), L"");
        EXPECT_TRUE(state.devices.empty());
        EXPECT_EQ(details(), kHint);
        // The field starts empty and a failed fetch must not write a model path into it.
        EXPECT_EQ(getText(window, kIdXmlPathField), "");
    }
}

TEST_F(LedgerFormTest, ResponseThatIsNoJsonFailsWithTheParseMessage) {
    pointFormAtServer();
    server.setReply(LedgerDouble::ledgerPath(), reply("<html>"));
    pressGetLedger();
    ASSERT_EQ(shownMessageBoxes().size(), 1u);
    EXPECT_EQ(shownMessageBoxes()[0].caption, L"获取台账失败");
    const std::string line = logLines().back();
    EXPECT_EQ(line.rfind("获取台账失败: ", 0), 0u);
    // The rest of the wording belongs to the JSON library, so only this word is required.
    EXPECT_NE(line.find("parse"), std::string::npos);
    // The box and the log must carry the same text, with the log adding only its prefix.
    EXPECT_EQ(line, "获取台账失败: " + w8(shownMessageBoxes()[0].text));
}

}  // namespace

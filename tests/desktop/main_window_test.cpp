// The real main window in the test process: its frame, tab control, pages,
// every control with its id, class, place, style and first content, the
// fonts, the log box, page switching and the end of the message loop.
#include <gtest/gtest.h>

#include <cwctype>
#include <string>
#include <vector>

#include <windows.h>
#include <commctrl.h>

#include "app_state.h"
#include "control_ids.h"
#include "controls.h"
#include "main_window.h"
#include "pages.h"
#include "window_test_support.h"
#include "velk_messaging.h"
#include "velk_desktop.h"

namespace {

// The kind of a control selects its expected style bits, window class, client edge and font, so a
// row in the control table needs just its kind for all four.
enum class Kind { Field, MultiLine, ReadOnlyBox, XmlBox, Button, Choice, Tree, List };

// One row of the control table. The page is a zero-based index into state.pages, and x and y are
// relative to that page's panel, not to the main window.
struct ExpectedControl {
    int id;
    int page;
    Kind kind;
    int x, y, width, height;
    const char* text;  // null: not checked here
};

const DWORD kChildVisible = WS_CHILD | WS_VISIBLE;

// Gives the bits that must be present. Callers mask the real style with this value, so further
// bits on the control are accepted and a bit that must be absent needs a check of its own.
DWORD expectedStyle(Kind kind) {
    switch (kind) {
        case Kind::Field:
            return kChildVisible | WS_TABSTOP | ES_AUTOHSCROLL | ES_NOHIDESEL;
        case Kind::MultiLine:
        case Kind::ReadOnlyBox:
            // Both multi-line kinds share these bits; the read-only one adds ES_READONLY. For
            // MultiLine the absence of that bit is checked separately in the page control test.
            return kChildVisible | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL |
                   (kind == Kind::ReadOnlyBox ? ES_READONLY : 0);
        case Kind::XmlBox:
            return kChildVisible | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL |
                   ES_AUTOHSCROLL | ES_NOHIDESEL | ES_READONLY;
        case Kind::Button:
            return kChildVisible | WS_TABSTOP;
        case Kind::Choice:
            return kChildVisible | WS_TABSTOP | CBS_DROPDOWNLIST;
        case Kind::Tree:
            return kChildVisible | WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT;
        case Kind::List:
            return kChildVisible | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS;
    }
    return 0;
}

// The four text kinds fall through to the default because they are all Edit controls that differ
// in style alone. Callers compare in lower case.
const wchar_t* expectedClass(Kind kind) {
    switch (kind) {
        case Kind::Button:
            return L"Button";
        case Kind::Choice:
            return L"ComboBox";
        case Kind::Tree:
            return L"SysTreeView32";
        case Kind::List:
            return L"SysListView32";
        default:
            return L"Edit";
    }
}

bool hasClientEdge(Kind kind) { return kind != Kind::Button && kind != Kind::Choice; }

// Window class names are case-insensitive and a system may report "Edit" or "EDIT", so both sides
// of a class comparison are lowered first.
std::wstring lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
    return text;
}

// One labelled setting. The label starts at x and the edit box directly after it, at x +
// labelWidth; the member pointer ties the box to the configuration value it must show.
struct ConfigFieldCase {
    int id;
    int x, y, labelWidth, fieldWidth;
    const char* label;
    std::string VelkToolConfig::*member;
};

// In the first row the label is at 38 and 118 wide, so the box must start at 156. The rows follow
// the layout on the page, not the ids: 1014 and 1015 stand above 1010 and 1011.
const ConfigFieldCase kConfigFields[] = {
    {1001, 38, 74, 118, 330, "FrontInst", &VelkToolConfig::frontInst},
    {1002, 520, 74, 90, 180, "FrontIP", &VelkToolConfig::frontIp},
    {1003, 38, 168, 118, 140, "TerminalStatus", &VelkToolConfig::terminalStatus},
    {1004, 520, 168, 118, 140, "MonitorStatus", &VelkToolConfig::monitorStatus},
    {1005, 810, 168, 70, 80, "IcdFlag", &VelkToolConfig::icdFlag},
    {1006, 38, 262, 118, 520, "WebDevice", &VelkToolConfig::webDevice},
    {1007, 810, 262, 90, 225, "WebIcd", &VelkToolConfig::webIcd},
    {1008, 38, 296, 118, 520, "WebFiledownload", &VelkToolConfig::webFileDownload},
    {1009, 810, 296, 90, 225, "XML目录", &VelkToolConfig::xmlDir},
    {1014, 160, 398, 90, 300, "producer", &VelkToolConfig::producer},
    {1015, 575, 398, 80, 260, "Ipport", &VelkToolConfig::ipport},
    {1010, 160, 430, 90, 300, "AccessKey", &VelkToolConfig::producerAccessKey},
    {1011, 575, 430, 80, 260, "SecretKey", &VelkToolConfig::producerSecretKey},
    {1016, 160, 462, 90, 310, "TopicLOG", &VelkToolConfig::topicLOG},
    {1017, 575, 462, 75, 250, "TagLOG", &VelkToolConfig::tagLOG},
    {1018, 930, 462, 70, 120, "KeyLOG", &VelkToolConfig::keyLOG},
    {1019, 160, 512, 90, 300, "consumer", &VelkToolConfig::consumer},
    {1020, 575, 512, 80, 260, "Ipport", &VelkToolConfig::consumerIpport},
    {1012, 160, 544, 90, 300, "AccessKey", &VelkToolConfig::consumerAccessKey},
    {1013, 575, 544, 80, 260, "SecretKey", &VelkToolConfig::consumerSecretKey},
    {1021, 160, 576, 90, 310, "统计Topic", &VelkToolConfig::dataStatTopic},
    {1023, 575, 576, 75, 250, "DATATag", &VelkToolConfig::dataStatTag},
    {1024, 930, 576, 70, 120, "DATAKey", &VelkToolConfig::dataStatKey},
    {1022, 160, 608, 90, 310, "实时Topic", &VelkToolConfig::dataRealtimeTopic},
    {1025, 575, 608, 75, 250, "DATATag", &VelkToolConfig::dataRealtimeTag},
    {1026, 930, 608, 70, 120, "DATAKey", &VelkToolConfig::dataRealtimeKey},
    {1027, 160, 640, 90, 310, "TraceTopic", &VelkToolConfig::traceTopic},
    {1028, 575, 640, 75, 250, "TraceTag", &VelkToolConfig::traceTag},
    {1029, 930, 640, 70, 120, "TraceKey", &VelkToolConfig::traceKey},
};

// Lists the controls of pages 1 to 4 with their first contents; page 0 is covered by
// kConfigFields. Rows with a null text are checked for everything except their content.
std::vector<ExpectedControl> pageControls(const VelkToolConfig& defaults) {
    // The rows keep raw pointers into these strings, and the caller passes a temporary
    // configuration that is gone before its loop body runs. Static storage keeps the texts alive;
    // a second call reassigns them, so an earlier list must not be used after it.
    static std::string xmlPath, outputPath, jsonDataPath;
    xmlPath = defaults.xmlPath;
    outputPath = defaults.outputPath;
    jsonDataPath = defaults.jsonDataPath;
    return {
        {1030, 1, Kind::Field, 88, 16, 670, 28, xmlPath.c_str()},
        {2005, 1, Kind::Button, 780, 15, 90, 25, "选择XML"},
        // Ends with the details and log boxes, inside the panel.
        {1033, 1, Kind::Field, 938, 16, 197, 28, outputPath.c_str()},
        {1031, 1, Kind::MultiLine, 88, 50, 670, 52, jsonDataPath.c_str()},
        {2006, 1, Kind::Button, 780, 49, 90, 25, "添加JSON"},
        {1032, 1, Kind::MultiLine, 88, 116, 670, 56, "origin.txt"},
        {2007, 1, Kind::Button, 780, 115, 90, 25, "添加origin"},
        {1034, 1, Kind::Choice, 88, 186, 150, 120, "cfg_stat_data"},
        {2001, 1, Kind::Button, 260, 185, 100, 26, "获取台账"},
        {2002, 1, Kind::Button, 375, 185, 100, 26, "初始化MQ"},
        {2003, 1, Kind::Button, 490, 185, 100, 26, "数据追踪"},
        {2004, 1, Kind::Button, 605, 185, 100, 26, "一键解析"},
        {1035, 1, Kind::Tree, 18, 228, 430, 430, nullptr},
        {1036, 1, Kind::ReadOnlyBox, 465, 228, 670, 150, nullptr},
        {1037, 1, Kind::ReadOnlyBox, 465, 393, 670, 265, "工具已启动。\r\n"},
        {1040, 2, Kind::Choice, 70, 12, 500, 320, nullptr},
        {1038, 2, Kind::Tree, 18, 80, 345, 555, nullptr},
        {1039, 2, Kind::ReadOnlyBox, 385, 80, 750, 555, nullptr},
        {1042, 3, Kind::Choice, 60, 12, 245, 320, nullptr},
        {1043, 3, Kind::Choice, 360, 12, 150, 360, nullptr},
        {1044, 3, Kind::Choice, 565, 12, 100, 160, "全部"},
        {1045, 3, Kind::Choice, 720, 12, 70, 160, "全部"},
        {1046, 3, Kind::Choice, 845, 12, 75, 160, "100%"},
        {1050, 3, Kind::Button, 930, 12, 95, 26, "导入icd"},
        {1051, 3, Kind::Button, 1035, 12, 100, 26, "xml逆生成"},
        {1047, 3, Kind::Field, 60, 45, 360, 28, ""},
        {1049, 3, Kind::List, 18, 78, 1115, 557, nullptr},
        {1055, 4, Kind::Button, 18, 12, 110, 28, "导出xml"},
        {1053, 4, Kind::Button, 150, 12, 70, 28, "搜索"},
        {1052, 4, Kind::Field, 230, 12, 360, 28, ""},
        {1054, 4, Kind::XmlBox, 18, 50, 1115, 585, ""},
    };
}

// Reads the entries in list order, so a comparison also checks their order. CB_GETLBTEXT takes no
// buffer size, which means an entry here must stay below 128 characters including the terminator.
std::vector<std::wstring> comboEntries(HWND box) {
    std::vector<std::wstring> entries;
    const int count = static_cast<int>(SendMessageW(box, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        wchar_t text[128] = {};
        SendMessageW(box, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
        entries.push_back(text);
    }
    return entries;
}

// Looks at direct children with control id 0, the labels and group boxes, so that a button or edit
// box with the same text is not taken for a label. The first match in window order is returned,
// and null when there is none.
HWND childWithText(HWND parent, const std::wstring& text) {
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t buffer[128] = {};
        GetWindowTextW(child, buffer, 128);
        if (text == buffer && GetDlgCtrlID(child) == 0) return child;
    }
    return nullptr;
}

// Keeps searching after a text match at another place, because captions such as AccessKey,
// SecretKey and Ipport occur twice on the configuration page. A lookup that stopped at the first
// match would fail for the second one.
bool hasLabelAt(HWND parent, const std::wstring& text, int x, int y, int width, int height) {
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t buffer[128] = {};
        GetWindowTextW(child, buffer, 128);
        if (text != buffer || GetDlgCtrlID(child) != 0) continue;
        RECT rect;
        GetWindowRect(child, &rect);
        // GetWindowRect gives screen coordinates. Passing the rectangle as two points converts
        // both corners to the parent's client area, the system in which the tables give their
        // places.
        MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&rect), 2);
        if (rect.left == x && rect.top == y && rect.right - rect.left == width && rect.bottom - rect.top == height) {
            return true;
        }
    }
    return false;
}

// Goes through real mouse messages because setting the selection with TCM_SETCURSEL sends no
// change notification, and the page switch would not be exercised. A failed assertion here leaves
// just this helper; the calling test goes on.
void clickTab(HWND tab, int index) {
    RECT item;
    ASSERT_TRUE(SendMessageW(tab, TCM_GETITEMRECT, index, reinterpret_cast<LPARAM>(&item)));
    // The item rectangle is in the tab control's client coordinates, which mouse messages use too,
    // so its centre can be packed directly with x in the low word.
    const LPARAM point = MAKELPARAM((item.left + item.right) / 2, (item.top + item.bottom) / 2);
    SendMessageW(tab, WM_LBUTTONDOWN, MK_LBUTTON, point);
    SendMessageW(tab, WM_LBUTTONUP, 0, point);
}

// GetObjectType returns 0 for a handle that no longer names a GDI object, which is how a deleted
// font is recognised.
void expectFontDeleted(HGDIOBJ font) { EXPECT_EQ(GetObjectType(font), 0u); }

TEST_F(MainWindowTest, MainWindowHasItsClassTitleAndSize) {
    EXPECT_EQ(className(window), L"VelkToolWindow");
    EXPECT_EQ(windowText(window), L"VELK 映射解析与追踪工具");
    RECT rect;
    GetWindowRect(window, &rect);
    // The size is that of the outer window, with its caption and borders, not of the client area.
    EXPECT_EQ(rect.right - rect.left, 1210);
    EXPECT_EQ(rect.bottom - rect.top, 820);
    // WS_OVERLAPPEDWINDOW is a combination of several bits, so the masked value is compared with
    // the whole set; a test for non-zero would pass with one of them.
    EXPECT_EQ(GetWindowLongW(window, GWL_STYLE) & WS_OVERLAPPEDWINDOW, static_cast<LONG>(WS_OVERLAPPEDWINDOW));
    EXPECT_EQ(state.mainWindow, window);
    EXPECT_EQ(state.instance, GetModuleHandleW(nullptr));
}

// The tab runs from 10,10 to 1180,745 and each panel from 20,52 to 1170,732, so the panels lie
// over the tab without being its children. GetDlgItem finds them directly under the main window,
// and WS_CLIPSIBLINGS keeps the tab from painting over them.
TEST_F(MainWindowTest, TabControlHoldsFivePagesOverFivePanels) {
    HWND tab = GetDlgItem(window, 900);
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab, state.tabControl);
    EXPECT_EQ(className(tab), L"SysTabControl32");
    const RECT rect = rectInParent(tab);
    EXPECT_EQ(rect.left, 10);
    EXPECT_EQ(rect.top, 10);
    EXPECT_EQ(rect.right - rect.left, 1170);
    EXPECT_EQ(rect.bottom - rect.top, 735);
    const DWORD style = static_cast<DWORD>(GetWindowLongW(tab, GWL_STYLE));
    EXPECT_EQ(style & (kChildVisible | WS_CLIPSIBLINGS | WS_TABSTOP), kChildVisible | WS_CLIPSIBLINGS | WS_TABSTOP);

    const wchar_t* const titles[] = {L"配置项", L"台账列表", L"JSON详情", L"表格预览", L"XML预览"};
    ASSERT_EQ(SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0), 5);
    for (int page = 0; page < 5; ++page) {
        SCOPED_TRACE(page);
        wchar_t text[64] = {};
        // TCM_GETITEMW copies the title into a buffer supplied by the caller, so the mask, the
        // pointer and the capacity must be set before the message is sent.
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = text;
        item.cchTextMax = 64;
        SendMessageW(tab, TCM_GETITEMW, page, reinterpret_cast<LPARAM>(&item));
        EXPECT_STREQ(text, titles[page]);

        // Panel ids follow the page index: 901 for page 0 up to 905 for page 4.
        HWND panel = GetDlgItem(window, 901 + page);
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel, state.pages[page]);
        EXPECT_EQ(className(panel), L"VelkToolPanel");
        EXPECT_EQ(windowText(panel), L"");
        const RECT panelRect = rectInParent(panel);
        EXPECT_EQ(panelRect.left, 20);
        EXPECT_EQ(panelRect.top, 52);
        EXPECT_EQ(panelRect.right - panelRect.left, 1150);
        EXPECT_EQ(panelRect.bottom - panelRect.top, 680);
        // At the start the first panel alone is visible, in step with the tab selection checked
        // after the loop.
        EXPECT_EQ(shown(panel), page == 0);
    }
    EXPECT_EQ(SendMessageW(tab, TCM_GETCURSEL, 0, 0), 0);
}

// Walks the settings table and checks each box against the default it is bound to, so a box wired
// to the wrong member fails when the two defaults differ.
TEST_F(MainWindowTest, ConfigurationPageShowsEveryDefault) {
    const VelkToolConfig defaults = velkDefaultConfig();
    for (const ConfigFieldCase& field : kConfigFields) {
        SCOPED_TRACE(field.id);
        HWND edit = control(field.id);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(GetParent(edit), state.pages[0]);
        EXPECT_EQ(lower(className(edit)), L"edit");
        const RECT rect = rectInParent(edit);
        EXPECT_EQ(rect.left, field.x + field.labelWidth);
        EXPECT_EQ(rect.top, field.y);
        EXPECT_EQ(rect.right - rect.left, field.fieldWidth);
        EXPECT_EQ(rect.bottom - rect.top, 28);
        EXPECT_EQ(getText(window, field.id), defaults.*field.member);

        const DWORD style = static_cast<DWORD>(GetWindowLongW(edit, GWL_STYLE));
        const DWORD fieldStyle = expectedStyle(Kind::Field);
        EXPECT_EQ(style & fieldStyle, fieldStyle);
        EXPECT_EQ(style & ES_READONLY, 0u);
        // The two SecretKey boxes must hide their input and the other boxes must not. Comparing
        // with this flag checks both directions, for the style bit and for the mask character the
        // control really uses.
        const bool secret = field.id == 1011 || field.id == 1013;
        EXPECT_EQ((style & ES_PASSWORD) != 0, secret);
        EXPECT_EQ(SendMessageW(edit, EM_GETPASSWORDCHAR, 0, 0) != 0, secret);
        EXPECT_NE(GetWindowLongW(edit, GWL_EXSTYLE) & WS_EX_CLIENTEDGE, 0);
        // The left margin is in the low word and the right one in the high word.
        const LRESULT margins = SendMessageW(edit, EM_GETMARGINS, 0, 0);
        EXPECT_EQ(LOWORD(margins), 5);
        EXPECT_EQ(HIWORD(margins), 5);

        // The label stands on the field's row, 4 pixels down, as wide as given.
        EXPECT_TRUE(hasLabelAt(state.pages[0], u8w(field.label), field.x, field.y + 4, field.labelWidth, 22));
    }
    for (int id : {1010, 1011, 1012, 1013}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(getText(window, id), "");
    }
}

TEST_F(MainWindowTest, ConfigurationPageHasItsHeadingGroupsAndLabels) {
    struct LabelCase {
        const char* text;
        bool group;
        int x, y, width, height;
    };
    // Places here are final ones, with the label offset already added: FrontInst stands at 78
    // because its row is at 74, and TraceKey at 644 for row 640.
    const LabelCase cases[] = {
        {"配置项", false, 22, 14, 120, 26},   {"前置配置", true, 18, 42, 1110, 82},
        {"台账配置", true, 18, 136, 1110, 82}, {"接口配置", true, 18, 230, 1110, 122},
        {"MQ配置", true, 18, 364, 1110, 316},  {"生产者", false, 38, 402, 90, 22},
        {"消费者", false, 38, 516, 90, 22},    {"FrontInst", false, 38, 78, 118, 22},
        {"TraceKey", false, 930, 644, 70, 22},
    };
    for (const LabelCase& c : cases) {
        SCOPED_TRACE(c.text);
        // This lookup returns the first match, so a text that occurs twice on the page, such as
        // AccessKey, would be ambiguous in this table.
        HWND label = childWithText(state.pages[0], u8w(c.text));
        ASSERT_NE(label, nullptr);
        // A group box is a Button control with a special type, hence the class "button" for the
        // framed groups and "static" for plain labels.
        EXPECT_EQ(lower(className(label)), c.group ? L"button" : L"static");
        const RECT rect = rectInParent(label);
        EXPECT_EQ(rect.left, c.x);
        EXPECT_EQ(rect.top, c.y);
        EXPECT_EQ(rect.right - rect.left, c.width);
        EXPECT_EQ(rect.bottom - rect.top, c.height);
        const DWORD style = static_cast<DWORD>(GetWindowLongW(label, GWL_STYLE));
        if (c.group) {
            // Button types are numbers in the low bits, not separate flags, so they have to be cut
            // out with BS_TYPEMASK and compared as a whole.
            EXPECT_EQ(style & BS_TYPEMASK, static_cast<DWORD>(BS_GROUPBOX));
        } else {
            // SS_NOPREFIX makes a label show an ampersand as it is instead of underlining the next
            // letter.
            EXPECT_NE(style & SS_NOPREFIX, 0u);
        }
        EXPECT_EQ(SendMessageW(label, WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(state.uiFont));
    }
}

TEST_F(MainWindowTest, LabelsOfTheOtherPagesStandFourPixelsBelowTheirRow) {
    struct LabelCase {
        int page;
        const char* text;
        int x, y, width, height;
    };
    // The y values are those of the row and the check adds 4, so the first label, given as 16,
    // must stand at 20.
    const LabelCase cases[] = {
        {1, "XML文件", 18, 16, 70, 22},  {1, "输出", 890, 16, 48, 22},  {1, "jsondata", 18, 50, 70, 24},
        {1, "origin", 18, 116, 70, 24},  {1, "进程类型", 18, 186, 70, 24}, {2, "测点", 18, 14, 50, 24},
        {2, "JSON记录", 18, 50, 130, 24}, {2, "JSON详情", 385, 50, 130, 24}, {3, "测点", 18, 14, 42, 24},
        {3, "Sheet", 315, 14, 45, 24},   {3, "筛选", 520, 14, 42, 24},   {3, "相位", 675, 14, 42, 24},
        {3, "缩放", 800, 14, 42, 24},    {3, "搜索", 18, 47, 42, 24},
    };
    for (const LabelCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(hasLabelAt(state.pages[c.page], u8w(c.text), c.x, c.y + 4, c.width, c.height));
    }
}

// Each control is looked up by id and compared with its table row: parent panel, class, place,
// style, edge, first content and font. The checks that depend on the kind are split off where one
// rule does not fit all.
TEST_F(MainWindowTest, PageControlsHaveTheirIdsClassesPlacesStylesAndTexts) {
    for (const ExpectedControl& expected : pageControls(velkDefaultConfig())) {
        SCOPED_TRACE(expected.id);
        HWND hwnd = control(expected.id);
        ASSERT_NE(hwnd, nullptr);
        EXPECT_EQ(GetParent(hwnd), state.pages[expected.page]);
        EXPECT_EQ(lower(className(hwnd)), lower(expectedClass(expected.kind)));
        const RECT rect = rectInParent(hwnd);
        EXPECT_EQ(rect.left, expected.x);
        EXPECT_EQ(rect.top, expected.y);
        EXPECT_EQ(rect.right - rect.left, expected.width);
        if (expected.kind == Kind::Choice) {
            // The given height includes the dropped list. Windows reports the
            // whole dropped rectangle, Wine the list below the closed box.
            RECT dropped;
            SendMessageW(hwnd, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
            const int droppedHeight = dropped.bottom - dropped.top;
            const int closedHeight = rect.bottom - rect.top;
            // With a closed box of 24 pixels, for example, a given height of 120 accepts a dropped
            // height from 96 to 120, which covers both ways of reporting it.
            EXPECT_LE(droppedHeight, expected.height);
            EXPECT_GE(droppedHeight, expected.height - closedHeight);
        } else {
            EXPECT_EQ(rect.bottom - rect.top, expected.height);
        }
        const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
        const DWORD wanted = expectedStyle(expected.kind);
        EXPECT_EQ(style & wanted, wanted);
        // The mask check above accepts extra bits, so an editable box that was made read-only
        // would pass it; this rules that out.
        if (expected.kind == Kind::Field || expected.kind == Kind::MultiLine) {
            EXPECT_EQ(style & ES_READONLY, 0u);
        }
        if (expected.kind == Kind::Button) {
            // BS_PUSHBUTTON is 0 and cannot be seen by masking with the expected style, so the
            // type field is compared separately.
            EXPECT_EQ(style & BS_TYPEMASK, static_cast<DWORD>(BS_PUSHBUTTON));
        }
        // Compares both ways: text boxes, trees and the list need the sunken edge, while buttons
        // and choice boxes must not have it.
        EXPECT_EQ((GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0, hasClientEdge(expected.kind));
        if (expected.text) {
            if (expected.kind == Kind::Choice) {
                // A choice box's content is checked through its selected entry. With no selection
                // the index is -1, and the assertion stops before that is used to fetch a text.
                const int selection = static_cast<int>(SendMessageW(hwnd, CB_GETCURSEL, 0, 0));
                ASSERT_GE(selection, 0);
                wchar_t text[128] = {};
                SendMessageW(hwnd, CB_GETLBTEXT, selection, reinterpret_cast<LPARAM>(text));
                EXPECT_EQ(w8(text), expected.text);
            } else {
                EXPECT_EQ(getText(window, expected.id), expected.text);
            }
        }
        const HFONT font = reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
        // The XML box uses the interface font when no fixed-pitch font exists. The list is left
        // out of the font check altogether.
        if (expected.kind == Kind::XmlBox) {
            EXPECT_EQ(font, state.xmlFont ? state.xmlFont : state.uiFont);
        } else if (expected.kind != Kind::List) {
            EXPECT_EQ(font, state.uiFont);
        }
    }
}

// The entries must match in number and order as well as text. The handles kept in the state are
// then compared with the controls found by id.
TEST_F(MainWindowTest, ChoiceBoxesHoldTheirEntries) {
    struct Case {
        int id;
        std::vector<std::wstring> entries;
    };
    const Case cases[] = {
        {1034, {L"cfg_stat_data", L"cfg_3s_data"}},
        {1044, {L"全部", L"正常", L"异常", L"缺失", L"空白"}},
        {1045, {L"全部", L"A", L"B", L"C", L"T"}},
        {1046, {L"80%", L"100%", L"125%", L"150%"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(comboEntries(control(c.id)), c.entries);
    }
    EXPECT_EQ(state.frontTypeCombo, control(1034));
    EXPECT_EQ(state.filterCombo, control(1044));
    EXPECT_EQ(state.phaseCombo, control(1045));
    EXPECT_EQ(state.zoomCombo, control(1046));
}

// Pairs each stored handle with the id of the control it must point to, so two handles swapped
// during creation would be noticed. The cell editor and the busy popup do not exist yet at this
// point.
TEST_F(MainWindowTest, StateHoldsTheControlHandles) {
    const std::pair<HWND, int> handles[] = {
        {state.ledgerTree, 1035},      {state.detailsEdit, 1036},     {state.logEdit, 1037},
        {state.jsonTree, 1038},        {state.jsonDetailEdit, 1039},  {state.jsonMonitorCombo, 1040},
        {state.workbookCombo, 1042},   {state.sheetCombo, 1043},      {state.previewSearchEdit, 1047},
        {state.previewList, 1049},     {state.importIcdButton, 1050}, {state.reverseXmlButton, 1051},
        {state.xmlSearchEdit, 1052},   {state.xmlEdit, 1054},
    };
    for (const auto& handle : handles) {
        SCOPED_TRACE(handle.second);
        EXPECT_NE(handle.first, nullptr);
        EXPECT_EQ(handle.first, control(handle.second));
    }
    EXPECT_EQ(state.cellEditor, nullptr);
    EXPECT_EQ(state.busyPopup, nullptr);
    // Extended list-view styles are kept by the control itself and are not part of GWL_EXSTYLE, so
    // they are read with a message.
    const DWORD listStyles = static_cast<DWORD>(SendMessageW(state.previewList, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
    EXPECT_EQ(listStyles & (LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT), static_cast<DWORD>(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT));
}

// Walks the real children rather than a table, so labels and group boxes are included. Touching
// the edge is allowed: the MQ group ends at 364 + 316 = 680, exactly the panel's height.
TEST_F(MainWindowTest, EveryControlStaysInsideItsPanel) {
    for (int page = 0; page < kPageCount; ++page) {
        RECT panel;
        GetClientRect(state.pages[page], &panel);
        for (HWND child = GetWindow(state.pages[page], GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            SCOPED_TRACE(std::to_string(page) + " / " + std::to_string(GetDlgCtrlID(child)) + " " +
                         w8(windowText(child)));
            const RECT rect = rectInParent(child);
            EXPECT_GE(rect.left, panel.left);
            EXPECT_GE(rect.top, panel.top);
            EXPECT_LE(rect.right, panel.right);
            EXPECT_LE(rect.bottom, panel.bottom);
        }
    }
}

// GetObjectW returns the attributes the font was requested with, not the face the system chose for
// drawing, so the names match even where a face is not installed. A negative height asks for a
// character height in pixels, without internal leading.
TEST_F(MainWindowTest, FontsAreTheInterfaceAndFixedPitchFaces) {
    // Without an owned font the interface font may be a stock one with other attributes, so the
    // test stops here in that case.
    ASSERT_TRUE(state.ownsUiFont);
    LOGFONTW ui{};
    ASSERT_NE(GetObjectW(state.uiFont, sizeof(ui), &ui), 0);
    EXPECT_EQ(ui.lfHeight, -16);
    EXPECT_EQ(ui.lfWidth, 0);
    EXPECT_EQ(ui.lfWeight, 400);
    EXPECT_FALSE(ui.lfItalic);
    EXPECT_FALSE(ui.lfUnderline);
    EXPECT_FALSE(ui.lfStrikeOut);
    EXPECT_EQ(ui.lfCharSet, DEFAULT_CHARSET);
    EXPECT_EQ(ui.lfQuality, CLEARTYPE_QUALITY);
    EXPECT_EQ(ui.lfPitchAndFamily, DEFAULT_PITCH | FF_SWISS);
    EXPECT_STREQ(ui.lfFaceName, L"Microsoft YaHei UI");

    ASSERT_NE(state.xmlFont, nullptr);
    LOGFONTW xml{};
    ASSERT_NE(GetObjectW(state.xmlFont, sizeof(xml), &xml), 0);
    EXPECT_EQ(xml.lfHeight, -15);
    EXPECT_EQ(xml.lfWeight, 400);
    EXPECT_EQ(xml.lfCharSet, DEFAULT_CHARSET);
    EXPECT_EQ(xml.lfQuality, CLEARTYPE_QUALITY);
    EXPECT_EQ(xml.lfPitchAndFamily, FIXED_PITCH | FF_MODERN);
    EXPECT_STREQ(xml.lfFaceName, L"Consolas");
    EXPECT_EQ(SendMessageW(state.tabControl, WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(state.uiFont));
}

// An index of -1 means that nothing is selected or being edited, and row or column 0 stays usable
// as a real one. The zoom of 100 agrees with the "100%" entry first selected in the zoom box.
TEST_F(MainWindowTest, InitialStateIsEmpty) {
    EXPECT_TRUE(state.devices.empty());
    EXPECT_TRUE(state.jsonItems.empty());
    EXPECT_TRUE(state.previewSheets.empty());
    EXPECT_EQ(state.currentMonitorKey, "");
    EXPECT_EQ(state.currentWorkbookPath, "");
    EXPECT_FALSE(state.traceStarted);
    EXPECT_TRUE(state.xmlStale);
    EXPECT_EQ(state.sheetIndex, 0);
    EXPECT_EQ(state.zoomPercent, 100);
    EXPECT_EQ(state.typeFilter, -1);
    EXPECT_EQ(state.phaseFilter, "");
    EXPECT_EQ(state.selectedDevice, -1);
    EXPECT_EQ(state.selectedMonitor, -1);
    EXPECT_EQ(state.selectedJsonItem, -1);
    EXPECT_EQ(state.editRow, -1);
    EXPECT_EQ(state.editColumn, -1);
    EXPECT_EQ(state.savedTopRow, -1);
}

TEST_F(MainWindowTest, LogBoxTakesLinesBeyondTheDefaultEditLimit) {
    EXPECT_GE(static_cast<WPARAM>(SendMessageW(state.logEdit, EM_GETLIMITTEXT, 0, 0)), kMultilineTextLimit);
    const std::string line(40, 'x');
    // Each line has 40 letters, its number and a line break. That makes 1200 * 42 + 3690 digits =
    // 54090 characters, well past the 48000 checked below, so text cut off by a smaller limit
    // would be noticed.
    for (int i = 0; i < 1200; ++i) appendLog(state, line + std::to_string(i));
    appendLog(state, "最后一行");
    const std::string text = getText(window, kIdLogEdit);
    EXPECT_GT(text.size(), 48000u);
    // The first line is 20 bytes in UTF-8: six characters of three bytes each and the two-byte
    // line break. It must survive, so older lines are not discarded to make room.
    EXPECT_EQ(text.substr(0, 20), "工具已启动。\r\n");
    const std::string tail = "最后一行\r\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

// The emoji lies outside the basic plane and takes two UTF-16 units, so it shows that the
// conversion to the control and back keeps surrogate pairs. Both append functions end the line
// with a carriage return and line feed.
TEST_F(MainWindowTest, LogLinesAreAppendedUnchanged) {
    appendLog(state, "第二行 😀");
    appendLogW(state, L"third");
    EXPECT_EQ(getText(window, kIdLogEdit), "工具已启动。\r\n第二行 😀\r\nthird\r\n");
}

// The main window is passed although the controls are children of the panels, so the lookup must
// reach below the direct children and must not depend on visibility.
TEST_F(MainWindowTest, TextLookupReachesControlsOnHiddenPages) {
    ASSERT_FALSE(shown(state.pages[4]));
    setText(window, kIdXmlSearch, "搜索词");
    EXPECT_EQ(getText(window, kIdXmlSearch), "搜索词");
    setText(window, kIdOriginField, "a.txt\r\nb.txt");
    EXPECT_EQ(getText(window, kIdOriginField), "a.txt\r\nb.txt");
    // An unknown id or a null window is accepted: reading gives an empty text and writing has no
    // effect.
    EXPECT_EQ(getText(window, 4242), "");
    setText(window, 4242, "nothing");
    EXPECT_EQ(getText(window, 4242), "");
    EXPECT_EQ(getText(nullptr, kIdXmlSearch), "");
}

TEST_F(MainWindowTest, TabClicksSwitchThePages) {
    // Page 0 is already selected, so the sequence starts with 1; each following click then changes
    // the selection. It also goes back to 0 and jumps over pages, beyond the plain forward order.
    for (int page : {1, 2, 3, 4, 0, 3}) {
        SCOPED_TRACE(page);
        clickTab(state.tabControl, page);
        pumpPending();
        EXPECT_EQ(SendMessageW(state.tabControl, TCM_GETCURSEL, 0, 0), page);
        for (int other = 0; other < kPageCount; ++other) {
            EXPECT_EQ(shown(state.pages[other]), other == page) << "panel " << other;
        }
    }
}

// An index without a panel matches none of them, so all are hidden rather than the last one
// staying up. The second call shows that this state can be left again, with tab and panel in step.
TEST_F(MainWindowTest, ShowPageOutsideTheRangeHidesEveryPanel) {
    showPage(state, 7);
    for (int page = 0; page < kPageCount; ++page) EXPECT_FALSE(shown(state.pages[page]));
    selectTabAndShowPage(state, 2);
    EXPECT_EQ(SendMessageW(state.tabControl, TCM_GETCURSEL, 0, 0), 2);
    EXPECT_TRUE(shown(state.pages[2]));
}

TEST_F(MainWindowTest, ClosingEndsTheLoopWithZeroAndDeletesTheOwnedFonts) {
    // The handles are copied first because closing sets the members to null, and the deletion
    // could then no longer be checked.
    const HFONT ui = state.uiFont;
    const HFONT xml = state.xmlFont;
    ASSERT_TRUE(state.ownsUiFont);
    EXPECT_EQ(closeAndRunLoop(), 0);
    // Holds whether the member was cleared or still has the old handle, since IsWindow is false
    // for null as well as for a destroyed window.
    EXPECT_FALSE(IsWindow(state.mainWindow));
    expectFontDeleted(ui);
    expectFontDeleted(xml);
    EXPECT_EQ(state.uiFont, nullptr);
    EXPECT_EQ(state.xmlFont, nullptr);
    EXPECT_EQ(state.previewFont, nullptr);
}

// With ownsUiFont false the interface font must keep both its handle and its object, while the
// preview font, created here, is deleted and its member set to null. No window is needed for this.
TEST(MainWindowFonts, StockInterfaceFontIsNeverDeleted) {
    AppState state;
    HFONT stock = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    state.uiFont = stock;
    state.ownsUiFont = false;
    state.previewFont = CreateFontW(-12, 0, 0, 0, 400, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Tahoma");
    const HFONT preview = state.previewFont;
    releaseOwnedFonts(state);
    releaseOwnedFonts(state);  // a second call finds nothing left to delete
    EXPECT_EQ(GetObjectType(stock), static_cast<DWORD>(OBJ_FONT));
    EXPECT_EQ(state.uiFont, stock);
    expectFontDeleted(preview);
    EXPECT_EQ(state.previewFont, nullptr);
}

// Closes the window from inside the real loop of runVelkGuiApp.
struct WholeRun {
    // These values are copied while the window is open, because g_app is null again once
    // runVelkGuiApp has returned.
    HWND window = nullptr;
    HFONT uiFont = nullptr;
    std::wstring title;
    std::string log;
};
// A timer callback has no parameter for user data, so the results reach the test through this
// global.
WholeRun g_wholeRun;

// Runs on the same thread, called from the program's own message loop. It records the open window
// and then asks it to close, which lets the blocked runVelkGuiApp call return.
void CALLBACK closeWhenOpen(HWND, UINT, UINT_PTR timer, DWORD) {
    // The timer may fire before the main window is there; the callback then leaves it running and
    // tries again at the next tick.
    if (!g_app || !g_app->mainWindow) return;
    // Stopped before anything else is done, so that no later tick records again or posts a second
    // close.
    KillTimer(nullptr, timer);
    g_wholeRun.window = g_app->mainWindow;
    g_wholeRun.uiFont = g_app->uiFont;
    wchar_t title[64] = {};
    GetWindowTextW(g_app->mainWindow, title, 64);
    g_wholeRun.title = title;
    g_wholeRun.log = getText(g_app->mainWindow, kIdLogEdit);
    // Posted rather than sent, so the callback finishes first and the close is handled by the loop
    // like one from the user.
    PostMessageW(g_app->mainWindow, WM_CLOSE, 0, 0);
}

TEST(WholeInterface, RunsUntilTheWindowIsClosedAndReturnsZero) {
    // Clears what an earlier run in the same process left, so that the handle check below cannot
    // pass on old values.
    g_wholeRun = WholeRun();
    // Set up before the call because runVelkGuiApp does not return until the window is closed.
    // Without a window the given id is ignored and the returned one identifies the timer, whose
    // messages arrive in this thread's queue.
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, closeWhenOpen);
    ASSERT_NE(timer, 0u);
    EXPECT_EQ(runVelkGuiApp(), 0);
    EXPECT_EQ(g_app, nullptr);
    ASSERT_NE(g_wholeRun.window, nullptr);
    EXPECT_FALSE(IsWindow(g_wholeRun.window));
    EXPECT_EQ(g_wholeRun.title, L"VELK 映射解析与追踪工具");
    EXPECT_EQ(g_wholeRun.log, "工具已启动。\r\n");
    expectFontDeleted(g_wholeRun.uiFont);
}

// Returning -1 for WM_CREATE makes the system destroy the window and CreateWindowEx return null.
// Other messages need the default handling, above all WM_NCCREATE, which must succeed for
// WM_CREATE to be reached.
LRESULT CALLBACK refuseCreation(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) return -1;
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST(WholeInterface, ReturnsOneWhenTheMainWindowCannotBeCreated) {
    // A class of the same name that refuses creation takes the place of the
    // tool's own, whose registration then fails and is ignored.
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // An earlier test may have left the tool's class registered. The result is not checked, since
    // the class is absent when this test runs alone.
    UnregisterClassW(kMainWindowClass, instance);
    WNDCLASSW refusing{};
    refusing.lpfnWndProc = refuseCreation;
    refusing.hInstance = instance;
    refusing.lpszClassName = kMainWindowClass;
    // Success shows that the name was free, so the window will really be created with the refusing
    // procedure.
    ASSERT_NE(RegisterClassW(&refusing), 0);
    EXPECT_EQ(runVelkGuiApp(), 1);
    EXPECT_EQ(g_app, nullptr);
    // Frees the name for the tool's own class in later runs. It also shows that no window of the
    // class is left, because unregistering fails while one exists.
    EXPECT_TRUE(UnregisterClassW(kMainWindowClass, instance));
}

}  // namespace

// Conversions from the ledger page in the real window: "一键解析" from the
// form, the automatic conversion of a trace workspace with the values of its
// trace_context.json, the busy popup around conversions of arriving data,
// and the event callback that carries message events into the window.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>
#include <commctrl.h>

#include "app_state.h"
#include "control_ids.h"
#include "controls.h"
#include "dialogs.h"
#include "dispatch.h"
#include "main_window.h"
#include "tracing.h"
#include "tracing_test_support.h"
#include "window_test_support.h"
#include "velk_engine.h"

using namespace tracing_test;

namespace {

// Counts the popups of the STATIC class created on this thread while it
// lives, with the owner and size each was created with.
class PopupWatch {
public:
    // The values are copied out of the creation data inside the hook, since that structure and the
    // strings it points to are valid only during the hook call. The title is held as a string of
    // its own, so a test can still read it after the popup has been destroyed.
    struct Created {
        HWND owner;
        int width;
        int height;
        LONG style;
        DWORD exStyle;
        std::wstring text;
    };

    // The hook is installed for the calling thread alone, so a popup made on another thread is not
    // counted. The list is emptied first, so the counts start at zero with every new watch.
    // Because the list is shared, a second watch created while one is alive would wipe what the
    // first had collected.
    PopupWatch() {
        created().clear();
        hook_ = SetWindowsHookExW(WH_CBT, onCbt, nullptr, GetCurrentThreadId());
    }
    // Removing the hook ends the counting but leaves the list filled until the next watch is
    // constructed.
    ~PopupWatch() {
        if (hook_) UnhookWindowsHookEx(hook_);
    }
    // A copy would hold the same hook handle and unhook it a second time, so copying is ruled out.
    PopupWatch(const PopupWatch&) = delete;
    PopupWatch& operator=(const PopupWatch&) = delete;

    // Windows calls the hook procedure without a pointer to the watch, so both reach the list
    // through this static function. The local static also spares a separate definition outside the
    // class.
    static std::vector<Created>& created() {
        static std::vector<Created> list;
        return list;
    }

private:
    // Windows reports HCBT_CREATEWND while the window is being created: wParam is the new window's
    // handle and lParam points to a CBT_CREATEWND, whose lpcs holds the arguments given to
    // CreateWindowEx.
    static LRESULT CALLBACK onCbt(int code, WPARAM wParam, LPARAM lParam) {
        if (code == HCBT_CREATEWND) {
            const CREATESTRUCTW& create = *reinterpret_cast<CBT_CREATEWNDW*>(lParam)->lpcs;
            wchar_t name[32] = {};
            GetClassNameW(reinterpret_cast<HWND>(wParam), name, 32);
            // The class name comes back in the spelling it was registered with, and the comparison
            // is case-sensitive, so both spellings are accepted. A name longer than 31 characters
            // is cut to fit the buffer and matches neither.
            if (std::wstring(name) == L"Static" || std::wstring(name) == L"STATIC") {
                // Labels on the pages can be windows of the same class. The popup style tells the
                // busy popup from such child windows, which would otherwise spoil the counts.
                if (create.style & WS_POPUP) {
                    // A window may be created without a title. Then lpszName is null, and building
                    // a wstring from a null pointer is undefined, so an empty text takes its
                    // place.
                    created().push_back({create.hwndParent, create.cx, create.cy, create.style, create.dwExStyle,
                                         create.lpszName ? create.lpszName : L""});
                }
            }
        }
        // The result of the next hook is passed back as it is. A non-zero value for HCBT_CREATEWND
        // would make Windows cancel the creation of the window, so the watch must not return one
        // of its own.
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }

    HHOOK hook_ = nullptr;
};

// Each test drives the real window and gets a scratch folder with one monitoring point's workspace
// in it. The tests choose what that workspace contains and whether state.currentMonitorKey names
// it, then read the outcome from the fields, the log box, the files on disk and the recorded
// message boxes.
class TracingConversion : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // A real message box would block the test until somebody closed it. The recorder takes its
        // place, and its list is emptied so that an expected count of 1 means a box of this test.
        g_messageBoxCall = recordMessageBox;
        shownMessageBoxes().clear();
        scratch = scratchFolder.utf8();
        // The path has a process, a device and a monitoring point level. The folder of the last
        // one is the trace workspace, and create_directories makes the missing levels in one call.
        workspace = joined(scratch, "process_1\\device_A\\monitor_M1");
        std::filesystem::create_directories(velkPathFromUtf8(workspace));
    }

    void TearDown() override {
        MainWindowTest::TearDown();
    }

    std::string logText() { return getText(window, kIdLogEdit); }
    std::string field(int id) { return getText(window, id); }

    // The text is written unchecked, which lets a test store a context that is cut off in the
    // middle.
    void writeContext(const std::string& dir, const std::string& json) {
        writeFile(joined(dir, "trace_context.json"), json);
    }

    // Windows paths contain backslashes, which JSON needs escaped: C:\a becomes "C:\\a". The
    // surrounding quotes are part of the result, so callers add none.
    static std::string jsonString(const std::string& text) { return nlohmann::json(text).dump(); }

    std::string workbookText(const std::string& path) { return readAllText(path); }

    ScratchFolder scratchFolder;
    std::string scratch;
    std::string workspace;
};

TEST_F(TracingConversion, ParseFromTheFormWritesTheWorkbookAndSaysSo) {
    const std::string output = joined(scratch, "form_result.xls");
    setText(window, kIdXmlPathField, examplePath("LN_D001.xml"));
    // Two data files go into the one field, separated by a semicolon and a space.
    setText(window, kIdJsonDataField, examplePath("jsondata_01.txt") + "; " + examplePath("jsondata_02.txt"));
    setText(window, kIdOriginField, examplePath("origin_1.txt"));
    setText(window, kIdOutputField, output);

    // The command is handled synchronously: the log, the message box and the workbook are checked
    // right after this call, with no messages pumped in between.
    dispatchCommand(state, kIdParseButton, BN_CLICKED, nullptr);

    EXPECT_TRUE(contains(logText(), "开始解析生成表格...\r\n表格生成完成: " + output + "\r\n"));
    ASSERT_EQ(shownMessageBoxes().size(), 1u);
    EXPECT_EQ(shownMessageBoxes()[0].text, u8w("表格生成完成: " + output));
    EXPECT_EQ(shownMessageBoxes()[0].caption, L"完成");
    // The type value also holds the button bits. The mask leaves the icon part, so the check does
    // not depend on which buttons the box has.
    EXPECT_EQ(shownMessageBoxes()[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONINFORMATION));
    // The workbook is XML text, so sheet names, cell values and style names can be looked for as
    // plain substrings.
    const std::string workbook = workbookText(output);
    EXPECT_TRUE(contains(workbook, "ss:Name=\"星形接线\""));
    EXPECT_TRUE(contains(workbook, "220.1"));
    // The page stays where it was.
    EXPECT_EQ(SendMessageW(state.tabControl, TCM_GETCURSEL, 0, 0), 0);
}

// The wording of the engine's message is left open. It must be non-empty and name the missing
// model, and the same text must appear both in the box and after the failure prefix in the log.
TEST_F(TracingConversion, FailedParseFromTheFormShowsTheEngineMessage) {
    const std::string missingModel = joined(scratch, "missing.xml");
    setText(window, kIdXmlPathField, missingModel);
    setText(window, kIdOutputField, joined(scratch, "never.xls"));

    runParse(state);

    ASSERT_EQ(shownMessageBoxes().size(), 1u);
    const std::string message = w8(shownMessageBoxes()[0].text);
    EXPECT_FALSE(message.empty());
    EXPECT_TRUE(contains(message, missingModel)) << message;
    EXPECT_EQ(shownMessageBoxes()[0].caption, L"表格生成失败");
    EXPECT_EQ(shownMessageBoxes()[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));
    EXPECT_TRUE(contains(logText(), "开始解析生成表格...\r\n表格生成失败: " + message + "\r\n"));
    EXPECT_FALSE(exists(joined(scratch, "never.xls")));
}

TEST_F(TracingConversion, ParseRightAfterStartUpReadsOriginTxtOfTheWorkingFolder) {
    const std::string folder = joined(scratch, "working");
    std::filesystem::create_directories(velkPathFromUtf8(folder));
    copyExample("origin_1.txt", joined(folder, "origin.txt"));
    // The test does not fill this field itself. It depends on the relative name the window starts
    // with, so it stops here if that default ever changes.
    ASSERT_EQ(field(kIdOriginField), "origin.txt");
    setText(window, kIdXmlPathField, examplePath("LN_D001.xml"));
    setText(window, kIdJsonDataField, examplePath("jsondata_01.txt"));
    const std::string output = joined(folder, "with_origin.xls");
    setText(window, kIdOutputField, output);
    {
        // The relative "origin.txt" is resolved against the working folder, which is switched for
        // the conversion alone. The object ends with the block, before the checks, which use
        // absolute paths.
        WorkingFolder working(folder);
        runParse(state);
    }
    ASSERT_TRUE(contains(logText(), "表格生成完成: " + output + "\r\n")) << logText();
    // A second workbook from the same model and data, but with an empty origin list, serves as the
    // counterpart. If it carried the green style as well, finding that style in the first one
    // would prove nothing about origin.txt having been read.
    ASSERT_TRUE(velkRunParser(examplePath("LN_D001.xml"), std::vector<std::string>{examplePath("jsondata_01.txt")}, {},
                              joined(folder, "without_origin.xls"), nullptr, "cfg_stat_data"));
    // The origin values are compared: the rows carry comparison styles.
    EXPECT_TRUE(contains(readAllText(output), "ss:StyleID=\"MatchGreen\""));
    EXPECT_FALSE(contains(readAllText(joined(folder, "without_origin.xls")), "ss:StyleID=\"MatchGreen\""));
}

// With no output path the engine falls back to final_sorted.xls in the working folder. The log
// line and the message box repeat the field as it stands, so nothing follows the colon in either.
TEST_F(TracingConversion, ParseWithAnEmptyOutputFieldWritesIntoTheWorkingFolder) {
    const std::string folder = joined(scratch, "working");
    std::filesystem::create_directories(velkPathFromUtf8(folder));
    setText(window, kIdXmlPathField, examplePath("LN_D001.xml"));
    setText(window, kIdJsonDataField, "");
    setText(window, kIdOriginField, "");
    setText(window, kIdOutputField, "");
    {
        WorkingFolder working(folder);
        runParse(state);
    }
    EXPECT_TRUE(exists(joined(folder, "final_sorted.xls")));
    EXPECT_TRUE(contains(logText(), "表格生成完成: \r\n"));
    ASSERT_EQ(shownMessageBoxes().size(), 1u);
    EXPECT_EQ(shownMessageBoxes()[0].text, L"表格生成完成: ");
}

TEST_F(TracingConversion, ArrivedDataForAnotherWorkspaceConvertsItWithItsContext) {
    copyExample("jsondata_01.txt", joined(workspace, "jsondata_01.txt"));
    // An empty outputPath makes the conversion use final_sorted.xls inside the workspace. The
    // frontType decides which sheets are written: cfg_3s_data gives the sheet checked below and
    // leaves out the one that the form's conversion produced in the first test.
    writeContext(workspace, "{\"xmlPath\": " + jsonString(examplePath("LN_D001.xml")) +
                                ", \"outputPath\": \"\", \"frontType\": \"cfg_3s_data\"}");
    // The neighbouring point M2 is made current while data arrives for M1, so the form belongs to
    // a workspace other than the one converted.
    state.currentMonitorKey = joined(scratch, "process_1\\device_A\\monitor_M2");
    setText(window, kIdJsonDataField, "kept.txt");
    setText(window, kIdOutputField, "kept.xls");

    // The watch starts right before the conversion, so popups that might have been created earlier
    // are not in its count.
    PopupWatch popups;
    autoParseTraceDir(state, workspace, "data");

    const std::string output = joined(workspace, "final_sorted.xls");
    EXPECT_TRUE(contains(logText(), "Auto parse updated(data): " + output + "\r\n"));
    // The real-time sheets, whatever the front-type box shows.
    const std::string workbook = workbookText(output);
    EXPECT_TRUE(contains(workbook, "ss:Name=\"星型实时\""));
    EXPECT_FALSE(contains(workbook, "ss:Name=\"星形接线\""));
    // Another workspace: the form and the preview stay as they were.
    EXPECT_EQ(field(kIdJsonDataField), "kept.txt");
    EXPECT_EQ(field(kIdOutputField), "kept.xls");
    EXPECT_TRUE(state.currentWorkbookPath.empty());
    // Converted under the busy popup, which is gone afterwards.
    ASSERT_EQ(PopupWatch::created().size(), 1u);
    EXPECT_EQ(PopupWatch::created()[0].text, L"数据到达，正在写入表格...");
    // The watch has seen one popup created, and the empty handle shows that the state no longer
    // holds it.
    EXPECT_EQ(state.busyPopup, nullptr);
}

TEST_F(TracingConversion, ArrivedDataForTheCurrentWorkspaceUpdatesFieldsAndPreview) {
    const std::string json = joined(workspace, "jsondata_01.txt");
    const std::string origin = joined(workspace, "origin1.txt");
    copyExample("jsondata_01.txt", json);
    copyExample("origin_1.txt", origin);
    // This output lies outside the workspace, so finding it in the log and in the field shows that
    // the path came from the context and not from the default name.
    const std::string output = joined(scratch, "elsewhere.xls");
    writeContext(workspace, "{\"xmlPath\": " + jsonString(examplePath("LN_D001.xml")) +
                                ", \"outputPath\": " + jsonString(output) + ", \"frontType\": \"cfg_stat_data\"}");
    // The same folder written with forward slashes.
    std::string key = workspace;
    // The key must be recognised as the same folder although its separators differ from those of
    // the argument. A plain string comparison would treat the workspace as a foreign one and leave
    // the fields alone.
    std::replace(key.begin(), key.end(), '\\', '/');
    state.currentMonitorKey = key;

    autoParseTraceDir(state, workspace, "trace");

    EXPECT_TRUE(contains(logText(), "Auto parse updated(trace): " + output + "\r\n"));
    EXPECT_EQ(field(kIdXmlPathField), examplePath("LN_D001.xml"));
    EXPECT_EQ(field(kIdJsonDataField), json);
    EXPECT_EQ(field(kIdOriginField), origin);
    EXPECT_EQ(field(kIdOutputField), output);
    EXPECT_TRUE(sameTraceDir(state.currentWorkbookPath, output));
    EXPECT_FALSE(state.previewSheets.empty());
}

// A conversion needs a device model, taken from the workspace's context or, for the current
// workspace, from the form. The cases close both ways, and an unreadable context counts like one
// that names no model.
TEST_F(TracingConversion, WithoutADeviceModelTheConversionIsSkipped) {
    struct Case {
        const char* label;
        const char* context;
        bool current;
    };
    const Case cases[] = {
        {"no context, other workspace", nullptr, false},
        {"no context, current workspace, empty field", nullptr, true},
        {"empty xmlPath", "{\"xmlPath\": \"\", \"frontType\": \"cfg_3s_data\"}", false},
        {"broken context", "{\"xmlPath\": ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The workspace is shared by the cases, so the previous context is deleted first.
        // Otherwise a case whose context is null would still find the file of an earlier one.
        removeAll(joined(workspace, "trace_context.json"));
        if (c.context) writeContext(workspace, c.context);
        state.currentMonitorKey = c.current ? workspace : "";
        setText(window, kIdXmlPathField, "");
        setText(window, kIdLogEdit, "");
        PopupWatch popups;

        autoParseTraceDir(state, workspace, "data");

        // The whole log is compared, not a part of it, so an additional line such as a failure
        // report would be noticed. This works because the log box was emptied just before.
        EXPECT_EQ(logText(), "Auto parse skipped: missing XML for " + workspace + "\r\n");
        // The missing model is noticed before the popup is shown, so a skipped conversion does not
        // make it flash up.
        EXPECT_TRUE(PopupWatch::created().empty());
        EXPECT_FALSE(exists(joined(workspace, "final_sorted.xls")));
    }
}

TEST_F(TracingConversion, TheCurrentWorkspaceFallsBackToTheFormsDeviceModel) {
    state.currentMonitorKey = workspace;
    setText(window, kIdXmlPathField, examplePath("LN_D001.xml"));
    // The context exists but has no xmlPath, so the model has to come from the form's field. That
    // fallback is open to this workspace because it is the current one.
    writeContext(workspace, "{\"monitorName\": \"测点一\"}");

    PopupWatch popups;
    autoParseTraceDir(state, workspace, "trace-start");

    const std::string output = joined(workspace, "final_sorted.xls");
    EXPECT_TRUE(contains(logText(), "Auto parse updated(trace-start): " + output + "\r\n"));
    EXPECT_TRUE(exists(output));
    // A trace start converts without the popup.
    EXPECT_TRUE(PopupWatch::created().empty());
}

TEST_F(TracingConversion, InputsTheEngineRefusesAreLeftOutAndNamedInTheLog) {
    const std::string json = joined(workspace, "jsondata_01.txt");
    const std::string unknown = joined(workspace, "jsondata_unknown.txt");
    const std::string reply = joined(workspace, "origin1.txt");
    const std::string origin = joined(workspace, "origin2.txt");
    // The workspace now holds a good and a bad file of each kind. The bad ones bear names that the
    // conversion picks up, so it is their content that gets them refused.
    copyExample("jsondata_01.txt", json);
    writeFile(unknown, "a data message that is no JSON");
    writeFile(reply, "reply without JSON");
    copyExample("origin_1.txt", origin);
    writeContext(workspace, "{\"xmlPath\": " + jsonString(examplePath("LN_D001.xml")) + "}");
    state.currentMonitorKey = workspace;

    // Arriving data and arriving replies must treat bad inputs alike. The log and the workbook are
    // cleared in each round, so the second round cannot pass on the results of the first.
    for (const char* reason : {"data", "trace"}) {
        SCOPED_TRACE(reason);
        setText(window, kIdLogEdit, "");
        removeAll(joined(workspace, "final_sorted.xls"));
        autoParseTraceDir(state, workspace, reason);

        const std::string output = joined(workspace, "final_sorted.xls");
        // The expected reasons are asked from the engine itself, which leaves their wording free.
        // The data file is named before the reply, and the success line comes last.
        EXPECT_EQ(logText(), "Auto parse left out " + unknown + ": " + velkJsonDataFileProblem(unknown) + "\r\n" +
                                 "Auto parse left out " + reply + ": " + velkOriginFileProblem(reply) + "\r\n" +
                                 "Auto parse updated(" + reason + "): " + output + "\r\n");
        // Without these two checks an engine that found no problem would go unnoticed, because the
        // expected lines above would then end in an empty reason as well.
        EXPECT_NE(velkJsonDataFileProblem(unknown), "");
        EXPECT_NE(velkOriginFileProblem(reply), "");
        // The messages stay on disk; the workbook holds what the others gave.
        EXPECT_TRUE(exists(unknown));
        EXPECT_TRUE(exists(reply));
        const std::string workbook = workbookText(output);
        // The value comes from the good data file and the green style from the comparison with the
        // good origin file, so both were still used beside the refused ones.
        EXPECT_TRUE(contains(workbook, "220.1"));
        EXPECT_TRUE(contains(workbook, "ss:StyleID=\"MatchGreen\""));
        // The fields list the accepted files, without the refused ones.
        EXPECT_EQ(field(kIdJsonDataField), json);
        EXPECT_EQ(field(kIdOriginField), origin);
    }
}

TEST_F(TracingConversion, AFailedConversionIsLoggedAndClosesThePopup) {
    // The context names a model that does not exist. Unlike a missing path, which skips the
    // conversion, this one is attempted and fails in the engine while the popup is up.
    const std::string missingModel = joined(scratch, "gone.xml");
    writeContext(workspace, "{\"xmlPath\": " + jsonString(missingModel) + "}");

    PopupWatch popups;
    autoParseTraceDir(state, workspace, "trace");

    const std::string log = logText();
    EXPECT_TRUE(contains(log, "Auto parse failed: ")) << log;
    EXPECT_TRUE(contains(log, missingModel)) << log;
    EXPECT_FALSE(contains(log, "Auto parse updated"));
    EXPECT_EQ(PopupWatch::created().size(), 1u);
    EXPECT_EQ(state.busyPopup, nullptr);
    // Automatic conversions run without the user having asked, so their failures go to the log and
    // not into a message box that would have to be closed.
    EXPECT_TRUE(shownMessageBoxes().empty());
}

TEST_F(TracingConversion, WithoutAWorkspaceTheFormIsConverted) {
    const std::string output = joined(scratch, "from_form.xls");
    setText(window, kIdXmlPathField, examplePath("LN_D001.xml"));
    setText(window, kIdJsonDataField, examplePath("jsondata_01.txt"));
    setText(window, kIdOriginField, "");
    setText(window, kIdOutputField, output);
    setText(window, kIdLogEdit, "");

    PopupWatch popups;
    // An empty workspace path selects the form as the source of model, data, origin and output.
    autoParseTraceDir(state, "", "data");

    EXPECT_EQ(logText(), "Auto parse updated(data): " + output + "\r\n");
    EXPECT_TRUE(exists(output));
    // The count is taken before the second conversion below, because the same watch is still alive
    // then and would add that one's popup.
    EXPECT_EQ(PopupWatch::created().size(), 1u);
    EXPECT_TRUE(shownMessageBoxes().empty());

    setText(window, kIdXmlPathField, joined(scratch, "gone.xml"));
    setText(window, kIdLogEdit, "");
    autoParseTraceDir(state, "", "trace");
    EXPECT_TRUE(contains(logText(), "Auto parse failed: "));
    EXPECT_TRUE(shownMessageBoxes().empty());
}

TEST_F(TracingConversion, InputsAreRefreshedOnlyForTheCurrentWorkspace) {
    const std::string json = joined(workspace, "jsondata_02.json");
    const std::string origin2 = joined(workspace, "origin2.txt");
    const std::string origin1 = joined(workspace, "origin1.txt");
    // The second origin file is written before the first, so the sorted order expected at the end
    // cannot simply be the order of writing.
    for (const std::string& path : {json, origin2, origin1}) writeFile(path, "{}");
    setText(window, kIdJsonDataField, "old.txt");
    setText(window, kIdOriginField, "old_origin.txt");

    state.currentMonitorKey = joined(scratch, "process_1\\device_A\\monitor_M2");
    refreshTraceInputsFromDisk(state, workspace);
    // An empty path names no workspace and must leave the fields untouched too.
    refreshTraceInputsFromDisk(state, "");
    EXPECT_EQ(field(kIdJsonDataField), "old.txt");
    EXPECT_EQ(field(kIdOriginField), "old_origin.txt");

    state.currentMonitorKey = workspace;
    refreshTraceInputsFromDisk(state, workspace);
    EXPECT_EQ(field(kIdJsonDataField), json);
    // Several origin files are placed one per line in the field, sorted by name.
    EXPECT_EQ(field(kIdOriginField), origin1 + "\r\n" + origin2);
}

TEST_F(TracingConversion, BusyPopupSitsCentredOverTheWindowUntilItsGuardEnds) {
    MoveWindow(window, 100, 50, 1210, 820, FALSE);
    {
        PopupWatch popups;
        // The guard is declared before the popup exists. It looks after whatever popup the state
        // holds when the scope ends, which the check behind the block confirms.
        BusyPopupGuard guard(state);
        showBusyPopup(state);
        ASSERT_NE(state.busyPopup, nullptr);
        ASSERT_TRUE(IsWindow(state.busyPopup));
        EXPECT_EQ(GetWindow(state.busyPopup, GW_OWNER), window);
        EXPECT_EQ(windowText(state.busyPopup), L"数据到达，正在写入表格...");
        RECT rect;
        GetWindowRect(state.busyPopup, &rect);
        // The popup measures 380 by 90. Centred over the window, its left edge is 100 + 830 / 2 =
        // 515 and its top edge 50 + 730 / 2 = 415.
        EXPECT_EQ(rect.left, 100 + (1210 - 380) / 2);
        EXPECT_EQ(rect.top, 50 + (820 - 90) / 2);
        EXPECT_EQ(rect.right - rect.left, 380);
        EXPECT_EQ(rect.bottom - rect.top, 90);
        const LONG style = GetWindowLongW(state.busyPopup, GWL_STYLE);
        EXPECT_TRUE(style & WS_POPUP);
        EXPECT_TRUE(style & WS_BORDER);
        EXPECT_TRUE(style & WS_VISIBLE);
        // Comparing with the full mask demands both bits. A bare truth test would already pass
        // with one of them.
        EXPECT_EQ(style & (SS_CENTER | SS_CENTERIMAGE), SS_CENTER | SS_CENTERIMAGE);
        const LONG exStyle = GetWindowLongW(state.busyPopup, GWL_EXSTYLE);
        EXPECT_TRUE(exStyle & WS_EX_TOOLWINDOW);
        EXPECT_TRUE(exStyle & WS_EX_TOPMOST);
        EXPECT_EQ(SendMessageW(state.busyPopup, WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(state.uiFont));

        // Shown again while it is up: the same popup, its text restored.
        const HWND first = state.busyPopup;
        // The text is changed on purpose, so the second call has to set it again and not merely
        // find the popup present.
        SetWindowTextW(first, L"other");
        showBusyPopup(state);
        EXPECT_EQ(state.busyPopup, first);
        EXPECT_EQ(windowText(first), L"数据到达，正在写入表格...");
        EXPECT_EQ(PopupWatch::created().size(), 1u);
    }
    EXPECT_EQ(state.busyPopup, nullptr);
}

// Centring would give 30 + (300 - 380) / 2 = -10 and 40 + (80 - 90) / 2 = 35, both outside the
// window's corner. The position is therefore held at the window's own left and top edge, 30 and
// 40.
TEST_F(TracingConversion, BusyPopupOverASmallWindowStartsAtItsCorner) {
    MoveWindow(window, 30, 40, 300, 80, FALSE);
    BusyPopupGuard guard(state);
    showBusyPopup(state);
    ASSERT_NE(state.busyPopup, nullptr);
    RECT rect;
    GetWindowRect(state.busyPopup, &rect);
    EXPECT_EQ(rect.left, 30);
    EXPECT_EQ(rect.top, 40);
}

TEST_F(TracingConversion, BusyPopupGuardEndsAlsoByAFailureAndForgetsADeadPopup) {
    try {
        BusyPopupGuard guard(state);
        showBusyPopup(state);
        ASSERT_NE(state.busyPopup, nullptr);
        // The exception unwinds the block, so the guard's destructor has to close the popup just
        // as on a normal exit.
        throw std::runtime_error("conversion failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(state.busyPopup, nullptr);

    showBusyPopup(state);
    const HWND popup = state.busyPopup;
    ASSERT_NE(popup, nullptr);
    // The popup is destroyed directly, without going through the guard. The guard that follows
    // must cope with the dead window and leave an empty handle, or a later call could take it for
    // a live popup.
    DestroyWindow(popup);
    { BusyPopupGuard guard(state); }
    EXPECT_EQ(state.busyPopup, nullptr);

    // A state without a main window has nothing to place the popup over, so the call must leave
    // the handle empty.
    AppState windowless;
    showBusyPopup(windowless);
    EXPECT_EQ(windowless.busyPopup, nullptr);
}

struct SeenEvents {
    std::vector<VelkMqEvent> events;
};
SeenEvents g_seen;

// The handler gets no context pointer, so it stores its copies in the global. It runs while the
// test pumps messages, which keeps the vector off the consumer thread.
void recordEvent(AppState&, const VelkMqEvent& event) { g_seen.events.push_back(event); }

TEST_F(TracingConversion, EventCallbackPostsACopyFromAnyThread) {
    g_seen = {};
    g_mqEventHandler = recordEvent;
    const MqEventCallback callback = makeMqEventCallback(state);
    {
        const VelkMqEvent event{"data", "数据", "{\"DATA_TYPE\":\"01\"}", "C:\\w\\jsondata_01.txt", "M1", "C:\\w"};
        // The thread takes the event by value but the callback by reference. Joining before the
        // block ends keeps that reference valid.
        std::thread consumer([&callback, event] { callback(event); });
        consumer.join();
    }
    callback(VelkMqEvent{"sent", "请求", "{}", "", "", ""});
    // By now the event, the thread and its copy are gone. The strings checked below can be right
    // only if the callback put a copy of its own into the posted message.
    pumpPending();

    ASSERT_EQ(g_seen.events.size(), 2u);
    const VelkMqEvent& data = g_seen.events[0];
    EXPECT_EQ(data.kind, "data");
    EXPECT_EQ(data.title, "数据");
    EXPECT_EQ(data.body, "{\"DATA_TYPE\":\"01\"}");
    EXPECT_EQ(data.path, "C:\\w\\jsondata_01.txt");
    EXPECT_EQ(data.monitorId, "M1");
    EXPECT_EQ(data.traceDir, "C:\\w");
    EXPECT_EQ(g_seen.events[1].kind, "sent");
}

TEST_F(TracingConversion, EventCallbackForAClosedWindowDropsTheEvent) {
    g_seen = {};
    g_mqEventHandler = recordEvent;
    const MqEventCallback callback = makeMqEventCallback(state);
    // The callback was made while the window was alive and is called after the window has closed,
    // as can happen when a message arrives late. It must neither fail nor reach the handler.
    closeAndRunLoop();

    callback(VelkMqEvent{"trace", "回复", "{}", "", "M1", ""});
    pumpPending();
    EXPECT_TRUE(g_seen.events.empty());
}

TEST_F(TracingConversion, LogCallbackWritesIntoTheLogBox) {
    setText(window, kIdLogEdit, "");
    const LogCallback log = makeLogCallback(state);
    // The text appears without messages being pumped, and the callback adds the line break after
    // each entry.
    log("第一行");
    log("second");
    EXPECT_EQ(logText(), "第一行\r\nsecond\r\n");
}

TEST_F(TracingConversion, AnArrivingDataEventConvertsItsWorkspaceOnceATraceStarted) {
    copyExample("jsondata_01.txt", joined(workspace, "jsondata_01.txt"));
    writeContext(workspace, "{\"xmlPath\": " + jsonString(examplePath("LN_D001.xml")) + "}");
    const MqEventCallback callback = makeMqEventCallback(state);
    const VelkMqEvent event{"data", "data", readAllText(examplePath("jsondata_01.txt")),
                            joined(workspace, "jsondata_01.txt"), "M1", workspace};
    const std::string output = joined(workspace, "final_sorted.xls");

    // Before any trace start an event only becomes a record.
    callback(event);
    pumpPending();
    EXPECT_FALSE(contains(logText(), "Auto parse"));
    EXPECT_FALSE(exists(output));

    state.traceStarted = true;
    state.currentMonitorKey = workspace;
    // The field is emptied, so the path found in it later must have been put there by the
    // conversion.
    setText(window, kIdJsonDataField, "");
    PopupWatch popups;
    std::thread consumer([&callback, event] { callback(event); });
    consumer.join();
    // The conversion does not run inside the callback, so the test waits for it to finish. The
    // checks below would otherwise read a log and a folder that are not yet complete.
    ASSERT_TRUE(finishConversions());

    EXPECT_TRUE(contains(logText(), "Auto parse updated(data): " + output + "\r\n"));
    EXPECT_TRUE(exists(output));
    EXPECT_EQ(field(kIdJsonDataField), joined(workspace, "jsondata_01.txt"));
    EXPECT_EQ(PopupWatch::created().size(), 1u);
    EXPECT_EQ(state.busyPopup, nullptr);
}

}  // namespace

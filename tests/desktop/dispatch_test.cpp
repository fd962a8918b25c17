// Commands and notifications of the pages reach their rows: the state the
// rows set themselves, the selections of both trees, the double click on the
// preview list, and failures caught at the edge of the window procedure.
#include <gtest/gtest.h>

#include <stdexcept>

#include <windows.h>
#include <commctrl.h>

#include "app_state.h"
#include "control_ids.h"
#include "controls.h"
#include "dialogs.h"
#include "main_window.h"
#include "message_box_recorder.h"
#include "window_test_support.h"

namespace {

// Setting the selection by message raises no CBN_SELCHANGE, so the helper sends the parent the
// command that a user's choice would cause: control id in the low word, notification code in the
// high word.
void selectAndNotify(HWND box, int selection) {
    SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(selection), 0);
    SendMessageW(GetParent(box), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(box), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(box));
}

// Appends a root item whose parameter is a record pointer or 0. The tree keeps just the number, so
// the record must outlive the item.
HTREEITEM insertTreeItem(HWND tree, const wchar_t* text, LPARAM parameter) {
    TVINSERTSTRUCTW insert{};
    insert.hParent = TVI_ROOT;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_PARAM;
    // The structure also serves for reading text back, so its pointer is not const.
    insert.item.pszText = const_cast<wchar_t*>(text);
    insert.item.lParam = parameter;
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
}

using DispatchTest = MainWindowTest;

TEST_F(DispatchTest, FilterBoxesSetTheirPreviewState) {
    // Both arrays are indexed by the position in the box: selection 4 expects type 0 and phase
    // "T", selection 0 expects -1 and an empty phase.
    const int types[] = {-1, 1, 2, 3, 0};
    const char* const phases[] = {"", "A", "B", "C", "T"};
    // Neighbouring entries differ, so after the first step a value left over from the step before
    // cannot pass.
    for (int selection = 4; selection >= 0; --selection) {
        SCOPED_TRACE(selection);
        selectAndNotify(state.filterCombo, selection);
        EXPECT_EQ(state.typeFilter, types[selection]);
        selectAndNotify(state.phaseCombo, selection);
        EXPECT_EQ(state.phaseFilter, phases[selection]);
    }
    const int zooms[] = {80, 100, 125, 150};
    for (int selection = 0; selection < 4; ++selection) {
        selectAndNotify(state.zoomCombo, selection);
        EXPECT_EQ(state.zoomPercent, zooms[selection]);
    }
}

TEST_F(DispatchTest, SheetBoxSetsTheSheetAndMarksTheXmlStale) {
    const std::wstring names[] = {L"星形接线", L"角形实时闪变02"};
    for (const std::wstring& name : names) {
        SendMessageW(state.sheetCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    }
    // Cleared after the box is filled and just before the choice, so the flag checked below must
    // come from the selection.
    state.xmlStale = false;
    selectAndNotify(state.sheetCombo, 1);
    EXPECT_EQ(state.sheetIndex, 1);
    EXPECT_TRUE(state.xmlStale);
}

TEST_F(DispatchTest, SearchFieldsFollowTheirText) {
    setText(window, kIdPreviewSearch, "Ua");
    EXPECT_EQ(state.previewSearch, "Ua");
    // A leftover search and position are planted to show that new text starts the search from the
    // beginning.
    state.lastXmlSearch = "old";
    state.xmlSearchPos = 17;
    setText(window, kIdXmlSearch, "DOI 名称");
    EXPECT_EQ(state.xmlSearch, "DOI 名称");
    EXPECT_EQ(state.lastXmlSearch, "");
    EXPECT_EQ(state.xmlSearchPos, 0);
}

TEST_F(DispatchTest, MonitorBoxCloseUpRunsThePendingRefill) {
    // A refill is marked as waiting by hand; the list is never opened, only its close-up
    // notification is sent.
    state.monitorChoicesPending = true;
    state.pendingMonitorKey = "C:\\trace\\m2";
    // Sent to the page, the box's side of the route, and not to the main window directly.
    SendMessageW(state.pages[2], WM_COMMAND, MAKEWPARAM(kIdJsonMonitorCombo, CBN_CLOSEUP),
                 reinterpret_cast<LPARAM>(state.jsonMonitorCombo));
    EXPECT_FALSE(state.monitorChoicesPending);
    EXPECT_EQ(state.pendingMonitorKey, "");
}

TEST_F(DispatchTest, LedgerTreeSelectionTakesTheIndexesOfItsRecord) {
    // The vector owns the records through pointers, so the addresses given to the tree stay valid
    // when the vector grows.
    state.ledgerRefs.push_back(std::make_unique<LedgerRef>(LedgerRef{2, 5}));
    state.ledgerRefs.push_back(std::make_unique<LedgerRef>(LedgerRef{-1, -1}));
    HTREEITEM monitor = insertTreeItem(state.ledgerTree, L"测点 M  id=5", reinterpret_cast<LPARAM>(state.ledgerRefs[0].get()));
    HTREEITEM process = insertTreeItem(state.ledgerTree, L"进程 1", reinterpret_cast<LPARAM>(state.ledgerRefs[1].get()));
    HTREEITEM bare = insertTreeItem(state.ledgerTree, L"plain", 0);

    SendMessageW(state.ledgerTree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(monitor));
    EXPECT_EQ(state.selectedDevice, 2);
    EXPECT_EQ(state.selectedMonitor, 5);
    // Selected between the two others, while 2 and 5 are still set, so that "unchanged" differs
    // from the -1 the last item brings.
    SendMessageW(state.ledgerTree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(bare));
    EXPECT_EQ(state.selectedDevice, 2);  // an item without a record changes nothing
    EXPECT_EQ(state.selectedMonitor, 5);
    SendMessageW(state.ledgerTree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(process));
    EXPECT_EQ(state.selectedDevice, -1);
    EXPECT_EQ(state.selectedMonitor, -1);
}

TEST_F(DispatchTest, JsonTreeSelectionTakesTheRecordIndexOrNone) {
    state.jsonItems.resize(4);  // the record the tree item names must exist
    // Index 3 is the last of the four records made above.
    state.jsonRefs.push_back(std::make_unique<int>(3));
    HTREEITEM record = insertTreeItem(state.jsonTree, L"sent", reinterpret_cast<LPARAM>(state.jsonRefs.back().get()));
    HTREEITEM group = insertTreeItem(state.jsonTree, L"group", 0);
    SendMessageW(state.jsonTree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(record));
    EXPECT_EQ(state.selectedJsonItem, 3);
    // Unlike in the ledger tree, an item without a record clears the selection here.
    SendMessageW(state.jsonTree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(group));
    EXPECT_EQ(state.selectedJsonItem, -1);
}

TEST_F(DispatchTest, DoubleClickOnACellPostsTheEditRequest) {
    struct Case {
        int item;
        int subItem;
        bool posted;
    };
    // Row and column 0 are valid cells; -1 in either place means the click hit no cell, and
    // nothing may be posted.
    const Case cases[] = {{4, 2, true}, {0, 0, true}, {-1, 0, false}, {3, -1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.item) + "," + std::to_string(c.subItem));
        NMITEMACTIVATE click{};
        click.hdr.hwndFrom = state.previewList;
        click.hdr.idFrom = kIdPreviewList;
        click.hdr.code = NM_DBLCLK;
        click.iItem = c.item;
        click.iSubItem = c.subItem;
        // The notification goes to the page, while the edit request is looked for in the main
        // window's queue.
        EXPECT_EQ(SendMessageW(state.pages[3], WM_NOTIFY, kIdPreviewList, reinterpret_cast<LPARAM>(&click)), 0);
        MSG message;
        // The filter lets only this one message through, and removing it keeps a request from
        // leaking into the next case.
        const bool found = PeekMessageW(&message, window, WM_APP_EDIT_CELL, WM_APP_EDIT_CELL, PM_REMOVE) != FALSE;
        EXPECT_EQ(found, c.posted);
        if (found) {
            EXPECT_EQ(static_cast<int>(message.wParam), c.item);
            EXPECT_EQ(static_cast<int>(message.lParam), c.subItem);
            // Already taken off the queue, so it is handed on here for the window procedure to
            // handle, as a message loop would.
            DispatchMessageW(&message);
        }
    }
}

TEST_F(DispatchTest, PanelsPassCommandsAndNotificationsToTheMainWindow) {
    // No entry of the filter box stands for 7, so the 2 expected below can only come from the
    // forwarded command.
    state.typeFilter = 7;
    SendMessageW(state.filterCombo, CB_SETCURSEL, 2, 0);
    SendMessageW(state.pages[3], WM_COMMAND, MAKEWPARAM(kIdFilterCombo, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(state.filterCombo));
    EXPECT_EQ(state.typeFilter, 2);
}

// FALSE without a file name is what the system's dialogs return on cancel; the shared signature
// lets one function answer both open and save.
BOOL WINAPI cancelDialog(OPENFILENAMEW*) { return FALSE; }

// Each operation answers and leaves the window, whatever it logs; dialogs are
// answered and the ledger address is unusable, so nothing waits or goes out.
TEST_F(DispatchTest, EveryButtonIsAnsweredAndTheWindowStays) {
    // The replacements must be in place before the first button is pressed, or a real modal box
    // would block the test.
    g_messageBoxCall = recordMessageBox;
    g_openFileNameCall = cancelDialog;
    g_saveFileNameCall = cancelDialog;
    setText(window, kIdWebDevice, "no address");
    for (int id : {kIdGetLedgerButton, kIdInitMqButton, kIdTraceButton, kIdParseButton, kIdImportIcdButton,
                   kIdReverseXmlButton, kIdXmlSearchButton, kIdExportXmlButton}) {
        SCOPED_TRACE(id);
        // SendMessageW returns only when the handler is done, so the window check sees the state
        // after the whole operation.
        EXPECT_EQ(SendMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control(id))), 0);
        EXPECT_TRUE(IsWindow(window));
    }
    // Nothing generated, so the reverse generation leaves the tab alone.
    EXPECT_EQ(SendMessageW(state.tabControl, TCM_GETCURSEL, 0, 0), 0);
    // Finding the text at position 0 is a starts-with test; later lines depend on the operations
    // and are not compared.
    EXPECT_EQ(getText(window, kIdLogEdit).rfind("工具已启动。\r\n", 0), 0u);
}

// Throws from inside the dialog call, the way a failure deep in a button's handler would.
BOOL WINAPI throwingDialog(OPENFILENAMEW*) { throw std::runtime_error("对话框坏了"); }

TEST_F(DispatchTest, FailingButtonIsLoggedAndAnswered) {
    g_openFileNameCall = throwingDialog;
    // The exception has to be caught inside the window procedure, as it must not travel through
    // the system's message dispatch; a plain 0 shows that it was.
    const LRESULT result = SendMessageW(window, WM_COMMAND, MAKEWPARAM(kIdChooseXmlButton, BN_CLICKED),
                                        reinterpret_cast<LPARAM>(control(kIdChooseXmlButton)));
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(IsWindow(window));
    // The whole log is compared, so the failure must add exactly one line, made of the prefix and
    // the exception's text.
    EXPECT_EQ(getText(window, kIdLogEdit), "工具已启动。\r\n界面操作失败: 对话框坏了\r\n");
}

}  // namespace

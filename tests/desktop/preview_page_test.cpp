// The workbook preview page in the real window: reading a workbook into the
// sheet box and the list, the filters, search and zoom, the colours of the
// custom drawing, editing cells in place, the workbook box and the ICD
// description import.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <windows.h>
#include <commctrl.h>

#include "app_state.h"
#include "control_ids.h"
#include "controls.h"
#include "dialogs.h"
#include "message_box_recorder.h"
#include "pages.h"
#include "platform.h"
#include "preview_page.h"
#include "test_folders.h"
#include "window_test_support.h"
#include "velk_engine.h"
#include "velk_messaging.h"

namespace {

namespace fs = std::filesystem;

// The result keeps the forward slashes as they stand. Tests compare it character for character
// with state.currentWorkbookPath, so a read has to store the path it is given without rewriting
// it.
std::string fixturePath(const std::string& name) {
    return std::string(VELK_SOURCE_DIR) + "/tests/fixtures/preview/" + name;
}

// Both the script and the record of the file dialog. A test sets answer before it triggers the
// dialog and reads the other two fields afterwards; titles grows with each call, so its size also
// tells how often a dialog was opened, while filter holds the latest call only.
struct DialogSeen {
    std::wstring answer;  // empty: cancel
    std::vector<std::wstring> titles;
    std::wstring filter;
};
DialogSeen g_dialog;

// Stands in for the system's open-file dialog, which is modal and would stop the test run. It
// records what the caller asked for and then answers from g_dialog.
BOOL WINAPI answerDialog(OPENFILENAMEW* dialog) {
    g_dialog.titles.push_back(dialog->lpstrTitle ? dialog->lpstrTitle : L"");
    g_dialog.filter.clear();
    // The filter is a run of zero-terminated strings closed by an empty one, so each step skips
    // the text and its terminator. Joining the pieces with bars makes it comparable: "All Files",
    // "*.*" and the closing empty string become "All Files|*.*|".
    for (const wchar_t* piece = dialog->lpstrFilter; piece && *piece; piece += wcslen(piece) + 1) {
        g_dialog.filter += std::wstring(piece) + L"|";
    }
    // FALSE is what the real dialog returns on cancel. SetUp leaves answer empty, so a test that
    // sets no answer is a test of the cancelled dialog.
    if (g_dialog.answer.empty()) return FALSE;
    // When the answer is shorter than the limit, wcsncpy fills the remainder with zeros. The last
    // character of the caller's buffer is never written here, so a cut answer ends properly only
    // if the caller zeroed it.
    wcsncpy(dialog->lpstrFile, g_dialog.answer.c_str(), dialog->nMaxFile - 1);
    return TRUE;
}

// Tests drive the page as a user would, by sending the notifications its controls would send, and
// then read the result from the controls and from the shared state. SendMessageW returns only
// after the message is handled, so results can be checked at once; only posted messages need
// pumpPending.
class PreviewPageTest : public MainWindowTest {
protected:
    // The box list and g_dialog outlive a single test, so they are emptied here or one test would
    // count the boxes of the one before. The two call seams are set after the base class has done
    // its own set-up, and keep modal windows from blocking the run.
    void SetUp() override {
        MainWindowTest::SetUp();
        shownMessageBoxes().clear();
        g_dialog = DialogSeen();
        g_messageBoxCall = recordMessageBox;
        g_openFileNameCall = answerDialog;
    }

    // Gives a test a workbook it may change: the ICD import and the rewriting tests write to the
    // file, and the fixtures must stay as they are. name may contain folders, which are created
    // first because copy_file does not do so. An earlier copy under the same name is replaced.
    std::string scratchCopy(const std::string& fixture, const std::string& name) {
        const fs::path target = scratch / velkPathFromUtf8(name);
        fs::create_directories(target.parent_path());
        fs::copy_file(velkPathFromUtf8(fixturePath(fixture)), target, fs::copy_options::overwrite_existing);
        return velkPathToUtf8(target);
    }

    // The standard workbook of these tests: three sheets, the first with 22 rows. Rows 6, 9 and 12
    // are one item in the phases A, B and C, each followed by its raw-value row (7, 10, 13); row
    // 18 is an item of phase T. The row numbers in the tests below refer to this layout.
    void loadPhases() { refreshPreviewFromWorkbook(state, fixturePath("phases.xls")); }

    int itemCount() const { return static_cast<int>(SendMessageW(state.previewList, LVM_GETITEMCOUNT, 0, 0)); }

    // Translates list positions into row indexes of the sheet. The two differ as soon as a filter
    // hides something: with only rows 12 and 13 shown, items 0 and 1 give 12 and 13.
    std::vector<int> shownRows() const {
        std::vector<int> rows;
        for (int i = 0; i < itemCount(); ++i) rows.push_back(previewItemRow(state.previewList, i));
        return rows;
    }

    // The message takes the item in wParam but the column from the structure. Text beyond 511
    // characters is cut; an empty or missing cell comes back as an empty string because the buffer
    // starts zeroed.
    std::wstring itemText(int item, int subItem) const {
        wchar_t buffer[512] = {};
        LVITEMW cell{};
        cell.iSubItem = subItem;
        cell.pszText = buffer;
        cell.cchTextMax = 512;
        SendMessageW(state.previewList, LVM_GETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&cell));
        return buffer;
    }

    int columnCount() const {
        HWND header = reinterpret_cast<HWND>(SendMessageW(state.previewList, LVM_GETHEADER, 0, 0));
        return static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
    }

    int columnWidth(int column) const {
        return static_cast<int>(SendMessageW(state.previewList, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0));
    }

    std::wstring columnTitle(int column) const {
        wchar_t buffer[32] = {};
        LVCOLUMNW info{};
        info.mask = LVCF_TEXT;
        info.pszText = buffer;
        info.cchTextMax = 32;
        SendMessageW(state.previewList, LVM_GETCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&info));
        return buffer;
    }

    std::vector<std::wstring> comboTexts(HWND box) const {
        std::vector<std::wstring> texts;
        const int count = static_cast<int>(SendMessageW(box, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            const int length = static_cast<int>(SendMessageW(box, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0));
            // CB_GETLBTEXTLEN does not count the terminator, yet CB_GETLBTEXT writes one. The
            // string is therefore made one character longer for the call and trimmed afterwards;
            // without the trim the comparisons with plain literals would fail on the extra zero.
            std::wstring text(static_cast<size_t>(length) + 1, L'\0');
            SendMessageW(box, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
            text.resize(static_cast<size_t>(length));
            texts.push_back(text);
        }
        return texts;
    }

    static int comboSelection(HWND box) { return static_cast<int>(SendMessageW(box, CB_GETCURSEL, 0, 0)); }

    // CB_SETCURSEL changes the selection silently, as it does for any program call, so the
    // CBN_SELCHANGE a user's choice would cause is sent to the parent by hand. Choosing the entry
    // that is already selected still notifies.
    static void selectAndNotify(HWND box, int selection) {
        SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(selection), 0);
        SendMessageW(GetParent(box), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(box), CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(box));
    }

    // Sends the click to the page that holds the button. The file dialog and the message boxes are
    // answered by the recorders, so the whole import has run when this returns.
    void clickImport() {
        SendMessageW(state.pages[3], WM_COMMAND, MAKEWPARAM(kIdImportIcdButton, BN_CLICKED),
                     reinterpret_cast<LPARAM>(state.importIcdButton));
    }

    // One custom-draw notification as the list sends it, through the window procedure.
    LRESULT customDraw(DWORD stage, LPARAM row, int subItem, COLORREF& background) {
        // The two odd colours are markers. The text colour must come back as it went in, which is
        // checked on each call, and a background that still reads 4, 5, 6 would show that the
        // handler left the field alone rather than setting a colour or CLR_DEFAULT.
        NMLVCUSTOMDRAW draw{};
        draw.nmcd.hdr.hwndFrom = state.previewList;
        draw.nmcd.hdr.idFrom = kIdPreviewList;
        draw.nmcd.hdr.code = NM_CUSTOMDRAW;
        draw.nmcd.dwDrawStage = stage;
        // The handler is told the row through the item's own data value, not through the item's
        // position, so the tests can also pass rows that no list item has, such as -1 or 22.
        draw.nmcd.lItemlParam = row;
        draw.iSubItem = subItem;
        draw.clrText = RGB(1, 2, 3);
        draw.clrTextBk = RGB(4, 5, 6);
        const LRESULT result = SendMessageW(state.pages[3], WM_NOTIFY, kIdPreviewList, reinterpret_cast<LPARAM>(&draw));
        EXPECT_EQ(draw.clrText, RGB(1, 2, 3));
        background = draw.clrTextBk;
        return result;
    }

    // The stage at which a list view asks for the colours of one cell; the combination with
    // CDDS_SUBITEM is what separates it from the question about the whole item.
    LRESULT cellColour(LPARAM row, int subItem, COLORREF& background) {
        return customDraw(CDDS_ITEMPREPAINT | CDDS_SUBITEM, row, subItem, background);
    }

    int itemOfRow(int row) const { return findPreviewItem(state.previewList, row); }

    // Leaves the editor open with the new text, and nothing is taken into the sheet yet: the
    // caller decides whether the edit is committed, ended by focus loss or dropped. A failing
    // ASSERT in here leaves only this helper, so the calling test would run on.
    void editCell(int row, int column, const std::wstring& text) {
        startPreviewEdit(state, itemOfRow(row), column);
        ASSERT_NE(state.cellEditor, nullptr);
        SetWindowTextW(state.cellEditor, text.c_str());
    }

    // Refers into the state, so it must be fetched again after a read, which replaces the sheets.
    // An index out of range throws instead of reading past the end.
    const PreviewSheet& sheet(size_t index = 0) const { return state.previewSheets.at(index); }

    std::string logText() { return getText(window, kIdLogEdit); }

    // Has to stay declared before scratch: members are initialised in the order of declaration,
    // and scratch takes its path from this object.
    ScratchFolder scratchFolder{"velk_preview_"};
    fs::path scratch = scratchFolder.path();
};

TEST_F(PreviewPageTest, StartsEmptyWithTwelveLetteredColumnsAndTheZoomFont) {
    EXPECT_EQ(itemCount(), 0);
    ASSERT_EQ(columnCount(), 12);
    EXPECT_EQ(columnTitle(0), L"A");
    EXPECT_EQ(columnTitle(11), L"L");
    EXPECT_EQ(columnWidth(0), 210);
    EXPECT_EQ(columnWidth(1), 110);
    EXPECT_EQ(columnWidth(4), 300);
    EXPECT_EQ(columnWidth(6), 300);
    EXPECT_EQ(SendMessageW(state.sheetCombo, CB_GETCOUNT, 0, 0), 0);
    ASSERT_NE(state.previewFont, nullptr);
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(state.previewList, WM_GETFONT, 0, 0)), state.previewFont);
    LOGFONTW font{};
    ASSERT_NE(GetObjectW(state.previewFont, sizeof(font), &font), 0);
    // A negative height asks for the size of the characters without the internal leading. 16 is
    // the height at 100 percent, from which the zoom test derives the others.
    EXPECT_EQ(font.lfHeight, -16);
    EXPECT_EQ(font.lfWeight, FW_NORMAL);
    EXPECT_EQ(font.lfQuality, CLEARTYPE_QUALITY);
    EXPECT_EQ(font.lfPitchAndFamily, DEFAULT_PITCH | FF_SWISS);
    EXPECT_EQ(std::wstring(font.lfFaceName), L"Microsoft YaHei UI");
    const DWORD extended = static_cast<DWORD>(SendMessageW(state.previewList, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
    EXPECT_TRUE(extended & LVS_EX_GRIDLINES);
    EXPECT_TRUE(extended & LVS_EX_FULLROWSELECT);
}

TEST_F(PreviewPageTest, ReadingFillsTheSheetBoxAndTheList) {
    // Cleared first so that the check after the read proves that reading itself marks the XML as
    // stale.
    state.xmlStale = false;
    loadPhases();
    EXPECT_EQ(state.currentWorkbookPath, fixturePath("phases.xls"));
    EXPECT_TRUE(state.xmlStale);
    EXPECT_EQ(state.sheetIndex, 0);
    EXPECT_EQ(comboTexts(state.sheetCombo), (std::vector<std::wstring>{L"星形接线", L"统计信息", L"没有表格"}));
    EXPECT_EQ(comboSelection(state.sheetCombo), 0);
    ASSERT_EQ(itemCount(), 22);
    // Without filters the item position and the row index are the same, which makes the direct
    // itemText positions below valid.
    for (int i = 0; i < 22; ++i) EXPECT_EQ(previewItemRow(state.previewList, i), i);
    EXPECT_EQ(columnCount(), 12);
    EXPECT_EQ(itemText(0, 0), L"头部信息");
    EXPECT_EQ(itemText(1, 1), L"01");
    EXPECT_EQ(itemText(6, 0), L"A相相电压95值");
    EXPECT_EQ(itemText(6, 4), L"PhV.phs*");
    EXPECT_EQ(itemText(6, 7), L"最终值");
    // The raw-value row leaves the name column empty; it belongs to the item in the row above. Its
    // kind is told by column H, and the x in column K stands beyond the columns that can be
    // edited.
    EXPECT_EQ(itemText(7, 0), L"");
    EXPECT_EQ(itemText(7, 7), L"原始值");
    EXPECT_EQ(itemText(7, 10), L"x");

    // The second sheet through its box entry.
    selectAndNotify(state.sheetCombo, 1);
    EXPECT_EQ(state.sheetIndex, 1);
    ASSERT_EQ(itemCount(), 2);
    EXPECT_EQ(itemText(1, 0), L"星形接线");
    EXPECT_EQ(itemText(1, 4), L"5");
    // A sheet without a table shows nothing, with the least columns.
    selectAndNotify(state.sheetCombo, 2);
    EXPECT_EQ(itemCount(), 0);
    EXPECT_EQ(columnCount(), 12);
}

TEST_F(PreviewPageTest, WideSheetsGetAColumnForEveryCell) {
    std::string wide = "<Workbook xmlns:ss=\"s\"><Worksheet ss:Name=\"w\"><Table><Row>";
    // Eighty cells go past 64 columns, so a limit at that number would show up as a missing v65 to
    // v80.
    for (int i = 1; i <= 80; ++i) wide += "<Cell><Data>v" + std::to_string(i) + "</Data></Cell>";
    // ss:Index is a position counted from 1, so these rows hold one cell each but reach to column
    // 20 and 256. The column count must follow the last position, not the number of cells.
    wide += "</Row></Table></Worksheet><Worksheet ss:Name=\"m\"><Table><Row><Cell ss:Index=\"20\"><Data>t</Data></Cell>"
            "</Row></Table></Worksheet><Worksheet ss:Name=\"far\"><Table><Row><Cell ss:Index=\"256\"><Data>z</Data>"
            "</Cell></Row></Table></Worksheet>";
    // The engine's statistics sheet makes it a workbook the preview reads.
    wide += "<Worksheet ss:Name=\"统计信息\"><Table><Row><Cell ss:StyleID=\"Head\"><Data>工作表</Data></Cell></Row>"
            "</Table></Worksheet></Workbook>";
    const fs::path file = scratch / "wide.xls";
    writeFile(file, wide);
    refreshPreviewFromWorkbook(state, velkPathToUtf8(file));
    EXPECT_EQ(sheet().columnCount, 80);
    ASSERT_EQ(columnCount(), 80);
    // The titles count on after Z with two letters. The 64th column is 2 * 26 + 12, which gives B
    // and L; the 80th is 3 * 26 + 2, which gives C and B.
    EXPECT_EQ(columnTitle(63), L"BL");
    EXPECT_EQ(columnTitle(79), L"CB");
    EXPECT_EQ(itemText(0, 63), L"v64");
    EXPECT_EQ(itemText(0, 79), L"v80");
    selectAndNotify(state.sheetCombo, 1);
    EXPECT_EQ(columnCount(), 20);
    EXPECT_EQ(columnTitle(19), L"T");
    EXPECT_EQ(itemText(0, 19), L"t");
    // The last column a row can hold.
    selectAndNotify(state.sheetCombo, 2);
    ASSERT_EQ(columnCount(), kPreviewMaxColumn);
    EXPECT_EQ(columnTitle(kPreviewMaxColumn - 1), L"IV");
    EXPECT_EQ(itemText(0, kPreviewMaxColumn - 1), L"z");
}

// A workbook saved again by a spreadsheet program (prefixed or not): the
// preview stays empty and says why, instead of showing nothing or rows
// without colours; the ICD import refuses it with the same word.
TEST_F(PreviewPageTest, WorkbookSavedAgainIsRefusedWithAWord) {
    for (const char* fixture : {"saved_again.xls", "saved_again_unprefixed.xls"}) {
        SCOPED_TRACE(fixture);
        // The folder name is outside ASCII on purpose. The path is repeated in the message, so it
        // has to survive the way from UTF-8 to the wide text of the box.
        const fs::path file = scratch / velkPathFromUtf8("另存过") / fixture;
        const std::string bytes = readAllText(std::string(VELK_SOURCE_DIR) + "/tests/fixtures/resaved/" + fixture);
        writeFile(file, bytes);
        const std::string path = velkPathToUtf8(file);
        const std::wstring word = u8w("表格文件不是本工具生成的格式，可能被其他软件另存过：" + path);
        // A good workbook is shown first, so that the empty list afterwards is the work of the
        // refused read and not just the starting state.
        loadPhases();
        ASSERT_EQ(state.previewSheets.size(), 3u);
        ASSERT_GT(itemCount(), 0);
        shownMessageBoxes().clear();
        refreshPreviewFromWorkbook(state, path);
        // The refused path still becomes the current one. The import further down relies on this:
        // it works on that path and fails with the same message.
        EXPECT_EQ(state.currentWorkbookPath, path);
        EXPECT_TRUE(state.previewSheets.empty());
        EXPECT_EQ(SendMessageW(state.sheetCombo, CB_GETCOUNT, 0, 0), 0);
        EXPECT_EQ(itemCount(), 0);
        EXPECT_EQ(columnCount(), 12);
        ASSERT_EQ(shownMessageBoxes().size(), 1u);
        EXPECT_EQ(shownMessageBoxes()[0].text, word);
        EXPECT_EQ(shownMessageBoxes()[0].caption, L"读取表格失败");
        EXPECT_TRUE(shownMessageBoxes()[0].type & MB_ICONERROR);
        EXPECT_EQ(shownMessageBoxes()[0].owner, window);

        shownMessageBoxes().clear();
        g_dialog.answer = u8w(fixturePath("descriptions.icd"));
        clickImport();
        ASSERT_EQ(shownMessageBoxes().size(), 1u);
        EXPECT_EQ(shownMessageBoxes()[0].text, word);
        EXPECT_EQ(shownMessageBoxes()[0].caption, L"导入ICD失败");
        EXPECT_NE(logText().find(w8(word) + "\r\n"), std::string::npos);
        // The import must give up before it writes anything, so the file is compared byte for byte
        // with what was put there.
        EXPECT_EQ(readAllText(path), bytes);
    }
}

// Runs a real conversion of the example files instead of a prepared fixture, so a change in the
// columns the engine writes is noticed here. ASSERT is used for the conversion because the later
// checks mean nothing without its output.
TEST_F(PreviewPageTest, DataSheetOfAConversionShowsAllItsColumns) {
    const std::string examples = std::string(VELK_SOURCE_DIR) + "/examples/";
    const std::string output = velkPathToUtf8(scratch / "final_sorted.xls");
    ASSERT_TRUE(velkRunParser(examples + "LN_D001.xml", {examples + "jsondata_01.txt"}, {examples + "origin_1.txt"},
                              output, nullptr, ""));
    refreshPreviewFromWorkbook(state, output);
    ASSERT_EQ(sheet().columnCount, 73);
    // 73 = 2 * 26 + 21, hence BU for the last column, which has the index 72.
    EXPECT_EQ(columnCount(), 73);
    // The head row names the value columns up to 值64 in column BU.
    EXPECT_EQ(columnTitle(72), L"BU");
    // The position of the head row is not fixed by this test, so the last column of each shown row
    // is searched for the title.
    bool lastValueHeadShown = false;
    for (int i = 0; i < itemCount(); ++i) lastValueHeadShown = lastValueHeadShown || itemText(i, 72) == L"值64";
    EXPECT_TRUE(lastValueHeadShown);
}

// Selection 0 in either box means no restriction. Phase entries 1 to 4 are A, B, C and T; rows
// that belong to no single phase, such as 0 to 4, 20 and 21, stay visible under a phase filter.
TEST_F(PreviewPageTest, TypePhaseAndSearchFiltersNarrowTheList) {
    loadPhases();
    struct Case {
        int typeSelection;
        int phaseSelection;
        const char* search;
        std::vector<int> rows;
    };
    // The filters are combined, not alternative. Type 1 alone gives 6, 7, 16 and 17, phase 2 keeps
    // none of them, so together they give an empty list. The search ignores case and outer blanks:
    // "  phv.PHS* " finds 6, 9 and 12. It also looks into raw-value rows, where 221.0 finds row 10
    // without its item row 9.
    const Case cases[] = {
        {1, 0, "", {6, 7, 16, 17}},
        {2, 0, "", {9, 10, 18, 19}},
        {3, 0, "", {12, 13}},
        {4, 0, "", {1, 20}},
        {0, 2, "", {0, 1, 2, 3, 4, 8, 9, 10, 14, 20, 21}},
        {0, 4, "", {0, 1, 2, 3, 4, 14, 15, 16, 17, 18, 19, 20, 21}},
        {3, 3, "", {12, 13}},
        {1, 2, "", {}},
        {0, 0, "  phv.PHS* ", {6, 9, 12}},
        {0, 0, "v_b_ua", {9, 10}},
        {0, 0, "221.0", {10}},
        {2, 0, "PhV", {9, 18}},
        {0, 0, "没有这个", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.typeSelection << "/" << c.phaseSelection << "/" << c.search);
        selectAndNotify(state.filterCombo, c.typeSelection);
        selectAndNotify(state.phaseCombo, c.phaseSelection);
        setText(window, kIdPreviewSearch, c.search);
        EXPECT_EQ(shownRows(), c.rows);
    }
    // A search of blanks only counts as no search. Together with the two boxes set back to 0 the
    // full 22 rows return, so no case has left anything hidden.
    setText(window, kIdPreviewSearch, "   ");
    selectAndNotify(state.filterCombo, 0);
    selectAndNotify(state.phaseCombo, 0);
    EXPECT_EQ(itemCount(), 22);
}

// The filter is chosen while there is nothing to filter. The read must apply it when it fills the
// list, not fall back to showing all rows.
TEST_F(PreviewPageTest, FiltersSurviveAReadAndApplyToTheNewRows) {
    selectAndNotify(state.filterCombo, 3);
    loadPhases();
    EXPECT_EQ(shownRows(), (std::vector<int>{12, 13}));
    EXPECT_EQ(state.typeFilter, 3);
}

// Widths and font follow the same factor. At 150 percent 210 becomes 315, 300 becomes 450, 110
// becomes 165, and the height 16 becomes 24.
TEST_F(PreviewPageTest, ZoomResizesColumnsAndFont) {
    loadPhases();
    HFONT before = state.previewFont;
    selectAndNotify(state.zoomCombo, 3);
    EXPECT_EQ(state.zoomPercent, 150);
    EXPECT_EQ(columnWidth(0), 315);
    EXPECT_EQ(columnWidth(4), 450);
    EXPECT_EQ(columnWidth(1), 165);
    EXPECT_EQ(itemCount(), 22);
    ASSERT_NE(state.previewFont, nullptr);
    // The list has to be given the new font before the old one is deleted, or it would draw with a
    // dead handle in between. The checks here cover the outcome: a new handle, the old one gone,
    // and the list using the new one.
    EXPECT_NE(state.previewFont, before);
    EXPECT_EQ(GetObjectType(before), 0u);  // the old font is gone
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(state.previewList, WM_GETFONT, 0, 0)), state.previewFont);
    LOGFONTW font{};
    ASSERT_NE(GetObjectW(state.previewFont, sizeof(font), &font), 0);
    EXPECT_EQ(font.lfHeight, -24);

    // Pairs of box entry and expected font height. Entry 1 stands last because the width check
    // after the loop expects 100 percent again.
    const std::pair<int, int> steps[] = {{0, -12}, {2, -20}, {1, -16}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.first);
        selectAndNotify(state.zoomCombo, step.first);
        ASSERT_NE(GetObjectW(state.previewFont, sizeof(font), &font), 0);
        EXPECT_EQ(font.lfHeight, step.second);
    }
    EXPECT_EQ(columnWidth(0), 210);
}

TEST_F(PreviewPageTest, SheetShownSurvivesReadingTheSameWorkbookOnly) {
    // Both copies have the same file name and differ in the folder only. The sheet is kept for the
    // same workbook, and that must be decided by the whole path.
    const std::string path = scratchCopy("phases.xls", "a/final_sorted.xls");
    const std::string other = scratchCopy("phases.xls", "b/final_sorted.xls");
    refreshPreviewFromWorkbook(state, path);
    selectAndNotify(state.sheetCombo, 1);
    refreshPreviewFromWorkbook(state, path);
    EXPECT_EQ(state.sheetIndex, 1);
    EXPECT_EQ(comboSelection(state.sheetCombo), 1);
    EXPECT_EQ(itemCount(), 2);

    refreshPreviewFromWorkbook(state, other);
    EXPECT_EQ(state.sheetIndex, 0);
    EXPECT_EQ(comboSelection(state.sheetCombo), 0);

    // The same path rewritten with fewer sheets: the index falls back to the first.
    refreshPreviewFromWorkbook(state, path);
    // The third sheet is index 2. The file is then overwritten with a workbook of two sheets, so
    // the remembered index no longer exists although the path is the same.
    selectAndNotify(state.sheetCombo, 2);
    fs::copy_file(velkPathFromUtf8(fixturePath("unmatched.xls")), velkPathFromUtf8(path),
                  fs::copy_options::overwrite_existing);
    refreshPreviewFromWorkbook(state, path);
    EXPECT_EQ(state.previewSheets.size(), 2u);
    EXPECT_EQ(state.sheetIndex, 0);
}

TEST_F(PreviewPageTest, UnreadableWorkbooksLeaveThePreviewEmpty) {
    const fs::path broken = scratch / "broken.xls";
    writeFile(broken, "<Workbook><Worksheet ss:Name=\"x\"><Table>");
    const fs::path empty = scratch / "empty.xls";
    writeFile(empty, "");
    // No path, a missing file, XML that breaks off, a file of zero bytes and a folder. These are
    // treated alike and quietly, unlike a workbook saved by another program, which is reported in
    // a box.
    const std::string cases[] = {"", velkPathToUtf8(scratch / "missing.xls"), velkPathToUtf8(broken),
                                 velkPathToUtf8(empty), velkPathToUtf8(scratch)};
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        loadPhases();
        // The second sheet is chosen before each read, so that the index 0 expected afterwards is
        // a real change.
        selectAndNotify(state.sheetCombo, 1);
        ASSERT_EQ(itemCount(), 2);
        state.xmlStale = false;
        refreshPreviewFromWorkbook(state, path);
        EXPECT_EQ(state.currentWorkbookPath, path);
        EXPECT_TRUE(state.xmlStale);
        EXPECT_TRUE(state.previewSheets.empty());
        EXPECT_EQ(state.sheetIndex, 0);
        EXPECT_EQ(SendMessageW(state.sheetCombo, CB_GETCOUNT, 0, 0), 0);
        EXPECT_EQ(itemCount(), 0);
        EXPECT_EQ(columnCount(), 12);
    }
    EXPECT_TRUE(shownMessageBoxes().empty());
}

TEST_F(PreviewPageTest, CustomDrawColoursCellsByRowTypeAndPickedValue) {
    COLORREF background = 0;
    // A list view asks step by step: only this answer makes it ask about items, and only the next
    // one makes it ask about single cells. If either return value were lost, the cells would never
    // be coloured.
    EXPECT_EQ(customDraw(CDDS_PREPAINT, 0, 0, background), CDRF_NOTIFYITEMDRAW);
    EXPECT_EQ(customDraw(CDDS_ITEMPREPAINT, 0, 0, background), CDRF_NOTIFYSUBITEMDRAW);
    // Nothing loaded: the default colours.
    EXPECT_EQ(cellColour(6, 0, background), CDRF_NEWFONT);
    EXPECT_EQ(background, CLR_DEFAULT);

    loadPhases();
    struct Case {
        LPARAM row;
        int column;
        COLORREF colour;
    };
    // The colour goes with the row, also past its last column, as row 6 with column 30 shows. In
    // row 7 only column 9 is blue, being the picked value, and column 8 keeps the green of the
    // row. Row 22 is one past the last and -1 is no row; both get the default instead of an access
    // outside the sheet.
    const Case cases[] = {
        {6, 0, RGB(0xD9, 0xEA, 0xD3)},   {6, 30, RGB(0xD9, 0xEA, 0xD3)}, {7, 9, RGB(0xCF, 0xE2, 0xF3)},
        {7, 8, RGB(0xD9, 0xEA, 0xD3)},   {9, 1, RGB(0xFC, 0xE4, 0xD6)},  {12, 4, RGB(0xF4, 0xCC, 0xCC)},
        {2, 3, RGB(0xD9, 0xEA, 0xD3)},   {0, 0, RGB(0xE8, 0xEE, 0xF7)},  {4, 0, RGB(0xF4, 0xF4, 0xF4)},
        {1, 0, CLR_DEFAULT},             {20, 1, CLR_DEFAULT},            {22, 0, CLR_DEFAULT},
        {-1, 0, CLR_DEFAULT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.row << "," << c.column);
        EXPECT_EQ(cellColour(c.row, c.column, background), CDRF_NEWFONT);
        EXPECT_EQ(background, c.colour);
    }
    // Colours follow the row's index, not its place in a filtered list.
    selectAndNotify(state.filterCombo, 3);
    EXPECT_EQ(cellColour(12, 0, background), CDRF_NEWFONT);
    EXPECT_EQ(background, RGB(0xF4, 0xCC, 0xCC));
    // A sheet index out of range keeps the default colours.
    state.sheetIndex = 7;
    cellColour(6, 0, background);
    EXPECT_EQ(background, CLR_DEFAULT);
}

TEST_F(PreviewPageTest, EditOfAPhaseItemIsTakenIntoAllThreePhases) {
    loadPhases();
    startPreviewEdit(state, itemOfRow(6), 4);
    HWND editor = state.cellEditor;
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(GetDlgCtrlID(editor), kIdCellEditor);
    // The editor is a child of the main window, not of the page or the list. Its focus
    // notification therefore arrives at the main window, which is where the focus test sends it.
    EXPECT_EQ(GetParent(editor), window);
    EXPECT_EQ(windowText(editor), L"PhV.phs*");
    EXPECT_EQ(state.editRow, 6);
    EXPECT_EQ(state.editColumn, 4);
    EXPECT_EQ(className(editor), L"Edit");
    const LONG_PTR style = GetWindowLongPtrW(editor, GWL_STYLE);
    EXPECT_TRUE(style & ES_AUTOHSCROLL);
    EXPECT_TRUE(style & WS_BORDER);
    EXPECT_TRUE(GetWindowLongPtrW(editor, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(editor, WM_GETFONT, 0, 0)), state.uiFont);
    RECT rect;
    GetWindowRect(editor, &rect);
    // A lower limit only, since the real size depends on the cell. It keeps the editor usable over
    // narrow or low cells.
    EXPECT_GE(rect.right - rect.left, 90);
    EXPECT_GE(rect.bottom - rect.top, 24);
    DWORD start = 0;
    DWORD end = 0;
    SendMessageW(editor, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    // The whole text is selected on opening, so typing replaces it: PhV.phs* has eight characters,
    // giving the range 0 to 8.
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 8u);

    // The last character lies outside ASCII, so the check further down also covers the conversion
    // from the wide edit text to the UTF-8 of the sheet.
    SetWindowTextW(editor, L"MMXU1$MX$新");
    state.xmlStale = false;
    commitPreviewEdit(state);
    EXPECT_EQ(state.cellEditor, nullptr);
    EXPECT_FALSE(IsWindow(editor));
    // These are the values for no edit in progress. Other code can tell from them that nothing is
    // open, so a commit has to reset them together with the editor handle.
    EXPECT_EQ(state.editRow, -1);
    EXPECT_EQ(state.editColumn, -1);
    EXPECT_EQ(state.savedTopRow, -1);
    EXPECT_EQ(state.savedScroll, 0);
    EXPECT_TRUE(state.xmlStale);
    // The three rows are the same item in the phases A, B and C, and an edit of one is taken into
    // all. savedValues keeps the old text beside the new one, so the item can still be recognised
    // by what the file holds.
    for (size_t row : {6, 9, 12}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(sheet().rows[row].values[4], "MMXU1$MX$新");
        EXPECT_EQ(sheet().rows[row].savedValues[4], "PhV.phs*");
        EXPECT_EQ(itemText(itemOfRow(static_cast<int>(row)), 4), L"MMXU1$MX$新");
    }
    EXPECT_EQ(sheet().rows[18].values[4], "PhV.T");
    EXPECT_EQ(sheet().rows[16].values[4], "Unb");
}

TEST_F(PreviewPageTest, EditOfATPhaseItemChangesThatRowAlone) {
    loadPhases();
    // A copy, not a reference, because the commit changes the rows in place. It lets the loop
    // prove that no row apart from 18 was touched.
    const std::vector<PreviewRow> before = sheet().rows;
    editCell(18, 2, L"7");
    commitPreviewEdit(state);
    for (size_t i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(i);
        if (i == 18) {
            EXPECT_EQ(sheet().rows[i].values[2], "7");
        } else {
            EXPECT_EQ(sheet().rows[i].values, before[i].values);
        }
    }
}

TEST_F(PreviewPageTest, FocusLossOfTheEditorTakesTheEdit) {
    loadPhases();
    editCell(9, 1, L"3-->5");
    HWND editor = state.cellEditor;
    // Sent by hand because the test window need not have the keyboard focus. The edit started in
    // row 9 must also reach row 6, as with an explicit commit.
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(kIdCellEditor, EN_KILLFOCUS), reinterpret_cast<LPARAM>(editor));
    EXPECT_EQ(state.cellEditor, nullptr);
    EXPECT_FALSE(IsWindow(editor));
    EXPECT_EQ(sheet().rows[9].values[1], "3-->5");
    EXPECT_EQ(sheet().rows[6].values[1], "3-->5");
    // A second focus loss, with no editor open, takes nothing.
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(kIdCellEditor, EN_KILLFOCUS), 0);
    EXPECT_EQ(sheet().rows[9].values[1], "3-->5");
}

TEST_F(PreviewPageTest, DoubleClickOpensTheEditorThroughThePostedMessage) {
    loadPhases();
    NMITEMACTIVATE click{};
    click.hdr.hwndFrom = state.previewList;
    click.hdr.idFrom = kIdPreviewList;
    click.hdr.code = NM_DBLCLK;
    click.iItem = itemOfRow(12);
    click.iSubItem = 3;
    // The notification only queues the opening. Sending it returns with no editor present; the
    // editor appears once pumpPending lets the queued message through.
    SendMessageW(state.pages[3], WM_NOTIFY, kIdPreviewList, reinterpret_cast<LPARAM>(&click));
    EXPECT_EQ(state.cellEditor, nullptr);  // posted, not yet handled
    pumpPending();
    ASSERT_NE(state.cellEditor, nullptr);
    EXPECT_EQ(state.editRow, 12);
    EXPECT_EQ(state.editColumn, 3);
    EXPECT_EQ(windowText(state.cellEditor), L"0");
}

TEST_F(PreviewPageTest, QueuedEditOpensOnTheClickedRowOrOnNone) {
    // A double click is queued; what runs before its message is handled may
    // move the clicked row, hide it or read the workbook again.
    enum Meanwhile { kNothing, kFilterMovesTheRow, kFilterHidesTheRow, kReadAgain, kAnotherSheet };
    struct Case {
        const char* name;
        Meanwhile meanwhile;
        int editRow;
    };
    // What counts is the row that was clicked, not the item number. A filter that moves row 12
    // must still open row 12; if the row is hidden or the data was replaced, no editor may open,
    // even though an item with the old number may exist.
    const Case cases[] = {
        {"nothing", kNothing, 12},
        // The phase filter C moves the clicked row up the list; A hides it.
        {"filter moves the row", kFilterMovesTheRow, 12},
        {"filter hides the row", kFilterHidesTheRow, -1},
        // A conversion rewrote and read the workbook: the rows are new ones.
        {"workbook read again", kReadAgain, -1},
        {"another sheet", kAnotherSheet, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loadPhases();
        // An earlier case may have left a phase filter behind, under which row 12 is moved or
        // hidden before the click. The filter is therefore taken off before the item is looked up.
        selectAndNotify(state.phaseCombo, 0);
        NMITEMACTIVATE click{};
        click.hdr.hwndFrom = state.previewList;
        click.hdr.idFrom = kIdPreviewList;
        click.hdr.code = NM_DBLCLK;
        click.iItem = itemOfRow(12);
        click.iSubItem = 3;
        SendMessageW(state.pages[3], WM_NOTIFY, kIdPreviewList, reinterpret_cast<LPARAM>(&click));
        switch (c.meanwhile) {
            case kNothing:
                break;
            case kFilterMovesTheRow:
                selectAndNotify(state.phaseCombo, 3);
                break;
            case kFilterHidesTheRow:
                selectAndNotify(state.phaseCombo, 1);
                break;
            case kReadAgain:
                loadPhases();
                break;
            case kAnotherSheet:
                // Entry 0 is the sheet already shown. The choice itself is enough to make the
                // queued edit void, even if the same rows are shown again.
                selectAndNotify(state.sheetCombo, 0);
                break;
        }
        if (c.meanwhile == kFilterMovesTheRow) {
            // Guards the case itself: if the filter did not change the position, the case would
            // pass without testing anything.
            ASSERT_NE(itemOfRow(12), click.iItem);
        }
        pumpPending();
        EXPECT_EQ(state.editRow, c.editRow);
        if (c.editRow < 0) {
            EXPECT_EQ(state.cellEditor, nullptr);
        } else {
            ASSERT_NE(state.cellEditor, nullptr);
            EXPECT_EQ(state.editColumn, 3);
        }
        // Closes the editor a case has opened. While one is open a read is put off, so loadPhases
        // at the top of the next round would otherwise do nothing. With no editor open the call
        // has no effect.
        commitPreviewEdit(state);
    }
}

TEST_F(PreviewPageTest, NoEditorOutsideTheEditableCells) {
    loadPhases();
    struct Case {
        int item;
        int subItem;
    };
    // Phase rows can be edited in columns 1 to 4; 0, 5 and 9 lie outside. Rows of other kinds
    // refuse even column 1. Item -1, item 500 and column -1 stand for clicks that hit no cell.
    const Case cases[] = {
        {itemOfRow(6), 0}, {itemOfRow(6), 5}, {itemOfRow(6), 9}, {itemOfRow(5), 1},  // phase row
        {itemOfRow(7), 1},                                                            // raw-value row
        {itemOfRow(2), 1}, {itemOfRow(20), 1}, {-1, 1}, {500, 1}, {itemOfRow(6), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.item << "," << c.subItem);
        startPreviewEdit(state, c.item, c.subItem);
        EXPECT_EQ(state.cellEditor, nullptr);
        // Looks for the control itself as well, because an empty handle in the state alone would
        // not reveal an editor that was created and then forgotten.
        EXPECT_EQ(findControl(window, kIdCellEditor), nullptr);
    }
    // Without sheets nothing opens either.
    refreshPreviewFromWorkbook(state, "");
    startPreviewEdit(state, 0, 1);
    EXPECT_EQ(state.cellEditor, nullptr);
}

TEST_F(PreviewPageTest, NewEditTakesTheOpenOne) {
    loadPhases();
    editCell(6, 1, L"5");
    HWND first = state.cellEditor;
    // Opening the second editor must commit the first one before it takes over the state. Row 6
    // was edited, so its new text appears in 9 and 12 too, the very row the second editor is laid
    // over.
    startPreviewEdit(state, itemOfRow(9), 2);
    EXPECT_FALSE(IsWindow(first));
    ASSERT_NE(state.cellEditor, nullptr);
    EXPECT_EQ(state.editRow, 9);
    EXPECT_EQ(state.editColumn, 2);
    EXPECT_EQ(sheet().rows[6].values[1], "5");
    EXPECT_EQ(sheet().rows[9].values[1], "5");
    EXPECT_EQ(sheet().rows[12].values[1], "5");
}

TEST_F(PreviewPageTest, NewEditOverARowTheTakenEditHidesOpensNothing) {
    // The search shows one item's rows; the edit taken first removes the
    // searched text from them, so they leave the list before the second
    // editor would be laid over the first.
    loadPhases();
    setText(window, kIdPreviewSearch, "phs*");
    ASSERT_EQ(shownRows(), (std::vector<int>{6, 9, 12}));
    editCell(6, 4, L"other");
    // Item 0 is row 6 when the call is made. Taking the open edit first changes column 4 in rows
    // 6, 9 and 12, none of which contains the searched text any more, so item 0 is gone by the
    // time the editor would be placed. Column 1 must stay at "0".
    startPreviewEdit(state, 0, 1);
    EXPECT_EQ(state.cellEditor, nullptr);
    EXPECT_EQ(itemCount(), 0);
    EXPECT_EQ(sheet().rows[6].values[4], "other");
    EXPECT_EQ(sheet().rows[6].values[1], "0");
}

// A read during an edit would replace the rows under the editor. The request is dropped, not
// remembered: after the commit the old workbook is still shown, and only a second call reads the
// other one.
TEST_F(PreviewPageTest, ReadsWaitWhileACellIsEdited) {
    loadPhases();
    editCell(6, 2, L"4");
    const std::string other = scratchCopy("unmatched.xls", "final_sorted.xls");
    refreshPreviewFromWorkbook(state, other);
    EXPECT_EQ(state.currentWorkbookPath, fixturePath("phases.xls"));
    EXPECT_EQ(state.previewSheets.size(), 3u);
    commitPreviewEdit(state);
    EXPECT_EQ(sheet().rows[6].values[2], "4");
    refreshPreviewFromWorkbook(state, other);
    EXPECT_EQ(state.currentWorkbookPath, other);
    EXPECT_EQ(state.previewSheets.size(), 2u);
}

TEST_F(PreviewPageTest, RefillKeepsTheTopRow) {
    const fs::path dir = scratch / "convert";
    fs::create_directories(dir);
    const std::string examples = std::string(VELK_SOURCE_DIR) + "/examples/";
    const std::string output = velkPathToUtf8(dir / "final_sorted.xls");
    std::string error;
    ASSERT_TRUE(velkRunParser(examples + "LN_D001.xml", {examples + "jsondata_01.txt"}, {examples + "origin_1.txt"},
                              output, &error, ""))
        << error;
    refreshPreviewFromWorkbook(state, output);
    // There must be enough rows for the list to scroll and for row 20 to stand at the top with a
    // full page below it; otherwise the positions checked below could not be reached.
    ASSERT_GT(itemCount(), 80);
    SendMessageW(state.previewList, LVM_ENSUREVISIBLE, 70, FALSE);
    int topRow = -1;
    int scroll = -1;
    capturePreviewViewport(state, topRow, scroll);
    ASSERT_GT(topRow, 0);
    EXPECT_GE(scroll, 0);
    // With -1 as the top row the refill keeps the place the list has at that moment; a row of 0 or
    // more, as in the last call of this test, is a request for that place.
    populatePreviewList(state, -1, -1);
    int after = -1;
    capturePreviewViewport(state, after, scroll);
    EXPECT_EQ(after, topRow);
    // A re-read of the same workbook keeps the place as well.
    refreshPreviewFromWorkbook(state, output);
    capturePreviewViewport(state, after, scroll);
    EXPECT_EQ(after, topRow);
    // An explicit top row is brought to the top.
    populatePreviewList(state, 20, 0);
    capturePreviewViewport(state, after, scroll);
    EXPECT_EQ(after, 20);
}

TEST_F(PreviewPageTest, ViewportWithoutItemsIsNone) {
    // Both values start at 5 so that the test sees them being written. -1 and 0 are the same pair
    // the state holds when no view is saved.
    int topRow = 5;
    int scroll = 5;
    capturePreviewViewport(state, topRow, scroll);
    EXPECT_EQ(topRow, -1);
    EXPECT_EQ(scroll, 0);
}

TEST_F(PreviewPageTest, WorkbookBoxListsShownOutputAndTraceWorkbooksOnce) {
    const std::string shown = scratchCopy("phases.xls", "shown/final_sorted.xls");
    const std::string output = scratchCopy("unmatched.xls", "out/final_sorted.xls");
    setText(window, kIdOutputField, output);

    // This is the trace folder of the default configuration, not a scratch folder, so it may
    // already hold other workbooks. The test works in a subfolder of its own and checks for its
    // entries without expecting an exact number.
    const fs::path traceRoot = velkPathFromUtf8(velkDefaultConfig().traceRoot);
    const fs::path ours = traceRoot / velkPathFromUtf8("velk_preview_test");
    // A run that stopped at a failed ASSERT does not reach the clean-up at the end, so leftovers
    // are removed before starting.
    fs::remove_all(ours);
    const fs::path monitor = ours / velkPathFromUtf8("device_D_1/monitor_预览测点_M9");
    writeFile(monitor / "final_sorted.xls", readAllText(fixturePath("phases.xls")));
    // The content is no workbook at all, yet the file must be listed: the box goes by the name and
    // does not read the files. The .bak file and the folder named final_sorted.xls show that the
    // name has to match exactly and belong to a file.
    writeFile(ours / "loose" / "final_sorted.xls", "x");
    writeFile(ours / "loose" / "final_sorted.xls.bak", "x");
    fs::create_directories(ours / "folder" / "final_sorted.xls");

    refreshPreviewWorkbookChoices(state, shown);
    ASSERT_GE(state.workbookChoices.size(), 4u);
    // The order is fixed: the workbook asked for, then the one from the output field, then those
    // found under the trace folder. The first is labelled with its folder.
    EXPECT_EQ(state.workbookChoices[0].path, shown);
    EXPECT_EQ(state.workbookChoices[0].label, velkPathToUtf8(velkPathFromUtf8(shown).parent_path()));
    EXPECT_EQ(state.workbookChoices[1].path, output);
    EXPECT_EQ(comboSelection(state.workbookCombo), 0);
    const std::vector<std::wstring> labels = comboTexts(state.workbookCombo);
    ASSERT_EQ(labels.size(), state.workbookChoices.size());
    // The found paths may differ from the expected ones in their spelling, so both sides are
    // normalised before they are compared.
    auto samePath = [](const std::string& a, const fs::path& b) {
        return normalizedPathPrefix(a) == normalizedPathPrefix(velkPathToUtf8(b));
    };
    bool sawMonitor = false;
    bool sawLoose = false;
    for (size_t i = 0; i < state.workbookChoices.size(); ++i) {
        const PreviewWorkbookChoice& choice = state.workbookChoices[i];
        EXPECT_EQ(labels[i], u8w(choice.label));
        EXPECT_EQ(velkPathFromUtf8(choice.path).filename(), fs::path("final_sorted.xls"));
        if (samePath(choice.path, monitor / "final_sorted.xls")) {
            sawMonitor = true;
            // A folder of the form monitor_name is labelled with the part after the prefix. Other
            // folders are labelled with their path below the trace folder, as the loose one shows.
            EXPECT_EQ(choice.label, "预览测点_M9");
        }
        if (samePath(choice.path, ours / "loose" / "final_sorted.xls")) {
            sawLoose = true;
            EXPECT_EQ(choice.label, "velk_preview_test\\loose");
        }
        EXPECT_EQ(choice.path.find("folder"), std::string::npos);
    }
    EXPECT_TRUE(sawMonitor);
    EXPECT_TRUE(sawLoose);

    // Choosing an entry reads its workbook.
    selectAndNotify(state.workbookCombo, 1);
    EXPECT_EQ(state.currentWorkbookPath, output);
    EXPECT_EQ(state.previewSheets.size(), 2u);
    fs::remove_all(ours);
}

TEST_F(PreviewPageTest, WorkbookBoxDropsMissingAndRepeatedPaths) {
    const std::string output = scratchCopy("phases.xls", "out/final_sorted.xls");
    setText(window, kIdOutputField, output);
    // The same file written with forward slashes. It must be recognised as the one in the output
    // field and listed once, in the spelling that came first.
    std::string sameWithSlashes = output;
    for (char& c : sameWithSlashes) {
        if (c == '\\') c = '/';
    }
    refreshPreviewWorkbookChoices(state, sameWithSlashes);
    ASSERT_FALSE(state.workbookChoices.empty());
    EXPECT_EQ(state.workbookChoices[0].path, sameWithSlashes);
    for (size_t i = 1; i < state.workbookChoices.size(); ++i) {
        EXPECT_NE(normalizedPathPrefix(state.workbookChoices[i].path), normalizedPathPrefix(output));
    }
    EXPECT_EQ(comboSelection(state.workbookCombo), 0);

    // A preferred workbook that does not exist is not offered; the first entry is selected.
    refreshPreviewWorkbookChoices(state, velkPathToUtf8(scratch / "missing.xls"));
    ASSERT_FALSE(state.workbookChoices.empty());
    EXPECT_EQ(state.workbookChoices[0].path, output);
    EXPECT_EQ(comboSelection(state.workbookCombo), 0);

    // Nothing that exists: an empty box, no selection.
    setText(window, kIdOutputField, "");
    const fs::path traceRoot = velkPathFromUtf8(velkDefaultConfig().traceRoot);
    std::error_code ignored;
    // An empty box can only be expected if the trace folder has no workbooks of its own, so this
    // part runs only when that folder is missing or empty. The error_code overloads keep a folder
    // that cannot be read from throwing.
    if (!fs::exists(traceRoot, ignored) || fs::is_empty(traceRoot, ignored)) {
        refreshPreviewWorkbookChoices(state, "");
        EXPECT_TRUE(state.workbookChoices.empty());
        EXPECT_EQ(SendMessageW(state.workbookCombo, CB_GETCOUNT, 0, 0), 0);
        EXPECT_EQ(comboSelection(state.workbookCombo), CB_ERR);
    }
}

TEST_F(PreviewPageTest, ShowingThePageLoadsTheConfiguredWorkbook) {
    const std::string output = scratchCopy("phases.xls", "out/final_sorted.xls");
    setText(window, kIdOutputField, output);
    selectTabAndShowPage(state, 3);
    EXPECT_EQ(state.currentWorkbookPath, output);
    EXPECT_EQ(state.previewSheets.size(), 3u);
    ASSERT_FALSE(state.workbookChoices.empty());
    EXPECT_EQ(state.workbookChoices[0].path, output);
}

TEST_F(PreviewPageTest, IcdImportFillsTheShownWorkbookAndReadsItAgain) {
    // The import writes into the workbook, hence the copy.
    const std::string workbook = scratchCopy("unmatched.xls", "ws/final_sorted.xls");
    refreshPreviewFromWorkbook(state, workbook);
    g_dialog.answer = u8w(fixturePath("descriptions.icd"));
    clickImport();
    ASSERT_EQ(g_dialog.titles, std::vector<std::wstring>{L"选择ICD文件"});
    EXPECT_EQ(g_dialog.filter, L"ICD/XML Files|*.icd;*.xml|All Files|*.*|");
    ASSERT_EQ(shownMessageBoxes().size(), 1u);
    const std::string summary = "ICD 导入完成，DOI=2，填入未匹配原始数据=2";
    EXPECT_EQ(shownMessageBoxes()[0].text, u8w(summary));
    EXPECT_EQ(shownMessageBoxes()[0].caption, L"导入ICD");
    EXPECT_TRUE(shownMessageBoxes()[0].type & MB_ICONINFORMATION);
    EXPECT_NE(logText().find(summary + "\r\n"), std::string::npos);
    ASSERT_EQ(state.previewSheets.size(), 2u);
    // Fetched after the import, because the import reads the workbook again and replaces the
    // sheets. Two descriptions are known, so rows 1 and 2 get a text in column 2 and row 3 stays
    // empty, which matches the two counts in the message.
    const PreviewSheet& unmatched = sheet(1);
    ASSERT_EQ(unmatched.rows.size(), 4u);
    EXPECT_EQ(unmatched.rows[1].values.at(2), "相电压");
    EXPECT_EQ(unmatched.rows[2].values.at(2), "频率");
    EXPECT_EQ(unmatched.rows[3].values.at(2), "");
    EXPECT_EQ(unmatched.rows[1].values.at(0), "MMXU1$MX$PhV$phsA$cVal$mag$f");
    EXPECT_EQ(unmatched.rows[0].type, 4);
}

TEST_F(PreviewPageTest, IcdImportIntoTheWorkbookChosenInTheBox) {
    const std::string workbook = scratchCopy("unmatched.xls", "box/final_sorted.xls");
    refreshPreviewWorkbookChoices(state, workbook);
    // No workbook has been read, so the import has to take its target from the selected entry of
    // the box. Afterwards that workbook becomes the current one.
    ASSERT_EQ(state.currentWorkbookPath, "");
    g_dialog.answer = u8w(fixturePath("descriptions.icd"));
    clickImport();
    ASSERT_EQ(shownMessageBoxes().size(), 1u);
    EXPECT_EQ(shownMessageBoxes()[0].caption, L"导入ICD");
    EXPECT_EQ(state.currentWorkbookPath, workbook);
    EXPECT_NE(readAllText(workbook).find("相电压"), std::string::npos);
}

TEST_F(PreviewPageTest, IcdImportFailuresAreShownWithTheErrorIcon) {
    const std::string workbook = scratchCopy("unmatched.xls", "fail/final_sorted.xls");
    const fs::path brokenWorkbook = scratch / "broken" / "final_sorted.xls";
    writeFile(brokenWorkbook, "<Workbook>");
    struct Case {
        std::string icd;
        std::string workbook;
        std::string message;
    };
    // One case each for an ICD file without usable descriptions, a workbook that cannot be parsed
    // and an ICD file that does not exist. Only the beginning of the message is compared, since a
    // path or a detail may follow.
    const Case cases[] = {
        {fixturePath("no_descriptions.icd"), workbook, "ICD 中没有解析到 LN/DOI desc"},
        {fixturePath("descriptions.icd"), velkPathToUtf8(brokenWorkbook), "表格文件解析失败: "},
        {velkPathToUtf8(scratch / "gone.icd"), workbook, "Failed to open file: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Cleared before the read as well, so the single box counted below proves that reading the
        // broken workbook stayed silent and only the import complained.
        shownMessageBoxes().clear();
        const std::string before = readAllText(c.workbook);
        refreshPreviewFromWorkbook(state, c.workbook);
        g_dialog.answer = u8w(c.icd);
        clickImport();
        ASSERT_EQ(shownMessageBoxes().size(), 1u);
        EXPECT_EQ(shownMessageBoxes()[0].caption, L"导入ICD失败");
        EXPECT_TRUE(shownMessageBoxes()[0].type & MB_ICONERROR);
        EXPECT_EQ(w8(shownMessageBoxes()[0].text).rfind(c.message, 0), 0u) << w8(shownMessageBoxes()[0].text);
        EXPECT_NE(logText().find(w8(shownMessageBoxes()[0].text) + "\r\n"), std::string::npos);
        // A failed import must leave the workbook as it was, so its bytes are compared with those
        // from before.
        EXPECT_EQ(readAllText(c.workbook), before);
    }
}

TEST_F(PreviewPageTest, IcdImportWithoutAWorkbookAsksForOne) {
    const std::string missing = velkPathToUtf8(scratch / "nothing" / "final_sorted.xls");
    setText(window, kIdOutputField, missing);
    const std::string logBefore = logText();
    struct Case {
        std::string shown;
    };
    // Once with no current workbook and once with one whose file is missing. Neither can be
    // filled, and the output field names the same missing file, so there is nothing to fall back
    // on.
    const Case cases[] = {{""}, {missing}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        shownMessageBoxes().clear();
        // Set directly, without a read, to bring about the state under test.
        state.currentWorkbookPath = c.shown;
        g_dialog.answer = u8w(fixturePath("descriptions.icd"));
        clickImport();
        ASSERT_EQ(shownMessageBoxes().size(), 1u);
        EXPECT_EQ(shownMessageBoxes()[0].text, L"请先生成或选择一个表格文件。");
        EXPECT_EQ(shownMessageBoxes()[0].caption, L"导入ICD");
        EXPECT_TRUE(shownMessageBoxes()[0].type & MB_ICONINFORMATION);
    }
    EXPECT_EQ(logText(), logBefore);
}

TEST_F(PreviewPageTest, CancelledIcdDialogDoesNothing) {
    const std::string workbook = scratchCopy("unmatched.xls", "c/final_sorted.xls");
    refreshPreviewFromWorkbook(state, workbook);
    const std::string before = readAllText(workbook);
    const std::string logBefore = logText();
    // No answer was set, so the dialog reports a cancel. One recorded title proves that the dialog
    // was really opened and the test did not pass because the click went nowhere.
    clickImport();
    EXPECT_EQ(g_dialog.titles.size(), 1u);
    EXPECT_TRUE(shownMessageBoxes().empty());
    EXPECT_EQ(logText(), logBefore);
    EXPECT_EQ(readAllText(workbook), before);
}

TEST_F(PreviewPageTest, TraceStartResetEmptiesThePreviewButKeepsZoomAndSearch) {
    loadPhases();
    refreshPreviewWorkbookChoices(state, fixturePath("phases.xls"));
    selectAndNotify(state.sheetCombo, 1);
    selectAndNotify(state.filterCombo, 2);
    selectAndNotify(state.phaseCombo, 2);
    selectAndNotify(state.zoomCombo, 2);
    setText(window, kIdPreviewSearch, "x");
    // The first sheet is needed again for the edit below, and the search has to be empty. The type
    // and phase filters stay at 2, which leaves rows 9 and 10 visible, so row 9 can still be
    // edited.
    selectAndNotify(state.sheetCombo, 0);
    setText(window, kIdPreviewSearch, "");
    editCell(9, 1, L"never taken");
    HWND editor = state.cellEditor;
    setText(window, kIdPreviewSearch, "相");  // commits nothing: the search field takes no focus here

    // The reset drops the open edit instead of committing it, unlike a focus loss or a new edit.
    // The text belongs to a workbook that is being put away.
    resetWorkbookPreview(state);
    EXPECT_EQ(state.cellEditor, nullptr);
    EXPECT_FALSE(IsWindow(editor));
    EXPECT_EQ(state.editRow, -1);
    EXPECT_EQ(state.currentWorkbookPath, "");
    EXPECT_EQ(state.sheetIndex, 0);
    // No type filter is stored as -1 and no phase filter as an empty text, while both boxes show
    // entry 0. State and boxes have to be reset together or they would disagree.
    EXPECT_EQ(state.typeFilter, -1);
    EXPECT_EQ(state.phaseFilter, "");
    EXPECT_TRUE(state.workbookChoices.empty());
    EXPECT_TRUE(state.previewSheets.empty());
    EXPECT_EQ(SendMessageW(state.workbookCombo, CB_GETCOUNT, 0, 0), 0);
    EXPECT_EQ(SendMessageW(state.sheetCombo, CB_GETCOUNT, 0, 0), 0);
    EXPECT_EQ(comboSelection(state.filterCombo), 0);
    EXPECT_EQ(comboSelection(state.phaseCombo), 0);
    EXPECT_EQ(itemCount(), 0);
    EXPECT_EQ(state.zoomPercent, 125);
    EXPECT_EQ(state.previewSearch, "相");
    // The editor's text went nowhere: reading the workbook again shows it unchanged.
    loadPhases();
    // Looks at the sheet in the state, not at the list, because the search text that was kept may
    // hide rows from the list.
    EXPECT_EQ(sheet().rows[9].values[1], "0");
}

}  // namespace

namespace {

// The list painted into a bitmap of its own, as the custom drawing colours it.
class PaintedList {
public:
    // Paints into memory, so the result does not depend on the window being visible or uncovered.
    // The picture is a snapshot: later changes to the list do not appear in it.
    explicit PaintedList(HWND list) : list_(list) {
        RECT client;
        GetClientRect(list, &client);
        HDC screen = GetDC(list);
        dc_ = CreateCompatibleDC(screen);
        // Made from the window's DC on purpose. A new memory DC holds a monochrome bitmap, and one
        // made compatible with it would have no colours to test.
        bitmap_ = CreateCompatibleBitmap(screen, client.right, client.bottom);
        ReleaseDC(list, screen);
        previous_ = SelectObject(dc_, bitmap_);
        SendMessageW(list, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc_), PRF_CLIENT | PRF_ERASEBKGND);
    }
    ~PaintedList() {
        // The bitmap has to be out of the DC before it is deleted, so the original object is put
        // back first.
        SelectObject(dc_, previous_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    // The object owns a DC and a bitmap; a copy would release both a second time.
    PaintedList(const PaintedList&) = delete;
    PaintedList& operator=(const PaintedList&) = delete;

    // A pixel near the right end of a cell, away from its text.
    COLORREF cellPixel(int item, int subItem) const {
        RECT cell{};
        // The message reads its question from the rectangle it fills: the column in top and the
        // kind of bounds in left. Both are overwritten by the answer.
        cell.top = subItem;
        cell.left = LVIR_BOUNDS;
        SendMessageW(list_, LVM_GETSUBITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&cell));
        // The bounds of column A are those of the whole row.
        if (subItem == 0) cell.right = cell.left + static_cast<LONG>(SendMessageW(list_, LVM_GETCOLUMNWIDTH, 0, 0));
        // Four pixels from the edge keeps clear of the grid line, and half the height keeps clear
        // of the lines above and below. The rectangle comes from the live list but the pixel from
        // the snapshot, so the list must not be scrolled between painting and this call.
        return GetPixel(dc_, cell.right - 4, (cell.top + cell.bottom) / 2);
    }

private:
    HWND list_;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
};

TEST_F(PreviewPageTest, PaintedCellsShowTheirColoursAndDefaultCellsStayPlain) {
    loadPhases();
    const COLORREF plain = GetSysColor(COLOR_WINDOW);
    {
        // Columns J and K lie beyond the list's width until it is scrolled.
        SendMessageW(state.previewList, LVM_SCROLL, 600, 0);
        const PaintedList scrolled(state.previewList);
        EXPECT_EQ(scrolled.cellPixel(7, 9), RGB(0xCF, 0xE2, 0xF3));
        // The cell after the picked one is not coloured like it.
        EXPECT_EQ(scrolled.cellPixel(7, 10), RGB(0xD9, 0xEA, 0xD3));
        EXPECT_EQ(scrolled.cellPixel(20, 9), plain);
        // Scrolled back only after the pixels were read, and before the second picture is taken,
        // whose cells lie at the left end of the list.
        SendMessageW(state.previewList, LVM_SCROLL, static_cast<WPARAM>(-600), 0);
    }
    const PaintedList painted(state.previewList);
    EXPECT_EQ(painted.cellPixel(6, 1), RGB(0xD9, 0xEA, 0xD3));
    EXPECT_EQ(painted.cellPixel(9, 2), RGB(0xFC, 0xE4, 0xD6));
    EXPECT_EQ(painted.cellPixel(12, 3), RGB(0xF4, 0xCC, 0xCC));
    EXPECT_EQ(painted.cellPixel(4, 0), RGB(0xF4, 0xF4, 0xF4));
    // A plain row after coloured ones keeps the list's own background.
    EXPECT_EQ(painted.cellPixel(20, 1), plain);
    EXPECT_EQ(painted.cellPixel(1, 1), plain);
}

}  // namespace

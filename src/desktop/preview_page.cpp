// The workbook preview page: reading a workbook into the sheets shown, the
// sheet box, filling the list under the filters with its viewport kept, its
// columns and font for the zoom, and the colours of its cells.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include <windows.h>
#include <commctrl.h>

#include "app_state.h"
#include "dialogs.h"
#include "platform.h"
#include "preview_page.h"
#include "velk_engine.h"

namespace {

constexpr int kMinColumns = 12;
// Every column a row can hold is shown (a data sheet has 73).
constexpr int kMaxColumns = kPreviewMaxColumn;
constexpr int kFallbackRowHeight = 18;
const char kReadFailedCaption[] = "读取表格失败";

bool pathExists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(velkPathFromUtf8(path), error);
}

void fillSheetBox(AppState& state) {
    if (!state.sheetCombo) return;
    SendMessageW(state.sheetCombo, CB_RESETCONTENT, 0, 0);
    for (const PreviewSheet& sheet : state.previewSheets) {
        const std::wstring name = u8w(sheet.name);
        SendMessageW(state.sheetCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    }
    if (!state.previewSheets.empty()) SendMessageW(state.sheetCombo, CB_SETCURSEL, state.sheetIndex, 0);
}

int previewColumnCount(unsigned count) {
    return static_cast<int>(std::clamp<unsigned>(count, kMinColumns, kMaxColumns));
}

void insertItem(HWND list, const PreviewRow& row, int rowIndex, int columns) {
    const int position = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    std::wstring first = row.values.empty() ? std::wstring() : u8w(row.values.front());
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = position;
    item.pszText = first.data();
    item.lParam = rowIndex;
    const int inserted = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    if (inserted < 0) return;
    const int last = std::min(static_cast<int>(row.values.size()), columns);
    for (int column = 1; column < last; ++column) {
        const std::string& value = row.values[static_cast<size_t>(column)];
        if (value.empty()) continue;
        std::wstring text = u8w(value);
        LVITEMW cell{};
        cell.iSubItem = column;
        cell.pszText = text.data();
        SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(inserted), reinterpret_cast<LPARAM>(&cell));
    }
}

int firstItemHeight(HWND list) {
    RECT bounds{};
    bounds.left = LVIR_BOUNDS;
    if (!SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&bounds))) return kFallbackRowHeight;
    return std::max(1L, bounds.bottom - bounds.top);
}

bool horizontalScroll(HWND list, int& position) {
    SCROLLINFO info{};
    info.cbSize = sizeof(info);
    info.fMask = SIF_POS;
    if (!GetScrollInfo(list, SB_HORZ, &info)) return false;
    position = info.nPos;
    return true;
}

void restoreViewport(HWND list, int topRow, int scroll) {
    if (topRow >= 0) {
        const int found = findPreviewItem(list, topRow);
        if (found > 0) {
            SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(found), FALSE);
            const int top = static_cast<int>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0));
            SendMessageW(list, LVM_SCROLL, 0, static_cast<LPARAM>((found - top) * firstItemHeight(list)));
        }
    }
    if (scroll > 0) {
        int current = 0;
        const int delta = horizontalScroll(list, current) ? scroll - current : scroll;
        if (delta != 0) SendMessageW(list, LVM_SCROLL, static_cast<WPARAM>(delta), 0);
    }
}

void finishRefill(HWND list) {
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, nullptr, TRUE);
}

}  // namespace

int previewItemRow(HWND list, int item) {
    if (!list || item < 0) return -1;
    LVITEMW entry{};
    entry.mask = LVIF_PARAM;
    entry.iItem = item;
    if (!SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&entry))) return -1;
    return static_cast<int>(entry.lParam);
}

int findPreviewItem(HWND list, int rowIndex) {
    if (!list) return -1;
    LVFINDINFOW find{};
    find.flags = LVFI_PARAM;
    find.lParam = rowIndex;
    return static_cast<int>(SendMessageW(list, LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)));
}

void refreshPreviewFromWorkbook(AppState& state, const std::string& path) {
    // A workbook rewritten while a cell is being edited is shown at the next
    // read, so the edit is not lost under the user's hands.
    if (state.cellEditor) return;
    const int rememberedIndex = state.sheetIndex;
    const std::string rememberedPath = state.currentWorkbookPath;
    state.currentWorkbookPath = path;
    ++state.previewRowsVersion;
    state.xmlStale = true;

    std::vector<PreviewSheet> sheets;
    PreviewReadFailure failure = PreviewReadFailure::None;
    const bool read =
        !path.empty() && pathExists(path) && parsePreviewWorkbook(readAllText(path), sheets, &failure);
    if (!read) {
        state.previewSheets.clear();
        state.sheetIndex = 0;
        if (state.sheetCombo) SendMessageW(state.sheetCombo, CB_RESETCONTENT, 0, 0);
        populatePreviewList(state, -1, -1);
        // A workbook saved again by a spreadsheet program would otherwise
        // look like an empty one.
        if (failure == PreviewReadFailure::ForeignLayout) {
            showMessageBox(state.mainWindow, velkForeignWorkbookText(path), kReadFailedCaption, MB_OK | MB_ICONERROR);
        }
        return;
    }
    state.previewSheets = std::move(sheets);
    const bool keepSheet = path == rememberedPath && rememberedIndex >= 0 &&
                           rememberedIndex < static_cast<int>(state.previewSheets.size());
    state.sheetIndex = keepSheet ? rememberedIndex : 0;
    fillSheetBox(state);
    populatePreviewList(state, -1, -1);
}

void populatePreviewList(AppState& state, int topRow, int scroll) {
    if (topRow < 0) {
        capturePreviewViewport(state, topRow, scroll);
    } else if (scroll < 0) {
        scroll = 0;
    }
    HWND list = state.previewList;
    if (!list) return;
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    if (state.previewSheets.empty()) {
        resetPreviewColumns(list, kMinColumns);
        finishRefill(list);
        return;
    }
    if (state.sheetIndex < 0 || state.sheetIndex >= static_cast<int>(state.previewSheets.size())) state.sheetIndex = 0;
    const PreviewSheet& sheet = state.previewSheets[static_cast<size_t>(state.sheetIndex)];
    const unsigned wanted = static_cast<unsigned>(std::max(0, sheet.columnCount));
    resetPreviewColumns(list, wanted);
    const int columns = previewColumnCount(wanted);
    for (size_t i = 0; i < sheet.rows.size(); ++i) {
        const PreviewRow& row = sheet.rows[i];
        if (!previewRowShown(row, state.typeFilter, state.phaseFilter, state.previewSearch)) continue;
        insertItem(list, row, static_cast<int>(i), columns);
    }
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    if (SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) > 0) restoreViewport(list, topRow, scroll);
    InvalidateRect(list, nullptr, TRUE);
}

void resetPreviewColumns(HWND list, unsigned count) {
    if (!list) return;
    while (SendMessageW(list, LVM_DELETECOLUMN, 0, 0)) {
    }
    const int columns = previewColumnCount(count);
    const int zoom = g_app ? g_app->zoomPercent : 100;
    for (int i = 0; i < columns; ++i) {
        std::wstring name = u8w(previewColumnName(i));
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        column.pszText = name.data();
        column.cx = previewColumnWidth(i, zoom);
        column.iSubItem = i;
        SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column));
    }
}

void updatePreviewFont(AppState& state) {
    HFONT previous = state.previewFont;
    state.previewFont = CreateFontW(previewFontHeight(state.zoomPercent), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                    DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                                    DEFAULT_PITCH | FF_SWISS, L"Microsoft YaHei UI");
    if (state.previewList) {
        HFONT font = state.previewFont ? state.previewFont : state.uiFont;
        SendMessageW(state.previewList, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
        InvalidateRect(state.previewList, nullptr, TRUE);
    }
    // Deleted only once the list holds the new font, so it never draws with
    // a deleted one.
    if (previous) DeleteObject(previous);
}

void capturePreviewViewport(AppState& state, int& topRow, int& scroll) {
    topRow = -1;
    scroll = 0;
    HWND list = state.previewList;
    if (!list) return;
    const int top = static_cast<int>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0));
    topRow = previewItemRow(list, top);
    int position = 0;
    if (horizontalScroll(list, position)) scroll = position;
}

LRESULT drawPreviewColours(AppState& state, NMLVCUSTOMDRAW& draw) {
    if (draw.nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
    if (draw.nmcd.dwDrawStage == CDDS_ITEMPREPAINT) return CDRF_NOTIFYSUBITEMDRAW;
    if (draw.nmcd.dwDrawStage != (CDDS_ITEMPREPAINT | CDDS_SUBITEM)) return CDRF_DODEFAULT;
    // Every cell sets its background, the default included: the list carries
    // the colour of one cell over to the next otherwise.
    COLORREF colour = CLR_DEFAULT;
    const int sheet = state.sheetIndex;
    const LPARAM row = draw.nmcd.lItemlParam;
    if (sheet >= 0 && sheet < static_cast<int>(state.previewSheets.size())) {
        const std::vector<PreviewRow>& rows = state.previewSheets[static_cast<size_t>(sheet)].rows;
        if (row >= 0 && row < static_cast<LPARAM>(rows.size())) {
            PreviewColour cell;
            if (previewCellBackground(rows[static_cast<size_t>(row)], draw.iSubItem, cell))
                colour = RGB(cell.red, cell.green, cell.blue);
        }
    }
    draw.clrTextBk = colour;
    return CDRF_NEWFONT;
}

void resetWorkbookPreview(AppState& state) {
    // An edit still open belongs to the rows dropped here; it is closed
    // without being taken.
    if (state.cellEditor) {
        HWND editor = state.cellEditor;
        state.cellEditor = nullptr;
        state.editRow = -1;
        state.editColumn = -1;
        state.savedTopRow = -1;
        state.savedScroll = 0;
        DestroyWindow(editor);
    }
    state.currentWorkbookPath.clear();
    state.sheetIndex = 0;
    state.typeFilter = -1;
    state.phaseFilter.clear();
    state.workbookChoices.clear();
    state.previewSheets.clear();
    ++state.previewRowsVersion;
    state.xmlStale = true;
    if (state.workbookCombo) SendMessageW(state.workbookCombo, CB_RESETCONTENT, 0, 0);
    if (state.sheetCombo) SendMessageW(state.sheetCombo, CB_RESETCONTENT, 0, 0);
    if (state.filterCombo) SendMessageW(state.filterCombo, CB_SETCURSEL, 0, 0);
    if (state.phaseCombo) SendMessageW(state.phaseCombo, CB_SETCURSEL, 0, 0);
    if (state.previewList) SendMessageW(state.previewList, LVM_DELETEALLITEMS, 0, 0);
}

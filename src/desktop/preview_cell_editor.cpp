// Editing a cell of the preview in place: an edit control laid over the
// list cell, whose text is taken into the rows when it loses the focus.
#include <algorithm>

#include <windows.h>
#include <commctrl.h>

#include "app_state.h"
#include "control_ids.h"
#include "controls.h"
#include "main_window.h"
#include "preview_page.h"

namespace {

constexpr int kMinEditorWidth = 90;
constexpr int kMinEditorHeight = 24;

PreviewSheet* currentSheet(AppState& state) {
    if (state.sheetIndex < 0 || state.sheetIndex >= static_cast<int>(state.previewSheets.size())) return nullptr;
    return &state.previewSheets[static_cast<size_t>(state.sheetIndex)];
}

bool cellRectInMainWindow(AppState& state, int item, int subItem, RECT& rect) {
    rect = RECT{};
    rect.top = subItem;
    rect.left = LVIR_BOUNDS;
    if (!SendMessageW(state.previewList, LVM_GETSUBITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&rect))) {
        return false;
    }
    MapWindowPoints(state.previewList, state.mainWindow, reinterpret_cast<POINT*>(&rect), 2);
    return true;
}

std::string editorText(HWND editor) {
    const int length = GetWindowTextLengthW(editor);
    std::wstring text(static_cast<size_t>(std::max(length, 0)) + 1, L'\0');
    const int copied = GetWindowTextW(editor, text.data(), length + 1);
    text.resize(static_cast<size_t>(std::max(copied, 0)));
    return w8(text);
}

HWND createEditor(AppState& state, const RECT& cell, const std::string& value) {
    const int width = std::max<int>(kMinEditorWidth, cell.right - cell.left);
    const int height = std::max<int>(kMinEditorHeight, cell.bottom - cell.top);
    HWND editor = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", u8w(value).c_str(),
                                  WS_CHILD | WS_BORDER | ES_AUTOHSCROLL | ES_NOHIDESEL, cell.left, cell.top, width,
                                  height, state.mainWindow, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kIdCellEditor)),
                                  state.instance, nullptr);
    if (!editor) return nullptr;
    setControlFont(editor, state.uiFont);
    // Above the page panels, which lie over the same spot of the main window.
    SetWindowPos(editor, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ShowWindow(editor, SW_SHOW);
    return editor;
}

}  // namespace

void startPreviewEdit(AppState& state, int item, int subItem) {
    if (!state.previewList || !state.mainWindow) return;
    const int rowIndex = previewItemRow(state.previewList, item);
    PreviewSheet* sheet = currentSheet(state);
    if (!sheet || !previewCellEditable(*sheet, rowIndex, subItem)) return;

    commitPreviewEdit(state);
    // Taking the open edit refills the list, which may move or hide the row
    // (a search that no longer matches); the editor goes over the row itself.
    const int position = findPreviewItem(state.previewList, rowIndex);
    if (position < 0) return;
    int topRow = -1;
    int scroll = 0;
    capturePreviewViewport(state, topRow, scroll);

    RECT cell;
    if (!cellRectInMainWindow(state, position, subItem, cell)) return;
    sheet = currentSheet(state);
    if (!sheet) return;
    const PreviewRow& row = sheet->rows[static_cast<size_t>(rowIndex)];
    const std::string value =
        subItem < static_cast<int>(row.values.size()) ? row.values[static_cast<size_t>(subItem)] : std::string();
    HWND editor = createEditor(state, cell, value);
    if (!editor) return;

    state.cellEditor = editor;
    state.editRow = rowIndex;
    state.editColumn = subItem;
    state.savedTopRow = topRow;
    state.savedScroll = scroll;
    SendMessageW(editor, EM_SETSEL, 0, -1);
    SetFocus(editor);
}

void requestPreviewEdit(AppState& state, int item, int subItem) {
    state.requestedEditRow = state.previewList ? previewItemRow(state.previewList, item) : -1;
    state.requestedEditColumn = subItem;
    state.requestedEditVersion = state.previewRowsVersion;
    PostMessageW(state.mainWindow, WM_APP_EDIT_CELL, static_cast<WPARAM>(item), static_cast<LPARAM>(subItem));
}

void startRequestedPreviewEdit(AppState& state, int item, int subItem) {
    const int row = state.requestedEditRow;
    const int column = state.requestedEditColumn;
    const unsigned version = state.requestedEditVersion;
    state.requestedEditRow = -1;
    state.requestedEditColumn = -1;
    if (row < 0 || column != subItem) {
        // Not a click noted here: the message names the list item itself.
        startPreviewEdit(state, item, subItem);
        return;
    }
    // What ran before this message (a conversion, a filter) may have read
    // other rows or moved the clicked one: the editor goes over the clicked
    // row, or nowhere.
    if (version != state.previewRowsVersion || !state.previewList) return;
    const int position = findPreviewItem(state.previewList, row);
    if (position >= 0) startPreviewEdit(state, position, subItem);
}

void commitPreviewEdit(AppState& state) {
    if (!state.cellEditor) return;
    HWND editor = state.cellEditor;
    const int row = state.editRow;
    const int column = state.editColumn;
    const int topRow = state.savedTopRow;
    const int scroll = state.savedScroll;
    // Cleared before the editor goes, so the focus loss its destruction
    // causes takes nothing a second time.
    state.cellEditor = nullptr;
    state.editRow = -1;
    state.editColumn = -1;
    state.savedTopRow = -1;
    state.savedScroll = 0;

    const std::string text = editorText(editor);
    PreviewSheet* sheet = currentSheet(state);
    if (sheet && applyPreviewEdit(*sheet, row, column, text)) state.xmlStale = true;
    DestroyWindow(editor);
    populatePreviewList(state, topRow, scroll);
}

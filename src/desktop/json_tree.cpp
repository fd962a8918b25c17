// The record tree of the JSON page, grouped by kind, and the detail box of
// the selected record.
#include <windows.h>
#include <commctrl.h>

#include "app_state.h"
#include "json_page.h"
#include "json_records.h"

namespace {

// Redraws the record tree from state.jsonItems and shows the text of the selected record. Each
// tree item carries a pointer to a cell in state.jsonRefs that holds a record index, so cells and
// items are always replaced together. The selection lives in state.selectedJsonItem; rebuilding
// may move it, so updateJsonDetail belongs after rebuildJsonTree.
HTREEITEM insertTreeItem(HWND tree, HTREEITEM parent, const std::wstring& text, int* data) {
    TVINSERTSTRUCTW insert = {};
    insert.hParent = parent;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_PARAM;
    insert.item.pszText = const_cast<wchar_t*>(text.c_str());
    insert.item.lParam = reinterpret_cast<LPARAM>(data);
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
}

bool selectionShown(const AppState& state) {
    const int index = state.selectedJsonItem;
    return index >= 0 && index < static_cast<int>(state.jsonItems.size()) &&
           jsonItemVisible(state, state.jsonItems[static_cast<size_t>(index)]);
}

// Empties the tree before its cells are freed, so no item ever points at a
// freed cell. Deleting the selected item may report a selection change;
// the record selection is not the tree's to change here.
void clearJsonTreeItems(AppState& state) {
    const int selected = state.selectedJsonItem;
    SendMessageW(state.jsonTree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
    state.selectedJsonItem = selected;
    state.jsonRefs.clear();
}

}  // namespace

int* makeJsonRef(AppState& state, int index) {
    // Each cell is allocated on its own, so its address stays the same when the vector grows and
    // tree items can keep it.
    state.jsonRefs.push_back(std::make_unique<int>(index));
    return state.jsonRefs.back().get();
}

void rebuildJsonTree(AppState& state) {
    if (!state.jsonTree) return;
    clearJsonTreeItems(state);
    // A selection that is still visible is kept; otherwise the newest visible record takes over,
    // or -1 when there is none.
    if (!selectionShown(state)) state.selectedJsonItem = latestVisibleJsonIndex(state);

    // The order must match the numbers jsonGroupOf returns, because they index the groups array
    // below.
    static const char* const kGroupKinds[] = {"sent", "data", "trace"};
    HTREEITEM groups[3] = {};
    for (int group = 0; group < 3; ++group) {
        // The -1 tells a group heading from a record.
        groups[group] = insertTreeItem(state.jsonTree, TVI_ROOT, jsonGroupTitle(kGroupKinds[group]), makeJsonRef(state, -1));
    }
    HTREEITEM selectedItem = nullptr;
    for (size_t index = 0; index < state.jsonItems.size(); ++index) {
        const JsonItem& item = state.jsonItems[index];
        if (!jsonItemVisible(state, item)) continue;
        // The cell holds the position in state.jsonItems, not in the tree: if record 1 of 0, 1 and
        // 2 is hidden, the tree's cells hold 0 and 2.
        const int recordIndex = static_cast<int>(index);
        HTREEITEM inserted = insertTreeItem(state.jsonTree, groups[jsonGroupOf(item.kind)], u8w(item.title),
                                            makeJsonRef(state, recordIndex));
        if (recordIndex == state.selectedJsonItem) selectedItem = inserted;
    }
    for (HTREEITEM group : groups) {
        SendMessageW(state.jsonTree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(group));
    }
    if (selectedItem) SendMessageW(state.jsonTree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(selectedItem));
}

void updateJsonDetail(AppState& state) {
    const std::string text =
        selectionShown(state) ? jsonDetailText(state.jsonItems[static_cast<size_t>(state.selectedJsonItem)])
                              : std::string(kJsonDetailPrompt);
    if (!state.jsonDetailEdit || text == state.jsonDetailShown) return;
    SetWindowTextW(state.jsonDetailEdit, u8w(text).c_str());
    state.jsonDetailShown = text;
}

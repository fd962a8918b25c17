// Which operation each command and notification of the pages reaches.
#include <windows.h>
#include <commctrl.h>

#include "app_state.h"
#include "control_ids.h"
#include "controls.h"
#include "dispatch.h"
#include "json_page.h"
#include "ledger_page.h"
#include "main_window.h"
#include "pages.h"
#include "preview_page.h"
#include "tracing.h"
#include "xml_page.h"

namespace {

// Two tables map control ids and notification codes to operations, many of which first copy the
// control's value into AppState and then call a page function that works from that state, so
// storing must come before refreshing. dispatchCommand and dispatchNotify walk their table from
// the top and stop at the first row that applies. A missing combo box and one without a selection
// both read as -1, which the operations pass on or a row's condition rejects.
int comboSelection(HWND box) { return box ? static_cast<int>(SendMessageW(box, CB_GETCURSEL, 0, 0)) : -1; }

bool comboDroppedDown(HWND box) { return box && SendMessageW(box, CB_GETDROPPEDSTATE, 0, 0) != 0; }

// Arrow keys in an open list raise CBN_SELCHANGE for entries merely passed over; those are ignored
// here, and the CBN_SELENDOK row takes the final pick.
bool jsonMonitorSelectionChanged(AppState& state) {
    return !state.refreshingMonitorChoices && !comboDroppedDown(state.jsonMonitorCombo);
}

bool jsonMonitorSelectionEnded(AppState& state) { return !state.refreshingMonitorChoices; }

bool jsonMonitorChoicesPending(AppState& state) { return state.monitorChoicesPending; }

void selectCurrentJsonMonitor(AppState& state) {
    selectJsonMonitorChoice(state, comboSelection(state.jsonMonitorCombo));
}

// The key is worked out first because the pending key is cleared next. Clearing comes before the
// refresh, so a new pending request raised during it would not be wiped out.
void refreshJsonMonitorsAfterCloseUp(AppState& state) {
    const std::string key = monitorKeyAfterCloseUp(state.currentMonitorKey, state.pendingMonitorKey);
    state.monitorChoicesPending = false;
    state.pendingMonitorKey.clear();
    refreshJsonMonitorChoices(state, key);
}

// dispatchWorkbookBox indexes workbookChoices without a check and relies on this condition. With
// three choices, 0 to 2 pass, while -1 and 3 do not.
bool workbookSelectionIndexesChoices(AppState& state) {
    const int selection = comboSelection(state.workbookCombo);
    return selection >= 0 && selection < static_cast<int>(state.workbookChoices.size());
}

void dispatchWorkbookBox(AppState& state) {
    const int selection = comboSelection(state.workbookCombo);
    // Taken as a copy, so the path stays valid even if workbookChoices is refilled during the
    // refresh.
    const std::string path = state.workbookChoices[static_cast<size_t>(selection)].path;
    refreshPreviewFromWorkbook(state, path);
}

// The same row indexes now mean rows of another sheet. An edit request posted before the switch
// carries the older version number and so no longer matches, and the XML counts as stale.
void dispatchSheetBox(AppState& state) {
    state.sheetIndex = comboSelection(state.sheetCombo);
    ++state.previewRowsVersion;
    state.xmlStale = true;
    populatePreviewList(state, -1, -1);
}

// A filter only changes which rows are listed, not what a sheet row index means, so unlike a sheet
// change it leaves previewRowsVersion and xmlStale alone. The phase box and the search do the
// same.
void dispatchFilterBox(AppState& state) {
    state.typeFilter = typeFilterForSelection(comboSelection(state.filterCombo));
    populatePreviewList(state, -1, -1);
}

void dispatchPhaseBox(AppState& state) {
    state.phaseFilter = phaseFilterForSelection(comboSelection(state.phaseCombo));
    populatePreviewList(state, -1, -1);
}

void dispatchZoomBox(AppState& state) {
    state.zoomPercent = zoomPercentForSelection(comboSelection(state.zoomCombo), state.zoomPercent);
    updatePreviewFont(state);
    populatePreviewList(state, -1, -1);
}

void dispatchPreviewSearch(AppState& state) {
    state.previewSearch = getText(state.mainWindow, kIdPreviewSearch);
    populatePreviewList(state, -1, -1);
}

// Resetting the last term and the position makes changed text start over at 0 instead of going on
// from an earlier hit. Focus is not requested, since moving it would interrupt typing.
void dispatchXmlSearchChange(AppState& state) {
    state.xmlSearch = getText(state.mainWindow, kIdXmlSearch);
    state.lastXmlSearch.clear();
    state.xmlSearchPos = 0;
    highlightXmlSearch(state, false, false);
}

// Empty XML means there is nothing to show, so the current page stays. Pages count from 0, which
// makes 4 the last of the five.
void dispatchReverseXml(AppState& state) {
    if (!generateReverseXml(state, true).empty()) selectTabAndShowPage(state, 4);
}

// The selection is stored first because both updates receive nothing but the state. A process item
// stores -1 and -1, a device item its index and -1, so they must accept a missing monitor or
// device.
void notifyLedgerSelection(AppState& state, const NMHDR& header, LRESULT* /*result*/) {
    const NMTREEVIEWW& change = reinterpret_cast<const NMTREEVIEWW&>(header);
    const LedgerRef* ref = reinterpret_cast<const LedgerRef*>(change.itemNew.lParam);
    if (!ref || state.followingLedgerChoice) return;
    state.selectedDevice = ref->device;
    state.selectedMonitor = ref->monitor;
    updateDetails(state);
    updatePathsForSelection(state);
}

// An item without a record index resets the selection to -1 and still refreshes the detail box,
// whereas the ledger handler leaves everything unchanged on a null reference.
void notifyJsonSelection(AppState& state, const NMHDR& header, LRESULT* /*result*/) {
    const NMTREEVIEWW& change = reinterpret_cast<const NMTREEVIEWW&>(header);
    const int* index = reinterpret_cast<const int*>(change.itemNew.lParam);
    state.selectedJsonItem = index ? *index : -1;
    updateJsonDetail(state);
}

void notifyPreviewDoubleClick(AppState& state, const NMHDR& header, LRESULT* /*result*/) {
    const NMITEMACTIVATE& click = reinterpret_cast<const NMITEMACTIVATE&>(header);
    // A double click beside the rows reports item -1 and must not ask for an edit.
    if (click.iItem >= 0 && click.iSubItem >= 0) requestPreviewEdit(state, click.iItem, click.iSubItem);
}

int currentTab(AppState& state) {
    return state.tabControl ? static_cast<int>(SendMessageW(state.tabControl, TCM_GETCURSEL, 0, 0)) : -1;
}

void notifyTabChange(AppState& state, const NMHDR& /*header*/, LRESULT* /*result*/) {
    showPage(state, currentTab(state));
}

// Custom draw answers in two ways: colours are written into the structure itself, hence the cast
// from const, and the result tells the control which drawing stages to report next.
void notifyPreviewDraw(AppState& state, const NMHDR& header, LRESULT* result) {
    *result = drawPreviewColours(state, const_cast<NMLVCUSTOMDRAW&>(reinterpret_cast<const NMLVCUSTOMDRAW&>(header)));
}

// A row reacts to its control's notification code, or to every code of the
// control when its code is kAnyCode (a button's click). A row without a
// condition applies whenever it matches.
constexpr int kAnyCode = -1;

struct CommandRow {
    int id;
    int code;
    bool (*condition)(AppState& state);
    void (*operation)(AppState& state);
};

// The code is unsigned because common controls count theirs down from zero: NM_DBLCLK is 0U - 3, a
// huge positive number. Command codes are 16-bit values, which leaves -1 free for kAnyCode there.
struct NotifyRow {
    int id;
    UINT code;
    void (*operation)(AppState& state, const NMHDR& header, LRESULT* result);
};

// Read from the top; the first row that matches applies. A message no row
// matches goes on to the default window procedure.
const CommandRow kCommandRows[] = {
    {kIdJsonMonitorCombo, CBN_SELCHANGE, jsonMonitorSelectionChanged, selectCurrentJsonMonitor},
    {kIdJsonMonitorCombo, CBN_SELENDOK, jsonMonitorSelectionEnded, selectCurrentJsonMonitor},
    {kIdJsonMonitorCombo, CBN_CLOSEUP, jsonMonitorChoicesPending, refreshJsonMonitorsAfterCloseUp},
    {kIdWorkbookCombo, CBN_SELCHANGE, workbookSelectionIndexesChoices, dispatchWorkbookBox},
    {kIdSheetCombo, CBN_SELCHANGE, nullptr, dispatchSheetBox},
    {kIdFilterCombo, CBN_SELCHANGE, nullptr, dispatchFilterBox},
    {kIdPhaseCombo, CBN_SELCHANGE, nullptr, dispatchPhaseBox},
    {kIdZoomCombo, CBN_SELCHANGE, nullptr, dispatchZoomBox},
    {kIdPreviewSearch, EN_CHANGE, nullptr, dispatchPreviewSearch},
    {kIdImportIcdButton, kAnyCode, nullptr, runImportIcd},
    {kIdReverseXmlButton, kAnyCode, nullptr, dispatchReverseXml},
    {kIdXmlSearch, EN_CHANGE, nullptr, dispatchXmlSearchChange},
    {kIdXmlSearchButton, BN_CLICKED, nullptr, runXmlSearchStep},
    {kIdExportXmlButton, kAnyCode, nullptr, runExportXml},
    {kIdCellEditor, EN_KILLFOCUS, nullptr, commitPreviewEdit},
    {kIdGetLedgerButton, kAnyCode, nullptr, runGetLedger},
    {kIdInitMqButton, kAnyCode, nullptr, runInitMq},
    {kIdTraceButton, kAnyCode, nullptr, runTrace},
    {kIdParseButton, kAnyCode, nullptr, runParse},
    {kIdChooseXmlButton, kAnyCode, nullptr, chooseDeviceModel},
    {kIdAddJsonButton, kAnyCode, nullptr, addJsonDataFile},
    {kIdAddOriginButton, kAnyCode, nullptr, addOriginFile},
};

// The tree rows name the wide codes, matching the NMTREEVIEWW their handlers cast to; a tree
// sending the ANSI code would match no row.
const NotifyRow kNotifyRows[] = {
    {kIdTabControl, TCN_SELCHANGE, notifyTabChange},
    {kIdLedgerTree, TVN_SELCHANGEDW, notifyLedgerSelection},
    {kIdJsonTree, TVN_SELCHANGEDW, notifyJsonSelection},
    {kIdPreviewList, NM_DBLCLK, notifyPreviewDoubleClick},
    {kIdPreviewList, NM_CUSTOMDRAW, notifyPreviewDraw},
};

}  // namespace

bool dispatchCommand(AppState& state, int id, int code, HWND /*sender*/) {
    for (const CommandRow& row : kCommandRows) {
        if (row.id != id || (row.code != kAnyCode && row.code != code)) continue;
        // A failed condition passes over this row only, so a later one could still apply.
        // CBN_CLOSEUP with no pending choices finds none and returns false.
        if (row.condition && !row.condition(state)) continue;
        row.operation(state);
        return true;
    }
    return false;
}

// The result is zeroed before the search, so operations that ignore it, such as the tree
// selections, answer 0. Only the drawing row writes its own value.
bool dispatchNotify(AppState& state, const NMHDR& header, LRESULT* result) {
    *result = 0;
    const int id = static_cast<int>(header.idFrom);
    for (const NotifyRow& row : kNotifyRows) {
        if (row.id != id || row.code != header.code) continue;
        row.operation(state, header, result);
        return true;
    }
    return false;
}

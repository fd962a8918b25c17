// Which operation each command and notification of the pages reaches.
#include "desktop.h"

namespace {

int comboSelection(HWND box) { return box ? static_cast<int>(SendMessageW(box, CB_GETCURSEL, 0, 0)) : -1; }

bool comboDroppedDown(HWND box) { return box && SendMessageW(box, CB_GETDROPPEDSTATE, 0, 0) != 0; }

bool dispatchJsonMonitorBox(AppState& state, int code) {
    if (code == CBN_SELCHANGE && !state.refreshingMonitorChoices && !comboDroppedDown(state.jsonMonitorCombo)) {
        selectJsonMonitorChoice(state, comboSelection(state.jsonMonitorCombo));
        return true;
    }
    if (code == CBN_SELENDOK && !state.refreshingMonitorChoices) {
        selectJsonMonitorChoice(state, comboSelection(state.jsonMonitorCombo));
        return true;
    }
    if (code == CBN_CLOSEUP && state.monitorChoicesPending) {
        const std::string key = monitorKeyAfterCloseUp(state.currentMonitorKey, state.pendingMonitorKey);
        state.monitorChoicesPending = false;
        state.pendingMonitorKey.clear();
        refreshJsonMonitorChoices(state, key);
        return true;
    }
    return false;
}

bool dispatchWorkbookBox(AppState& state) {
    const int selection = comboSelection(state.workbookCombo);
    if (selection < 0 || selection >= static_cast<int>(state.workbookChoices.size())) return false;
    const std::string path = state.workbookChoices[static_cast<size_t>(selection)].path;
    refreshPreviewFromWorkbook(state, path);
    return true;
}

void dispatchSheetBox(AppState& state) {
    state.sheetIndex = comboSelection(state.sheetCombo);
    ++state.previewRowsVersion;
    state.xmlStale = true;
    populatePreviewList(state, -1, -1);
}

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

void dispatchXmlSearchChange(AppState& state) {
    state.xmlSearch = getText(state.mainWindow, kIdXmlSearch);
    state.lastXmlSearch.clear();
    state.xmlSearchPos = 0;
    highlightXmlSearch(state, false, false);
}

void dispatchReverseXml(AppState& state) {
    if (!generateReverseXml(state, true).empty()) selectTabAndShowPage(state, 4);
}

void notifyLedgerSelection(AppState& state, const NMHDR& header) {
    const NMTREEVIEWW& change = reinterpret_cast<const NMTREEVIEWW&>(header);
    const LedgerRef* ref = reinterpret_cast<const LedgerRef*>(change.itemNew.lParam);
    if (!ref || state.followingLedgerChoice) return;
    state.selectedDevice = ref->device;
    state.selectedMonitor = ref->monitor;
    updateDetails(state);
    updatePathsForSelection(state);
}

void notifyJsonSelection(AppState& state, const NMHDR& header) {
    const NMTREEVIEWW& change = reinterpret_cast<const NMTREEVIEWW&>(header);
    const int* index = reinterpret_cast<const int*>(change.itemNew.lParam);
    state.selectedJsonItem = index ? *index : -1;
    updateJsonDetail(state);
}

void notifyPreviewDoubleClick(AppState& state, const NMHDR& header) {
    const NMITEMACTIVATE& click = reinterpret_cast<const NMITEMACTIVATE&>(header);
    if (click.iItem >= 0 && click.iSubItem >= 0) requestPreviewEdit(state, click.iItem, click.iSubItem);
}

int currentTab(AppState& state) {
    return state.tabControl ? static_cast<int>(SendMessageW(state.tabControl, TCM_GETCURSEL, 0, 0)) : -1;
}

}  // namespace

bool dispatchCommand(AppState& state, int id, int code, HWND /*sender*/) {
    switch (id) {
        case kIdJsonMonitorCombo:
            return dispatchJsonMonitorBox(state, code);
        case kIdWorkbookCombo:
            return code == CBN_SELCHANGE && dispatchWorkbookBox(state);
        case kIdSheetCombo:
            if (code != CBN_SELCHANGE) return false;
            dispatchSheetBox(state);
            return true;
        case kIdFilterCombo:
            if (code != CBN_SELCHANGE) return false;
            dispatchFilterBox(state);
            return true;
        case kIdPhaseCombo:
            if (code != CBN_SELCHANGE) return false;
            dispatchPhaseBox(state);
            return true;
        case kIdZoomCombo:
            if (code != CBN_SELCHANGE) return false;
            dispatchZoomBox(state);
            return true;
        case kIdPreviewSearch:
            if (code != EN_CHANGE) return false;
            dispatchPreviewSearch(state);
            return true;
        case kIdImportIcdButton:
            runImportIcd(state);
            return true;
        case kIdReverseXmlButton:
            dispatchReverseXml(state);
            return true;
        case kIdXmlSearch:
            if (code != EN_CHANGE) return false;
            dispatchXmlSearchChange(state);
            return true;
        case kIdXmlSearchButton:
            if (code != BN_CLICKED) return false;
            runXmlSearchStep(state);
            return true;
        case kIdExportXmlButton:
            runExportXml(state);
            return true;
        case kIdCellEditor:
            if (code != EN_KILLFOCUS) return false;
            commitPreviewEdit(state);
            return true;
        case kIdGetLedgerButton:
            runGetLedger(state);
            return true;
        case kIdInitMqButton:
            runInitMq(state);
            return true;
        case kIdTraceButton:
            runTrace(state);
            return true;
        case kIdParseButton:
            runParse(state);
            return true;
        case kIdChooseXmlButton:
            chooseDeviceModel(state);
            return true;
        case kIdAddJsonButton:
            addJsonDataFile(state);
            return true;
        case kIdAddOriginButton:
            addOriginFile(state);
            return true;
        default:
            return false;
    }
}

bool dispatchNotify(AppState& state, const NMHDR& header, LRESULT* result) {
    *result = 0;
    const int id = static_cast<int>(header.idFrom);
    const UINT code = header.code;
    if (id == kIdTabControl && code == TCN_SELCHANGE) {
        showPage(state, currentTab(state));
        return true;
    }
    if (id == kIdLedgerTree && code == TVN_SELCHANGEDW) {
        notifyLedgerSelection(state, header);
        return true;
    }
    if (id == kIdJsonTree && code == TVN_SELCHANGEDW) {
        notifyJsonSelection(state, header);
        return true;
    }
    if (id == kIdPreviewList && code == NM_DBLCLK) {
        notifyPreviewDoubleClick(state, header);
        return true;
    }
    if (id == kIdPreviewList && code == NM_CUSTOMDRAW) {
        *result = drawPreviewColours(state, const_cast<NMLVCUSTOMDRAW&>(reinterpret_cast<const NMLVCUSTOMDRAW&>(header)));
        return true;
    }
    return false;
}

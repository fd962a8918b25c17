// The JSON records page: every message event enters the interface here,
// becomes a record and, once a trace has started, converts its workspace.
// Choosing a monitoring point on the page makes it current for the ledger
// page's file fields and the workbook preview.
#include <windows.h>
#include <commctrl.h>

#include "app_state.h"
#include "control_ids.h"
#include "controls.h"
#include "json_page.h"
#include "json_records.h"
#include "ledger_page.h"
#include "preview_page.h"
#include "tracing.h"

namespace {

bool receivedKind(const std::string& kind) { return kind == "data" || kind == "trace"; }

void refreshJsonPage(AppState& state, const std::string& preferredKey) {
    refreshJsonMonitorChoices(state, preferredKey);
    rebuildJsonTree(state);
    updateJsonDetail(state);
}

// The workspace's conversion waits until the batch is in, so a burst of
// events for one workspace asks for one conversion.
void noteArrivedData(AppState& state, const std::string& traceDir, const std::string& kind) {
    for (ArrivedWorkspaceData& arrived : state.arrivedData) {
        if (arrived.traceDir == traceDir || sameTraceDir(arrived.traceDir, traceDir)) {
            arrived.kind = kind;
            ++arrived.events;
            return;
        }
    }
    state.arrivedData.push_back(ArrivedWorkspaceData{traceDir, kind, 1});
}

void noteJsonPageRefresh(AppState& state, const std::string& preferredKey) {
    state.jsonPageRefreshPending = true;
    state.jsonPageRefreshKey = preferredKey;
}

bool ledgerIndicesFit(const AppState& state, const JsonMonitorChoice& choice) {
    if (choice.deviceIndex < 0 || choice.deviceIndex >= static_cast<int>(state.devices.size())) return false;
    const VelkLedgerDevice& device = state.devices[static_cast<size_t>(choice.deviceIndex)];
    return choice.monitorIndex >= 0 && choice.monitorIndex < static_cast<int>(device.monitorData.size());
}

// A ledger monitor: the workspace is prepared as a selection in the ledger
// tree would, and the tree's selection moves to the monitor, so the tree
// always shows the monitor "数据追踪" traces. Returns the workspace's result
// workbook.
std::string chooseLedgerMonitor(AppState& state, const JsonMonitorChoice& choice) {
    VelkToolConfig config = readConfig(state.mainWindow);
    state.selectedDevice = choice.deviceIndex;
    state.selectedMonitor = choice.monitorIndex;
    const VelkLedgerDevice& device = state.devices[static_cast<size_t>(choice.deviceIndex)];
    prepareTraceWorkspace(state, config, device, device.monitorData[static_cast<size_t>(choice.monitorIndex)]);
    selectLedgerTreeItemOf(state, choice.deviceIndex, choice.monitorIndex);
    updateDetails(state);
    return config.outputPath;
}

// A workspace known only from records: the file fields come from its
// trace_context.json and the files in it.
std::string chooseRecordedWorkspace(AppState& state, const std::string& traceDir) {
    const std::string context = workspaceFile(traceDir, "trace_context.json");
    const std::string xmlPath = contextStringValue(context, "xmlPath");
    std::string workbook = contextStringValue(context, "outputPath");
    if (workbook.empty()) workbook = workspaceFile(traceDir, "final_sorted.xls");
    if (!xmlPath.empty()) setText(state.mainWindow, kIdXmlPathField, xmlPath);
    setText(state.mainWindow, kIdJsonDataField, joinPaths(collectJsonDataFiles(traceDir)));
    setText(state.mainWindow, kIdOriginField, joinPaths(collectOriginFiles(traceDir)));
    setText(state.mainWindow, kIdOutputField, workbook);
    return workbook;
}

}  // namespace

bool jsonItemVisible(const AppState& state, const JsonItem& item) {
    return jsonItemBelongsTo(item, state.currentMonitorKey);
}

int latestVisibleJsonIndex(const AppState& state) {
    return latestJsonIndexUnder(state.jsonItems, state.currentMonitorKey);
}

void addJsonEvent(AppState& state, const VelkMqEvent& event) {
    storeJsonEvent(state, event);
    finishJsonEventBatch(state);
}

void storeJsonEvent(AppState& state, const VelkMqEvent& event) {
    bool replaced = false;
    const int index = storeJsonRecord(state.jsonItems, jsonItemFromEvent(event), replaced);
    const JsonItem& stored = state.jsonItems[static_cast<size_t>(index)];
    const std::string kind = stored.kind;
    const std::string traceDir = stored.traceDir;
    const bool convert = state.traceStarted && receivedKind(kind);

    if (convert) noteArrivedData(state, traceDir, kind);
    if (replaced) {
        if (jsonItemVisible(state, stored)) state.selectedJsonItem = index;
        noteJsonPageRefresh(state, state.currentMonitorKey);
        return;
    }

    std::string preferredKey = state.currentMonitorKey;
    if (state.currentMonitorKey.empty()) {
        state.selectedJsonItem = index;
        preferredKey = traceDir;
    } else if (sameTraceDir(traceDir, state.currentMonitorKey) ||
               pathIsUnderDir(stored.path, state.currentMonitorKey)) {
        state.selectedJsonItem = index;
    }
    noteJsonPageRefresh(state, preferredKey);
}

void finishJsonEventBatch(AppState& state) {
    if (state.jsonPageRefreshPending) {
        state.jsonPageRefreshPending = false;
        const std::string key = std::move(state.jsonPageRefreshKey);
        state.jsonPageRefreshKey.clear();
        refreshJsonPage(state, key);
    }
    std::vector<ArrivedWorkspaceData> arrived;
    arrived.swap(state.arrivedData);
    // The file fields follow when the conversion has listed and read the
    // files: listing a workspace of thousands of replies at every batch
    // would keep the window from answering.
    for (const ArrivedWorkspaceData& data : arrived) {
        requestWorkspaceConversion(state, data.traceDir, data.kind, data.events);
    }
}

void resetJsonSession(AppState& state, const std::string& traceDir) {
    state.currentMonitorKey = traceDir;
    removeJsonRecordsOf(state.jsonItems, traceDir);
    // The tree goes with its cells, so none of its items outlives the cell
    // it points at.
    if (state.jsonTree) SendMessageW(state.jsonTree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
    state.jsonRefs.clear();
    state.selectedJsonItem = -1;
    refreshJsonPage(state, traceDir);
}

void selectJsonMonitorChoice(AppState& state, int index) {
    if (index < 0 || index >= static_cast<int>(state.jsonMonitorChoices.size())) return;
    // Copied: what follows may refill the list this entry lives in.
    const JsonMonitorChoice choice = state.jsonMonitorChoices[static_cast<size_t>(index)];
    state.currentMonitorKey = choice.key;
    if (choice.key.empty()) {
        state.selectedJsonItem = latestVisibleJsonIndex(state);
        rebuildJsonTree(state);
        updateJsonDetail(state);
        return;
    }
    const std::string workbook =
        ledgerIndicesFit(state, choice) ? chooseLedgerMonitor(state, choice) : chooseRecordedWorkspace(state, choice.key);
    state.selectedJsonItem = latestVisibleJsonIndex(state);
    rebuildJsonTree(state);
    updateJsonDetail(state);
    refreshPreviewWorkbookChoices(state, workbook);
    if (!workbook.empty()) refreshPreviewFromWorkbook(state, workbook);
}

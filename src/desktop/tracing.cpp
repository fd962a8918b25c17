// The ledger page's side of tracing: starting the message queue, starting a
// trace of the selected monitoring point, and what selecting a monitoring
// point does to the file fields, the JSON page and the preview.
#include <filesystem>

#include "app_state.h"
#include "control_ids.h"
#include "controls.h"
#include "dialogs.h"
#include "json_page.h"
#include "ledger_page.h"
#include "pages.h"
#include "platform.h"
#include "preview_page.h"
#include "tracing.h"
#include "velk_messaging.h"

namespace {

const char kNoMonitorSelected[] = "请先在左侧选择一个测点，选中装置或进程时不会发送数据追踪消息。";

bool selectedDeviceValid(const AppState& state) {
    return state.selectedDevice >= 0 && static_cast<size_t>(state.selectedDevice) < state.devices.size();
}

bool selectedMonitorValid(const AppState& state) {
    if (!selectedDeviceValid(state)) return false;
    const VelkLedgerDevice& device = state.devices[static_cast<size_t>(state.selectedDevice)];
    return state.selectedMonitor >= 0 && static_cast<size_t>(state.selectedMonitor) < device.monitorData.size();
}

void refreshJsonPageFor(AppState& state, const std::string& key) {
    refreshJsonMonitorChoices(state, key);
    rebuildJsonTree(state);
    updateJsonDetail(state);
}

// A trace begins with an empty preview and empty input fields: what was
// shown belongs to the records just cleared. A conversion of the earlier
// trace's files that still waits is dropped, and a running one ends before
// the files go.
void resetForTraceStart(AppState& state, const std::string& dir) {
    cancelWorkspaceConversions(state, dir);
    state.previewOutdatedWorkbook.clear();
    resetJsonSession(state, dir);
    resetWorkbookPreview(state);
    setText(state.mainWindow, kIdJsonDataField, "");
    setText(state.mainWindow, kIdOriginField, "");
}

void selectDevice(AppState& state, const VelkToolConfig& config, const VelkLedgerDevice& device) {
    state.currentMonitorKey.clear();
    refreshJsonPageFor(state, "");
    const std::string xmlPath = velkFindDeviceXmlPath(config, device);
    if (!xmlPath.empty()) setText(state.mainWindow, kIdXmlPathField, xmlPath);
}

void selectMonitor(AppState& state, VelkToolConfig& config, const VelkLedgerDevice& device,
                   const VelkLedgerMonitor& monitor) {
    const std::string key = velkTraceDirectoryFor(config, device, monitor);
    state.currentMonitorKey = key;
    prepareTraceWorkspace(state, config, device, monitor);
    refreshJsonMonitorChoices(state, key);
    state.selectedJsonItem = latestVisibleJsonIndex(state);
    rebuildJsonTree(state);
    updateJsonDetail(state);
    refreshPreviewWorkbookChoices(state, config.outputPath);
    std::error_code error;
    if (std::filesystem::exists(velkPathFromUtf8(config.outputPath), error)) {
        refreshPreviewFromWorkbook(state, config.outputPath);
    }
}

// The device's own model: the lookup without the form's model, which it
// would otherwise return for a device whose model is not found.
std::string ownDeviceModel(const VelkToolConfig& config, const VelkLedgerDevice& device) {
    VelkToolConfig withoutFormModel = config;
    withoutFormModel.xmlPath.clear();
    return velkFindDeviceXmlPath(withoutFormModel, device);
}

const std::string& nameOrId(const std::string& name, const std::string& id) { return name.empty() ? id : name; }

void startTrace(AppState& state) {
    VelkToolConfig config = readConfig(state.mainWindow);
    // Copies: the calls below must not depend on the ledger list staying put.
    const VelkLedgerDevice device = state.devices[static_cast<size_t>(state.selectedDevice)];
    const VelkLedgerMonitor monitor = device.monitorData[static_cast<size_t>(state.selectedMonitor)];
    const std::string dir = velkTraceDirectoryFor(config, device, monitor);

    resetForTraceStart(state, dir);
    velkClearTraceRecords(config, device, monitor);
    appendLog(state, "已清空当前测点旧文本记录: " + dir);
    prepareTraceWorkspace(state, config, device, monitor);
    state.traceStarted = true;
    selectTabAndShowPage(state, 3);
    autoParseTraceDir(state, dir, "trace-start");
    velkSendTraceRequest(config, device, monitor, selectedFrontType(state), makeLogCallback(state),
                         makeMqEventCallback(state));
}

}  // namespace

void prepareTraceWorkspace(AppState& state, VelkToolConfig& config, const VelkLedgerDevice& device,
                           const VelkLedgerMonitor& monitor) {
    const std::string dir = velkTraceDirectoryFor(config, device, monitor);
    std::filesystem::create_directories(velkPathFromUtf8(dir));
    // A device is never converted with another device's model: without a
    // model of its own the model stays empty, so its conversions are
    // skipped and its trace_context.json names none.
    config.xmlPath = ownDeviceModel(config, device);
    if (!config.xmlPath.empty()) {
        state.missingModelNoted.clear();
    } else if (state.missingModelNoted != dir) {
        appendLog(state, "未找到装置 " + nameOrId(device.name, device.id) + " (type=" + device.devType +
                             ") 自己的设备模型，XML文件留空，不用其他装置的模型转换: " + dir);
        state.missingModelNoted = dir;
    }
    config.jsonDataPaths = collectJsonDataFiles(dir);
    config.jsonDataPath = joinPaths(config.jsonDataPaths);
    config.originPaths = collectOriginFiles(dir);
    config.outputPath = velkPathToUtf8(velkPathFromUtf8(dir) / "final_sorted.xls");

    setText(state.mainWindow, kIdXmlPathField, config.xmlPath);
    setText(state.mainWindow, kIdJsonDataField, config.jsonDataPath);
    setText(state.mainWindow, kIdOriginField, joinPaths(config.originPaths));
    setText(state.mainWindow, kIdOutputField, config.outputPath);
}

void runInitMq(AppState& state) {
    try {
        const VelkToolConfig config = readConfig(state.mainWindow);
        velkInitializeMq(config, makeLogCallback(state), makeMqEventCallback(state));
    } catch (const std::exception& failure) {
        appendLog(state, std::string("初始化 MQ 失败: ") + failure.what());
    }
}

void runTrace(AppState& state) {
    if (!selectedMonitorValid(state)) {
        showMessageBox(state.mainWindow, kNoMonitorSelected, "数据追踪", MB_OK | MB_ICONINFORMATION);
        return;
    }
    try {
        startTrace(state);
    } catch (const std::exception& failure) {
        appendLog(state, std::string("数据追踪失败: ") + failure.what());
    }
}

void updatePathsForSelection(AppState& state) {
    if (!selectedDeviceValid(state)) return;
    VelkToolConfig config = readConfig(state.mainWindow);
    const VelkLedgerDevice device = state.devices[static_cast<size_t>(state.selectedDevice)];
    if (state.selectedMonitor < 0 || static_cast<size_t>(state.selectedMonitor) >= device.monitorData.size()) {
        selectDevice(state, config, device);
        return;
    }
    selectMonitor(state, config, device, device.monitorData[static_cast<size_t>(state.selectedMonitor)]);
}

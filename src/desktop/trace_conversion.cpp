// Conversions started from the ledger page: "一键解析" from the form's
// fields, and the automatic conversion of a trace workspace at trace start
// and whenever data for it arrives.
#include <algorithm>
#include <memory>

#include "app_state.h"
#include "control_ids.h"
#include "controls.h"
#include "dialogs.h"
#include "ledger_page.h"
#include "platform.h"
#include "preview_page.h"
#include "tracing.h"
#include "velk_engine.h"

namespace {

const char kResultWorkbookName[] = "final_sorted.xls";
const char kTraceContextName[] = "trace_context.json";

std::string joinedPath(const std::string& dir, const std::string& name) {
    return velkPathToUtf8(velkPathFromUtf8(dir) / velkPathFromUtf8(name));
}

// The JSON data files named on the form: the list when it has entries, else
// the field's text split into paths.
std::vector<std::string> formJsonDataFiles(const VelkToolConfig& config) {
    if (!config.jsonDataPaths.empty()) return config.jsonDataPaths;
    return splitPathList(config.jsonDataPath);
}

void showWorkbookInPreview(AppState& state, const std::string& path) {
    refreshPreviewWorkbookChoices(state, path);
    refreshPreviewFromWorkbook(state, path);
}

// Takes the device model, output and front type the trace recorded for this
// workspace over the defaults; members that are missing or empty, and a file
// that cannot be read or parsed, keep them.
void takeTraceContext(const std::string& contextPath, WorkspaceConversionJob& conversion) {
    const std::vector<std::string> texts = contextStringValues(contextPath, {"xmlPath", "outputPath", "frontType"});
    std::string* const targets[] = {&conversion.deviceModel, &conversion.output, &conversion.frontType};
    for (size_t i = 0; i < texts.size(); ++i) {
        if (!texts[i].empty()) *targets[i] = texts[i];
    }
}

// The popup for conversions of arriving data, closed when the returned
// guard ends; nothing for other conversions.
std::unique_ptr<BusyPopupGuard> busyPopupWhile(AppState& state, bool arrivedData) {
    if (!arrivedData) return nullptr;
    auto guard = std::make_unique<BusyPopupGuard>(state);
    showBusyPopup(state);
    return guard;
}

// The files the engine did not leave out, joined for a file field.
std::string joinUsedPaths(const std::vector<std::string>& files, const std::vector<VelkRefusedInput>& refused) {
    std::vector<std::string> used;
    for (const std::string& file : files) {
        const bool left = std::any_of(refused.begin(), refused.end(),
                                      [&](const VelkRefusedInput& input) { return input.path == file; });
        if (!file.empty() && !left) used.push_back(file);
    }
    return joinPaths(used);
}

bool previewPageShown(const AppState& state) {
    HWND page = state.pages[kPreviewPageIndex];
    return page && (GetWindowLongW(page, GWL_STYLE) & WS_VISIBLE) != 0;
}

// What the window does with a finished conversion of a workspace: a file the
// engine refused (a message that was no JSON, say) stays on disk, out of the
// conversion, and the log says which and why; the current workspace's file
// fields follow and its preview is read now or, when readPreview is false,
// once the preview page shows it.
void takeConversionOutcome(AppState& state, const ConversionOutcome& outcome, bool readPreview) {
    const WorkspaceConversionJob& job = outcome.job;
    for (const VelkRefusedInput& input : outcome.refused) {
        appendLog(state, "Auto parse left out " + input.path + ": " + input.problem);
    }
    if (!outcome.ok) {
        appendLog(state, "Auto parse failed: " + outcome.errorText);
        return;
    }
    if (sameTraceDir(job.dir, state.currentMonitorKey)) {
        setText(state.mainWindow, kIdXmlPathField, job.deviceModel);
        setText(state.mainWindow, kIdJsonDataField, joinUsedPaths(outcome.jsonFiles, outcome.refused));
        setText(state.mainWindow, kIdOriginField, joinUsedPaths(outcome.originFiles, outcome.refused));
        setText(state.mainWindow, kIdOutputField, job.output);
        if (readPreview) {
            state.previewOutdatedWorkbook.clear();
            showWorkbookInPreview(state, job.output);
        } else {
            state.previewOutdatedWorkbook = job.output;
        }
    }
    appendLog(state, "Auto parse updated(" + job.reason + "): " + job.output);
    if (job.events > 1) {
        appendLog(state, "Auto parse served " + std::to_string(job.events) + " events: " + job.output);
    }
}

// The settings of an automatic conversion of dir: the device model, output
// and front type of its trace_context.json over the defaults. False, with
// the log line, when no device model is known.
bool workspaceConversionFor(AppState& state, const std::string& dir, WorkspaceConversionJob& conversion) {
    const VelkToolConfig config = readConfig(state.mainWindow);
    conversion.dir = dir;
    conversion.deviceModel.clear();
    conversion.output = joinedPath(dir, kResultWorkbookName);
    conversion.frontType = selectedFrontType(state);
    takeTraceContext(joinedPath(dir, kTraceContextName), conversion);
    if (conversion.deviceModel.empty() && sameTraceDir(dir, state.currentMonitorKey)) {
        conversion.deviceModel = config.xmlPath;
    }
    if (conversion.deviceModel.empty()) {
        appendLog(state, "Auto parse skipped: missing XML for " + dir);
        return false;
    }
    return true;
}

void closeBusyPopupWhenIdle(AppState& state) {
    if (state.conversionsOutstanding <= 0) {
        state.conversionsOutstanding = 0;
        closeBusyPopup(state);
    }
}

void autoParseFromForm(AppState& state, const std::string& reason, bool arrivedData) {
    const VelkToolConfig config = readConfig(state.mainWindow);
    const std::vector<std::string> jsonFiles = formJsonDataFiles(config);
    const auto popup = busyPopupWhile(state, arrivedData);
    std::string errorText;
    if (velkRunParser(config.xmlPath, jsonFiles, config.originPaths, config.outputPath, &errorText,
                      selectedFrontType(state))) {
        showWorkbookInPreview(state, config.outputPath);
        appendLog(state, "Auto parse updated(" + reason + "): " + config.outputPath);
    } else {
        appendLog(state, "Auto parse failed: " + errorText);
    }
}

}  // namespace

void runParse(AppState& state) {
    const VelkToolConfig config = readConfig(state.mainWindow);
    appendLog(state, "开始解析生成表格...");
    std::string errorText;
    if (velkRunParser(config.xmlPath, formJsonDataFiles(config), config.originPaths, config.outputPath, &errorText,
                      selectedFrontType(state))) {
        showWorkbookInPreview(state, config.outputPath);
        const std::string done = "表格生成完成: " + config.outputPath;
        appendLog(state, done);
        showMessageBox(state.mainWindow, done, "完成", MB_OK | MB_ICONINFORMATION);
    } else {
        appendLog(state, "表格生成失败: " + errorText);
        showMessageBox(state.mainWindow, errorText, "表格生成失败", MB_OK | MB_ICONERROR);
    }
}

void autoParseTraceDir(AppState& state, const std::string& dir, const std::string& reason) {
    const bool arrivedData = reason == "data" || reason == "trace";
    if (dir.empty()) {
        autoParseFromForm(state, reason, arrivedData);
        return;
    }
    ConversionOutcome outcome;
    if (!workspaceConversionFor(state, dir, outcome.job)) return;
    outcome.job.reason = reason;
    outcome.jsonFiles = collectJsonDataFiles(dir);
    outcome.originFiles = collectOriginFiles(dir);
    const auto popup = busyPopupWhile(state, arrivedData);
    const WorkspaceConversionJob& job = outcome.job;
    outcome.ok = velkRunParserLeavingOutRefused(job.deviceModel, outcome.jsonFiles, outcome.originFiles, job.output,
                                                &outcome.errorText, job.frontType, &outcome.refused);
    takeConversionOutcome(state, outcome, true);
}

void requestWorkspaceConversion(AppState& state, const std::string& dir, const std::string& reason, int events) {
    if (dir.empty()) {
        autoParseTraceDir(state, dir, reason);
        return;
    }
    WorkspaceConversionJob job;
    if (!workspaceConversionFor(state, dir, job)) {
        // No conversion will list the files for the fields.
        refreshTraceInputsFromDisk(state, dir);
        return;
    }
    job.reason = reason;
    job.events = events;
    if (!state.conversions.request(state.mainWindow, job)) return;
    ++state.conversionsOutstanding;
    if (reason == "data" || reason == "trace") showBusyPopup(state);
}

void handleConversionOutcome(AppState& state, const ConversionOutcome& outcome) {
    --state.conversionsOutstanding;
    try {
        takeConversionOutcome(state, outcome, previewPageShown(state));
    } catch (...) {
        closeBusyPopupWhenIdle(state);
        throw;
    }
    closeBusyPopupWhenIdle(state);
}

void cancelWorkspaceConversions(AppState& state, const std::string& dir) {
    state.conversionsOutstanding -= static_cast<int>(state.conversions.queue().dropWaitingOf(dir));
    state.conversions.queue().waitWhileRunning(dir);
    closeBusyPopupWhenIdle(state);
}

void dropWaitingConversions(AppState& state) {
    state.conversionsOutstanding -= static_cast<int>(state.conversions.queue().dropWaiting());
}

bool conversionsOutstanding(const AppState& state) { return state.conversionsOutstanding > 0; }

void refreshTraceInputsFromDisk(AppState& state, const std::string& dir) {
    if (dir.empty() || !state.mainWindow || !sameTraceDir(dir, state.currentMonitorKey)) return;
    setText(state.mainWindow, kIdJsonDataField, joinPaths(collectJsonDataFiles(dir)));
    setText(state.mainWindow, kIdOriginField, joinPaths(collectOriginFiles(dir)));
}

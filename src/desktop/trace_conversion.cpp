// Conversions started from the ledger page: "一键解析" from the form's
// fields, and the automatic conversion of a trace workspace at trace start
// and whenever data for it arrives.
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

// What one automatic conversion of a workspace uses.
struct WorkspaceConversion {
    std::string deviceModel;
    std::string output;
    std::string frontType;
};

// Takes the device model, output and front type the trace recorded for this
// workspace over the defaults; members that are missing or empty, and a file
// that cannot be read or parsed, keep them.
void takeTraceContext(const std::string& contextPath, WorkspaceConversion& conversion) {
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

// The inputs the engine can read, in their places: a file it would refuse
// (a message that was no JSON, say) is left on disk but out of this
// conversion, as an empty entry so that the origin index of every later
// file stays its position, and the log says which file and why.
std::vector<std::string> readableInputs(AppState& state, std::vector<std::string> files,
                                        std::string (*problemOf)(const std::string&)) {
    for (std::string& file : files) {
        const std::string problem = problemOf(file);
        if (problem.empty()) continue;
        appendLog(state, "Auto parse left out " + file + ": " + problem);
        file.clear();
    }
    return files;
}

std::string joinUsedPaths(const std::vector<std::string>& files) {
    std::vector<std::string> used;
    for (const std::string& file : files) {
        if (!file.empty()) used.push_back(file);
    }
    return joinPaths(used);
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
    const VelkToolConfig config = readConfig(state.mainWindow);
    WorkspaceConversion conversion{"", joinedPath(dir, kResultWorkbookName), selectedFrontType(state)};
    takeTraceContext(joinedPath(dir, kTraceContextName), conversion);
    if (conversion.deviceModel.empty() && sameTraceDir(dir, state.currentMonitorKey)) {
        conversion.deviceModel = config.xmlPath;
    }
    if (conversion.deviceModel.empty()) {
        appendLog(state, "Auto parse skipped: missing XML for " + dir);
        return;
    }

    const std::vector<std::string> jsonFiles = readableInputs(state, collectJsonDataFiles(dir), velkJsonDataFileProblem);
    const std::vector<std::string> originFiles = readableInputs(state, collectOriginFiles(dir), velkOriginFileProblem);
    const auto popup = busyPopupWhile(state, arrivedData);
    std::string errorText;
    const bool ok = velkRunParser(conversion.deviceModel, jsonFiles, originFiles, conversion.output, &errorText,
                                  conversion.frontType);
    const bool current = sameTraceDir(dir, state.currentMonitorKey);
    if (ok) {
        if (current) {
            setText(state.mainWindow, kIdXmlPathField, conversion.deviceModel);
            setText(state.mainWindow, kIdJsonDataField, joinUsedPaths(jsonFiles));
            setText(state.mainWindow, kIdOriginField, joinUsedPaths(originFiles));
            setText(state.mainWindow, kIdOutputField, conversion.output);
            showWorkbookInPreview(state, conversion.output);
        }
        appendLog(state, "Auto parse updated(" + reason + "): " + conversion.output);
    } else {
        appendLog(state, "Auto parse failed: " + errorText);
    }
}

void refreshTraceInputsFromDisk(AppState& state, const std::string& dir) {
    if (dir.empty() || !state.mainWindow || !sameTraceDir(dir, state.currentMonitorKey)) return;
    setText(state.mainWindow, kIdJsonDataField, joinPaths(collectJsonDataFiles(dir)));
    setText(state.mainWindow, kIdOriginField, joinPaths(collectOriginFiles(dir)));
}

// The button "导入icd": writes the descriptions of an ICD file into the
// workbook the preview shows and reads that workbook again.
#include <filesystem>
#include <system_error>

#include "app_state.h"
#include "controls.h"
#include "dialogs.h"
#include "ledger_page.h"
#include "platform.h"
#include "preview_page.h"
#include "velk_engine.h"

namespace {

const char kImportCaption[] = "导入ICD";
const char kImportFailedCaption[] = "导入ICD失败";
const char kNoWorkbookText[] = "请先生成或选择一个表格文件。";

bool pathExists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(velkPathFromUtf8(path), error);
}

std::string selectedWorkbookChoice(AppState& state) {
    if (!state.workbookCombo) return std::string();
    const int selection = static_cast<int>(SendMessageW(state.workbookCombo, CB_GETCURSEL, 0, 0));
    if (selection < 0 || selection >= static_cast<int>(state.workbookChoices.size())) return std::string();
    return state.workbookChoices[static_cast<size_t>(selection)].path;
}

// The workbook shown, else the one chosen in the box, else the configured output.
std::string importTargetWorkbook(AppState& state) {
    if (!state.currentWorkbookPath.empty()) return state.currentWorkbookPath;
    const std::string chosen = selectedWorkbookChoice(state);
    if (!chosen.empty()) return chosen;
    return readConfig(state.mainWindow).outputPath;
}

}  // namespace

void runImportIcd(AppState& state) {
    std::string icdPath;
    if (!openFileDialog(state.mainWindow, L"选择ICD文件", kIcdFileFilter, icdPath)) return;
    const std::string workbook = importTargetWorkbook(state);
    if (workbook.empty() || !pathExists(workbook)) {
        showMessageBox(state.mainWindow, kNoWorkbookText, kImportCaption, MB_OK | MB_ICONINFORMATION);
        return;
    }
    std::string message;
    const bool imported = velkApplyIcdDescriptionsToWorkbook(icdPath, workbook, &message);
    appendLog(state, message);
    if (imported) {
        refreshPreviewFromWorkbook(state, workbook);
        showMessageBox(state.mainWindow, message, kImportCaption, MB_OK | MB_ICONINFORMATION);
    } else {
        showMessageBox(state.mainWindow, message, kImportFailedCaption, MB_OK | MB_ICONERROR);
    }
}

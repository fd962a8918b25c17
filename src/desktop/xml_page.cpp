// The reverse generation of the device model from the preview on show, and
// the XML page that shows, searches and exports the generated text.
#include <filesystem>
#include <fstream>
#include <system_error>

#include "app_state.h"
#include "control_ids.h"
#include "controls.h"
#include "dialogs.h"
#include "ledger_page.h"
#include "platform.h"
#include "preview_page.h"
#include "reverse_xml.h"
#include "xml_page.h"

namespace {

// Generates XML text from the original model named in the form and the sheet on show, keeps it in
// the shared AppState, and displays, searches and saves it. Generation stores the text, the model
// path behind it and a cleared stale mark. Searching checks the mark and the text before reusing
// them; exporting also checks the path. Display and search convert the same stored string, so hit
// positions fit what the edit box holds.
const char kGenerateCaption[] = "XML逆生成";
const char kExportCaption[] = "导出XML";

bool pathExists(const std::string& path) {
    if (path.empty()) return false;
    std::error_code error;
    // The error_code overload reports a failed query instead of throwing, so a path that cannot be
    // examined counts as missing.
    return std::filesystem::exists(velkPathFromUtf8(path), error);
}

bool previewSheetShown(const AppState& state) {
    return state.sheetIndex >= 0 && state.sheetIndex < static_cast<int>(state.previewSheets.size());
}

void tellUser(AppState& state, bool interactive, const std::string& text, UINT icon) {
    if (interactive) showMessageBox(state.mainWindow, text, kGenerateCaption, MB_OK | icon);
}

bool writeWholeFile(const std::string& path, const std::string& text) {
    std::ofstream out(velkPathFromUtf8(path), std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffered bytes, so a write that fails only then, as on a full disk,
    // still shows up in fail().
    out.close();
    return !out.fail();
}

void selectSearchHit(AppState& state, bool focus, size_t position, size_t length) {
    if (focus) SetFocus(state.xmlEdit);
    SendMessageW(state.xmlEdit, EM_SETSEL, static_cast<WPARAM>(position), static_cast<LPARAM>(position + length));
    SendMessageW(state.xmlEdit, EM_SCROLLCARET, 0, 0);
}

// Why no text could be generated for the export.
std::string nothingToExportReason(const AppState& state, const VelkToolConfig& config) {
    // Repeats the checks of generateReverseXml in the same order, so the reason names the step
    // that stopped it; keep the two in step.
    if (!pathExists(config.xmlPath)) return "请先选择原始XML文件。";
    if (!previewSheetShown(state)) return "表格预览中没有打开的表格。";
    return "XML解析失败。";
}

}  // namespace

// Returns the new text, or an empty string on failure. A failure leaves the earlier text, model
// path and stale mark in the state, so a caller that needs fresh text must test the result, not
// state.generatedXml.
std::string generateReverseXml(AppState& state, bool interactive) {
    // Runs before the rows are collected, so that an edit it commits reaches the generated text.
    commitPreviewEdit(state);
    const VelkToolConfig config = readConfig(state.mainWindow);
    if (!pathExists(config.xmlPath)) {
        tellUser(state, interactive, "请先选择原始XML文件。", MB_ICONINFORMATION);
        return std::string();
    }
    if (!previewSheetShown(state)) return std::string();

    const PreviewSheet& sheet = state.previewSheets[static_cast<size_t>(state.sheetIndex)];
    const ReverseXmlOutcome outcome =
        rebuildDeviceModel(readAllText(config.xmlPath), sheet.name, collectReverseRows(state.previewSheets, state.sheetIndex));
    if (!outcome.parsed) {
        tellUser(state, interactive, "XML解析失败。", MB_ICONERROR);
        return std::string();
    }

    state.generatedXml = outcome.text;
    state.generatedXmlModel = config.xmlPath;
    state.xmlStale = false;
    updateXmlPreviewText(state);
    tellUser(state, interactive, "XML逆生成完成，更新配置项: " + std::to_string(outcome.updatedRows),
             MB_ICONINFORMATION);
    return state.generatedXml;
}

void updateXmlPreviewText(AppState& state) {
    if (!state.xmlEdit) return;
    SetWindowTextW(state.xmlEdit, u8w(xmlPreviewDisplayText(state.generatedXml)).c_str());
    // Setting the text drops the selection, so the current search is selected again, without
    // moving the focus.
    highlightXmlSearch(state, false, false);
}

void highlightXmlSearch(AppState& state, bool focus, bool next) {
    if (!state.xmlEdit || trimCopy(state.xmlSearch).empty()) return;
    // EM_SETSEL counts UTF-16 units of the text in the box, so the search runs on the same
    // conversion that updateXmlPreviewText displays, not on the stored UTF-8.
    const std::wstring shown = u8w(xmlPreviewDisplayText(state.generatedXml));
    size_t position = 0;
    size_t length = 0;
    if (findXmlSearchHit(shown, state.xmlSearch, next, state.lastXmlSearch, state.xmlSearchPos, position, length)) {
        selectSearchHit(state, focus, position, length);
    }
}

void runXmlSearchStep(AppState& state) {
    state.xmlSearch = getText(state.mainWindow, kIdXmlSearch);
    if (!state.xmlStale && !state.generatedXml.empty()) {
        highlightXmlSearch(state, true, true);
        return;
    }
    generateReverseXml(state, false);
    // Positions found in the earlier text mean nothing in a new one, so the search starts afresh.
    state.lastXmlSearch.clear();
    state.xmlSearchPos = 0;
    updateXmlPreviewText(state);
    highlightXmlSearch(state, true, true);
}

void runExportXml(AppState& state) {
    // Only a text generated from the model in the form and the sheet on show
    // is exported: an earlier one belongs to another sheet or model.
    const VelkToolConfig config = readConfig(state.mainWindow);
    // Text generated from a.xml is made again once the form names b.xml, even when it is not
    // stale.
    if (xmlNeedsRegenerating(state.xmlStale, state.generatedXml) || state.generatedXmlModel != config.xmlPath) {
        if (generateReverseXml(state, false).empty()) {
            const std::string reason = nothingToExportReason(state, config);
            appendLog(state, "XML not exported: " + reason);
            showMessageBox(state.mainWindow, "没有导出XML：" + reason, kExportCaption, MB_OK | MB_ICONINFORMATION);
            return;
        }
    }
    std::string path;
    if (!saveFileDialog(state.mainWindow, L"导出XML", kExportXmlFilter, L"xml", path)) return;
    if (!writeWholeFile(path, state.generatedXml)) {
        // Nothing may pass for exported when the file did not take the text.
        appendLog(state, "XML export failed: " + path);
        showMessageBox(state.mainWindow, "无法写入文件: " + path, kExportCaption, MB_OK | MB_ICONERROR);
        return;
    }
    appendLog(state, "XML exported: " + path);
}

// Showing one page panel, and what showing the preview and XML pages brings up to date.
#include <filesystem>
#include <system_error>

#include <windows.h>
#include <commctrl.h>

#include "app_state.h"
#include "control_ids.h"
#include "ledger_page.h"
#include "pages.h"
#include "platform.h"
#include "preview_page.h"
#include "xml_page.h"

namespace {

constexpr int kXmlPage = 4;

bool pathExists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(velkPathFromUtf8(path), error);
}

void bringPreviewUpToDate(AppState& state) {
    if (!state.previewOutdatedWorkbook.empty()) {
        // The current workspace was converted while the page was hidden.
        const std::string workbook = state.previewOutdatedWorkbook;
        state.previewOutdatedWorkbook.clear();
        refreshPreviewWorkbookChoices(state, workbook);
        refreshPreviewFromWorkbook(state, workbook);
        return;
    }
    const VelkToolConfig config = readConfig(state.mainWindow);
    const std::string preferred = preferredPreviewWorkbook(state.currentWorkbookPath, config.outputPath);
    refreshPreviewWorkbookChoices(state, preferred);
    if (previewNeedsLoading(state.previewSheets.empty(), preferred, !preferred.empty() && pathExists(preferred))) {
        refreshPreviewFromWorkbook(state, preferred);
    }
}

void bringXmlUpToDate(AppState& state) {
    // The device model is generated from the preview, which may not yet
    // hold the workbook a background conversion wrote.
    if (!state.previewOutdatedWorkbook.empty()) bringPreviewUpToDate(state);
    if (xmlNeedsRegenerating(state.xmlStale, state.generatedXml)) generateReverseXml(state, false);
    updateXmlPreviewText(state);
}

}  // namespace

void showPage(AppState& state, int page) {
    for (int i = 0; i < kPageCount; ++i) {
        if (state.pages[i]) ShowWindow(state.pages[i], i == page ? SW_SHOW : SW_HIDE);
    }
    if (page == kPreviewPageIndex) bringPreviewUpToDate(state);
    if (page == kXmlPage) bringXmlUpToDate(state);
}

void selectTabAndShowPage(AppState& state, int page) {
    if (state.tabControl) SendMessageW(state.tabControl, TCM_SETCURSEL, static_cast<WPARAM>(page), 0);
    showPage(state, page);
}

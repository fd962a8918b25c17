// What the main window's creation builds: the fonts, the tab control, the
// five page panels and every control on them, filled with the defaults.
#include <windows.h>
#include <commctrl.h>

#include "app_state.h"
#include "configuration_fields.h"
#include "control_ids.h"
#include "controls.h"
#include "json_page.h"
#include "ledger_page.h"
#include "main_window.h"
#include "pages.h"
#include "preview_page.h"
#include "velk_messaging.h"

namespace {

HFONT createUiFont() {
    return CreateFontW(-16, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Microsoft YaHei UI");
}

HFONT createXmlFont() {
    return CreateFontW(-15, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, FIXED_PITCH | FF_MODERN, L"Consolas");
}

void createFonts(AppState& state) {
    state.uiFont = createUiFont();
    state.ownsUiFont = state.uiFont != nullptr;
    if (!state.uiFont) state.uiFont = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

void createTabControl(AppState& state) {
    state.tabControl = CreateWindowExW(0, WC_TABCONTROLW, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP,
                                       10, 10, 1170, 735, state.mainWindow,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(kIdTabControl)),
                                       state.instance, nullptr);
    setControlFont(state.tabControl, state.uiFont);
    static const char* const kTitles[kPageCount] = {"配置项", "台账列表", "JSON详情", "表格预览", "XML预览"};
    for (int page = 0; page < kPageCount; ++page) {
        std::wstring title = u8w(kTitles[page]);
        TCITEMW item;
        ZeroMemory(&item, sizeof(item));
        item.mask = TCIF_TEXT;
        item.pszText = title.data();
        SendMessageW(state.tabControl, TCM_INSERTITEMW, page, reinterpret_cast<LPARAM>(&item));
    }
    SendMessageW(state.tabControl, TCM_SETITEMSIZE, 0, MAKELPARAM(150, 34));
}

void createPagePanels(AppState& state) {
    for (int page = 0; page < kPageCount; ++page) {
        const DWORD style = WS_CHILD | (page == 0 ? WS_VISIBLE : 0);
        state.pages[page] = CreateWindowExW(0, kPanelWindowClass, L"", style, 20, 52, 1150, 680, state.mainWindow,
                                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(kIdFirstPage + page)),
                                            state.instance, nullptr);
    }
}

bool isSecretField(int id) { return id == kIdProducerSecretKey || id == kIdConsumerSecretKey; }

void buildConfigurationPage(AppState& state, const VelkToolConfig& defaults) {
    HWND page = state.pages[0];
    addLabel(state, page, "配置项", 22, 10, 120, 26);
    addGroup(state, page, "前置配置", 18, 42, 1110, 82);
    addGroup(state, page, "台账配置", 18, 136, 1110, 82);
    addGroup(state, page, "接口配置", 18, 230, 1110, 122);
    addGroup(state, page, "MQ配置", 18, 364, 1110, 316);
    addLabel(state, page, "生产者", 38, 398, 90, 22);
    addLabel(state, page, "消费者", 38, 512, 90, 22);
    for (const ConfigField& field : configurationFields()) {
        addLabeledEdit(state, page, field.label, field.id, defaults.*field.member, field.x, field.y, field.labelWidth,
                       field.fieldWidth, isSecretField(field.id) ? ES_PASSWORD : 0);
    }
}

// The output field ends where the details and log boxes end, inside the panel.
constexpr int kOutputFieldX = 890;
constexpr int kOutputLabelWidth = 48;
constexpr int kLedgerPageRightEdge = 1135;

void buildLedgerPage(AppState& state, const VelkToolConfig& defaults) {
    HWND page = state.pages[1];
    addLabeledEdit(state, page, "XML文件", kIdXmlPathField, defaults.xmlPath, 18, 16, 70, 670);
    addButton(state, page, kIdChooseXmlButton, "选择XML", 780, 15, 90, 25);
    addLabeledEdit(state, page, "输出", kIdOutputField, defaults.outputPath, kOutputFieldX, 16, kOutputLabelWidth,
                   kLedgerPageRightEdge - kOutputFieldX - kOutputLabelWidth);
    addLabel(state, page, "jsondata", 18, 50, 70, 24);
    addMultilineEdit(state, page, kIdJsonDataField, defaults.jsonDataPath, 88, 50, 670, 52, false);
    addButton(state, page, kIdAddJsonButton, "添加JSON", 780, 49, 90, 25);
    addLabel(state, page, "origin", 18, 116, 70, 24);
    addMultilineEdit(state, page, kIdOriginField, "origin.txt", 88, 116, 670, 56, false);
    // Beside its field like the two buttons above.
    addButton(state, page, kIdAddOriginButton, "添加origin", 780, 115, 90, 25);
    addLabel(state, page, "进程类型", 18, 186, 70, 24);
    state.frontTypeCombo =
        addChoiceBox(state, page, kIdFrontTypeCombo, 88, 186, 150, 120, {"cfg_stat_data", "cfg_3s_data"}, 0);
    addButton(state, page, kIdGetLedgerButton, "获取台账", 260, 185, 100, 26);
    addButton(state, page, kIdInitMqButton, "初始化MQ", 375, 185, 100, 26);
    addButton(state, page, kIdTraceButton, "数据追踪", 490, 185, 100, 26);
    addButton(state, page, kIdParseButton, "一键解析", 605, 185, 100, 26);
    state.ledgerTree = addTree(state, page, kIdLedgerTree, 18, 228, 430, 430);
    state.detailsEdit = addMultilineEdit(state, page, kIdDetailsEdit, "", 465, 228, 670, 150, true);
    state.logEdit = addMultilineEdit(state, page, kIdLogEdit, "", 465, 393, 670, 265, true);
}

void buildJsonPage(AppState& state) {
    HWND page = state.pages[2];
    addLabel(state, page, "测点", 18, 14, 50, 24);
    state.jsonMonitorCombo = addChoiceBox(state, page, kIdJsonMonitorCombo, 70, 12, 500, 320, {}, -1);
    addLabel(state, page, "JSON记录", 18, 50, 130, 24);
    addLabel(state, page, "JSON详情", 385, 50, 130, 24);
    state.jsonTree = addTree(state, page, kIdJsonTree, 18, 80, 345, 555);
    state.jsonDetailEdit = addMultilineEdit(state, page, kIdJsonDetailEdit, "", 385, 80, 750, 555, true);
}

void buildPreviewPage(AppState& state) {
    HWND page = state.pages[3];
    addLabel(state, page, "测点", 18, 14, 42, 24);
    state.workbookCombo = addChoiceBox(state, page, kIdWorkbookCombo, 60, 12, 245, 320, {}, -1);
    addLabel(state, page, "Sheet", 315, 14, 45, 24);
    state.sheetCombo = addChoiceBox(state, page, kIdSheetCombo, 360, 12, 150, 360, {}, -1);
    addLabel(state, page, "筛选", 520, 14, 42, 24);
    state.filterCombo =
        addChoiceBox(state, page, kIdFilterCombo, 565, 12, 100, 160, {"全部", "正常", "异常", "缺失", "空白"}, 0);
    addLabel(state, page, "相位", 675, 14, 42, 24);
    state.phaseCombo = addChoiceBox(state, page, kIdPhaseCombo, 720, 12, 70, 160, {"全部", "A", "B", "C", "T"}, 0);
    addLabel(state, page, "缩放", 800, 14, 42, 24);
    state.zoomCombo = addChoiceBox(state, page, kIdZoomCombo, 845, 12, 75, 160, {"80%", "100%", "125%", "150%"}, 1);
    state.importIcdButton = addButton(state, page, kIdImportIcdButton, "导入icd", 930, 12, 95, 26);
    state.reverseXmlButton = addButton(state, page, kIdReverseXmlButton, "xml逆生成", 1035, 12, 100, 26);
    addLabel(state, page, "搜索", 18, 47, 42, 24);
    state.previewSearchEdit = addEdit(state, page, kIdPreviewSearch, "", 60, 45, 360, 28);
    // The list starts with the interface font; the preview's own font
    // replaces it once it is made for the zoom.
    state.previewList = addListView(state, page, kIdPreviewList, 18, 78, 1115, 557);
}

void buildXmlPage(AppState& state) {
    HWND page = state.pages[4];
    addButton(state, page, kIdExportXmlButton, "导出xml", 18, 12, 110, 28);
    addButton(state, page, kIdXmlSearchButton, "搜索", 150, 12, 70, 28);
    state.xmlSearchEdit = addEdit(state, page, kIdXmlSearch, "", 230, 12, 360, 28);
    state.xmlEdit = addXmlBox(state, page, kIdXmlEdit, 18, 50, 1115, 585);
    state.xmlFont = createXmlFont();
    setControlFont(state.xmlEdit, state.xmlFont ? state.xmlFont : state.uiFont);
}

}  // namespace

void buildMainWindowContent(AppState& state) {
    createFonts(state);
    createTabControl(state);
    createPagePanels(state);

    buildConfigurationPage(state, velkDefaultConfig());

    buildLedgerPage(state, velkDefaultConfig());
    updateDetails(state);
    appendLog(state, "工具已启动。");

    buildJsonPage(state);
    refreshJsonMonitorChoices(state, state.currentMonitorKey);
    rebuildJsonTree(state);
    updateJsonDetail(state);

    buildPreviewPage(state);
    updatePreviewFont(state);
    if (state.previewList) {
        const DWORD extended = LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT;
        SendMessageW(state.previewList, LVM_SETEXTENDEDLISTVIEWSTYLE, extended, extended);
    }
    resetPreviewColumns(state.previewList, 12);
    refreshPreviewWorkbookChoices(state, "");

    buildXmlPage(state);
    showPage(state, 0);
}

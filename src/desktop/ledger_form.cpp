// The configuration form: every operation builds its configuration afresh
// from the defaults and the form's fields. Also the front-type box and the
// "获取台账" operation that rebuilds the ledger tree.
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "app_state.h"
#include "configuration_fields.h"
#include "control_ids.h"
#include "controls.h"
#include "dialogs.h"
#include "json_page.h"
#include "ledger_page.h"
#include "ledger_tree.h"
#include "velk_messaging.h"

namespace {

// Also the type readConfig falls back to when the box gives no text.
const char kStatFrontType[] = "cfg_stat_data";
const char kRealtimeFrontType[] = "cfg_3s_data";

// The text of the box's selected entry, entry 0 when none is selected; ""
// for a box without that entry. The buffer is sized by the entry itself.
std::string selectedEntryText(HWND box) {
    if (!box) return std::string();
    const LRESULT selection = SendMessageW(box, CB_GETCURSEL, 0, 0);
    // CB_GETCURSEL answers CB_ERR, which is negative, when nothing is selected.
    const WPARAM index = selection < 0 ? 0 : static_cast<WPARAM>(selection);
    const LRESULT length = SendMessageW(box, CB_GETLBTEXTLEN, index, 0);
    if (length <= 0) return std::string();
    // One character more than the length, for the terminating null CB_GETLBTEXT writes; the resize
    // below drops it. For "cfg_stat_data" the buffer holds 14 characters and the result 13.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const LRESULT copied = SendMessageW(box, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.data()));
    if (copied <= 0) return std::string();
    text.resize(static_cast<size_t>(copied < length ? copied : length));
    return w8(text);
}

void applyFrontType(VelkToolConfig& config, const std::string& frontType) {
    // Only an exact match picks the realtime set; any other text, known or not, gets the
    // statistics set.
    if (frontType == kRealtimeFrontType) {
        config.activeDataTopic = config.dataRealtimeTopic;
        config.dataTag = config.dataRealtimeTag;
        config.dataKey = config.dataRealtimeKey;
    } else {
        config.activeDataTopic = config.dataStatTopic;
        config.dataTag = config.dataStatTag;
        config.dataKey = config.dataStatKey;
    }
}

void readFileFields(HWND window, VelkToolConfig& config) {
    config.xmlPath = getText(window, kIdXmlPathField);
    config.jsonDataPath = getText(window, kIdJsonDataField);
    // The field's text is kept whole in jsonDataPath and also split into the list, so both
    // describe the same files.
    config.jsonDataPaths = splitPathList(config.jsonDataPath);
    config.outputPath = getText(window, kIdOutputField);
    config.originPaths = splitPathList(getText(window, kIdOriginField));
}

void showFetchFailure(AppState& state, const std::string& message) {
    appendLog(state, "获取台账失败: " + message);
    showMessageBox(state.mainWindow, message, "获取台账失败", MB_OK | MB_ICONERROR);
}

}  // namespace

VelkToolConfig readConfig(HWND window) {
    VelkToolConfig config = velkDefaultConfig();
    for (const ConfigField& field : configurationFields()) config.*field.member = getText(window, field.id);
    std::string frontType = selectedEntryText(findControl(window, kIdFrontTypeCombo));
    if (frontType.empty()) frontType = kStatFrontType;
    applyFrontType(config, frontType);
    readFileFields(window, config);
    return config;
}

// Unlike readConfig, this puts no fallback in place of an empty result.
std::string selectedFrontType(AppState& state) { return selectedEntryText(state.frontTypeCombo); }

void runGetLedger(AppState& state) {
    try {
        const VelkToolConfig config = readConfig(state.mainWindow);
        appendLog(state, "开始获取台账和 ICD/XML...");
        // The fetch fills a list of its own: a failed fetch leaves the ledger
        // shown in the tree, and the indexes its items carry, as they were.
        std::vector<VelkLedgerDevice> fetched;
        std::string firstXmlPath;
        velkFetchLedgerAndIcd(config, fetched, firstXmlPath, [&state](const std::string& line) { appendLog(state, line); });

        // The old items carry indexes into the old device list, so they go before the list is
        // replaced. Clearing also resets the selection, so updateDetails below shows the hint.
        clearLedgerTree(state);
        state.devices = std::move(fetched);
        fillLedgerTree(state);

        updateDetails(state);
        const std::string monitorKey = state.currentMonitorKey;
        // The old choices hold indexes into the replaced list. Passing the current key selects the
        // same workspace again if it is still among the entries.
        refreshJsonMonitorChoices(state, monitorKey);
        // Without a path from the fetch, the field keeps what it held.
        if (!firstXmlPath.empty()) setText(state.mainWindow, kIdXmlPathField, firstXmlPath);
        appendLog(state, "台账树已刷新。");
    } catch (const std::exception& error) {
        showFetchFailure(state, error.what());
    }
}

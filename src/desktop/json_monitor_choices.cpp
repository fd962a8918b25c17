// The monitor box of the JSON page: every monitoring point of the ledger and
// every workspace known from records, one entry each.
#include "app_state.h"
#include "json_page.h"
#include "json_records.h"
#include "ledger_page.h"
#include "velk_messaging.h"

namespace {

// Rebuilds the monitor list and its box from nothing: the all-monitors entry, then ledger
// monitors, then workspaces named by records. One set of seen keys runs through all three steps,
// so the first entry for a key stays. Labels go to the box in list order, which lets a list index
// serve as the selection position. A refresh that meets an open list is only noted in the state as
// pending.
bool droppedDown(HWND box) { return SendMessageW(box, CB_GETDROPPEDSTATE, 0, 0) != 0; }

// Keeps the box's notifications ignored while it is refilled, and lets
// them through again however the refill ends.
class RefillScope {
public:
    explicit RefillScope(AppState& state) : state_(state) { state_.refreshingMonitorChoices = true; }
    ~RefillScope() { state_.refreshingMonitorChoices = false; }
    RefillScope(const RefillScope&) = delete;
    RefillScope& operator=(const RefillScope&) = delete;

private:
    AppState& state_;
};

void addLedgerMonitorChoices(AppState& state, std::set<std::string>& seen) {
    const VelkToolConfig config = readConfig(state.mainWindow);
    for (size_t i = 0; i < state.devices.size(); ++i) {
        const VelkLedgerDevice& device = state.devices[i];
        for (size_t j = 0; j < device.monitorData.size(); ++j) {
            const VelkLedgerMonitor& monitor = device.monitorData[j];
            // Both indexes point into the present state.devices, which is why runGetLedger asks
            // for a refresh after replacing that list.
            addJsonMonitorChoice(state, seen, ledgerMonitorLabel(device, monitor),
                                 velkTraceDirectoryFor(config, device, monitor), static_cast<int>(i),
                                 static_cast<int>(j));
        }
    }
}

void addRecordMonitorChoices(AppState& state, std::set<std::string>& seen) {
    // Copied: the list is read while choices are appended to the state.
    const std::vector<JsonItem> items = state.jsonItems;
    for (const JsonItem& item : items) {
        if (item.traceDir.empty()) continue;
        // A workspace listed before keeps its entry; its context is not read again.
        if (seen.count(monitorChoiceSeenKey(item.traceDir)) != 0) continue;
        const std::string name = contextStringValue(workspaceFile(item.traceDir, "trace_context.json"), "monitorName");
        addJsonMonitorChoice(state, seen, recordMonitorLabel(item.monitor, item.traceDir, name), item.traceDir, -1,
                             -1);
    }
}

int preferredChoiceIndex(const AppState& state, const std::string& normalPreferred) {
    // Entry 0 is the all-monitors entry, which is added first and so can stand in for a missing
    // preference.
    if (normalPreferred.empty()) return 0;
    for (size_t index = 0; index < state.jsonMonitorChoices.size(); ++index) {
        const std::string& key = state.jsonMonitorChoices[index].key;
        if (!key.empty() && normalizedPathPrefix(key) == normalPreferred) return static_cast<int>(index);
    }
    return 0;
}

}  // namespace

void addJsonMonitorChoice(AppState& state, std::set<std::string>& seen, const std::string& label,
                          const std::string& key, int deviceIndex, int monitorIndex) {
    // A ledger monitor and a record may lead to the same workspace; the ledger entry was added
    // earlier and keeps its indexes.
    if (!seen.insert(monitorChoiceSeenKey(key)).second) return;
    state.jsonMonitorChoices.push_back(JsonMonitorChoice{label, key, deviceIndex, monitorIndex});
}

void refreshJsonMonitorChoices(AppState& state, const std::string& preferredKey) {
    HWND box = state.jsonMonitorCombo;
    if (!box) return;
    if (!state.refreshingMonitorChoices && droppedDown(box)) {
        // Refilling an open list would close it under the user's pointer.
        state.monitorChoicesPending = true;
        // A later request overwrites the key, so the last one made while the list is open counts.
        state.pendingMonitorKey = preferredKey;
        return;
    }
    // Worked out before the list is cleared, since the caller's key may be a reference to a string
    // inside it.
    const std::string normalPreferred = preferredKey.empty() ? std::string() : normalizedPathPrefix(preferredKey);
    RefillScope refill(state);
    SendMessageW(box, CB_RESETCONTENT, 0, 0);
    state.jsonMonitorChoices.clear();
    std::set<std::string> seen;
    addJsonMonitorChoice(state, seen, kAllMonitorsLabel, "", -1, -1);
    addLedgerMonitorChoices(state, seen);
    addRecordMonitorChoices(state, seen);
    for (const JsonMonitorChoice& choice : state.jsonMonitorChoices) {
        SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u8w(choice.label).c_str()));
    }
    // CB_SETCURSEL raises no selection notification, so state.currentMonitorKey stays as the
    // caller left it.
    SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(preferredChoiceIndex(state, normalPreferred)), 0);
    state.monitorChoicesPending = false;
    state.pendingMonitorKey.clear();
}

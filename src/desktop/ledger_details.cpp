// The details box of the ledger page: the ledger record of the selected
// device or monitoring point, or a hint when nothing is selected.
#include <string>

#include "app_state.h"
#include "ledger_page.h"
#include "ledger_tree.h"

namespace {

// Turns a pair of indexes into the text of the details box. The device index is tested first, then
// the monitor index within that device, and the outcome picks the hint, the device text or the
// monitor text. Lines end in CR LF because a Windows edit control breaks lines only there.
const wchar_t kLineEnd[] = L"\r\n";

void appendLine(std::wstring& text, const char* key, const std::string& value) {
    text += u8w(key);
    text += u8w(value);
    text += kLineEnd;
}

bool indexes(int index, size_t size) { return index >= 0 && static_cast<size_t>(index) < size; }

std::wstring deviceDetails(const VelkLedgerDevice& device) {
    std::wstring text = L"装置台账信息";
    text += kLineEnd;
    // The named members are a fallback: when the ledger record brought its own fields, those are
    // listed instead, in their given order.
    if (device.fields.empty()) {
        appendLine(text, "id: ", device.id);
        appendLine(text, "name: ", device.name);
        appendLine(text, "ip: ", device.ip);
        appendLine(text, "status: ", device.status);
        appendLine(text, "devType: ", device.devType);
        appendLine(text, "processNo: ", device.processNo);
        appendLine(text, "maxProcessNum: ", device.maxProcessNum);
    } else {
        appendFields(text, device.fields);
    }
    // Added after either form, since the count comes from the monitor list and not from the
    // record's fields.
    appendLine(text, "monitorDataCount: ", std::to_string(device.monitorData.size()));
    return text;
}

std::wstring monitorDetails(const VelkLedgerDevice& device, const VelkLedgerMonitor& monitor) {
    std::wstring text = L"测点台账信息";
    text += kLineEnd;
    // The owning device comes first, so a monitor can be placed without going back to the device's
    // item.
    appendLine(text, "所属装置: ", device.name);
    appendLine(text, "所属装置ID: ", device.id);
    appendLine(text, "所属进程号: ", device.processNo);
    text += std::wstring(30, L'-');
    text += kLineEnd;
    if (monitor.fields.empty()) {
        appendLine(text, "id: ", monitor.id);
        appendLine(text, "name: ", monitor.name);
        appendLine(text, "lineNo: ", monitor.lineNo);
        appendLine(text, "voltageLevel: ", monitor.voltageLevel);
        appendLine(text, "ptType: ", monitor.ptType);
        appendLine(text, "status: ", monitor.status);
    } else {
        appendFields(text, monitor.fields);
    }
    return text;
}

}  // namespace

void appendFields(std::wstring& text, const VelkFields& pairs) {
    for (const auto& pair : pairs) {
        text += u8w(pair.first);
        text += L": ";
        text += u8w(pair.second);
        text += kLineEnd;
    }
}

std::wstring ledgerDetailsText(const std::vector<VelkLedgerDevice>& devices, int device, int monitor) {
    if (!indexes(device, devices.size())) {
        return L"请选择左侧树中的装置或测点。点击装置显示装置台账信息，点击测点显示测点台账信息。";
    }
    const VelkLedgerDevice& chosen = devices[static_cast<size_t>(device)];
    // Device items in the tree carry monitor -1, which ends here: (2, -1) shows device 2, (2, 0)
    // its first monitor, and (-1, 0) has already returned the hint.
    if (!indexes(monitor, chosen.monitorData.size())) return deviceDetails(chosen);
    return monitorDetails(chosen, chosen.monitorData[static_cast<size_t>(monitor)]);
}

void updateDetails(AppState& state) {
    if (!state.detailsEdit) return;
    const std::wstring text = ledgerDetailsText(state.devices, state.selectedDevice, state.selectedMonitor);
    SetWindowTextW(state.detailsEdit, text.c_str());
}

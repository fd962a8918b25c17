// The ledger tree: one root item per front-end process, its devices below it
// and each device's monitoring points below that, every item carrying the
// indexes of what it names.
#include <windows.h>
#include <commctrl.h>

#include "app_state.h"
#include "controls.h"
#include "ledger_tree.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>

namespace {

// Builds the ledger tree from state.devices and finds items in it again. Each item points to a
// LedgerRef in state.ledgerRefs: process items hold (-1, -1), device items (i, -1) and monitor
// items (i, k), where i and k are positions in the device list and its monitor list. Process items
// up to a cap are made first, then devices are hung below them. Since the refs are positions, the
// tree must be cleared before the device list changes and filled again afterwards.
HTREEITEM insertItem(HWND tree, HTREEITEM parent, const std::wstring& text, LedgerRef* ref) {
    if (!tree) return nullptr;
    std::wstring buffer = text;
    TVINSERTSTRUCTW insert;
    ZeroMemory(&insert, sizeof(insert));
    insert.hParent = parent;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_PARAM;
    insert.item.pszText = buffer.data();
    insert.item.lParam = reinterpret_cast<LPARAM>(ref);
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
}

void expandItem(HWND tree, HTREEITEM item) {
    if (tree && item) SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item));
}

HTREEITEM insertProcessItem(AppState& state, int n) {
    return insertItem(state.ledgerTree, TVI_ROOT, processLabel(n), makeRef(state, -1, -1));
}

HTREEITEM nextItem(HWND tree, HTREEITEM item, WPARAM relation) {
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, relation, reinterpret_cast<LPARAM>(item)));
}

// The pointer is one makeRef handed out, and it is good only until clearLedgerTree frees the refs.
const LedgerRef* refOf(HWND tree, HTREEITEM item) {
    TVITEMW data = {};
    data.mask = TVIF_PARAM;
    data.hItem = item;
    if (!SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&data))) return nullptr;
    return reinterpret_cast<const LedgerRef*>(data.lParam);
}

// The item whose record names the device and monitor, among item and its
// following siblings and their descendants; none when there is none.
HTREEITEM findLedgerItem(HWND tree, HTREEITEM item, int device, int monitor) {
    for (; item; item = nextItem(tree, item, TVGN_NEXT)) {
        const LedgerRef* ref = refOf(tree, item);
        if (ref && ref->device == device && ref->monitor == monitor) return item;
        // Below another device there are only that device's monitors, so its branch is skipped.
        // Process items hold device -1 and are searched: looking for (4, 1) enters the process,
        // passes over (3, -1), enters (4, -1) and finds (4, 1).
        if (ref && ref->device >= 0 && ref->device != device) continue;
        if (HTREEITEM found = findLedgerItem(tree, nextItem(tree, item, TVGN_CHILD), device, monitor)) return found;
    }
    return nullptr;
}

const std::string& nameOrId(const std::string& name, const std::string& id) { return name.empty() ? id : name; }

}  // namespace

int toInt(const std::string& text) {
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(start, &end, 10);
    // Text without digits leaves end at start, and ERANGE marks a number too big even for long
    // long. So "12abc" gives 12, while "", "abc" and "3000000000" give 0.
    if (end == start || errno == ERANGE || value < INT_MIN || value > INT_MAX) return 0;
    return static_cast<int>(value);
}

std::wstring processLabel(int n) { return L"进程 " + std::to_wstring(n); }

std::wstring deviceLabel(const VelkLedgerDevice& device) {
    return L"装置 " + u8w(nameOrId(device.name, device.id)) + L"  id=" + u8w(device.id) + L"  type=" +
           u8w(device.devType);
}

std::wstring monitorLabel(const VelkLedgerMonitor& monitor) {
    return L"测点 " + u8w(nameOrId(monitor.name, monitor.id)) + L"  id=" + u8w(monitor.id);
}

// A blank, zero or negative process number puts the device under process 1.
int processOfDevice(const VelkLedgerDevice& device) { return std::max(1, toInt(device.processNo)); }

int requestedProcessCount(const std::vector<VelkLedgerDevice>& devices) {
    int count = 0;
    for (const VelkLedgerDevice& device : devices) {
        // Process numbers "1" and "3" with a maxProcessNum of "5" give 5. Starting from 0 keeps
        // negative numbers out of the result.
        count = std::max({count, toInt(device.processNo), toInt(device.maxProcessNum)});
    }
    if (!devices.empty() && count <= 1) count = 2;
    return count;
}

int preparedProcessCount(const std::vector<VelkLedgerDevice>& devices) {
    return std::min(requestedProcessCount(devices), kMaxPreparedProcessItems);
}

LedgerRef* makeRef(AppState& state, int device, int monitor) {
    // Allocated singly, so the address held by a tree item survives growth of the vector.
    state.ledgerRefs.push_back(std::make_unique<LedgerRef>(LedgerRef{device, monitor}));
    return state.ledgerRefs.back().get();
}

void selectLedgerTreeItemOf(AppState& state, int device, int monitor) {
    if (!state.ledgerTree) return;
    const HTREEITEM item = findLedgerItem(state.ledgerTree, nextItem(state.ledgerTree, nullptr, TVGN_ROOT), device, monitor);
    if (!item) return;
    // The tree reports the new selection while SendMessageW is still running, so the flag has to
    // be up only around this call.
    state.followingLedgerChoice = true;
    SendMessageW(state.ledgerTree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
    state.followingLedgerChoice = false;
}

void clearLedgerTree(AppState& state) {
    // The items go before their records: a selection notification sent
    // while the items are deleted may still read the record of one.
    if (state.ledgerTree) SendMessageW(state.ledgerTree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
    state.ledgerRefs.clear();
    // The old indexes would otherwise pick entries from whichever device list comes next.
    state.selectedDevice = -1;
    state.selectedMonitor = -1;
}

namespace {

// Redrawing is off while the items go in: a shown tree otherwise repaints
// and updates its scroll bars on every insertion, which made a ledger of a
// thousand processes take seconds.
void insertLedgerItems(AppState& state) {
    std::map<int, HTREEITEM> processItems;
    const int requested = requestedProcessCount(state.devices);
    const int prepared = preparedProcessCount(state.devices);
    if (requested > prepared) {
        appendLog(state, "台账的进程数 " + std::to_string(requested) + " 超过上限 " +
                             std::to_string(kMaxPreparedProcessItems) + "，只预先列出进程 1 到 " +
                             std::to_string(prepared) + "；更高进程号的装置仍列在各自的进程下。");
    }
    for (int n = 1; n <= prepared; ++n) processItems[n] = insertProcessItem(state, n);

    const int deviceCount = static_cast<int>(state.devices.size());
    for (int i = 0; i < deviceCount; ++i) {
        const VelkLedgerDevice& device = state.devices[static_cast<size_t>(i)];
        const int n = processOfDevice(device);
        auto found = processItems.find(n);
        if (found == processItems.end()) found = processItems.emplace(n, insertProcessItem(state, n)).first;
        const HTREEITEM process = found->second;
        const HTREEITEM deviceItem = insertItem(state.ledgerTree, process, deviceLabel(device), makeRef(state, i, -1));
        const int monitorCount = static_cast<int>(device.monitorData.size());
        for (int k = 0; k < monitorCount; ++k) {
            insertItem(state.ledgerTree, deviceItem, monitorLabel(device.monitorData[static_cast<size_t>(k)]),
                       makeRef(state, i, k));
        }
        expandItem(state.ledgerTree, process);
        expandItem(state.ledgerTree, deviceItem);
    }
}

}  // namespace

void fillLedgerTree(AppState& state) {
    if (state.ledgerTree) SendMessageW(state.ledgerTree, WM_SETREDRAW, FALSE, 0);
    insertLedgerItems(state);
    if (state.ledgerTree) {
        SendMessageW(state.ledgerTree, WM_SETREDRAW, TRUE, 0);
        InvalidateRect(state.ledgerTree, nullptr, TRUE);
    }
}

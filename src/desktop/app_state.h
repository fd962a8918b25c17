// The interface's one state record and the records its pages hold.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "background_conversions.h"
#include "control_ids.h"
#include "desktop_rules.h"
#include "velk.h"

// Records attached to tree items and held by the pages.

struct LedgerRef {
    int device = -1;   // index into AppState::devices, -1 for a process item
    int monitor = -1;  // index into that device's monitorData, -1 for a process or device item
};

struct JsonMonitorChoice {
    std::string label;
    std::string key;
    int deviceIndex = -1;
    int monitorIndex = -1;
};

// Received events of one workspace in the batch being taken, converted
// together once the batch is in.
struct ArrivedWorkspaceData {
    std::string traceDir;
    std::string kind;  // of the latest event
    int events = 0;
};

struct PreviewWorkbookChoice {
    std::string label;
    std::string path;
};

// The whole state of the interface. Exactly one exists while the window
// runs; the window procedures reach it through g_app.
struct AppState {
    HINSTANCE instance = nullptr;
    HWND mainWindow = nullptr;
    HWND tabControl = nullptr;
    HWND pages[kPageCount] = {};
    HWND ledgerTree = nullptr;
    HWND detailsEdit = nullptr;
    HWND logEdit = nullptr;
    HWND jsonTree = nullptr;
    HWND jsonDetailEdit = nullptr;
    HWND jsonMonitorCombo = nullptr;
    HWND workbookCombo = nullptr;
    HWND sheetCombo = nullptr;
    HWND filterCombo = nullptr;
    HWND phaseCombo = nullptr;
    HWND zoomCombo = nullptr;
    HWND previewSearchEdit = nullptr;
    HWND previewList = nullptr;
    HWND importIcdButton = nullptr;
    HWND reverseXmlButton = nullptr;
    HWND xmlSearchEdit = nullptr;
    HWND xmlEdit = nullptr;
    HWND cellEditor = nullptr;
    HWND busyPopup = nullptr;
    HWND frontTypeCombo = nullptr;
    HFONT uiFont = nullptr;
    HFONT previewFont = nullptr;
    HFONT xmlFont = nullptr;
    bool ownsUiFont = false;
    std::vector<VelkLedgerDevice> devices;
    std::vector<std::unique_ptr<LedgerRef>> ledgerRefs;
    std::vector<JsonItem> jsonItems;
    std::vector<std::unique_ptr<int>> jsonRefs;
    std::vector<JsonMonitorChoice> jsonMonitorChoices;
    std::vector<PreviewWorkbookChoice> workbookChoices;
    std::vector<PreviewSheet> previewSheets;
    std::string currentMonitorKey;
    std::string currentWorkbookPath;
    std::string pendingMonitorKey;
    std::string generatedXml;
    // The device model generatedXml was generated from.
    std::string generatedXmlModel;
    std::string previewSearch;
    std::string xmlSearch;
    std::string lastXmlSearch;
    int xmlSearchPos = 0;
    bool traceStarted = false;
    bool refreshingMonitorChoices = false;
    // Set while the ledger tree's selection is moved to follow a choice made
    // elsewhere; its selection notification then changes nothing.
    bool followingLedgerChoice = false;
    bool monitorChoicesPending = false;
    bool xmlStale = true;
    int sheetIndex = 0;
    int zoomPercent = 100;
    int typeFilter = -1;
    std::string phaseFilter;
    int editRow = -1;
    int editColumn = -1;
    int savedTopRow = -1;
    int savedScroll = 0;
    // Grows whenever the rows of the preview are replaced (a read, another
    // sheet, a trace start): a row index taken before then names another row.
    unsigned previewRowsVersion = 0;
    // The cell a double click asked for, until its posted WM_APP_EDIT_CELL is
    // handled: the row index (-1 for none), its column and the rows' version.
    int requestedEditRow = -1;
    int requestedEditColumn = -1;
    unsigned requestedEditVersion = 0;
    int selectedDevice = -1;
    int selectedMonitor = -1;
    int selectedJsonItem = -1;
    // The text last set into the detail box: an arrival rebuilds the tree,
    // whose selection notification shows the record before the page does,
    // and a long text is not laid out twice.
    std::string jsonDetailShown;
    // The workspace whose device the log last said has no model of its own:
    // a trace start prepares the workspace its selection has just prepared,
    // and says so once.
    std::string missingModelNoted;
    // The events taken since the JSON page was last refreshed: the page is
    // refreshed once per batch, with the key the latest event asked for.
    bool jsonPageRefreshPending = false;
    std::string jsonPageRefreshKey;
    std::vector<ArrivedWorkspaceData> arrivedData;
    // Background conversions queued or running whose outcome the window has
    // not handled yet; the busy popup shows while there are any.
    int conversionsOutstanding = 0;
    // A workbook a background conversion rewrote while the preview page was
    // hidden: read when the page is next shown.
    std::string previewOutdatedWorkbook;
    // Last member: destroyed first, so its thread has ended before the rest.
    BackgroundConversions conversions;
};

extern AppState* g_app;

// The desktop interface's own declarations: its one state record, the
// control ids, the private window messages and the functions the window
// procedures and the page operations share.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "desktop_rules.h"
#include "velk.h"

// ---------------------------------------------------------------------------
// Control ids. Labels and group boxes carry id 0.

constexpr int kIdTabControl = 900;
constexpr int kIdFirstPage = 901;  // panels 901 to 905, pages 0 to 4
constexpr int kPageCount = 5;

constexpr int kIdFrontInst = 1001;
constexpr int kIdFrontIp = 1002;
constexpr int kIdTerminalStatus = 1003;
constexpr int kIdMonitorStatus = 1004;
constexpr int kIdIcdFlag = 1005;
constexpr int kIdWebDevice = 1006;
constexpr int kIdWebIcd = 1007;
constexpr int kIdWebFileDownload = 1008;
constexpr int kIdXmlDir = 1009;
constexpr int kIdProducerAccessKey = 1010;
constexpr int kIdProducerSecretKey = 1011;
constexpr int kIdConsumerAccessKey = 1012;
constexpr int kIdConsumerSecretKey = 1013;
constexpr int kIdProducer = 1014;
constexpr int kIdIpport = 1015;
constexpr int kIdTopicLog = 1016;
constexpr int kIdTagLog = 1017;
constexpr int kIdKeyLog = 1018;
constexpr int kIdConsumer = 1019;
constexpr int kIdConsumerIpport = 1020;
constexpr int kIdDataStatTopic = 1021;
constexpr int kIdDataRealtimeTopic = 1022;
constexpr int kIdDataStatTag = 1023;
constexpr int kIdDataStatKey = 1024;
constexpr int kIdDataRealtimeTag = 1025;
constexpr int kIdDataRealtimeKey = 1026;
constexpr int kIdTraceTopic = 1027;
constexpr int kIdTraceTag = 1028;
constexpr int kIdTraceKey = 1029;

constexpr int kIdXmlPathField = 1030;
constexpr int kIdJsonDataField = 1031;
constexpr int kIdOriginField = 1032;
constexpr int kIdOutputField = 1033;
constexpr int kIdFrontTypeCombo = 1034;
constexpr int kIdLedgerTree = 1035;
constexpr int kIdDetailsEdit = 1036;
constexpr int kIdLogEdit = 1037;

constexpr int kIdJsonTree = 1038;
constexpr int kIdJsonDetailEdit = 1039;
constexpr int kIdJsonMonitorCombo = 1040;

constexpr int kIdWorkbookCombo = 1042;
constexpr int kIdSheetCombo = 1043;
constexpr int kIdFilterCombo = 1044;
constexpr int kIdPhaseCombo = 1045;
constexpr int kIdZoomCombo = 1046;
constexpr int kIdPreviewSearch = 1047;
constexpr int kIdPreviewList = 1049;
constexpr int kIdImportIcdButton = 1050;
constexpr int kIdReverseXmlButton = 1051;

constexpr int kIdXmlSearch = 1052;
constexpr int kIdXmlSearchButton = 1053;
constexpr int kIdXmlEdit = 1054;
constexpr int kIdExportXmlButton = 1055;
constexpr int kIdCellEditor = 1056;

constexpr int kIdGetLedgerButton = 2001;
constexpr int kIdInitMqButton = 2002;
constexpr int kIdTraceButton = 2003;
constexpr int kIdParseButton = 2004;
constexpr int kIdChooseXmlButton = 2005;
constexpr int kIdAddJsonButton = 2006;
constexpr int kIdAddOriginButton = 2007;

// Private messages, both posted to the main window.
constexpr UINT WM_APP_MQ_EVENT = WM_APP + 0x65;   // lParam: heap copy of a VelkMqEvent, owned by the message
constexpr UINT WM_APP_EDIT_CELL = WM_APP + 0x66;  // wParam: list item, lParam: subitem

extern const wchar_t kMainWindowClass[];   // "VelkToolWindow"
extern const wchar_t kPanelWindowClass[];  // "VelkToolPanel"
extern const wchar_t kMainWindowTitle[];
constexpr int kMainWindowWidth = 1210;
constexpr int kMainWindowHeight = 820;

// ---------------------------------------------------------------------------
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
};

extern AppState* g_app;

// ---------------------------------------------------------------------------
// Window shell (main_window.cpp).

int runVelkGuiApp();
// The start of runVelkGuiApp split at its seams, so a test can open the real
// window in its own process: module handle, COM, common controls, classes.
void beginVelkInterface(AppState& state);
HWND createVelkMainWindow(AppState& state);  // null when creation fails
int runVelkMessageLoop();                    // returns the quit message's wParam
void endVelkInterface();
LRESULT CALLBACK wndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK panelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Deletes the fonts the state owns; the stock font is never deleted.
void releaseOwnedFonts(AppState& state);
// Writes a failure caught at the edge of a window procedure into the log box.
void reportHandlerFailure(AppState& state, const std::string& message) noexcept;

// What the window does with a message event; replaceable so a test can
// watch the hand-over.
using MqEventHandler = void (*)(AppState& state, const VelkMqEvent& event);
extern MqEventHandler g_mqEventHandler;

// Building the pages (pages.cpp).
void buildMainWindowContent(AppState& state);

// Dispatch of commands and notifications (dispatch.cpp). Each returns true
// when a row of the dispatch table applied, with its result in *result.
bool dispatchCommand(AppState& state, int id, int code, HWND sender);
bool dispatchNotify(AppState& state, const NMHDR& header, LRESULT* result);

// Page switching (page_switching.cpp).
void showPage(AppState& state, int page);
void selectTabAndShowPage(AppState& state, int page);

// The file-field buttons of the ledger page (file_fields.cpp).
void chooseDeviceModel(AppState& state);
void addJsonDataFile(AppState& state);
void addOriginFile(AppState& state);

// ---------------------------------------------------------------------------
// Controls (controls.cpp).

HWND addButton(AppState& state, HWND parent, int id, const std::string& text, int x, int y, int width, int height);
HWND addLabel(AppState& state, HWND parent, const std::string& text, int x, int y, int width, int height);
HWND addEdit(AppState& state, HWND parent, int id, const std::string& initialText, int x, int y, int width,
             int height, DWORD extraStyle = 0);
HWND addLabeledEdit(AppState& state, HWND parent, const std::string& labelText, int id,
                    const std::string& initialText, int x, int y, int labelWidth, int editWidth,
                    DWORD extraStyle = 0);
HWND addMultilineEdit(AppState& state, HWND parent, int id, const std::string& initialText, int x, int y,
                      int width, int height, bool readOnly);
HWND addXmlBox(AppState& state, HWND parent, int id, int x, int y, int width, int height);
HWND addGroup(AppState& state, HWND parent, const std::string& text, int x, int y, int width, int height);
HWND addChoiceBox(AppState& state, HWND parent, int id, int x, int y, int width, int height,
                  const std::vector<std::string>& entries, int selected);
HWND addTree(AppState& state, HWND parent, int id, int x, int y, int width, int height);
HWND addListView(AppState& state, HWND parent, int id, int x, int y, int width, int height);
void setControlFont(HWND control, HFONT font);

// Multi-line edits hold far more than the system's default of about 32,000
// characters, so the log box never stops taking lines.
constexpr WPARAM kMultilineTextLimit = 0x7FFFFFFE;

HWND findControl(HWND window, int id);
BOOL CALLBACK enumFindControl(HWND child, LPARAM search);
std::string getText(HWND window, int id);
void setText(HWND window, int id, const std::string& text);
void appendLog(AppState& state, const std::string& line);
void appendLogW(AppState& state, const std::wstring& line);

// ---------------------------------------------------------------------------
// Dialogs and message boxes (dialogs.cpp). The system calls go through
// these pointers so tests can answer them without a modal loop.

using FileDialogCall = BOOL(WINAPI*)(OPENFILENAMEW*);
using MessageBoxCall = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
extern FileDialogCall g_openFileNameCall;
extern FileDialogCall g_saveFileNameCall;
extern MessageBoxCall g_messageBoxCall;

constexpr DWORD kFileDialogBufferChars = 4096;
// filter: pairs of description and pattern, each ending with a NUL, the list
// with a second NUL.
bool openFileDialog(HWND owner, const wchar_t* title, const wchar_t* filter, std::string& path);
bool saveFileDialog(HWND owner, const wchar_t* title, const wchar_t* filter, const wchar_t* defaultExtension,
                    std::string& path);
int showMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type);

extern const wchar_t kXmlFileFilter[];
extern const wchar_t kDataFileFilter[];
extern const wchar_t kIcdFileFilter[];
extern const wchar_t kExportXmlFilter[];

// ---------------------------------------------------------------------------
// Operations of the pages that the dispatch table reaches. Each file named
// below holds them; until an operation is written it changes nothing.

// ledger_form.cpp
VelkToolConfig readConfig(HWND window);
std::string selectedFrontType(AppState& state);
void runGetLedger(AppState& state);
void updateDetails(AppState& state);
// ledger_tree.cpp: selects the tree item of one device's monitoring point
// without acting on the selection (the caller has done what it calls for).
void selectLedgerTreeItemOf(AppState& state, int device, int monitor);

// tracing.cpp
void runInitMq(AppState& state);
void runTrace(AppState& state);
void runParse(AppState& state);
void updatePathsForSelection(AppState& state);

// json_page.cpp
void addJsonEvent(AppState& state, const VelkMqEvent& event);
void refreshJsonMonitorChoices(AppState& state, const std::string& preferredKey);
void selectJsonMonitorChoice(AppState& state, int index);
void rebuildJsonTree(AppState& state);
void updateJsonDetail(AppState& state);

// preview_page.cpp
void refreshPreviewFromWorkbook(AppState& state, const std::string& path);
void refreshPreviewWorkbookChoices(AppState& state, const std::string& preferredPath);
void populatePreviewList(AppState& state, int topRow, int scroll);
void resetPreviewColumns(HWND list, unsigned count);
void updatePreviewFont(AppState& state);
void startPreviewEdit(AppState& state, int item, int subItem);
// A double click on a list cell: notes the clicked row and posts
// WM_APP_EDIT_CELL, whose handler opens the editor on that row when it is
// still in the list and the rows were not replaced meanwhile, else on none.
void requestPreviewEdit(AppState& state, int item, int subItem);
void startRequestedPreviewEdit(AppState& state, int item, int subItem);
void commitPreviewEdit(AppState& state);
LRESULT drawPreviewColours(AppState& state, NMLVCUSTOMDRAW& draw);
void runImportIcd(AppState& state);

// xml_page.cpp
std::string generateReverseXml(AppState& state, bool interactive);
void updateXmlPreviewText(AppState& state);
void highlightXmlSearch(AppState& state, bool focus, bool next);
void runXmlSearchStep(AppState& state);
void runExportXml(AppState& state);

// ---------------------------------------------------------------------------
// Workbook preview (preview_*.cpp) beside its window-free rules.

std::string previewWorkbookLabel(const std::string& path, const std::string& traceRoot);

// Operations of the preview page beside those the dispatch table reaches.
void capturePreviewViewport(AppState& state, int& topRow, int& scroll);
void addPreviewWorkbookChoice(AppState& state, std::vector<PreviewWorkbookChoice>& choices,
                              std::set<std::string>& seen, const std::string& path, const VelkToolConfig& config);
// Empties the preview for a new trace: workbook, sheets, boxes and list;
// zoom and search stay.
void resetWorkbookPreview(AppState& state);
// The sheet row an item of the preview list stands for (its item data), -1
// when it cannot be read; and the list position of a sheet row, -1 if hidden.
int previewItemRow(HWND list, int item);
int findPreviewItem(HWND list, int rowIndex);

// ---------------------------------------------------------------------------
// Tracing, conversions and trace workspaces (tracing.cpp, trace_*.cpp,
// busy_popup.cpp).

// Creates the monitoring point's workspace, points config (device model,
// inputs, output) at it and shows that in the ledger page's file fields.
void prepareTraceWorkspace(AppState& state, VelkToolConfig& config, const VelkLedgerDevice& device,
                           const VelkLedgerMonitor& monitor);
// Converts one trace workspace; reason is "trace-start", "data" or "trace".
// An empty dir converts from the form's fields.
void autoParseTraceDir(AppState& state, const std::string& dir, const std::string& reason);
// Refills the data and origin fields from the workspace when it is the
// current monitoring point's.
void refreshTraceInputsFromDisk(AppState& state, const std::string& dir);

// The popup shown while a conversion of arriving data runs.
void showBusyPopup(AppState& state);
// Closes the busy popup when it ends, normally or by a failure.
class BusyPopupGuard {
public:
    explicit BusyPopupGuard(AppState& state) : state_(state) {}
    ~BusyPopupGuard();
    BusyPopupGuard(const BusyPopupGuard&) = delete;
    BusyPopupGuard& operator=(const BusyPopupGuard&) = delete;

private:
    AppState& state_;
};

// Callbacks handed to the messaging side. The log callback appends each
// line to the log box and is used only during the call; the event callback
// holds only the main window's handle and posts a heap copy of each event
// as WM_APP_MQ_EVENT, so it may run on any thread.
LogCallback makeLogCallback(AppState& state);
MqEventCallback makeMqEventCallback(AppState& state);

// ---------------------------------------------------------------------------
// JSON records page (json_*.cpp) beside the operations the dispatch table
// reaches.

// Whether the record shows under the current monitoring point.
bool jsonItemVisible(const AppState& state, const JsonItem& item);
// Index of the newest record shown under the current monitoring point, -1
// when there is none.
int latestVisibleJsonIndex(const AppState& state);
// Drops the records of one trace workspace when a trace of it starts and
// makes that workspace the current monitoring point.
void resetJsonSession(AppState& state, const std::string& traceDir);
// Appends an entry to the monitor box's list unless its key was added before.
void addJsonMonitorChoice(AppState& state, std::set<std::string>& seen, const std::string& label,
                          const std::string& key, int deviceIndex, int monitorIndex);
// A cell holding a record index, owned by the state, for a tree item's data.
int* makeJsonRef(AppState& state, int index);

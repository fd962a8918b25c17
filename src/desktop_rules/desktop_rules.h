// The window's rules that need no window: the records the pages hold, path
// lists and the choices behind the pages' boxes, the reading, filtering and
// editing of the workbook preview, and the trace workspace paths. Builds on
// every target, so all of it is tested natively too.
#pragma once

#include <string>
#include <vector>

#include "platform.h"
#include "velk.h"
#include "velk_text.h"

// UTF-8 inside the interface, UTF-16 only at the calls into the window system.
inline std::wstring u8w(const std::string& text) { return velkUtf8ToUtf16(text); }
inline std::string w8(const std::wstring& text) { return velkUtf16ToUtf8(text); }

// ---------------------------------------------------------------------------
// Records held by the pages.

struct JsonItem {
    std::string kind;
    std::string title;
    std::string body;
    std::string path;
    std::string dataType;
    std::string monitor;
    std::string traceDir;
};

struct PreviewRow {
    std::vector<std::string> values;
    std::vector<std::string> savedValues;
    std::vector<std::string> styles;
    std::string phase;
    int type = 0;
};

struct PreviewSheet {
    std::string name;
    std::vector<PreviewRow> rows;
    int columnCount = 0;
};

// A cell background as its three channels; the window makes a COLORREF of it.
struct PreviewColour {
    unsigned char red = 0;
    unsigned char green = 0;
    unsigned char blue = 0;
};
inline bool operator==(const PreviewColour& a, const PreviewColour& b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// ---------------------------------------------------------------------------
// Path lists and the pages' choices (path_list.cpp, page_choices.cpp).

std::vector<std::string> splitPathList(const std::string& text);
std::string joinPaths(const std::vector<std::string>& list);
std::string readAllText(const std::string& path);

// The JSON data field after adding one file: one path a line, the path
// added unless the list already holds it.
std::string jsonDataFieldWith(const std::string& fieldText, const std::string& path);
// The origin field after adding one file: the path on a new line, always.
std::string originFieldWith(const std::string& fieldText, const std::string& path);

int typeFilterForSelection(int selection);
std::string phaseFilterForSelection(int selection);
int zoomPercentForSelection(int selection, int current);
// The monitor key kept for the refill of the JSON page's monitor box after
// the box closes.
std::string monitorKeyAfterCloseUp(const std::string& currentKey, const std::string& pendingKey);
// The workbook the preview page prefers when it is shown.
std::string preferredPreviewWorkbook(const std::string& currentWorkbookPath, const std::string& outputPath);
bool previewNeedsLoading(bool sheetsEmpty, const std::string& preferredPath, bool preferredExists);
bool xmlNeedsRegenerating(bool xmlStale, const std::string& generatedXml);

// ---------------------------------------------------------------------------
// The two text rules the preview shares with the tracing and JSON pages
// (path_and_label_text.cpp).

// A path's normal form: absolute, lexically normal, every slash a backslash.
// Compared byte for byte.
std::string normalizedPathPrefix(const std::string& path);
// The text cut to at most limit bytes on a whole UTF-8 character, "..." added.
std::string truncateText(const std::string& text, unsigned limit);

// ---------------------------------------------------------------------------
// The workbook preview (preview_workbook.cpp, preview_rules.cpp).

constexpr int kPreviewMaxColumn = 256;  // cells placed further right are ignored
// Why a workbook's text gave no sheets: it is no XML, or no sheet of it is
// in the layout the engine writes (a workbook saved again by a spreadsheet
// program, whose styles and cell positions the colours and edits cannot use).
enum class PreviewReadFailure { None, NotXml, ForeignLayout };
// Reads a result workbook's text into sheets; false, with no sheets and the
// reason stored through failure when that is not null, when it cannot.
bool parsePreviewWorkbook(const std::string& xmlText, std::vector<PreviewSheet>& sheets,
                          PreviewReadFailure* failure = nullptr);
std::string labelWithoutPhase(const std::string& text);
// An item key of column 9 ("V_A_Ua", "F_S_B_Pst") without its phase piece,
// the same for the rows of one item in each phase; unchanged without one.
std::string keyWithoutPhase(const std::string& field);
bool previewRowShown(const PreviewRow& row, int typeFilter, const std::string& phaseFilter,
                     const std::string& search);
// What makes phase rows one item: column 9 without its phase piece, the
// label without its phase and columns 2 to 5, all as read from the workbook.
// Two values that share name and description but not their DO differ here.
std::string previewItemKey(const PreviewRow& row);
// Takes an edited cell into the sheet, carried to the other phases' rows of
// the same item (the same previewItemKey) and to no other row. False when
// the row index is no row of the sheet.
bool applyPreviewEdit(PreviewSheet& sheet, int rowIndex, int column, const std::string& text);
bool previewCellEditable(const PreviewSheet& sheet, int rowIndex, int column);
// The background of one cell; false when it keeps the list's default.
bool previewCellBackground(const PreviewRow& row, int column, PreviewColour& colour);
std::string previewColumnName(int index);
int previewColumnWidth(int index, int zoomPercent);
int previewFontHeight(int zoomPercent);

// ---------------------------------------------------------------------------
// Trace workspaces (trace_paths.cpp).

// Paths of one trace workspace compared in their normal form; false when
// either text is empty.
bool sameTraceDir(const std::string& a, const std::string& b);
// Whether path lies in dir or is dir itself; true when either text is empty.
bool pathIsUnderDir(const std::string& path, const std::string& dir);
// Inputs of a trace workspace, directly in dir, sorted by the bytes of the
// full path; empty when dir does not exist; throws when it cannot be read.
std::vector<std::string> collectJsonDataFiles(const std::string& dir);
std::vector<std::string> collectOriginFiles(const std::string& dir);
// One member of a trace_context.json as text; "" when the file, the JSON
// or the member is missing or broken.
std::string contextStringValue(const std::string& path, const std::string& name);
// Several members from one reading of the file, in the order of names.
std::vector<std::string> contextStringValues(const std::string& path, const std::vector<std::string>& names);

// The title of a JSON records tree group (json_text.cpp).
std::wstring jsonGroupTitle(const std::string& kind);

// Rebuilding the device model from the edited workbook preview, and the
// numbered text and search of the XML page. Everything here works without a
// window, so it can be checked on its own.
#pragma once

#include <string>
#include <vector>

#include "desktop_rules.h"

namespace tinyxml2 {
class XMLElement;
}

// What a data sheet's name selects in the device model.
struct ReverseSheetSpec {
    std::string topic;     // "RTDATA" or "HISDATA"
    std::string dataType;  // "01", "02" or "03"
    std::string wiring;    // "star" or "delta"
};

// One item row of the preview, prepared for writing back.
struct ReverseRowEdit {
    std::string label;        // column 1 without its phase label
    std::string name;         // the Value name rebuilt from column 9
    std::string arrayBase;    // column 2
    std::string valueOffset;  // column 3
    std::string finalOffset;  // column 4
    std::string DO;           // column 5 as edited
    std::string DA;           // column 5 as edited, in the model's offset form
    std::string savedDO;      // column 5 as read from the workbook
    std::string savedDA;
    bool changed = false;     // any cell differs from the workbook
    // The key name of column 9 as read ("HarmV[2-5]"), which the element's
    // name and Offset give in the workbook engine.
    std::string savedKeyName;
    // "A", "B" or "C" for a row of an item shown once per phase, else "".
    std::string phase;
    // Equal for the phase rows of one item (its cells as read, phase left
    // out): such rows come from one Value element.
    std::string itemKey;
    // Which attributes the row writes. A row prepared from the preview
    // writes only what its edited cells give, so an unedited row leaves its
    // element exactly as it was; a row built by hand writes every value given.
    bool writeName = true;    // columns 2 or 9 edited
    bool writeDO = true;      // the DO of column 5 edited
    bool writeDA = true;      // the DA of column 5 or column 3 edited
    bool writeOffset = true;  // column 4 edited
};

// One Value element of the parsed model with the context it stands in.
struct ValueNodeRef {
    tinyxml2::XMLElement* element = nullptr;
    std::string topic;
    std::string dataType;
    std::string wiring;
};

ReverseSheetSpec reverseSheetSpecFor(const std::string& sheetName);
std::string cleanPhaseLabelForReverse(std::string text);
void parseConfigText(const std::string& text, std::string& DO, std::string& DA);
std::string reverseDaForXml(std::string DA, const std::string& valueOffset);
std::string reverseNameFromField(const std::string& field, const std::string& arrayBase);
// The key name the workbook engine shows for a Value name and Offset
// attribute: "HarmV_%2,5%" with Offset "1" gives "HarmV[3-6]".
std::string shownKeyNameOf(const std::string& name, const char* offset);

// The rows of one sheet in the order they claim elements: edited rows first,
// each group in sheet order.
std::vector<ReverseRowEdit> collectReverseRowsOfSheet(const PreviewSheet& sheet);
// The rows of the sheet on show; none when the index names no sheet.
std::vector<ReverseRowEdit> collectReverseRows(const std::vector<PreviewSheet>& sheets, int sheetIndex);

// Appends the element, its following siblings and all their descendants
// that are Value elements, in document order.
void collectValueNodes(tinyxml2::XMLElement* element, std::string topic, std::string dataType, std::string wiring,
                       std::vector<ValueNodeRef>& list);

struct ReverseXmlOutcome {
    bool parsed = false;   // false: the model text is no XML document
    std::string text;      // the rewritten model, printed indented
    int updatedRows = 0;   // items (a row, or the phase rows of one item) that found their element
};

// Writes the rows of the named sheet back into a copy of the model text.
ReverseXmlOutcome rebuildDeviceModel(const std::string& modelText, const std::string& sheetName,
                                     const std::vector<ReverseRowEdit>& rows);

// The XML page's text: every line numbered, each ending with CR LF.
std::string xmlPreviewDisplayText(const std::string& text);

// One search step over the shown text (UTF-16, as the box holds it).
// Updates lastSearch and searchPos as a stepping search does; false without
// a hit, leaving both unchanged.
bool findXmlSearchHit(const std::wstring& displayText, const std::string& search, bool next,
                      std::string& lastSearch, int& searchPos, size_t& hitPosition, size_t& hitLength);

// Reads a result workbook back into the preview's sheets: the cells of each
// row by column, their styles, the row type from the row style and the phase
// each row belongs to.
#include <cerrno>
#include <cstdlib>

#include <tinyxml2.h>

#include "desktop_rules.h"
#include "velk_xml_bound.h"

namespace {

constexpr size_t kInitialColumns = 64;

int rowTypeForStyle(const std::string& style) {
    if (style == "MatchGreen") return 1;
    if (style == "MatchOrange") return 2;
    if (style == "MatchRed") return 3;
    if (style == "Head") return 4;
    if (style == "Section") return 5;
    if (style == "Sub") return 6;
    return 0;
}

bool isItemRow(int type) { return type >= 1 && type <= 3; }

// The phase a row's first cell names: "A相..." or exactly "A 相", likewise B, C, T.
std::string ownPhase(const std::string& firstCell) {
    for (const char* phase : kPhaseLetters) {
        const std::string letter(phase);
        if (startsWith(firstCell, letter + "相") || firstCell == letter + " 相") return letter;
    }
    return std::string();
}

// An "ss:Index" value: a decimal integer with optional sign; anything below
// 1, or no number at all, is column 1. Values too large for an int stay
// beyond the last column the preview keeps.
long cellIndexValue(const char* text) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text) return 1;
    if (errno == ERANGE) return value > 0 ? kPreviewMaxColumn + 1L : 1;
    return value < 1 ? 1 : value;
}

std::string attributeText(const tinyxml2::XMLElement& element, const char* name) {
    const char* value = element.Attribute(name);
    return value ? std::string(value) : std::string();
}

std::string cellText(const tinyxml2::XMLElement& cell) {
    const tinyxml2::XMLElement* data = cell.FirstChildElement("Data");
    const char* text = data ? data->GetText() : nullptr;
    return text ? std::string(text) : std::string();
}

// Cells, styles and row style of one row, before its phase is known.
PreviewRow readRow(const tinyxml2::XMLElement& rowElement) {
    PreviewRow row;
    row.values.assign(kInitialColumns, std::string());
    row.styles.assign(kInitialColumns, std::string());
    std::string rowStyle;
    long position = 1;
    for (const tinyxml2::XMLElement* cell = rowElement.FirstChildElement("Cell"); cell;
         cell = cell->NextSiblingElement("Cell")) {
        const char* index = cell->Attribute("ss:Index");
        if (index && *index) position = cellIndexValue(index);
        // A cell placed beyond the last column kept would make the row as
        // long as its index says; such a file is no workbook of ours.
        if (position <= kPreviewMaxColumn) {
            const size_t column = static_cast<size_t>(position);
            if (row.values.size() < column) {
                row.values.resize(column);
                row.styles.resize(column);
            }
            row.values[column - 1] = cellText(*cell);
            const std::string style = attributeText(*cell, "ss:StyleID");
            row.styles[column - 1] = style;
            if ((rowStyle.empty() && !style.empty()) || startsWith(style, "Match")) rowStyle = style;
        }
        if (position <= kPreviewMaxColumn) ++position;
    }
    while (row.values.size() > 1 && row.values.back().empty()) {
        row.values.pop_back();
        row.styles.pop_back();
    }
    row.savedValues = row.values;
    row.type = rowTypeForStyle(rowStyle);
    return row;
}

// Phases follow the workbook's layout: a phase row ("Sub") names the phase of
// the items below it, and an item's raw-value row, whose first cell is empty,
// belongs to the final-value row above it. A category row (a "Sub" row that
// names no phase) or a block row ("Section") starts anew: the items after it
// have no phase until a phase row names one.
struct PhaseMemory {
    std::string section;
    std::string lastItem;
};

void assignPhase(PreviewRow& row, PhaseMemory& memory) {
    const std::string firstCell = row.values.empty() ? std::string() : row.values.front();
    const std::string own = ownPhase(firstCell);
    if (row.type == 6) {
        row.phase = own;
        memory.section = own;
        if (own.empty()) memory.lastItem.clear();
    } else if (row.type == 5) {
        row.phase.clear();
        memory = PhaseMemory();
    } else if (isItemRow(row.type)) {
        if (!own.empty()) {
            row.phase = own;
        } else {
            row.phase = firstCell.empty() ? memory.lastItem : memory.section;
        }
        if (!row.phase.empty()) memory.lastItem = row.phase;
    } else {
        row.phase.clear();
    }
}

PreviewSheet readSheet(const tinyxml2::XMLElement& worksheet) {
    PreviewSheet sheet;
    sheet.name = attributeText(worksheet, "ss:Name");
    const tinyxml2::XMLElement* table = worksheet.FirstChildElement("Table");
    if (!table) return sheet;
    PhaseMemory memory;
    for (const tinyxml2::XMLElement* rowElement = table->FirstChildElement("Row"); rowElement;
         rowElement = rowElement->NextSiblingElement("Row")) {
        PreviewRow row = readRow(*rowElement);
        assignPhase(row, memory);
        if (static_cast<int>(row.values.size()) > sheet.columnCount) {
            sheet.columnCount = static_cast<int>(row.values.size());
        }
        sheet.rows.push_back(std::move(row));
    }
    return sheet;
}

// Every sheet the engine writes opens with its block row ("Section") or its
// head row ("Head"), styled from column A on. A spreadsheet program that
// saves the workbook again renames the styles (and may prefix every element
// or drop the cell positions): read anyway, such a workbook would show no
// colours, allow no edits and put the raw values in the wrong columns.
bool opensInEngineLayout(const PreviewSheet& sheet) {
    if (sheet.rows.empty()) return false;
    const std::string& style = sheet.rows.front().styles.front();
    return style == "Head" || style == "Section";
}

bool fail(PreviewReadFailure reason, std::vector<PreviewSheet>& sheets, PreviewReadFailure* failure) {
    sheets.clear();
    if (failure) *failure = reason;
    return false;
}

}  // namespace

bool parsePreviewWorkbook(const std::string& xmlText, std::vector<PreviewSheet>& sheets,
                          PreviewReadFailure* failure) {
    sheets.clear();
    if (failure) *failure = PreviewReadFailure::None;
    if (!velkXmlAttributesWithinBound(xmlText)) return fail(PreviewReadFailure::NotXml, sheets, failure);
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.Parse(xmlText.data(), xmlText.size()) != tinyxml2::XML_SUCCESS) {
        return fail(PreviewReadFailure::NotXml, sheets, failure);
    }
    const tinyxml2::XMLElement* workbook = document.FirstChildElement("Workbook");
    bool ours = false;
    for (const tinyxml2::XMLElement* worksheet = workbook ? workbook->FirstChildElement("Worksheet") : nullptr;
         worksheet; worksheet = worksheet->NextSiblingElement("Worksheet")) {
        sheets.push_back(readSheet(*worksheet));
        ours = ours || opensInEngineLayout(sheets.back());
    }
    if (!ours) return fail(PreviewReadFailure::ForeignLayout, sheets, failure);
    return true;
}

std::string labelWithoutPhase(const std::string& text) {
    static const char* const kPrefixes[] = {"A相", "B相", "C相", "T相"};
    for (const char* prefix : kPrefixes) {
        if (startsWith(text, prefix)) return text.substr(4);
    }
    return text;
}

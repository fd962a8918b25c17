// Rules of the workbook preview that need no window: which rows the filters
// show, how an edit is carried to the other phases of an item, the colours
// of the cells and the sizes the zoom gives columns and font.
#include <algorithm>

#include "desktop_rules.h"

namespace {

bool isItemRow(int type) { return type >= 1 && type <= 3; }

bool isLinePhase(const std::string& phase) { return phase == "A" || phase == "B" || phase == "C"; }

bool passesTypeFilter(const PreviewRow& row, int typeFilter) { return typeFilter == -1 || row.type == typeFilter; }

bool passesPhaseFilter(const PreviewRow& row, const std::string& phaseFilter) {
    if (phaseFilter.empty()) return true;
    if (isItemRow(row.type)) return row.phase == phaseFilter;
    if (row.type == 6) return row.phase.empty() || row.phase == phaseFilter;
    return true;
}

bool passesSearch(const PreviewRow& row, const std::string& search) {
    const std::string needle = asciiLowerCopy(trimCopy(search));
    if (needle.empty()) return true;
    for (const std::string& value : row.values) {
        if (asciiLowerCopy(value).find(needle) != std::string::npos) return true;
    }
    return false;
}

void setValue(PreviewRow& row, int column, const std::string& text) {
    const size_t index = static_cast<size_t>(column);
    if (row.values.size() <= index) row.values.resize(index + 1);
    row.values[index] = text;
}

bool hasFirstValue(const PreviewRow& row) { return !row.values.empty() && !row.values.front().empty(); }

}  // namespace

bool previewRowShown(const PreviewRow& row, int typeFilter, const std::string& phaseFilter,
                     const std::string& search) {
    return passesTypeFilter(row, typeFilter) && passesPhaseFilter(row, phaseFilter) && passesSearch(row, search);
}

bool previewCellEditable(const PreviewSheet& sheet, int rowIndex, int column) {
    if (rowIndex < 0 || rowIndex >= static_cast<int>(sheet.rows.size())) return false;
    if (column < 1 || column > 4) return false;
    const PreviewRow& row = sheet.rows[static_cast<size_t>(rowIndex)];
    return isItemRow(row.type) && hasFirstValue(row);
}

bool applyPreviewEdit(PreviewSheet& sheet, int rowIndex, int column, const std::string& text) {
    if (rowIndex < 0 || rowIndex >= static_cast<int>(sheet.rows.size()) || column < 0) return false;
    PreviewRow& edited = sheet.rows[static_cast<size_t>(rowIndex)];
    const std::string item = previewItemKey(edited);
    setValue(edited, column, text);
    if (!isLinePhase(edited.phase) || edited.values.empty()) return true;
    // The three phases of one item differ only in the phase in front of the
    // name; what is set for one of them holds for all three. Only item rows
    // take it: the phase and category rows are no value points. Values that
    // merely look alike (one name and description under two DOs) are told
    // apart by the rest of their cells as read.
    for (PreviewRow& row : sheet.rows) {
        if (!isItemRow(row.type) || !isLinePhase(row.phase) || !hasFirstValue(row)) continue;
        if (previewItemKey(row) == item) setValue(row, column, text);
    }
    return true;
}

std::string previewItemKey(const PreviewRow& row) {
    static const std::string kEmpty;
    // A row read without its cells (built by hand) counts as read as it is.
    const std::vector<std::string>& saved = row.savedValues.size() > 4 ? row.savedValues : row.values;
    const auto cell = [&](size_t column) -> const std::string& {
        return column - 1 < saved.size() ? saved[column - 1] : kEmpty;
    };
    const char separator = '\x1f';
    return keyWithoutPhase(cell(9)) + separator + trimCopy(labelWithoutPhase(cell(1))) + separator + cell(2) +
           separator + cell(3) + separator + cell(4) + separator + cell(5);
}

std::string keyWithoutPhase(const std::string& field) {
    std::vector<std::string> pieces;
    for (size_t start = 0; start < field.size();) {
        const size_t separator = field.find('_', start);
        pieces.push_back(field.substr(start, separator == std::string::npos ? std::string::npos : separator - start));
        if (separator == std::string::npos) break;
        start = separator + 1;
    }
    for (size_t i = 1; i + 1 < pieces.size(); ++i) {
        if (!isPhasePiece(pieces[i])) continue;
        pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(i));
        std::string joined = pieces.front();
        for (size_t j = 1; j < pieces.size(); ++j) joined += "_" + pieces[j];
        return joined;
    }
    return field;
}

bool previewCellBackground(const PreviewRow& row, int column, PreviewColour& colour) {
    const std::string style =
        column >= 0 && column < static_cast<int>(row.styles.size()) ? row.styles[static_cast<size_t>(column)] : "";
    if (style == "OriginPickBlue") {
        colour = PreviewColour{0xCF, 0xE2, 0xF3};
        return true;
    }
    switch (row.type) {
        case 1:
        case 4:
            colour = PreviewColour{0xD9, 0xEA, 0xD3};
            return true;
        case 2:
            colour = PreviewColour{0xFC, 0xE4, 0xD6};
            return true;
        case 3:
            colour = PreviewColour{0xF4, 0xCC, 0xCC};
            return true;
        case 5:
            colour = PreviewColour{0xE8, 0xEE, 0xF7};
            return true;
        case 6:
            colour = PreviewColour{0xF4, 0xF4, 0xF4};
            return true;
        default:
            return false;
    }
}

std::string previewColumnName(int index) {
    std::string name;
    for (int number = index + 1; number > 0; number = (number - 1) / 26) {
        name.insert(name.begin(), static_cast<char>('A' + (number - 1) % 26));
    }
    return name;
}

int previewColumnWidth(int index, int zoomPercent) {
    const int zoom = std::clamp(zoomPercent, 60, 200);
    int width = 110;
    if (index == 0) width = 210;
    if (index == 4 || index == 6) width = 300;
    return zoom * width / 100;
}

int previewFontHeight(int zoomPercent) { return -std::max(10, zoomPercent * 16 / 100); }

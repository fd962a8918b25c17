// How the cells of one preview row map back onto a Value element: the sheet
// name gives topic, data type and wiring; column 1 the label, column 9 the
// Value name, column 3 the offset form of DA and column 5 the DO and DA paths.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <regex>

#include "reverse_xml.h"

namespace {

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

bool isItemRow(int type) { return type >= 1 && type <= 3; }

// Pieces between "_": empty pieces inside count, a "_" at the very end adds none.
std::vector<std::string> splitAtUnderscores(const std::string& text) {
    // The loop ends once start reaches the text's end, so "a__b_" gives "a", "" and "b", and an
    // empty text gives no pieces.
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < text.size()) {
        const size_t separator = text.find('_', start);
        if (separator == std::string::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, separator - start));
        start = separator + 1;
    }
    return pieces;
}

// Puts back the "_" that the split removed, so a key name that itself holds one survives: pieces
// X, A, Harm, V joined from index 2 give "Harm_V".
std::string joinFrom(const std::vector<std::string>& pieces, size_t first) {
    std::string joined;
    for (size_t i = first; i < pieces.size(); ++i) {
        if (i > first) joined += '_';
        joined += pieces[i];
    }
    return joined;
}

// A key is item, phase and key name joined by "_". Items whose own name holds
// "_" (F_S, F_L) put the phase further right, so the key name starts after
// the first phase piece past the item's first piece.
std::string keyNameOfField(const std::string& field) {
    const std::vector<std::string> pieces = splitAtUnderscores(field);
    // The bounds leave out the first and last piece, so a phase letter there is not taken as the
    // phase. "F_S_A_HarmV[2-5]" stops at index 2 and gives "HarmV[2-5]", while "X_A" comes back
    // whole.
    for (size_t i = 1; i + 1 < pieces.size(); ++i) {
        if (isPhasePiece(pieces[i])) return joinFrom(pieces, i + 1);
    }
    return field;
}

// The leading decimal integer of a text, 0 without one or beyond 32 bits.
long long leadingInteger(const std::string& text) {
    // strtoll sets errno only on failure, so a stale ERANGE from an earlier call would otherwise
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE) return 0;
    if (value < INT_MIN || value > INT_MAX) return 0;
    return value;
}

// Stricter than leadingInteger: trailing characters make it fail, so "1x" is refused rather than
// read as 1. The 32-bit limit also keeps sums of two results well inside long long.
bool readWholeInt(const std::string& text, long long& value) {
    errno = 0;
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, 10);
    return end != text.c_str() && *end == '\0' && errno != ERANGE && value >= INT_MIN && value <= INT_MAX;
}

// Takes the text between the quotes that follow the first marker. A missing marker or closing
// quote gives an empty path.
std::string quotedPathAfter(const std::string& text, const std::string& marker) {
    const size_t open = text.find(marker + "\"");
    if (open == std::string::npos) return std::string();
    const size_t begin = open + marker.size() + 1;
    const size_t close = text.find('"', begin);
    if (close == std::string::npos) return std::string();
    return text.substr(begin, close - begin);
}

// Columns count from 1. Rows lose their trailing empty cells when read, so a column past the end
// reads as empty; the static string keeps that returned reference valid.
const std::string& cellOf(const std::vector<std::string>& values, size_t column) {
    static const std::string kEmpty;
    return column - 1 < values.size() ? values[column - 1] : kEmpty;
}

ReverseRowEdit reverseRowEdit(const PreviewRow& row) {
    ReverseRowEdit edit;
    const std::vector<std::string>& values = row.values;
    edit.label = cleanPhaseLabelForReverse(cellOf(values, 1));
    edit.arrayBase = cellOf(values, 2);
    edit.valueOffset = cellOf(values, 3);
    edit.finalOffset = cellOf(values, 4);
    edit.name = reverseNameFromField(cellOf(values, 9), edit.arrayBase);
    parseConfigText(cellOf(values, 5), edit.DO, edit.DA);
    if (!edit.valueOffset.empty()) edit.DA = reverseDaForXml(edit.DA, edit.valueOffset);
    const std::vector<std::string>& saved = row.savedValues.size() > 4 ? row.savedValues : row.values;
    parseConfigText(cellOf(saved, 5), edit.savedDO, edit.savedDA);
    edit.changed = row.values != row.savedValues;

    edit.savedKeyName = keyNameOfField(cellOf(saved, 9));
    if (row.phase == "A" || row.phase == "B" || row.phase == "C") {
        edit.phase = row.phase;
        edit.itemKey = previewItemKey(row);
    }
    // Only what was edited is written back: the workbook shows the element
    // in forms (index ranges, collapsed alternatives, Offset "0") that are
    // not its own.
    const auto edited = [&](size_t column) { return cellOf(values, column) != cellOf(saved, column); };
    std::string shownDO;
    std::string shownDA;
    parseConfigText(cellOf(values, 5), shownDO, shownDA);
    edit.writeName = edited(2) || edited(9);
    edit.writeDO = shownDO != edit.savedDO;
    edit.writeDA = shownDA != edit.savedDA || edited(3);
    edit.writeOffset = edited(4);
    return edit;
}

// Nine cells are needed because the key stands in column 9. Raw-value rows have an empty first
// cell and are left out.
bool usableRow(const PreviewRow& row) {
    return isItemRow(row.type) && row.values.size() > 8 && !row.values.front().empty();
}

}  // namespace

ReverseSheetSpec reverseSheetSpecFor(const std::string& sheetName) {
    ReverseSheetSpec spec;
    spec.topic = contains(sheetName, "实时") ? "RTDATA" : "HISDATA";
    // "03" is tested before "02", so a name holding both gives "03"; a name with neither gives
    // "01".
    spec.dataType = contains(sheetName, "03") ? "03" : contains(sheetName, "02") ? "02" : "01";
    spec.wiring = contains(sheetName, "角") ? "delta" : "star";
    return spec;
}

// matchesRow runs an element's desc through this same function, so both sides of the label
// comparison are normalised alike.
std::string cleanPhaseLabelForReverse(std::string text) { return trimCopy(labelWithoutPhase(text)); }

// Both outputs are overwritten, with an empty string for a path not found. setWhenGiven skips
// empty values, so a cleared path leaves the element's attribute as it was.
void parseConfigText(const std::string& text, std::string& DO, std::string& DA) {
    DO = quotedPathAfter(text, "DO=");
    DA = quotedPathAfter(text, "DA=");
}

std::string reverseDaForXml(std::string DA, const std::string& valueOffset) {
    // The workbook shows the range moved by the offset, so its bounds may be
    // negative ("[-1-2]" for [%-3] over 2 to 5).
    static const std::regex kIndexRange(R"(\[-?\d+--?\d+\])");
    // An offset of 1 gives "[%1]" and -3 gives "[%-3]"; zero or text without a leading number
    // gives "[%-0]". Only the first index range in DA is replaced, and a DA without one is
    // returned unchanged.
    const long long k = leadingInteger(valueOffset);
    const std::string replacement =
        k > 0 ? "[%" + std::to_string(k) + "]" : "[%-" + std::to_string(k < 0 ? -k : 0) + "]";
    std::smatch match;
    if (!std::regex_search(DA, match, kIndexRange)) return DA;
    return match.prefix().str() + replacement + match.suffix().str();
}

std::string reverseNameFromField(const std::string& field, const std::string& arrayBase) {
    static const std::regex kRangedKey(R"(^(.*)\[(\d+)-(\d+)\](.*)$)");
    static const std::regex kArrayBase(R"(^\s*(-?\d+)\s*-->\s*(-?\d+)\s*$)");
    const std::string base = keyNameOfField(field);
    std::smatch key;
    if (!std::regex_match(base, key, kRangedKey)) return base;
    std::string first = key[2].str();
    std::string last = key[3].str();
    std::smatch range;
    // The key shows bounds already moved by Offset, so the unshifted ones from column 2 take
    // precedence: "HarmV[3-6]" with "2 --> 5" gives "HarmV%2,5%". If column 2 does not parse, the
    // key's own bounds are kept.
    if (std::regex_match(arrayBase, range, kArrayBase)) {
        first = range[1].str();
        last = range[2].str();
    }
    return key[1].str() + "%" + first + "," + last + "%" + key[4].str();
}

std::string shownKeyNameOf(const std::string& name, const char* offset) {
    static const std::regex kRangedName(R"(^(.*)%(\d+),(\d+)%$)");
    std::smatch range;
    if (!std::regex_match(name, range, kRangedName)) return name;
    std::string prefix = range[1].str();
    if (!prefix.empty() && prefix.back() == '_') prefix.pop_back();
    std::string first = range[2].str();
    std::string last = range[3].str();
    long long shift = 0;
    long long start = 0;
    long long end = 0;
    // The shift applies only when the offset and both bounds are whole integers; otherwise the
    // name's own bounds are shown unmoved.
    if (offset && readWholeInt(offset, shift) && readWholeInt(first, start) && readWholeInt(last, end)) {
        first = std::to_string(start + shift);
        last = std::to_string(end + shift);
    }
    return prefix + "[" + first + "-" + last + "]";
}

std::vector<ReverseRowEdit> collectReverseRowsOfSheet(const PreviewSheet& sheet) {
    std::vector<ReverseRowEdit> rows;
    for (const PreviewRow& row : sheet.rows) {
        if (!usableRow(row)) continue;
        ReverseRowEdit edit = reverseRowEdit(row);
        // A row with neither label nor name is dropped even if column 5 holds paths.
        if (edit.label.empty() && edit.name.empty()) continue;
        rows.push_back(std::move(edit));
    }
    // findElement gives an element to the first row that matches it, so edited rows go first,
    // before an unedited look-alike can claim their element. The partition must be stable to keep
    // sheet order within each group.
    std::stable_partition(rows.begin(), rows.end(), [](const ReverseRowEdit& row) { return row.changed; });
    return rows;
}

std::vector<ReverseRowEdit> collectReverseRows(const std::vector<PreviewSheet>& sheets, int sheetIndex) {
    // The sign is checked before the cast to size_t, which would turn a negative index into a huge
    // one.
    if (sheetIndex < 0 || sheetIndex >= static_cast<int>(sheets.size())) return {};
    return collectReverseRowsOfSheet(sheets[static_cast<size_t>(sheetIndex)]);
}

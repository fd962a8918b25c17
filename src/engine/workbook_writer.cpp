// Writes the result workbook (SpreadsheetML 2003).
#include <algorithm>
#include <deque>
#include <fstream>
#include <ostream>
#include <stdexcept>

#include "engine.h"
#include "platform.h"

namespace {

const char* const kReplacementChar = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence starting at pos that XML 1.0 can
// hold, or 0 when the byte there starts no such sequence.
size_t xmlCharLength(const char* text, size_t size, size_t pos) {
    const auto byteAt = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byteAt(pos);
    // Among the ASCII control characters below 0x20, XML 1.0 allows only tab, line feed and
    // carriage return.
    if (lead < 0x80) return (lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r') ? 1 : 0;
    size_t length = 0;
    uint32_t code = 0;
    uint32_t minimum = 0;
    // Leads 0xC0 and 0xC1 could only start overlong forms, and those above 0xF4 only codes past
    // U+10FFFF, so none of the branches takes them. A stray continuation byte is refused the same
    // way.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    // Tested before the continuation bytes are read, so a sequence cut off at the end of the text
    // is refused without reading past it.
    if (pos + length > size) return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = byteAt(pos + i);
        if ((next & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E5 80 BC starts as 0x05, becomes 0x140 and ends as
        // 0x503C, the character 值.
        code = (code << 6) | (next & 0x3F);
    }
    // The minimum catches overlong forms: E0 80 80 has the right shape but decodes to 0, below
    // 0x800.
    if (code < minimum || code > 0x10FFFF) return 0;
    // UTF-16 surrogates, and the two codes tested next, are well shaped as bytes but are not XML
    // 1.0 characters.
    if (code >= 0xD800 && code <= 0xDFFF) return 0;
    if (code == 0xFFFE || code == 0xFFFF) return 0;
    return length;
}

// The ASCII bytes that stand for themselves in the workbook's text.
struct PlainAsciiTable {
    bool plain[128] = {};
    PlainAsciiTable() {
        for (int c = 0x20; c < 0x80; ++c) plain[c] = true;
        plain[static_cast<int>('\t')] = plain[static_cast<int>('\n')] = plain[static_cast<int>('\r')] = true;
        // Cleared after the range was set, so the order of these lines matters. The apostrophe
        // stays plain, which is enough because the attributes written in this code use double
        // quotes.
        plain[static_cast<int>('&')] = plain[static_cast<int>('<')] = plain[static_cast<int>('>')] = false;
        plain[static_cast<int>('"')] = false;
    }
};

// Appends the text escaped: runs of characters that need nothing are copied
// in one step, the four markup characters become entities, and every byte
// that starts no XML 1.0 character becomes U+FFFD.
void appendEscaped(std::string& out, const char* text, size_t size) {
    static const PlainAsciiTable table;
    // Start of the stretch not yet copied; text between run and pos needs no change and is
    // appended in one piece. For "a<b" that is "a", then the entity, then "b" after the loop.
    size_t run = 0;
    size_t pos = 0;
    while (pos < size) {
        const unsigned char c = static_cast<unsigned char>(text[pos]);
        // ASCII is settled by the table alone. A control character that is not plain skips
        // xmlCharLength and ends in the default case below.
        if (c < 0x80 && table.plain[c]) {
            ++pos;
            continue;
        }
        if (c >= 0x80) {
            const size_t length = xmlCharLength(text, size, pos);
            if (length > 0) {
                pos += length;
                continue;
            }
        }
        out.append(text + run, pos - run);
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            // A byte XML cannot carry would make the whole workbook unreadable.
            default: out += kReplacementChar; break;
        }
        // Exactly one byte is consumed, so the scan picks up again at the next byte. The two bytes
        // E5 80 at the end of a text therefore give two replacement characters, not one.
        run = ++pos;
    }
    out.append(text + run, pos - run);
}

// The workbook's text, collected row by row and handed to the stream in
// large blocks, so the stream sees few, big writes.
class WorkbookText {
public:
    explicit WorkbookText(std::ostream& out) : writer_(out) { reserveBlock(); }

    void add(const std::string& piece) { text_ += piece; }
    void add(const char* piece) { text_ += piece; }
    void add(const char* piece, size_t size) { text_.append(piece, size); }
    void addEscaped(std::string_view piece) { appendEscaped(text_, piece.data(), piece.size()); }
    // Ends a row (or a fixed line); a full block goes to the stream.
    void endLine() {
        text_ += "\n";
        handOverIfFull();
    }
    // Inside a row of unbounded length (a cell per origin report): a full
    // block goes to the stream, so the row is never held whole.
    void handOverIfFull() {
        if (text_.size() >= kBlockSize) handOver();
    }
    // Everything so far into the stream.
    void flush() {
        handOver();
        writer_.finish();
    }

private:
    static constexpr size_t kBlockSize = size_t{1} << 20;

    // The extra quarter leaves room for the line that crosses the limit, so the buffer seldom has
    // to grow.
    void reserveBlock() { text_.reserve(kBlockSize + kBlockSize / 4); }
    void handOver() {
        if (text_.empty()) return;
        // Nothing here clears text_, so this relies on write leaving it empty; otherwise the same
        // block would be written again. The reservation is then renewed for the next block.
        writer_.write(text_);
        reserveBlock();
    }

    BlockWriter writer_;
    std::string text_;
};

const int kValueColumns = 64;
const int kDeclaredColumns = 73;
const int kOriginValueColumns = 50;
const char kCellEnd[] = "</Data></Cell>";
const size_t kCellEndLength = sizeof kCellEnd - 1;

// Every style ID used in a cell has to be defined here. The styles with a parent inherit borders,
// alignment and font from Default and change only what they name.
const std::vector<std::string>& styleLines() {
    static const std::vector<std::string> lines = {
        "<Style ss:ID=\"Default\" ss:Name=\"Normal\"><Alignment ss:Horizontal=\"Left\" ss:Vertical=\"Center\"/>"
        "<Borders><Border ss:Position=\"Bottom\" ss:LineStyle=\"Continuous\" ss:Weight=\"1\"/>"
        "<Border ss:Position=\"Left\" ss:LineStyle=\"Continuous\" ss:Weight=\"1\"/>"
        "<Border ss:Position=\"Right\" ss:LineStyle=\"Continuous\" ss:Weight=\"1\"/>"
        "<Border ss:Position=\"Top\" ss:LineStyle=\"Continuous\" ss:Weight=\"1\"/></Borders>"
        "<Font ss:FontName=\"SimSun\" ss:Size=\"11\"/></Style>",
        "<Style ss:ID=\"Head\" ss:Parent=\"Default\"><Font ss:Bold=\"1\"/><Interior ss:Color=\"#D9EAD3\" "
        "ss:Pattern=\"Solid\"/></Style>",
        "<Style ss:ID=\"Section\" ss:Parent=\"Default\"><Font ss:Bold=\"1\"/><Interior ss:Color=\"#E8EEF7\" "
        "ss:Pattern=\"Solid\"/></Style>",
        "<Style ss:ID=\"Sub\" ss:Parent=\"Default\"><Font ss:Bold=\"1\"/><Interior ss:Color=\"#F4F4F4\" "
        "ss:Pattern=\"Solid\"/></Style>",
        "<Style ss:ID=\"MatchGreen\" ss:Parent=\"Default\"><Interior ss:Color=\"#D9EAD3\" ss:Pattern=\"Solid\"/></Style>",
        "<Style ss:ID=\"MatchOrange\" ss:Parent=\"Default\"><Interior ss:Color=\"#FCE4D6\" ss:Pattern=\"Solid\"/></Style>",
        "<Style ss:ID=\"MatchRed\" ss:Parent=\"Default\"><Interior ss:Color=\"#F4CCCC\" ss:Pattern=\"Solid\"/></Style>",
        "<Style ss:ID=\"OriginPickBlue\" ss:Parent=\"Default\"><Interior ss:Color=\"#CFE2F3\" "
        "ss:Pattern=\"Solid\"/></Style>",
    };
    return lines;
}

// What comes before a cell's escaped text.
std::string cellOpen(const std::string& attrs) {
    return "<Cell" + attrs + "><Data ss:Type=\"String\">";
}

// One cell whose opening part is prepared.
void addCell(WorkbookText& out, const std::string& open, std::string_view text) {
    out.add(open);
    out.addEscaped(text);
    out.add(kCellEnd, kCellEndLength);
}

// Builds the opening part on every call, which suits the short statistics sheet; the larger sheets
// prepare it once and call addCell.
void writeSsCell(WorkbookText& out, const std::string& text, const std::string& attrs) {
    addCell(out, cellOpen(attrs), text);
}

// count empty cells of one layout, prepared once.
struct EmptyCells {
    std::string cells;
    size_t cellLength = 0;

    EmptyCells(const std::string& open, int count) : cellLength(open.size() + kCellEndLength) {
        cells.reserve(cellLength * static_cast<size_t>(count));
        // All cells are the same text, so each takes exactly cellLength bytes and a number of them
        // can be cut from the end of the string.
        for (int i = 0; i < count; ++i) cells += open + kCellEnd;
    }
    // The last count of them.
    void add(WorkbookText& out, int count) const {
        // Zero or a negative count writes nothing, so callers may pass the plain difference. The
        // count must not exceed the number prepared, or the start offset below would wrap around.
        if (count <= 0) return;
        const size_t size = cellLength * static_cast<size_t>(count);
        // With 64 cells prepared and 60 wanted, the copy starts after the first four and runs to
        // the end.
        out.add(cells.data() + cells.size() - size, size);
    }
};

// Column widths on one line.
void writeColumns(WorkbookText& out, const std::vector<int>& widths, int repeatedCount, int repeatedWidth) {
    for (const int width : widths) out.add("<Column ss:Width=\"" + std::to_string(width) + "\"/>");
    const std::string repeated = "<Column ss:Width=\"" + std::to_string(repeatedWidth) + "\"/>";
    for (int i = 0; i < repeatedCount; ++i) out.add(repeated);
    out.endLine();
}

void writeWorksheetStart(WorkbookText& out, const std::string& name) {
    out.add("<Worksheet ss:Name=\"");
    out.addEscaped(name);
    out.add("\"><Table>");
    out.endLine();
}

void writeWorksheetEnd(WorkbookText& out) {
    out.add("</Table></Worksheet>");
    out.endLine();
}

// The opening of a row holding a single cell that spans the whole width of the sheet.
std::string spanningRowOpen(const std::string& styleId, int cols) {
    // MergeAcross counts the cells added to the first one, so 73 columns need 72. The row is
    // opened here and closed in writeSpanningRow.
    return "<Row>" + cellOpen(cellAttrs(styleId, " ss:MergeAcross=\"" + std::to_string(cols - 1) + "\""));
}

void writeSpanningRow(WorkbookText& out, const std::string& open, const std::string& text) {
    out.add(open);
    out.addEscaped(text);
    out.add(kCellEnd, kCellEndLength);
    out.add("</Row>");
    out.endLine();
}

void writeHeadRow(WorkbookText& out, const std::vector<std::string>& fixedHeads, int valueCount) {
    const std::string head = cellOpen(cellAttrs("Head", ""));
    out.add("<Row>");
    for (const std::string& text : fixedHeads) addCell(out, head, text);
    for (int i = 1; i <= valueCount; ++i) addCell(out, head, "值" + std::to_string(i));
    out.add("</Row>");
    out.endLine();
}

// Returns a reference, possibly to fallback itself, so the fallback must outlive the use of the
// result. The callers pass a static string for that reason.
const std::string& entryOr(const std::vector<std::string>& list, size_t pos, const std::string& fallback) {
    return pos < list.size() ? list[pos] : fallback;
}

// The origin reports that the sheet's items would match, in header order.
// Matches run on a copy of the use marks so the item rows still see the real ones.
std::vector<size_t> chooseHeaderReports(OriginData* origin, const std::string& wiring,
                                        const std::vector<OutItem>& items) {
    std::vector<size_t> chosen;
    if (!origin) return chosen;
    UseMarks marks = origin->used;
    std::set<int32_t> groups;
    for (const OutItem& item : items) {
        if (item.sheetWiring != wiring) continue;
        const OriginMatch match =
            matchOrigin(origin, item.itemDO, item.itemDA, item.phase, item.sheetWiring, kNoBound, kNoBound, &marks);
        if (!match.value.empty() && match.group >= 0) groups.insert(match.group);
    }
    if (groups.empty()) return chosen;
    for (size_t pos = 0; pos < origin->store.headerCount(); ++pos) {
        if (groups.count(origin->store.headerOriginIndex(pos))) chosen.push_back(pos);
    }
    return chosen;
}

std::string_view headerValueOf(const OriginStore& store, size_t header, const std::string& key) {
    if (key.empty()) return std::string_view();
    const std::vector<std::string>& keys = originHeaderKeys();
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key) return store.headerItemValue(header, i);
    }
    return std::string_view();
}

void writeHeaderBlock(WorkbookText& out, const std::vector<HeaderItem>& headerItems, const OriginData* origin,
                      const std::vector<size_t>& reports) {
    const std::vector<std::string>& displayKeys = originHeaderDisplayKeys();
    const std::string defaultStyle = cellOpen(cellAttrs("Default", ""));
    const std::string sectionStyle = cellOpen(cellAttrs("Section", ""));
    size_t rows = headerItems.size();
    if (!reports.empty() && rows < 6) rows = 6;
    static const std::string empty;
    for (size_t line = 0; line < rows; ++line) {
        out.add("<Row>");
        if (line < headerItems.size()) {
            addCell(out, defaultStyle, headerItems[line].key);
            addCell(out, defaultStyle, headerItems[line].value);
        } else {
            addCell(out, defaultStyle, empty);
            addCell(out, defaultStyle, empty);
        }
        if (!reports.empty() && line == 0) {
            addCell(out, sectionStyle, "原始报告");
            for (const size_t report : reports) {
                const std::string& fileName = origin->store.headerFileName(report);
                addCell(out, sectionStyle, fileName.empty() ? origin->store.headerName(report) : fileName);
                out.handOverIfFull();
            }
        } else if (!reports.empty()) {
            const std::string& key = entryOr(displayKeys, line - 1, empty);
            addCell(out, defaultStyle, key);
            for (const size_t report : reports) {
                addCell(out, defaultStyle, headerValueOf(origin->store, report, key));
                out.handOverIfFull();
            }
        }
        out.add("</Row>");
        out.endLine();
    }
}

// Counts only the three match styles; an item row with another style is in none of the counts and
// so not in the total either.
void countStyle(const std::string& style, SheetStats& stats) {
    if (style == "MatchGreen") ++stats.normal;
    if (style == "MatchOrange") ++stats.abnormal;
    if (style == "MatchRed") ++stats.missing;
}

// The "字段" text of an item: its configured key, its index range moved by the Offset.
std::string fieldKeyOf(const OutItem& item, std::string& value) {
    static const std::string separator = " = ";
    // The first separator is the one buildItem wrote, unless the key contains it, so a measured
    // value that itself contains " = " stays whole. Without a separator the whole line is the key
    // and the value is empty.
    const size_t cut = item.configLine.find(separator);
    std::string key = item.configLine.substr(0, cut);
    value = cut == std::string::npos ? std::string() : item.configLine.substr(cut + separator.size());
    int32_t start = 0;
    int32_t end = 0;
    if (item.hasOffset && parseKeyRange(key, start, end)) {
        // configLine still holds the configured range. With offset 2 a key ending in "[1-5]" is
        // shown with "[3-7]", the range under which the measured value was looked up.
        key = replaceKeyRange(key, checkedInt32(int64_t{start} + item.offset), checkedInt32(int64_t{end} + item.offset));
    }
    return key;
}

// The constant pieces of an item's two rows (73 and 66 cells) for one style,
// prepared once per workbook.
struct ItemRowLayout {
    std::string style;
    std::string merged;          // columns 1 to 7 of the final-value row
    // Must stay declared before finalValueCell and emptyPlain: members are initialised in
    // declaration order, and both are built from it.
    std::string plain;           // every other cell of both rows
    std::string finalValueCell;  // column 8, "最终值"
    // The merged cells of the row above reach down over columns 1 to 7, so the second row has to
    // state its starting column.
    std::string originValueCell; // the origin row's first cell, "原始值" in column 8
    EmptyCells emptyPlain;

    explicit ItemRowLayout(const std::string& styleId)
        : style(styleId),
          merged(cellOpen(cellAttrs(styleId, " ss:MergeDown=\"1\""))),
          plain(cellOpen(cellAttrs(styleId, ""))),
          finalValueCell(plain + "最终值" + kCellEnd),
          originValueCell(cellOpen(cellAttrs(styleId, " ss:Index=\"8\"")) + "原始值" + kCellEnd),
          emptyPlain(plain, kValueColumns) {}
};

class ItemRowLayouts {
public:
    // Builds the layout the first time a style occurs and finds it by a plain search afterwards,
    // which is enough for the few match styles.
    const ItemRowLayout& forStyle(const std::string& style) {
        for (const ItemRowLayout& layout : layouts_) {
            if (layout.style == style) return layout;
        }
        layouts_.emplace_back(style);
        return layouts_.back();
    }
    const std::string& pickedOpen() const { return picked_; }

private:
    // A deque, because emplace_back leaves references to existing elements valid. A vector could
    // move the layouts while a caller still holds one.
    std::deque<ItemRowLayout> layouts_;
    std::string picked_ = cellOpen(cellAttrs("OriginPickBlue", ""));
};

// The value cells of a row: the texts first, then the empty cells left.
void writeValueCells(WorkbookText& out, const ItemRowLayout& layout, const std::vector<std::string>& values) {
    // Values beyond the 64th are not shown. With 5 values, 59 empty cells follow, so the row is
    // always filled to the same width.
    const int filled = std::min(kValueColumns, static_cast<int>(values.size()));
    for (int i = 0; i < filled; ++i) addCell(out, layout.plain, values[static_cast<size_t>(i)]);
    layout.emptyPlain.add(out, kValueColumns - filled);
}

// Writes the final-value row and the origin row below it. The two belong together: the merged
// cells of the first cover the second, so no other row may come between them.
void writeItemPair(WorkbookText& out, ItemRowLayouts& layouts, const OutItem& item, OriginData* origin,
                   SheetStats& stats) {
    std::string value;
    const std::string key = fieldKeyOf(item, value);
    const std::vector<std::string> jsonValues = splitCommaValues(value);
    // The comparison comes before any output because its style decides the look of the very first
    // cell. origin may be null and is passed on as it is.
    const RowComparison comparison = compareItemRow(origin, item, key, jsonValues);
    countStyle(comparison.style, stats);
    const ItemRowLayout& layout = layouts.forStyle(comparison.style);
    const bool wiredPhase = item.phase == "A" || item.phase == "B" || item.phase == "C";

    out.add("<Row>");
    // Items of phase A, B or C get the phase in front of the name, as in "A相". T and an empty
    // phase show the name alone.
    if (wiredPhase) {
        out.add(layout.merged);
        out.addEscaped(item.phase);
        out.add("相");
        out.addEscaped(item.configItem);
        out.add(kCellEnd, kCellEndLength);
    } else {
        addCell(out, layout.merged, item.configItem);
    }
    addCell(out, layout.merged, item.arrayBase);
    addCell(out, layout.merged, item.valueOffset);
    addCell(out, layout.merged, item.finalOffset);
    addCell(out, layout.merged, item.itemPath);
    addCell(out, layout.merged, comparison.match.reportName);
    addCell(out, layout.merged, comparison.match.key);
    out.add(layout.finalValueCell);
    addCell(out, layout.plain, key);
    writeValueCells(out, layout, jsonValues);
    out.add("</Row>");
    out.endLine();

    out.add("<Row>");
    out.add(layout.originValueCell);
    addCell(out, layout.plain, comparison.originField);
    const int shown = std::min(kValueColumns, static_cast<int>(comparison.originValues.size()));
    // When the picked cell lies beyond the origin values, the row is extended so that the cell can
    // still be coloured. With 3 values and pickIndex 5, six cells are written, of which 3 and 4
    // are plain and empty and 5 is empty in the picked style. A negative index, or one of 64 and
    // more, adds nothing.
    const int written = comparison.pickIndex >= shown && comparison.pickIndex < kValueColumns
                            ? comparison.pickIndex + 1
                            : shown;
    static const std::string empty;
    for (int i = 0; i < written; ++i) {
        addCell(out, i == comparison.pickIndex ? layouts.pickedOpen() : layout.plain,
                entryOr(comparison.originValues, static_cast<size_t>(i), empty));
    }
    layout.emptyPlain.add(out, kValueColumns - written);
    out.add("</Row>");
    out.endLine();
}

// Holds what stays the same for all blocks of one sheet. Most fields are references, so the object
// must not outlive the writeDataWorksheet call that makes it.
struct DataSheetWriter {
    WorkbookText& out;
    ItemRowLayouts& layouts;
    const std::string& wiring;
    const std::vector<OutItem>& items;
    OriginData* origin;
    std::string subRowOpen;
    SheetStats& stats;

    void writeItemRows(const std::string& filter) {
        std::string lastCategory;
        std::string lastPhase;
        for (const OutItem& item : items) {
            // An empty filter lets items of every block through, which is how sheets without
            // statistic sections are written.
            if (!filter.empty() && item.statBlock != filter) continue;
            if (item.sheetWiring != wiring) continue;
            // Headings appear wherever the value changes from one item to the next, so the rows
            // must arrive sorted; unsorted items would repeat them.
            if (item.category != lastCategory) {
                writeSpanningRow(out, subRowOpen, item.category);
                lastCategory.clear();
                // Forgetting the phase makes the phase heading appear again under the new
                // category, even if the phase is the same as before. An item with an empty phase
                // then gets no phase heading.
                lastPhase.clear();
            }
            if (item.phase != lastPhase) writeSpanningRow(out, subRowOpen, item.phase + " 相");
            writeItemPair(out, layouts, item, origin, stats);
            lastCategory = item.category;
            lastPhase = item.phase;
        }
    }
};

void writeDataWorksheet(WorkbookText& out, ItemRowLayouts& layouts, const std::string& name,
                        const std::string& wiring, const std::vector<HeaderItem>& headerItems,
                        const std::vector<std::string>& blocks, const std::vector<OutItem>& items, OriginData* origin,
                        bool groupByStat, SheetStats* stats) {
    const std::vector<size_t> reports = chooseHeaderReports(origin, wiring, items);
    const int cols = std::max(kDeclaredColumns, static_cast<int>(reports.size()) + 3);
    const std::string sectionRowOpen = spanningRowOpen("Section", cols);
    writeWorksheetStart(out, name);
    writeColumns(out, {210, 75, 85, 85, 310, 120, 280, 55, 150}, kValueColumns, 90);
    writeSpanningRow(out, sectionRowOpen, "头部信息");
    writeHeaderBlock(out, headerItems, origin, reports);
    writeHeadRow(out, {"名称", "数组基准", "取值偏移量", "最终值偏移", "配置项", "报告名", "原始路径", "类型", "字段"},
                 kValueColumns);
    DataSheetWriter writer{out, layouts, wiring, items, origin, spanningRowOpen("Sub", cols), *stats};
    if (groupByStat) {
        for (const std::string& block : blocks) {
            writeSpanningRow(out, sectionRowOpen, block);
            writer.writeItemRows(block);
        }
    } else {
        writer.writeItemRows(std::string());
    }
    writeWorksheetEnd(out);
}

void writeStatisticsWorksheet(WorkbookText& out, const std::vector<SheetStats>& sheets) {
    writeWorksheetStart(out, "统计信息");
    writeColumns(out, {180, 110, 110, 110, 90}, 0, 0);
    const std::string head = cellAttrs("Head", "");
    out.add("<Row>");
    for (const char* text : {"工作表", "数据正常个数", "数据异常个数", "数据缺失个数", "总数"}) writeSsCell(out, text, head);
    out.add("</Row>");
    out.endLine();
    int64_t normal = 0;
    int64_t abnormal = 0;
    int64_t missing = 0;
    for (const SheetStats& sheet : sheets) {
        out.add("<Row>");
        writeSsCell(out, sheet.name, "");
        writeSsCell(out, std::to_string(sheet.normal), "");
        writeSsCell(out, std::to_string(sheet.abnormal), "");
        writeSsCell(out, std::to_string(sheet.missing), "");
        // Widening the first operand makes the whole sum 64 bits wide, so it cannot overflow the
        // type of the single counts.
        writeSsCell(out, std::to_string(int64_t{sheet.normal} + sheet.abnormal + sheet.missing), "");
        out.add("</Row>");
        out.endLine();
        normal += sheet.normal;
        abnormal += sheet.abnormal;
        missing += sheet.missing;
    }
    const std::string section = cellAttrs("Section", "");
    out.add("<Row>");
    writeSsCell(out, "合计", section);
    writeSsCell(out, std::to_string(normal), section);
    writeSsCell(out, std::to_string(abnormal), section);
    writeSsCell(out, std::to_string(missing), section);
    writeSsCell(out, std::to_string(normal + abnormal + missing), section);
    out.add("</Row>");
    out.endLine();
    writeWorksheetEnd(out);
}

void writeOriginRecordWorksheet(WorkbookText& out, const OriginData& origin, const std::string& name, bool matched) {
    writeWorksheetStart(out, name);
    writeColumns(out, {320, 120, 160, 220}, kOriginValueColumns, 90);
    writeHeadRow(out, {"原始路径", "报告名", "icd中代表的字段", "原始值"}, kOriginValueColumns);
    const std::string plain = cellOpen("");
    const EmptyCells emptyCells(plain, kOriginValueColumns);
    for (size_t pos = 0; pos < origin.store.recordCount(); ++pos) {
        if (origin.used.contains(pos) != matched) continue;
        const OriginRecord record = origin.store.record(pos);
        const std::vector<std::string> shown = roundOriginValuesForDisplay(splitCommaValues(record.value));
        out.add("<Row>");
        addCell(out, plain, record.key);
        addCell(out, plain, record.reportName);
        emptyCells.add(out, 1);  // "icd中代表的字段", filled in by the ICD import
        addCell(out, plain, record.value);
        const int filled = std::min(kOriginValueColumns, static_cast<int>(shown.size()));
        for (int i = 0; i < filled; ++i) addCell(out, plain, shown[static_cast<size_t>(i)]);
        emptyCells.add(out, kOriginValueColumns - filled);
        out.add("</Row>");
        out.endLine();
    }
    writeWorksheetEnd(out);
}

// The header items of a sheet: the bucket's, with DATA_TYPE set to the sheet's data types.
std::vector<HeaderItem> sheetHeaderItems(const JsonDataBucket* bucket, const SheetSpec& spec) {
    std::vector<HeaderItem> headers;
    // Without a bucket the list starts empty, and the sheet's header consists of DATA_TYPE alone.
    if (bucket) headers = bucket->headers;
    std::string dataTypes = spec.dataTypes;
    std::replace(dataTypes.begin(), dataTypes.end(), ',', '/');
    bool found = false;
    for (HeaderItem& item : headers) {
        if (item.key == "DATA_TYPE") {
            item.value = dataTypes;
            found = true;
        }
    }
    // A missing DATA_TYPE goes to the front, so it becomes the first header line; an existing one
    // keeps its position.
    if (!found) headers.insert(headers.begin(), HeaderItem{"DATA_TYPE", dataTypes});
    return headers;
}

void writeWorkbookDocument(std::ostream& stream, const std::vector<std::string>& blocks, const ValueMetaMap& metas,
                           const std::map<std::string, JsonDataBucket>& jsonData, OriginData* origin,
                           const std::string& frontType, SheetItemRows* sheetItems) {
    WorkbookText out(stream);
    out.add("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    out.endLine();
    out.add("<?mso-application progid=\"Excel.Sheet\"?>");
    out.endLine();
    out.add("<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\""
            " xmlns:o=\"urn:schemas-microsoft-com:office:office\""
            " xmlns:x=\"urn:schemas-microsoft-com:office:excel\""
            " xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">");
    out.endLine();
    out.add("<Styles>");
    out.endLine();
    for (const std::string& line : styleLines()) {
        out.add(line);
        out.endLine();
    }
    out.add("</Styles>");
    out.endLine();

    static const MeasuredValues noValues;
    SheetItemRows builtHere;
    // Either the caller's rows, which survive this call, or a local map that holds one sheet at a
    // time.
    SheetItemRows& rows = sheetItems ? *sheetItems : builtHere;
    ItemRowLayouts layouts;
    std::vector<SheetStats> sheets;
    for (const SheetSpec& spec : sheetSpecs()) {
        if (!sheetSelectedForFrontType(spec, frontType)) continue;
        const auto bucket = jsonData.find(spec.dataTypes);
        const JsonDataBucket* found = bucket == jsonData.end() ? nullptr : &bucket->second;
        auto built = rows.find(spec.name);
        // Rows already present under the sheet's name are used as they are, so they must have been
        // sorted before and built from the same metas.
        if (built == rows.end()) built = rows.emplace(spec.name, buildSortedItemRows(metas, spec)).first;
        std::vector<OutItem>& items = built->second;
        // Done for reused rows too, because they may still hold the values of an earlier workbook.
        // With no bucket the empty map clears those values.
        fillMeasuredValues(items, found ? found->values : noValues);
        SheetStats stats;
        stats.name = spec.name;
        writeDataWorksheet(out, layouts, spec.name, spec.wiring, sheetHeaderItems(found, spec), blocks, items,
                           origin, spec.groupByStat, &stats);
        sheets.push_back(stats);
        if (!sheetItems) rows.erase(built);  // one sheet's items in memory at a time
    }
    // Written after the data sheets because the counts are gathered while their rows are written.
    writeStatisticsWorksheet(out, sheets);
    const OriginData noOrigin;
    // These two sheets read the use marks in origin, so they must follow the data sheets, whose
    // comparisons are given the same origin. Without an origin both sheets still appear, with
    // headings only.
    writeOriginRecordWorksheet(out, origin ? *origin : noOrigin, "已匹配的原始数据", true);
    writeOriginRecordWorksheet(out, origin ? *origin : noOrigin, "未匹配的原始数据", false);
    out.add("</Workbook>");
    out.endLine();
    out.flush();
}

}  // namespace

void writeExcelWorkbook(const fs::path& outputPath, const std::vector<std::string>& statBlocks,
                        const ValueMetaMap& metas, const std::map<std::string, JsonDataBucket>& jsonData,
                        OriginData* origin, const std::string& frontType, SheetItemRows* sheetItems) {
    // The workbook on disk changes only once the new one is complete, so a
    // failed rewrite leaves the previous workbook as it was.
    const std::string pathText = velkPathToUtf8(outputPath);
    replaceFileSafely(
        outputPath,
        [&](std::ostream& out) {
            writeWorkbookDocument(out, statBlocks, metas, jsonData, origin, frontType, sheetItems);
        },
        "Failed to open output file: " + pathText, "Failed to write output file: " + pathText);
}

// Follows the same rules as the workbook text, so bytes XML cannot hold become U+FFFD here too.
// Apostrophes are left alone, so the result fits element text and double-quoted attributes.
std::string htmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    appendEscaped(out, text.data(), text.size());
    return out;
}

// extra must bring its own leading space, because it is appended directly. With an empty style ID
// only extra remains and the cell falls back to the Default style.
std::string cellAttrs(const std::string& styleId, const std::string& extra) {
    if (styleId.empty()) return extra;
    return " ss:StyleID=\"" + styleId + "\"" + extra;
}

std::vector<std::string> splitCommaValues(std::string_view text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            if (start < text.size() || pieces.empty()) pieces.emplace_back(text.substr(start));
            break;
        }
        pieces.emplace_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return pieces;
}

// The order is the order of the lines beside the reports. writeHeaderBlock makes room for these
// five keys plus the heading, so a longer list needs its minimum of six raised as well.
const std::vector<std::string>& originHeaderDisplayKeys() {
    static const std::vector<std::string> keys = {"rpt_no", "data_time", "mp_id", "voltage_level",
                                                  "v_wiring_type"};
    return keys;
}

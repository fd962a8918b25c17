// Writes the result workbook (SpreadsheetML 2003).
#include <algorithm>
#include <fstream>
#include <ostream>
#include <stdexcept>

#include "engine.h"
#include "platform.h"

namespace {

const char* const kReplacementChar = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence starting at pos that XML 1.0 can
// hold, or 0 when the byte there starts no such sequence.
size_t xmlCharLength(const std::string& text, size_t pos) {
    const auto byteAt = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byteAt(pos);
    if (lead < 0x80) return (lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r') ? 1 : 0;
    size_t length = 0;
    uint32_t code = 0;
    uint32_t minimum = 0;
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
    if (pos + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = byteAt(pos + i);
        if ((next & 0xC0) != 0x80) return 0;
        code = (code << 6) | (next & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF) return 0;
    if (code >= 0xD800 && code <= 0xDFFF) return 0;
    if (code == 0xFFFE || code == 0xFFFF) return 0;
    return length;
}


const int kValueColumns = 64;
const int kDeclaredColumns = 73;
const int kOriginValueColumns = 50;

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

void writeSsCell(std::ostream& out, const std::string& text, const std::string& attrs) {
    out << "<Cell" << attrs << "><Data ss:Type=\"String\">" << htmlEscape(text) << "</Data></Cell>";
}

void writeColumns(std::ostream& out, const std::vector<int>& widths, int repeatedCount, int repeatedWidth) {
    for (const int width : widths) out << "<Column ss:Width=\"" << width << "\"/>";
    for (int i = 0; i < repeatedCount; ++i) out << "<Column ss:Width=\"" << repeatedWidth << "\"/>";
    out << "\n";
}

void writeWorksheetStart(std::ostream& out, const std::string& name) {
    out << "<Worksheet ss:Name=\"" << htmlEscape(name) << "\"><Table>\n";
}

void writeWorksheetEnd(std::ostream& out) {
    out << "</Table></Worksheet>\n";
}

// One row holding a single cell that spans the whole width of the sheet.
void writeSpanningRow(std::ostream& out, const std::string& styleId, int cols, const std::string& text) {
    out << "<Row>";
    writeSsCell(out, text, cellAttrs(styleId, " ss:MergeAcross=\"" + std::to_string(cols - 1) + "\""));
    out << "</Row>\n";
}

void writeHeadRow(std::ostream& out, const std::vector<std::string>& fixedHeads, int valueCount) {
    const std::string head = cellAttrs("Head", "");
    out << "<Row>";
    for (const std::string& text : fixedHeads) writeSsCell(out, text, head);
    for (int i = 1; i <= valueCount; ++i) writeSsCell(out, "值" + std::to_string(i), head);
    out << "</Row>\n";
}

const std::string& entryOr(const std::vector<std::string>& list, size_t pos, const std::string& fallback) {
    return pos < list.size() ? list[pos] : fallback;
}

// The origin reports that the sheet's items would match, in header order.
// Matches run on a copy of the use marks so the item rows still see the real ones.
std::vector<const OriginHeader*> chooseHeaderReports(OriginData* origin, const std::string& wiring,
                                                     const std::vector<OutItem>& items) {
    std::vector<const OriginHeader*> chosen;
    if (!origin) return chosen;
    std::unordered_set<size_t> marks = origin->used;
    std::set<int32_t> groups;
    for (const OutItem& item : items) {
        if (item.sheetWiring != wiring) continue;
        const OriginMatch match =
            matchOrigin(origin, item.itemDO, item.itemDA, item.phase, item.sheetWiring, kNoBound, kNoBound, &marks);
        if (!match.value.empty() && match.group >= 0) groups.insert(match.group);
    }
    for (const OriginHeader& header : origin->headers) {
        if (groups.count(header.originIndex)) chosen.push_back(&header);
    }
    return chosen;
}

std::string headerValueOf(const OriginHeader& header, const std::string& key) {
    if (key.empty()) return std::string();
    for (const HeaderItem& item : header.items) {
        if (item.key == key) return item.value;
    }
    return std::string();
}

void writeHeaderBlock(std::ostream& out, const std::vector<HeaderItem>& headerItems,
                      const std::vector<const OriginHeader*>& reports) {
    const std::vector<std::string>& displayKeys = originHeaderDisplayKeys();
    const std::string defaultStyle = cellAttrs("Default", "");
    const std::string sectionStyle = cellAttrs("Section", "");
    size_t rows = headerItems.size();
    if (!reports.empty() && rows < 6) rows = 6;
    static const std::string empty;
    for (size_t line = 0; line < rows; ++line) {
        out << "<Row>";
        if (line < headerItems.size()) {
            writeSsCell(out, headerItems[line].key, defaultStyle);
            writeSsCell(out, headerItems[line].value, defaultStyle);
        } else {
            writeSsCell(out, empty, defaultStyle);
            writeSsCell(out, empty, defaultStyle);
        }
        if (!reports.empty() && line == 0) {
            writeSsCell(out, "原始报告", sectionStyle);
            for (const OriginHeader* report : reports) {
                writeSsCell(out, report->fileName.empty() ? report->name : report->fileName, sectionStyle);
            }
        } else if (!reports.empty()) {
            const std::string& key = entryOr(displayKeys, line - 1, empty);
            writeSsCell(out, key, defaultStyle);
            for (const OriginHeader* report : reports) writeSsCell(out, headerValueOf(*report, key), defaultStyle);
        }
        out << "</Row>\n";
    }
}

void countStyle(const std::string& style, SheetStats& stats) {
    if (style == "MatchGreen") ++stats.normal;
    if (style == "MatchOrange") ++stats.abnormal;
    if (style == "MatchRed") ++stats.missing;
}

// The "字段" text of an item: its configured key, its index range moved by the Offset.
std::string fieldKeyOf(const OutItem& item, std::string& value) {
    static const std::string separator = " = ";
    const size_t cut = item.configLine.find(separator);
    std::string key = item.configLine.substr(0, cut);
    value = cut == std::string::npos ? std::string() : item.configLine.substr(cut + separator.size());
    int32_t start = 0;
    int32_t end = 0;
    if (item.hasOffset && parseKeyRange(key, start, end)) {
        key = replaceKeyRange(key, checkedInt32(int64_t{start} + item.offset), checkedInt32(int64_t{end} + item.offset));
    }
    return key;
}

void writeItemPair(std::ostream& out, const OutItem& item, OriginData* origin, SheetStats& stats) {
    std::string value;
    const std::string key = fieldKeyOf(item, value);
    const std::vector<std::string> jsonValues = splitCommaValues(value);
    const RowComparison comparison = compareItemRow(origin, item, key, jsonValues);
    countStyle(comparison.style, stats);

    const std::string plain = cellAttrs(comparison.style, "");
    const std::string merged = cellAttrs(comparison.style, " ss:MergeDown=\"1\"");
    const bool wiredPhase = item.phase == "A" || item.phase == "B" || item.phase == "C";
    static const std::string empty;

    out << "<Row>";
    writeSsCell(out, wiredPhase ? item.phase + "相" + item.configItem : item.configItem, merged);
    writeSsCell(out, item.arrayBase, merged);
    writeSsCell(out, item.valueOffset, merged);
    writeSsCell(out, item.finalOffset, merged);
    writeSsCell(out, item.itemPath, merged);
    writeSsCell(out, comparison.match.reportName, merged);
    writeSsCell(out, comparison.match.key, merged);
    writeSsCell(out, "最终值", plain);
    writeSsCell(out, key, plain);
    for (int i = 0; i < kValueColumns; ++i) writeSsCell(out, entryOr(jsonValues, i, empty), plain);
    out << "</Row>\n";

    const std::string picked = cellAttrs("OriginPickBlue", "");
    out << "<Row>";
    writeSsCell(out, "原始值", cellAttrs(comparison.style, " ss:Index=\"8\""));
    writeSsCell(out, comparison.originField, plain);
    for (int i = 0; i < kValueColumns; ++i) {
        writeSsCell(out, entryOr(comparison.originValues, i, empty), i == comparison.pickIndex ? picked : plain);
    }
    out << "</Row>\n";
}

struct DataSheetWriter {
    std::ostream& out;
    const std::string& wiring;
    const std::vector<OutItem>& items;
    OriginData* origin;
    int cols;
    SheetStats& stats;

    void writeItemRows(const std::string& filter) {
        std::string lastCategory;
        std::string lastPhase;
        for (const OutItem& item : items) {
            if (!filter.empty() && item.statBlock != filter) continue;
            if (item.sheetWiring != wiring) continue;
            if (item.category != lastCategory) {
                writeSpanningRow(out, "Sub", cols, item.category);
                lastCategory.clear();
                lastPhase.clear();
            }
            if (item.phase != lastPhase) writeSpanningRow(out, "Sub", cols, item.phase + " 相");
            writeItemPair(out, item, origin, stats);
            lastCategory = item.category;
            lastPhase = item.phase;
        }
    }
};

void writeDataWorksheet(std::ostream& out, const std::string& name, const std::string& wiring,
                        const std::vector<HeaderItem>& headerItems, const std::vector<std::string>& blocks,
                        const std::vector<OutItem>& items, OriginData* origin, bool groupByStat, SheetStats* stats) {
    const std::vector<const OriginHeader*> reports = chooseHeaderReports(origin, wiring, items);
    const int cols = std::max(kDeclaredColumns, static_cast<int>(reports.size()) + 3);
    writeWorksheetStart(out, name);
    writeColumns(out, {210, 75, 85, 85, 310, 120, 280, 55, 150}, kValueColumns, 90);
    writeSpanningRow(out, "Section", cols, "头部信息");
    writeHeaderBlock(out, headerItems, reports);
    writeHeadRow(out, {"名称", "数组基准", "取值偏移量", "最终值偏移", "配置项", "报告名", "原始路径", "类型", "字段"},
                 kValueColumns);
    DataSheetWriter writer{out, wiring, items, origin, cols, *stats};
    if (groupByStat) {
        for (const std::string& block : blocks) {
            writeSpanningRow(out, "Section", cols, block);
            writer.writeItemRows(block);
        }
    } else {
        writer.writeItemRows(std::string());
    }
    writeWorksheetEnd(out);
}

void writeStatisticsWorksheet(std::ostream& out, const std::vector<SheetStats>& sheets) {
    writeWorksheetStart(out, "统计信息");
    writeColumns(out, {180, 110, 110, 110, 90}, 0, 0);
    const std::string head = cellAttrs("Head", "");
    out << "<Row>";
    for (const char* text : {"工作表", "数据正常个数", "数据异常个数", "数据缺失个数", "总数"}) writeSsCell(out, text, head);
    out << "</Row>\n";
    int64_t normal = 0;
    int64_t abnormal = 0;
    int64_t missing = 0;
    for (const SheetStats& sheet : sheets) {
        out << "<Row>";
        writeSsCell(out, sheet.name, "");
        writeSsCell(out, std::to_string(sheet.normal), "");
        writeSsCell(out, std::to_string(sheet.abnormal), "");
        writeSsCell(out, std::to_string(sheet.missing), "");
        writeSsCell(out, std::to_string(int64_t{sheet.normal} + sheet.abnormal + sheet.missing), "");
        out << "</Row>\n";
        normal += sheet.normal;
        abnormal += sheet.abnormal;
        missing += sheet.missing;
    }
    const std::string section = cellAttrs("Section", "");
    out << "<Row>";
    writeSsCell(out, "合计", section);
    writeSsCell(out, std::to_string(normal), section);
    writeSsCell(out, std::to_string(abnormal), section);
    writeSsCell(out, std::to_string(missing), section);
    writeSsCell(out, std::to_string(normal + abnormal + missing), section);
    out << "</Row>\n";
    writeWorksheetEnd(out);
}

void writeOriginRecordWorksheet(std::ostream& out, const OriginData& origin, const std::string& name, bool matched) {
    writeWorksheetStart(out, name);
    writeColumns(out, {320, 120, 160, 220}, kOriginValueColumns, 90);
    writeHeadRow(out, {"原始路径", "报告名", "icd中代表的字段", "原始值"}, kOriginValueColumns);
    static const std::string empty;
    for (size_t pos = 0; pos < origin.records.size(); ++pos) {
        if ((origin.used.count(pos) > 0) != matched) continue;
        const OriginRecord& record = origin.records[pos];
        const std::vector<std::string> shown = roundOriginValuesForDisplay(splitCommaValues(record.value));
        out << "<Row>";
        writeSsCell(out, record.key, "");
        writeSsCell(out, record.reportName, "");
        writeSsCell(out, empty, "");
        writeSsCell(out, record.value, "");
        for (int i = 0; i < kOriginValueColumns; ++i) writeSsCell(out, entryOr(shown, i, empty), "");
        out << "</Row>\n";
    }
    writeWorksheetEnd(out);
}

// The header items of a sheet: the bucket's, with DATA_TYPE set to the sheet's data types.
std::vector<HeaderItem> sheetHeaderItems(const JsonDataBucket* bucket, const SheetSpec& spec) {
    std::vector<HeaderItem> headers;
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
    if (!found) headers.insert(headers.begin(), HeaderItem{"DATA_TYPE", dataTypes});
    return headers;
}

void writeWorkbookDocument(std::ostream& out, const std::vector<std::string>& blocks, const ValueMetaMap& metas,
                           const std::map<std::string, JsonDataBucket>& jsonData, OriginData* origin,
                           const std::string& frontType) {
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<?mso-application progid=\"Excel.Sheet\"?>\n"
        << "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\""
        << " xmlns:o=\"urn:schemas-microsoft-com:office:office\""
        << " xmlns:x=\"urn:schemas-microsoft-com:office:excel\""
        << " xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">\n";
    out << "<Styles>\n";
    for (const std::string& line : styleLines()) out << line << "\n";
    out << "</Styles>\n";

    static const std::map<std::string, std::string> noValues;
    std::vector<SheetStats> sheets;
    for (const SheetSpec& spec : sheetSpecs()) {
        if (!sheetSelectedForFrontType(spec, frontType)) continue;
        const auto bucket = jsonData.find(spec.dataTypes);
        const JsonDataBucket* found = bucket == jsonData.end() ? nullptr : &bucket->second;
        std::vector<OutItem> items = buildItemsForSheet(metas, spec, found ? found->values : noValues);
        sortOutItems(items);
        SheetStats stats;
        stats.name = spec.name;
        writeDataWorksheet(out, spec.name, spec.wiring, sheetHeaderItems(found, spec), blocks, items, origin,
                           spec.groupByStat, &stats);
        sheets.push_back(stats);
    }
    writeStatisticsWorksheet(out, sheets);
    const OriginData noOrigin;
    writeOriginRecordWorksheet(out, origin ? *origin : noOrigin, "已匹配的原始数据", true);
    writeOriginRecordWorksheet(out, origin ? *origin : noOrigin, "未匹配的原始数据", false);
    out << "</Workbook>\n";
}

}  // namespace

void writeExcelWorkbook(const fs::path& outputPath, const std::vector<std::string>& statBlocks,
                        const ValueMetaMap& metas, const std::map<std::string, JsonDataBucket>& jsonData,
                        OriginData* origin, const std::string& frontType) {
    // The workbook is written beside its place and moved there only when complete,
    // so a failed rewrite leaves the previous workbook as it was.
    const std::string pathText = velkPathToUtf8(outputPath);
    replaceFileSafely(
        outputPath, ".tmp",
        [&](std::ostream& out) { writeWorkbookDocument(out, statBlocks, metas, jsonData, origin, frontType); },
        "Failed to open output file: " + pathText, "Failed to write output file: " + pathText);
}

std::string htmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        switch (c) {
            case '&': out += "&amp;"; ++pos; continue;
            case '<': out += "&lt;"; ++pos; continue;
            case '>': out += "&gt;"; ++pos; continue;
            case '"': out += "&quot;"; ++pos; continue;
            default: break;
        }
        const size_t length = xmlCharLength(text, pos);
        if (length == 0) {
            // A byte XML cannot carry would make the whole workbook unreadable.
            out += kReplacementChar;
            ++pos;
        } else {
            out.append(text, pos, length);
            pos += length;
        }
    }
    return out;
}

std::string cellAttrs(const std::string& styleId, const std::string& extra) {
    if (styleId.empty()) return extra;
    return " ss:StyleID=\"" + styleId + "\"" + extra;
}

std::vector<std::string> splitCommaValues(const std::string& text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        if (comma == std::string::npos) {
            if (start < text.size() || pieces.empty()) pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return pieces;
}

const std::vector<std::string>& originHeaderDisplayKeys() {
    static const std::vector<std::string> keys = {"rpt_no", "data_time", "mp_id", "voltage_level",
                                                  "v_wiring_type"};
    return keys;
}

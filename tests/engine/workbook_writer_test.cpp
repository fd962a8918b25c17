// The result workbook: its layout, byte by byte where it matters, and its file handling.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include "engine.h"
#include "engine_test_support.h"
#include "test_folders.h"
#include "platform.h"

namespace {

// attrs is keyed by the name as written in the file, prefix included ("ss:StyleID"), because
// tinyxml2 does not resolve namespaces. An attribute that was not written has no entry, so lookups
// must allow for its absence. text holds the value after entity decoding.
struct Cell {
    std::map<std::string, std::string> attrs;
    std::string text;
};
using Row = std::vector<Cell>;
struct Sheet {
    std::string name;
    std::vector<Row> rows;
};

// Turns the written text back into sheets, rows and cells so that tests can address a cell by
// position. Every Worksheet must have a name and a Table, and every Cell a Data child, because
// those lookups are used without a check; malformed XML throws instead. A cell's index in its Row
// is its position in the file, not its column: a row that starts with ss:Index="8" still begins at
// index 0.
std::vector<Sheet> parseWorkbook(const std::string& text) {
    // Whitespace is preserved so that a value such as " NuLL " comes back with its spaces and can
    // be compared exactly.
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS) {
        throw std::runtime_error(std::string("not well-formed: ") + document.ErrorStr());
    }
    std::vector<Sheet> sheets;
    const tinyxml2::XMLElement* root = document.FirstChildElement("Workbook");
    for (const tinyxml2::XMLElement* ws = root->FirstChildElement("Worksheet"); ws;
         ws = ws->NextSiblingElement("Worksheet")) {
        Sheet sheet;
        sheet.name = ws->Attribute("ss:Name");
        for (const tinyxml2::XMLElement* row = ws->FirstChildElement("Table")->FirstChildElement("Row"); row;
             row = row->NextSiblingElement("Row")) {
            Row cells;
            for (const tinyxml2::XMLElement* cell = row->FirstChildElement("Cell"); cell;
                 cell = cell->NextSiblingElement("Cell")) {
                Cell c;
                for (const tinyxml2::XMLAttribute* a = cell->FirstAttribute(); a; a = a->Next()) c.attrs[a->Name()] = a->Value();
                // GetText returns null for an empty Data element, which is how the padding cells
                // arrive, so null is turned into an empty string.
                const char* data = cell->FirstChildElement("Data")->GetText();
                c.text = data ? data : "";
                cells.push_back(c);
            }
            sheet.rows.push_back(cells);
        }
        sheets.push_back(sheet);
    }
    return sheets;
}

// Builds the column line of a sheet: the given widths first, then repeat value columns of width
// 90, all on one line. With repeat 0 only the given widths remain, as in the statistics sheet.
std::string columns(const std::vector<int>& widths, int repeat) {
    std::string line;
    for (int w : widths) line += "<Column ss:Width=\"" + std::to_string(w) + "\"/>";
    for (int i = 0; i < repeat; ++i) line += "<Column ss:Width=\"90\"/>";
    return line + "\n";
}

// text goes in as it stands, so callers pass it already escaped. attrs must start with a space,
// since it directly follows the tag name.
std::string cell(const std::string& text, const std::string& attrs = "") {
    return "<Cell" + attrs + "><Data ss:Type=\"String\">" + text + "</Data></Cell>";
}

// The value headings count from 1, so 64 values give 值1 to 值64; with 0 values the row ends after
// the named heads.
std::string headRow(const std::vector<std::string>& heads, int values) {
    std::string row = "<Row>";
    for (const std::string& h : heads) row += cell(h, " ss:StyleID=\"Head\"");
    for (int i = 1; i <= values; ++i) row += cell("值" + std::to_string(i), " ss:StyleID=\"Head\"");
    return row + "</Row>\n";
}

// All bytes that come before the first worksheet. Tests compare it as a whole, so a change to a
// style, a colour or a line break in the writer has to be repeated here.
const char* const kPrologue =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<?mso-application progid=\"Excel.Sheet\"?>\n"
    "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
    "xmlns:x=\"urn:schemas-microsoft-com:office:excel\" xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">\n"
    "<Styles>\n"
    "<Style ss:ID=\"Default\" ss:Name=\"Normal\"><Alignment ss:Horizontal=\"Left\" ss:Vertical=\"Center\"/><Borders>"
    "<Border ss:Position=\"Bottom\" ss:LineStyle=\"Continuous\" ss:Weight=\"1\"/><Border ss:Position=\"Left\" "
    "ss:LineStyle=\"Continuous\" ss:Weight=\"1\"/><Border ss:Position=\"Right\" ss:LineStyle=\"Continuous\" "
    "ss:Weight=\"1\"/><Border ss:Position=\"Top\" ss:LineStyle=\"Continuous\" ss:Weight=\"1\"/></Borders><Font "
    "ss:FontName=\"SimSun\" ss:Size=\"11\"/></Style>\n"
    "<Style ss:ID=\"Head\" ss:Parent=\"Default\"><Font ss:Bold=\"1\"/><Interior ss:Color=\"#D9EAD3\" "
    "ss:Pattern=\"Solid\"/></Style>\n"
    "<Style ss:ID=\"Section\" ss:Parent=\"Default\"><Font ss:Bold=\"1\"/><Interior ss:Color=\"#E8EEF7\" "
    "ss:Pattern=\"Solid\"/></Style>\n"
    "<Style ss:ID=\"Sub\" ss:Parent=\"Default\"><Font ss:Bold=\"1\"/><Interior ss:Color=\"#F4F4F4\" "
    "ss:Pattern=\"Solid\"/></Style>\n"
    "<Style ss:ID=\"MatchGreen\" ss:Parent=\"Default\"><Interior ss:Color=\"#D9EAD3\" ss:Pattern=\"Solid\"/></Style>\n"
    "<Style ss:ID=\"MatchOrange\" ss:Parent=\"Default\"><Interior ss:Color=\"#FCE4D6\" ss:Pattern=\"Solid\"/></Style>\n"
    "<Style ss:ID=\"MatchRed\" ss:Parent=\"Default\"><Interior ss:Color=\"#F4CCCC\" ss:Pattern=\"Solid\"/></Style>\n"
    "<Style ss:ID=\"OriginPickBlue\" ss:Parent=\"Default\"><Interior ss:Color=\"#CFE2F3\" "
    "ss:Pattern=\"Solid\"/></Style>\n"
    "</Styles>\n";

// An origin sheet without records: 4 named columns plus 50 value columns and the heading row, with
// no data rows below.
std::string originSheet(const std::string& name) {
    return "<Worksheet ss:Name=\"" + name + "\"><Table>\n" + columns({320, 120, 160, 220}, 50) +
           headRow({"原始路径", "报告名", "icd中代表的字段", "原始值"}, 50) + "</Table></Worksheet>\n";
}

// A value that lands on the sheet 星形接线 through data type "01" and wiring "star". Its sequence "7"
// yields one item for each of the phases A, B and C. The * in DA stands for the phase letter: with
// DO it gives MMXU1$MX$PhV$phsA$cVal$mag$f for phase A, the path the origin reports below use.
ValueMeta starValue(const std::string& name, const std::string& item, const std::string& DA = "phs*$cVal$mag$f") {
    ValueMeta meta;
    meta.name = name;
    meta.topic = "HISDATA";
    meta.dataType = "01";
    meta.item = item;
    meta.wiring = "star";
    meta.sequence = "7";
    meta.DO = "MMXU1$MX$PhV";
    meta.DA = DA;
    return meta;
}

// Metas that share a name are collected under one key in the order given, so none overwrites
// another.
ValueMetaMap mapOf(const std::vector<ValueMeta>& metas) {
    ValueMetaMap map;
    for (const ValueMeta& meta : metas) map[meta.name].push_back(meta);
    return map;
}

// Marks the bucket as filled even when both lists are empty. Tests store it under the data type of
// the sheet it feeds, such as "01".
JsonDataBucket bucketOf(const MeasuredValues& values, const std::vector<HeaderItem>& headers = {}) {
    JsonDataBucket bucket;
    bucket.values = values;
    bucket.headers = headers;
    bucket.filled = true;
    return bucket;
}

// Returns a copy, which lets callers pass the temporary result of parseWorkbook and keep the sheet
// afterwards. A missing sheet throws with its name, and with duplicate names the first one wins.
Sheet sheetNamed(const std::vector<Sheet>& sheets, const std::string& name) {
    for (const Sheet& sheet : sheets) {
        if (sheet.name == name) return sheet;
    }
    throw std::runtime_error("no sheet " + name);
}

// GoogleTest builds a new fixture for each test, so each one works on its own scratch folder and
// output path.
class WorkbookWriterTest : public ::testing::Test {
protected:
    // Writes to output_ and returns what is then on disk, so the comparisons cover the finished
    // file. An exception from the writer passes straight through, which the failure tests rely on.
    std::string write(const ValueMetaMap& metas, const std::map<std::string, JsonDataBucket>& jsonData,
                      OriginData* origin, const std::string& frontType) {
        writeExcelWorkbook(output_, statBlocks(), metas, jsonData, origin, frontType);
        return readFile(output_);
    }

    // Origin data read from report texts, one file per text, through the real reader.
    WorkbookContext contextWithOrigin(const std::vector<std::string>& reports) {
        WorkbookContext context;
        for (size_t i = 0; i < reports.size(); ++i) {
            // The file name matters beyond this helper: the first report becomes origin_0.txt, and
            // that name is expected in the header block of the data sheet.
            const fs::path path = folder_ / ("origin_" + std::to_string(i) + ".txt");
            writeFile(path, reports[i]);
            addOriginFileToContext(context, path, static_cast<int32_t>(i));
        }
        return context;
    }

    // The order of these three members matters: members are initialised in declaration order, and
    // folder_ reads scratch_ while output_ reads folder_. Destruction runs in reverse, so scratch_
    // goes last.
    ScratchFolder scratch_;
    fs::path folder_ = scratch_.path();
    fs::path output_ = folder_ / "final_sorted.xls";
};

// "other" selects no data sheet, which leaves the statistics with only a total row of zeros,
// followed by the two empty origin sheets. The whole file is compared, including the closing tag.
TEST_F(WorkbookWriterTest, WorkbookWithoutDataSheetsIsExact) {
    const std::string text = write({}, {}, nullptr, "other");
    const std::string statistics = "<Worksheet ss:Name=\"统计信息\"><Table>\n" + columns({180, 110, 110, 110, 90}, 0) +
                                   headRow({"工作表", "数据正常个数", "数据异常个数", "数据缺失个数", "总数"}, 0) +
                                   "<Row>" + cell("合计", " ss:StyleID=\"Section\"") +
                                   cell("0", " ss:StyleID=\"Section\"") + cell("0", " ss:StyleID=\"Section\"") +
                                   cell("0", " ss:StyleID=\"Section\"") + cell("0", " ss:StyleID=\"Section\"") +
                                   "</Row>\n</Table></Worksheet>\n";
    EXPECT_EQ(text, kPrologue + statistics + originSheet("已匹配的原始数据") + originSheet("未匹配的原始数据") +
                        "</Workbook>\n");
}

// Without JSON or origin data the sheet still lists each item with blank values, and all three
// categories keep their band even though only 平均值 has an item.
TEST_F(WorkbookWriterTest, TemplateSheetLayoutIsExact) {
    const std::string text = write(mapOf({starValue("Ua", "V")}), {}, nullptr, "cfg_stat_data");
    // MergeAcross counts the additional cells: the sheet has 9 fixed and 64 value columns, 73 in
    // all, so a band covers its own cell plus 72.
    const std::string merge = " ss:MergeAcross=\"72\"";
    std::string expected = "<Worksheet ss:Name=\"星形接线\"><Table>\n" +
                           columns({210, 75, 85, 85, 310, 120, 280, 55, 150}, 64) + "<Row>" +
                           cell("头部信息", " ss:StyleID=\"Section\"" + merge) + "</Row>\n" + "<Row>" +
                           cell("DATA_TYPE", " ss:StyleID=\"Default\"") + cell("01", " ss:StyleID=\"Default\"") +
                           "</Row>\n" +
                           headRow({"名称", "数组基准", "取值偏移量", "最终值偏移", "配置项", "报告名", "原始路径", "类型",
                                    "字段"},
                                   64) +
                           "<Row>" + cell("95值", " ss:StyleID=\"Section\"" + merge) + "</Row>\n" + "<Row>" +
                           cell("平均值", " ss:StyleID=\"Section\"" + merge) + "</Row>\n" + "<Row>" +
                           cell("V", " ss:StyleID=\"Sub\"" + merge) + "</Row>\n";
    // Each phase adds a band and a pair of rows, the final values above and the origin values
    // below. The field key joins item, phase and name, so phase A of Ua under V gives V_A_Ua.
    for (const std::string phase : {"A", "B", "C"}) {
        expected += "<Row>" + cell(phase + " 相", " ss:StyleID=\"Sub\"" + merge) + "</Row>\n";
        // The first seven cells reach down over the second row with MergeDown="1", so the pair
        // shares one description.
        std::string first = "<Row>" + cell(phase + "相Ua平均值", " ss:MergeDown=\"1\"") + cell("0", " ss:MergeDown=\"1\"") +
                            cell("0", " ss:MergeDown=\"1\"") + cell("0", " ss:MergeDown=\"1\"") +
                            cell("DO=&quot;MMXU1$MX$PhV&quot; DA=&quot;phs*$cVal$mag$f&quot;", " ss:MergeDown=\"1\"") +
                            cell("", " ss:MergeDown=\"1\"") + cell("", " ss:MergeDown=\"1\"") + cell("最终值") +
                            cell("V_" + phase + "_Ua");
        for (int i = 0; i < 64; ++i) first += cell("");
        expected += first + "</Row>\n";
        // Columns 1 to 7 of this row are covered by the merged cells above, so its first cell must
        // name column 8 explicitly; the ones after it follow on.
        std::string second = "<Row>" + cell("原始值", " ss:Index=\"8\"") + cell("");
        for (int i = 0; i < 64; ++i) second += cell("");
        expected += second + "</Row>\n";
    }
    expected += "<Row>" + cell("最大值", " ss:StyleID=\"Section\"" + merge) + "</Row>\n" + "<Row>" +
                cell("最小值", " ss:StyleID=\"Section\"" + merge) + "</Row>\n" + "</Table></Worksheet>\n";
    const size_t start = text.find("<Worksheet ss:Name=\"星形接线\">");
    ASSERT_NE(start, std::string::npos);
    // Only the prologue may come before this sheet, which proves that it is the first one. The
    // check on next below proves that nothing extra stands between it and the following sheet.
    EXPECT_EQ(text.substr(0, start), kPrologue);
    EXPECT_EQ(text.substr(start, expected.size()), expected);
    const std::string next = "<Worksheet ss:Name=\"角型接线\"><Table>\n";
    EXPECT_EQ(text.substr(start + expected.size(), next.size()), next);
}

// An empty front type selects all twelve data sheets, cfg_3s_data the six real-time ones, and an
// unknown type none. The statistics and the two origin sheets always close the workbook. The sheet
// names mix 型 and 形, so they must be copied exactly.
TEST_F(WorkbookWriterTest, SheetOrderFollowsTheFrontType) {
    struct Case {
        std::string frontType;
        std::vector<std::string> names;
    };
    const std::vector<std::string> tail = {"统计信息", "已匹配的原始数据", "未匹配的原始数据"};
    const std::vector<Case> cases = {
        {"", {"星形接线", "角型接线", "星型闪变02", "角形闪变02", "星型闪变03", "角形闪变03", "星型实时", "角形实时",
              "星型实时闪变02", "角形实时闪变02", "星型实时闪变03", "角形实时闪变03"}},
        {"cfg_3s_data", {"星型实时", "角形实时", "星型实时闪变02", "角形实时闪变02", "星型实时闪变03", "角形实时闪变03"}},
        {"x", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frontType);
        std::vector<std::string> names;
        for (const Sheet& sheet : parseWorkbook(write({}, {}, nullptr, c.frontType))) names.push_back(sheet.name);
        std::vector<std::string> expected = c.names;
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(names, expected);
    }
}

// The data type of the sheet takes precedence over the one in the JSON headers: an existing
// DATA_TYPE item keeps its place but changes from "1" to "01", and a missing one is put in front
// of the others.
TEST_F(WorkbookWriterTest, HeaderItemsGetTheSheetDataType) {
    struct Case {
        std::string label;
        std::vector<HeaderItem> headers;
        std::vector<std::string> expected;  // key=value per row
    };
    const std::vector<Case> cases = {
        {"replaced", {{"DATA_TYPE", "1"}, {"Monitor", "M1"}}, {"DATA_TYPE=01", "Monitor=M1"}},
        {"inserted first", {{"Monitor", "M1"}, {"Value_TIME", "t"}}, {"DATA_TYPE=01", "Monitor=M1", "Value_TIME=t"}},
        {"none", {}, {"DATA_TYPE=01"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::map<std::string, JsonDataBucket> data = {{"01", bucketOf({}, c.headers)}};
        const Sheet sheet = sheetNamed(parseWorkbook(write({}, data, nullptr, "cfg_stat_data")), "星形接线");
        std::vector<std::string> rows;
        // Row 0 is the header band. Without origin data the header rows have exactly two cells, so
        // the loop stops at the column headings, which have 73.
        for (size_t i = 1; i < sheet.rows.size() && sheet.rows[i].size() == 2; ++i) {
            rows.push_back(sheet.rows[i][0].text + "=" + sheet.rows[i][1].text);
        }
        EXPECT_EQ(rows, c.expected);
    }
}

// Covers how one comma-separated JSON value spreads over the value cells. A trailing comma adds no
// value, an empty leading value keeps its cell, and "null" in any letter case with spaces around
// it marks the item as missing while its text is still shown unchanged.
TEST_F(WorkbookWriterTest, JsonValuesFillTheValueCells) {
    struct Case {
        std::string value;
        std::vector<std::string> cells;  // first cells of 值1..
        std::string style;
    };
    std::string seventy;
    // Six more values than the 64 value columns can take.
    for (int i = 1; i <= 70; ++i) seventy += (i > 1 ? "," : "") + std::to_string(i);
    const std::vector<Case> cases = {
        {"1,2,", {"1", "2", ""}, ""},
        {",1", {"", "1", ""}, ""},
        {"", {"", ""}, ""},
        {"a&b<c>\"d'e", {"a&b<c>\"d'e", ""}, ""},
        {" NuLL ,1", {" NuLL ", "1"}, "MatchRed"},
        {seventy, {"1", "2", "3"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const std::map<std::string, JsonDataBucket> data = {{"01", bucketOf({{"Value_V_A_Ua", c.value}})}};
        const std::string text = write(mapOf({starValue("Ua", "V")}), data, nullptr, "cfg_stat_data");
        const Sheet sheet = sheetNamed(parseWorkbook(text), "星形接线");
        const Row* finalRow = nullptr;
        for (const Row& row : sheet.rows) {
            // The size check passes over bands, header pairs and origin rows, which have 1, 2 and
            // 66 cells, before index 8 is read. That index holds the field key.
            if (row.size() == 73 && row[8].text == "V_A_Ua") finalRow = &row;
        }
        ASSERT_NE(finalRow, nullptr);
        for (size_t i = 0; i < c.cells.size(); ++i) EXPECT_EQ((*finalRow)[9 + i].text, c.cells[i]);
        // Values start at index 9, so index 72 holds the 64th and last one; 65 to 70 are dropped.
        if (c.value == seventy) {
            EXPECT_EQ((*finalRow)[72].text, "64");
        }
        // An unstyled cell carries no ss:StyleID at all, which is read here as an empty style.
        const auto style = (*finalRow)[0].attrs.find("ss:StyleID");
        EXPECT_EQ(style == (*finalRow)[0].attrs.end() ? "" : style->second, c.style);
        const Sheet stats = sheetNamed(parseWorkbook(text), "统计信息");
        EXPECT_EQ(stats.rows[1][0].text, "星形接线");
        // Column 3 counts missing items. Phases B and C have no JSON value in any of these cases,
        // yet the count stays 0 or 1: without origin data an absent key is not counted, only the
        // explicit null is.
        EXPECT_EQ(stats.rows[1][3].text, c.style == "MatchRed" ? "1" : "0");
        EXPECT_EQ(stats.rows.back()[3].text, c.style == "MatchRed" ? "1" : "0");
    }
    const std::map<std::string, JsonDataBucket> data = {{"01", bucketOf({{"Value_V_A_Ua", "a&b<c>\"d'e"}})}};
    const std::string text = write(mapOf({starValue("Ua", "V")}), data, nullptr, "cfg_stat_data");
    // Checked on the raw text because parsing would decode the entities again. The apostrophe is
    // expected to stay as it is.
    EXPECT_NE(text.find(cell("a&amp;b&lt;c&gt;&quot;d'e")), std::string::npos);
}

TEST_F(WorkbookWriterTest, CategoryAndPhaseRows) {
    ValueMeta freq = starValue("Freq", "V");
    freq.sequence = "8";
    freq.wiring = "common";
    const std::string text = write(mapOf({starValue("Ua", "V"), freq, starValue("Ia", "I")}), {}, nullptr, "cfg_stat_data");
    const Sheet sheet = sheetNamed(parseWorkbook(text), "星形接线");
    std::vector<std::string> bands;
    for (const Row& row : sheet.rows) {
        // Only bands consist of a single cell, so collecting these rows gives the outline of the
        // sheet in order.
        if (row.size() == 1) bands.push_back(row[0].text);
        if (row.size() == 73 && row[7].text == "最终值" && row[8].text == "V_T_Freq") {
            EXPECT_EQ(row[0].text, "Freq平均值");
        }
        if (row.size() == 73 && row[8].text == "I_B_Ia") {
            EXPECT_EQ(row[0].text, "B相Ia平均值");
        }
    }
    const std::vector<std::string> expected = {"头部信息", "95值", "平均值", "V", "T 相", "A 相", "B 相", "C 相", "I",
                                               "A 相", "B 相", "C 相", "最大值", "最小值"};
    EXPECT_EQ(bands, expected);
}

// The offset moves both ends of the range in the field key: 2 to 50 with offset 1 becomes
// HarmV[3-51], and the JSON value is looked up under that shifted key. The range column still
// shows the unshifted 2-->50. The underscore that ends the prefix does not appear in the key.
TEST_F(WorkbookWriterTest, OffsetShiftsTheFieldKey) {
    ValueMeta harm = starValue("HarmV_%2,50%", "V", "phs*$har[%1]");
    harm.hasRange = true;
    harm.rangeStart = 2;
    harm.rangeEnd = 50;
    harm.prefix = "HarmV_";
    harm.hasOffset = true;
    harm.offset = 1;
    const std::map<std::string, JsonDataBucket> data = {{"01", bucketOf({{"Value_V_A_HarmV[3-51]", "7,8"}})}};
    const Sheet sheet = sheetNamed(parseWorkbook(write(mapOf({harm}), data, nullptr, "cfg_stat_data")), "星形接线");
    bool found = false;
    for (const Row& row : sheet.rows) {
        if (row.size() != 73 || row[8].text != "V_A_HarmV[3-51]") continue;
        found = true;
        EXPECT_EQ(row[1].text, "2-->50");
        EXPECT_EQ(row[2].text, "1");
        EXPECT_EQ(row[3].text, "1");
        EXPECT_EQ(row[9].text, "7");
        EXPECT_EQ(row[10].text, "8");
    }
    // Without this flag the checks in the loop would pass unnoticed if no row carried the shifted
    // key.
    EXPECT_TRUE(found);
    // 2 + 2147483647 is 2147483649, which no longer fits a 32-bit int, so the write has to fail
    // rather than produce a wrapped key.
    harm.offset = 2147483647;
    EXPECT_EQ(failureOf([&] { write(mapOf({harm}), {}, nullptr, "cfg_stat_data"); }), "stoi");
}

// One report is set against JSON values so that each phase ends differently: A has 220.5 on both
// sides and turns green, B has 1 against 2 and turns orange, and C has no value and turns red.
TEST_F(WorkbookWriterTest, OriginDataColoursRowsAndSplitsRecords) {
    WorkbookContext context = contextWithOrigin({
        R"({"rpt_id":"R1","rpt_no":7,"data_time":"2024-01-01","mms_json":{"MMXU1$MX$PhV$phsA$cVal$mag$f":220.5,"MMXU1$MX$PhV$phsB$cVal$mag$f":"1","Unused$x":3}})",
    });
    const std::map<std::string, JsonDataBucket> data = {
        {"01", bucketOf({{"Value_V_A_Ua", "220.5"}, {"Value_V_B_Ua", "2"}}, {{"DATA_TYPE", "01"}, {"Monitor", "M1"}})}};
    const std::vector<Sheet> sheets = parseWorkbook(write(mapOf({starValue("Ua", "V")}), data, &context.origin, "cfg_stat_data"));
    const Sheet star = sheetNamed(sheets, "星形接线");
    // Header block: two JSON header items padded to six rows beside the chosen report.
    ASSERT_GE(star.rows.size(), 8u);
    EXPECT_EQ(star.rows[1][0].text, "DATA_TYPE");
    EXPECT_EQ(star.rows[1][2].text, "原始报告");
    EXPECT_EQ(star.rows[1][2].attrs.at("ss:StyleID"), "Section");
    EXPECT_EQ(star.rows[1][3].text, "origin_0.txt");
    EXPECT_EQ(star.rows[2][2].text, "rpt_no");
    EXPECT_EQ(star.rows[2][3].text, "7");
    EXPECT_EQ(star.rows[3][2].text, "data_time");
    EXPECT_EQ(star.rows[3][3].text, "2024-01-01");
    EXPECT_EQ(star.rows[6][0].text, "");
    EXPECT_EQ(star.rows[6][0].attrs.at("ss:StyleID"), "Default");
    EXPECT_EQ(star.rows[6][2].text, "v_wiring_type");
    EXPECT_EQ(star.rows[7][0].text, "名称");
    std::map<std::string, std::string> styles;
    // Stops one row early so that the origin row at i + 1 can be read. No item is lost, since the
    // sheet ends with the 最小值 band.
    for (size_t i = 0; i + 1 < star.rows.size(); ++i) {
        const Row& row = star.rows[i];
        if (row.size() != 73 || row[7].text != "最终值") continue;
        styles[row[8].text] = row[0].attrs.count("ss:StyleID") ? row[0].attrs.at("ss:StyleID") : "";
        if (row[8].text == "V_A_Ua") {
            EXPECT_EQ(row[5].text, "R1");
            EXPECT_EQ(row[6].text, "MMXU1$MX$PhV$phsA$cVal$mag$f");
            const Row& origin = star.rows[i + 1];
            // This row starts at column 8, so its indexes are 7 lower than in the row above: 0 is
            // the type, 1 the field key and 2 the first value.
            EXPECT_EQ(origin[0].attrs.at("ss:Index"), "8");
            EXPECT_EQ(origin[0].text, "原始值");
            EXPECT_EQ(origin[1].text, "V_A_Ua");
            EXPECT_EQ(origin[2].text, "220.500000");
        }
    }
    const std::map<std::string, std::string> expected = {
        {"V_A_Ua", "MatchGreen"}, {"V_B_Ua", "MatchOrange"}, {"V_C_Ua", "MatchRed"}};
    EXPECT_EQ(styles, expected);
    const Sheet stats = sheetNamed(sheets, "统计信息");
    // The cells hold normal, abnormal, missing and total counts, so "1113" reads as one of each
    // and three altogether.
    EXPECT_EQ(stats.rows[1][1].text + stats.rows[1][2].text + stats.rows[1][3].text + stats.rows[1][4].text, "1113");
    const Sheet& total = stats;
    EXPECT_EQ(total.rows.back()[4].text, "3");
    const Sheet matched = sheetNamed(sheets, "已匹配的原始数据");
    const Sheet unmatched = sheetNamed(sheets, "未匹配的原始数据");
    // The heading plus the records of phases A and B. Matched means that an item took the record,
    // not that the values agree, so the orange phase B is listed here and only Unused$x remains
    // unmatched.
    ASSERT_EQ(matched.rows.size(), 3u);
    ASSERT_EQ(unmatched.rows.size(), 2u);
    EXPECT_EQ(unmatched.rows[1][0].text, "Unused$x");
    EXPECT_EQ(matched.rows[1][0].text, "MMXU1$MX$PhV$phsA$cVal$mag$f");
    EXPECT_EQ(matched.rows[1][1].text, "R1");
    // The original value keeps its JSON form 220.5, while the value cell beside it has six
    // decimals.
    EXPECT_EQ(matched.rows[1][3].text, "220.5");
    EXPECT_EQ(matched.rows[1][4].text, "220.500000");
    EXPECT_EQ(matched.rows[1].size(), 54u);
}

// The header row needs 2 JSON cells, 1 label and one cell per chosen report. With 70 reports that
// is 73 and just fits the table; 71 is the smallest number that makes it wider, giving 74 cells
// and a merge over 73 more.
TEST_F(WorkbookWriterTest, ManyChosenReportsWidenTheMerges) {
    std::vector<std::string> reports;
    for (int i = 0; i < 71; ++i) reports.push_back(R"({"rpt_id":"R","mms_json":{"MMXU1$MX$PhV$phsA$cVal$mag$f":1}})");
    WorkbookContext context = contextWithOrigin(reports);
    // Each star item of the sheet takes the next file's record for the same path.
    std::vector<ValueMeta> metas;
    for (int i = 0; i < 71; ++i) metas.push_back(starValue("Ua" + std::to_string(i), "V"));
    const std::string text = write(mapOf(metas), {}, &context.origin, "cfg_stat_data");
    const size_t start = text.find("<Worksheet ss:Name=\"星形接线\">");
    ASSERT_NE(start, std::string::npos);
    // Cut down to this one sheet, so that the merge widths of other sheets cannot affect the two
    // checks below.
    const std::string sheet = text.substr(start, text.find("</Worksheet>", start) - start);
    EXPECT_NE(sheet.find("ss:MergeAcross=\"73\""), std::string::npos);
    EXPECT_EQ(sheet.find("ss:MergeAcross=\"72\""), std::string::npos);
    // The column definitions stay at 9 + 64; only the merges follow the wider header.
    EXPECT_NE(sheet.find(columns({210, 75, 85, 85, 310, 120, 280, 55, 150}, 64)), std::string::npos);
    const Sheet parsed = sheetNamed(parseWorkbook(text), "星形接线");
    EXPECT_EQ(parsed.rows[1].size(), 2u + 1u + 71u);
}

// The same bytes pass through both a header item and a value cell, since each has to come out as
// characters that XML allows.
TEST_F(WorkbookWriterTest, WorkbookStaysWellFormedWithBytesXmlCannotHold) {
    // The literals are split after \x01 and \x1F because a hex escape takes in every hex digit
    // that follows, and b and c are hex digits. The string ends in a character cut short after two
    // of its three bytes.
    const std::string nasty = std::string("a\x01" "b\x1F" "c\t\n\r") + "\xFF\xC3(" + "中文" + "\xE4\xB8";
    const std::map<std::string, JsonDataBucket> data = {
        {"01", bucketOf({{"Value_V_A_Ua", nasty}}, {{"Monitor", nasty}})}};
    const std::string text = write(mapOf({starValue("Ua", "V")}), data, nullptr, "cfg_stat_data");
    const std::vector<Sheet> sheets = parseWorkbook(text);
    // Row 1 is the inserted DATA_TYPE item, so Monitor follows in row 2.
    EXPECT_EQ(sheetNamed(sheets, "星形接线").rows[2][0].text, "Monitor");
    const std::string mended = "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\t\n\r\xEF\xBF\xBD\xEF\xBF\xBD(中文\xEF\xBF\xBD\xEF\xBF\xBD";
    // Compared on the raw text because an XML parser normalises line ends, which would hide
    // whether the carriage return was kept.
    EXPECT_NE(text.find(cell(mended, " ss:StyleID=\"Default\"")), std::string::npos);
    EXPECT_NE(text.find(cell(mended)), std::string::npos);
}

// Besides the entities, each byte that cannot be part of a permitted character is replaced by its
// own U+FFFD, so a bad three-byte sequence gives three. Tab, line feed, carriage return and \x7F
// pass unchanged.
TEST(WorkbookWriterText, HtmlEscape) {
    const std::string fffd = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a&b", "a&amp;b"},
        {"<x>", "&lt;x&gt;"},
        {"\"q\"", "&quot;q&quot;"},
        {"it's", "it's"},
        {"", ""},
        {"A相电压95值", "A相电压95值"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // four-byte character
        {"tab\tlf\ncr\r", "tab\tlf\ncr\r"},
        {"\x7F", "\x7F"},
        {std::string("nul\0x", 5), "nul" + fffd + "x"},
        {"\x01\x08\x0B\x0C\x1F", fffd + fffd + fffd + fffd + fffd},
        {"\x80", fffd},
        {"\xC0\xAF", fffd + fffd},                   // overlong
        {"\xE0\x80\xAF", fffd + fffd + fffd},        // overlong
        {"\xED\xA0\x80", fffd + fffd + fffd},        // surrogate
        {"\xEF\xBF\xBE", fffd + fffd + fffd},        // U+FFFE
        {"\xEF\xBF\xBF", fffd + fffd + fffd},        // U+FFFF
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // beyond U+10FFFF
        {"\xE4\xB8", fffd + fffd},                   // cut short
        {"\xE4\xB8<", fffd + fffd + "&lt;"},
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(htmlEscape(c.first), c.second);
    }
}

TEST(WorkbookWriterText, CellAttrsAndCommaValues) {
    EXPECT_EQ(cellAttrs("Head", ""), " ss:StyleID=\"Head\"");
    EXPECT_EQ(cellAttrs("MatchRed", " ss:MergeDown=\"1\""), " ss:StyleID=\"MatchRed\" ss:MergeDown=\"1\"");
    EXPECT_EQ(cellAttrs("", " ss:Index=\"8\""), " ss:Index=\"8\"");
    EXPECT_EQ(cellAttrs("", ""), "");
    // At most one empty piece is dropped at the end, the one after a final comma: "a,," keeps one
    // empty value and ",," keeps two. An empty string still gives one empty value, and spaces are
    // not trimmed.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"", {""}},          {"a", {"a"}},           {"a,b", {"a", "b"}},   {"a,b,", {"a", "b"}},
        {",a", {"", "a"}},   {",", {""}},            {"a,,", {"a", ""}},    {" a , b ", {" a ", " b "}},
        {",,", {"", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(splitCommaValues(c.first), c.second);
    }
    // The order is that of the header rows below the report's file name, and with that name these
    // five keys make up the six header rows of the origin test.
    EXPECT_EQ(originHeaderDisplayKeys(),
              (std::vector<std::string>{"rpt_no", "data_time", "mp_id", "voltage_level", "v_wiring_type"}));
}

TEST_F(WorkbookWriterTest, FailedRewriteLeavesThePreviousWorkbook) {
    writeFile(output_, "previous workbook");
    // The delta sheet's item fails after the star sheet has been written.
    ValueMeta bad = starValue("Uab", "V", "x%99999999999");
    bad.wiring = "delta";
    bad.sequence = "112";
    EXPECT_EQ(failureOf([&] { write(mapOf({starValue("Ua", "V"), bad}), {}, nullptr, ""); }), "stoi");
    EXPECT_EQ(readFile(output_), "previous workbook");
    EXPECT_FALSE(fs::exists(folder_ / "final_sorted.xls.tmp"));
    // The old workbook must be the only entry left, which also catches a temporary file under some
    // other name.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(WorkbookWriterTest, CompleteRewriteReplacesThePreviousWorkbook) {
    writeFile(output_, "previous workbook");
    const std::string text = write({}, {}, nullptr, "other");
    EXPECT_EQ(text.substr(0, 5), "<?xml");
    EXPECT_FALSE(fs::exists(folder_ / "final_sorted.xls.tmp"));
}

// The first target lies in a folder that does not exist, and the second is itself a folder. The
// message names the requested path in both cases, not the .tmp file.
TEST_F(WorkbookWriterTest, OutputThatCannotBeOpened) {
    const fs::path missingFolder = folder_ / "missing" / "out.xls";
    EXPECT_EQ(failureOf([&] { writeExcelWorkbook(missingFolder, statBlocks(), {}, {}, nullptr, ""); }),
              "Failed to open output file: " + velkPathToUtf8(missingFolder));
    const fs::path folderInTheWay = folder_ / "dir.xls";
    // The inner folder makes the obstacle non-empty, so it cannot be removed or replaced like an
    // empty directory.
    fs::create_directories(folderInTheWay / "inside");
    EXPECT_EQ(failureOf([&] { writeExcelWorkbook(folderInTheWay, statBlocks(), {}, {}, nullptr, ""); }),
              "Failed to open output file: " + velkPathToUtf8(folderInTheWay));
    EXPECT_FALSE(fs::exists(folder_ / "dir.xls.tmp"));
}

#ifndef _WIN32
TEST_F(WorkbookWriterTest, WriteErrorIsReportedAndThePreviousWorkbookStays) {
    writeFile(output_, "previous workbook");
    // The disk takes no more than 1 KiB of any file.
    const std::string result = textFromChildProcess([&] {
        // Must come before the write: by default SIGXFSZ ends the process, whereas with the signal
        // ignored the write itself fails and the writer can report it.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit = {1024, 1024};
        // Returns a different text if the limit cannot be set, so the comparison below fails with
        // the real reason. The styles alone take the workbook past 1024 bytes, so the limit is
        // certain to be reached.
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no file size limit");
        return failureOf([&] { write(mapOf({starValue("Ua", "V")}), {}, nullptr, ""); });
    });
    EXPECT_EQ(result, "Failed to write output file: " + velkPathToUtf8(output_));
    // The parent checks the folder after the child is done: the old content is intact and no
    // partial file lies beside it.
    EXPECT_EQ(readFile(output_), "previous workbook");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}
#endif

}  // namespace

/*
 * Exercises velkApplyIcdDescriptionsToWorkbook, which copies descriptions from an ICD file into
 * the unmatched sheet of a workbook. String builders compose a small ICD text and workbook text,
 * the fixture class writes them to a scratch folder, apply() runs the import, and the result is
 * read back as raw bytes or through two readers of the description column. A successful import
 * reprints the whole workbook, so expected workbooks go through printedForm() before they are
 * compared, while a failed import has to leave the original bytes. The later tests first let
 * velkRunParser write the workbook, to show that its output is accepted and that a new conversion
 * drops the imported text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include <tinyxml2.h>

#include "platform.h"
#include "engine_test_support.h"
#include "test_folders.h"
#include "velk_engine.h"

namespace fs = std::filesystem;

namespace {

// Ends in a slash because the tests append bare file names to it.
const std::string kFixtures = std::string(VELK_SOURCE_DIR) + "/tests/fixtures/icd/";



// The text the importer writes for a workbook: the XML library's indented print.
std::string printedForm(const std::string& xml) {
    // Entities are decoded on parsing and escaped again on printing, so text such as "&amp;"
    // survives the round trip. PRESERVE_WHITESPACE keeps the spaces inside cell text, which would
    // otherwise be missing from the expected bytes.
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    // Given with its length, so the parse does not depend on a terminating null. A mismatch here
    // means the expected workbook itself is not well-formed, not that the import went wrong.
    EXPECT_EQ(doc.Parse(xml.data(), xml.size()), tinyxml2::XML_SUCCESS);
    // No file, so the printer collects the text in memory; false turns off the compact form and
    // gives the line breaks and indents.
    tinyxml2::XMLPrinter printer(nullptr, false);
    doc.Print(&printer);
    // CStrSize() counts the terminating null, which must not become part of the string compared
    // with the file bytes.
    return std::string(printer.CStr(), static_cast<size_t>(printer.CStrSize() - 1));
}

// The fixture workbook as the import of descriptions_utf8.icd leaves it: the
// description cell (column 3) of six rows of the unmatched sheet filled, the
// rest unchanged.
std::string filledFixtureWorkbook() {
    // Inserted into raw XML, so the descriptions are written escaped: "&amp;" here stands for the
    // single "&" of the cell. The paths are those of whole rows, longer than the ICD keys that
    // match them.
    const std::pair<const char*, const char*> filled[] = {
        {"MMXU1$MX$PhV$phsB$cVal$mag$f", "相电压"},
        {"MMXU1$MX$PhV$phsA$cVal$ang$f", "A相电压"},
        {"MMXU1$MX$Hz", "频率"},
        {"MHAI2$MX$HPhV$phsA$har[2]$cVal$mag$f", "谐波电压 &amp; 含有率"},
        {"GGIO$MX$Ind$stVal", "告警输入"},
        {"MSTA1$MX$AvVA$mag$f", "平均视在功率"},
    };
    // Has to be spelled as the fixture spells an empty cell, since the code below compares it byte
    // by byte and derives the insert position from its length.
    const std::string emptyCell = "<Cell><Data ss:Type=\"String\"></Data></Cell>";
    std::string xml = readFile(kFixtures + "unmatched_workbook.xls");
    for (const auto& [path, description] : filled) {
        // The closing tag after the path makes the match exact, so a row whose path merely begins
        // with this one is passed over. The search starts anew from the top for each path, so
        // earlier inserts do not spoil the offsets.
        const size_t row = xml.find(std::string("<Row><Cell><Data ss:Type=\"String\">") + path + "</Data>");
        EXPECT_NE(row, std::string::npos) << path;
        // EXPECT_NE does not end the function, and the offsets below would be computed from npos.
        if (row == std::string::npos) continue;
        // 7 is the length of "</Cell>", so second and third are the offsets at which the second
        // and third cells begin.
        const size_t second = xml.find("</Cell>", row) + 7;
        const size_t third = xml.find("</Cell>", second) + 7;
        // Guards the insert: if the third cell were filled or written otherwise, the text would
        // land in the wrong place.
        EXPECT_EQ(xml.compare(third, emptyCell.size(), emptyCell), 0) << path;
        // The empty cell has 43 characters, and its two closing tags 14, so the text goes in at
        // offset 29, directly behind the opening Data tag.
        xml.insert(third + emptyCell.size() - std::string("</Data></Cell>").size(), description);
    }
    return xml;
}

// A small ICD text around the given LN elements.
std::string icdWith(const std::string& lnElements, const std::string& declaration = "") {
    // The declaration goes first because XML allows it only at the very start of a document. The
    // LN elements sit several levels below the root, so the import has to search the tree for
    // them.
    return declaration + "<SCL><IED name=\"P\"><AccessPoint name=\"S1\"><Server><LDevice inst=\"MEAS\">" +
           lnElements + "</LDevice></Server></AccessPoint></IED></SCL>\n";
}

// The text goes in unescaped, so callers pass XML, with "&amp;" for an ampersand. A non-empty
// attrs must begin with a space, as it is joined directly to the tag name.
std::string cell(const std::string& text, const std::string& attrs = "") {
    return "<Cell" + attrs + "><Data ss:Type=\"String\">" + text + "</Data></Cell>";
}

// A sheet as the engine opens its statistics sheet, so that a workbook holding
// it is one of the engine's whatever its other sheets hold.
const std::string kEngineSheet =
    "<Worksheet ss:Name=\"统计信息\"><Table>\n<Row>" + cell("工作表", " ss:StyleID=\"Head\"") +
    "</Row>\n</Table></Worksheet>\n";

// A workbook holding the engine's statistics sheet and the unmatched sheet,
// with the given head and data rows.
std::string workbookWithRows(const std::string& rows) {
    // The unmatched sheet has to stay last: descriptionColumn() and descriptionsByPath() pick the
    // last Worksheet. The statistics sheet before it gets the workbook past the layout check, so
    // the rows under test may have any head, even an unstyled one.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
           "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">\n" +
           kEngineSheet + "<Worksheet ss:Name=\"未匹配的原始数据\"><Table>\n" + rows +
           "</Table></Worksheet>\n</Workbook>\n";
}

// Puts the path in column 1 and the description in column 3, the positions the two reading helpers
// count on.
const std::string kStandardHead =
    "<Row>" + cell("原始路径", " ss:StyleID=\"Head\"") + cell("报告名", " ss:StyleID=\"Head\"") +
    cell("icd中代表的字段", " ss:StyleID=\"Head\"") + cell("原始值", " ss:StyleID=\"Head\"") + "</Row>\n";

// The third cell is left empty, so text found there after an import can only have come from the
// ICD.
std::string standardRow(const std::string& path) {
    return "<Row>" + cell(path) + cell("brcbMX01") + cell("") + cell("1.000000") + "</Row>\n";
}

// Gives each test its own scratch folder and the steps it shares with the others: write the
// inputs, run the import, read the description cells. GoogleTest builds a new object per test, so
// files carry over only between the cases of one test, where a later put() under the same name
// replaces the earlier file.
class IcdImport : public ::testing::Test {
protected:
    // Names are UTF-8 and are converted on the way in and out, so the Chinese names also work
    // where the native path encoding is another one.
    std::string pathOf(const std::string& name) const { return velkPathToUtf8(dir_ / velkPathFromUtf8(name)); }

    // Returns the UTF-8 path of the written file, ready to be handed to the engine.
    std::string put(const std::string& name, const std::string& bytes) const {
        writeFile(dir_ / velkPathFromUtf8(name), bytes);
        return pathOf(name);
    }

    // The import rewrites the workbook in place, so tests run it on a copy and the fixture stays
    // usable.
    std::string copyFixture(const std::string& fixture, const std::string& name) const {
        return put(name, readFile(kFixtures + fixture));
    }

    // Runs the import and returns the message.
    std::string apply(const std::string& icd, const std::string& workbook, bool expectOk) const {
        // Starts with other text, so a message that is appended to, or not set at all, fails the
        // exact comparisons of the callers.
        std::string message = "old content";
        // A wrong result is recorded but does not stop the test; the message is returned either
        // way and the caller's own checks still run.
        EXPECT_EQ(velkApplyIcdDescriptionsToWorkbook(icd, workbook, &message), expectOk) << message;
        return message;
    }

    // The description cell (third column) of every data row, for workbooks
    // with the standard head.
    static std::vector<std::string> descriptionColumn(const std::string& workbookPath) {
        // Needs a workbook with at least one Worksheet whose Table opens with a head row; the
        // elements on that path are followed without a null check.
        tinyxml2::XMLDocument doc;
        const std::string text = readFile(velkPathFromUtf8(workbookPath));
        EXPECT_EQ(doc.Parse(text.data(), text.size()), tinyxml2::XML_SUCCESS);
        std::vector<std::string> column;
        const tinyxml2::XMLElement* sheet = doc.RootElement()->LastChildElement("Worksheet");
        const tinyxml2::XMLElement* row = sheet->FirstChildElement("Table")->FirstChildElement("Row");
        // The first step moves past the head row, so index 0 of the result is the first data row.
        for (row = row->NextSiblingElement("Row"); row; row = row->NextSiblingElement("Row")) {
            const tinyxml2::XMLElement* c = row->FirstChildElement("Cell");
            // Counts Cell elements and ignores ss:Index, which is right only for rows without
            // jumps. Rows with jumps are compared as whole workbooks in CellPositions instead.
            for (int i = 0; i < 2 && c; ++i) c = c->NextSiblingElement("Cell");
            // GetText() gives null for an empty Data element, so a missing cell, a missing Data
            // and an empty one all read as "".
            const char* text = c && c->FirstChildElement("Data") ? c->FirstChildElement("Data")->GetText() : nullptr;
            column.push_back(text ? text : "");
        }
        return column;
    }

    // Path (first cell) to description cell (third cell) of every data row.
    static std::map<std::string, std::string> descriptionsByPath(const std::string& workbookPath) {
        // Keyed by path, so the result does not depend on the row order a conversion chooses. Two
        // rows with one path would leave a single entry, that of the later row; callers that count
        // entries need distinct paths.
        tinyxml2::XMLDocument doc;
        const std::string text = readFile(velkPathFromUtf8(workbookPath));
        EXPECT_EQ(doc.Parse(text.data(), text.size()), tinyxml2::XML_SUCCESS);
        std::map<std::string, std::string> byPath;
        const tinyxml2::XMLElement* sheet = doc.RootElement()->LastChildElement("Worksheet");
        const tinyxml2::XMLElement* row = sheet->FirstChildElement("Table")->FirstChildElement("Row");
        for (row = row->NextSiblingElement("Row"); row; row = row->NextSiblingElement("Row")) {
            std::vector<std::string> texts;
            for (const tinyxml2::XMLElement* c = row->FirstChildElement("Cell"); c; c = c->NextSiblingElement("Cell")) {
                const tinyxml2::XMLElement* data = c->FirstChildElement("Data");
                texts.push_back(data && data->GetText() ? data->GetText() : "");
            }
            // A row with fewer than three cells has no description cell and is left out, so it
            // shows up as a missing entry and not as an empty description.
            if (texts.size() >= 3) byPath[texts[0]] = texts[2];
        }
        return byPath;
    }

    // Must stay declared before dir_: members are initialised in declaration order and dir_ takes
    // its value from this one.
    ScratchFolder scratch_;
    fs::path dir_ = scratch_.path();
};

// ---- main path ---------------------------------------------------------------

TEST_F(IcdImport, FillsUnmatchedSheetFromUtf8Icd) {
    const std::string workbook = copyFixture("unmatched_workbook.xls", "final_sorted.xls");
    const std::string message = apply(kFixtures + "descriptions_utf8.icd", workbook, true);
    // The two counts differ in kind: seven descriptions were read from the ICD, and six rows
    // received one, the six listed in filledFixtureWorkbook().
    EXPECT_EQ(message, "ICD 导入完成，DOI=7，填入未匹配原始数据=6");
    // Comparing all bytes also shows that nothing outside the six cells changed, apart from the
    // new layout of the print.
    EXPECT_EQ(readFile(velkPathFromUtf8(workbook)),
              printedForm(filledFixtureWorkbook()));
}

// Both runs start from the same workbook bytes, so any difference in the results can only come
// from decoding the ICD.
TEST_F(IcdImport, GbkIcdGivesTheSameDescriptionsAsUtf8) {
    const std::string fromUtf8 = copyFixture("unmatched_workbook.xls", "utf8.xls");
    const std::string fromGbk = copyFixture("unmatched_workbook.xls", "gbk.xls");
    const std::string utf8Message = apply(kFixtures + "descriptions_utf8.icd", fromUtf8, true);
    const std::string gbkMessage = apply(kFixtures + "descriptions_gbk.icd", fromGbk, true);
    EXPECT_EQ(gbkMessage, utf8Message);
    EXPECT_EQ(readFile(velkPathFromUtf8(fromGbk)), readFile(velkPathFromUtf8(fromUtf8)));
    // Ties the result to a known text; two imports that both left the column empty would pass the
    // comparisons above.
    EXPECT_EQ(descriptionColumn(fromGbk)[0], "相电压");
}

// The second run meets filled cells and an already printed workbook. Equal counts mean that a cell
// holding its description is written and counted again, and equal bytes mean that printing a
// printed workbook adds no further whitespace.
TEST_F(IcdImport, SecondRunGivesTheSameWorkbookAndCounts) {
    const std::string workbook = copyFixture("unmatched_workbook.xls", "final_sorted.xls");
    const std::string first = apply(kFixtures + "descriptions_utf8.icd", workbook, true);
    const std::string afterFirst = readFile(velkPathFromUtf8(workbook));
    const std::string second = apply(kFixtures + "descriptions_utf8.icd", workbook, true);
    EXPECT_EQ(second, first);
    EXPECT_EQ(readFile(velkPathFromUtf8(workbook)), afterFirst);
}

// The message pointer is optional on success and on failure alike; the second call takes a path on
// which the import would have a text to report.
TEST_F(IcdImport, NullMessageOnlyReturnsTheResult) {
    const std::string workbook = copyFixture("unmatched_workbook.xls", "final_sorted.xls");
    EXPECT_TRUE(velkApplyIcdDescriptionsToWorkbook(kFixtures + "descriptions_utf8.icd", workbook, nullptr));
    EXPECT_EQ(descriptionColumn(workbook)[2], "频率");
    EXPECT_FALSE(velkApplyIcdDescriptionsToWorkbook(pathOf("missing.icd"), workbook, nullptr));
}

// The folder and both file names hold Chinese characters and a folder name and a file name hold a
// space, so every path the import opens or creates has to go through the UTF-8 conversion.
TEST_F(IcdImport, ChineseFolderAndFileNames) {
    fs::create_directories(dir_ / velkPathFromUtf8("监测点 一"));
    const std::string icd = put("监测点 一/装置 模型.icd", readFile(kFixtures + "descriptions_utf8.icd"));
    const std::string workbook = copyFixture("unmatched_workbook.xls", "监测点 一/结果.xls");
    EXPECT_EQ(apply(icd, workbook, true), "ICD 导入完成，DOI=7，填入未匹配原始数据=6");
    // Nothing but the two files is left in their folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / velkPathFromUtf8("监测点 一")), fs::directory_iterator()), 2);
}

// One description is read, for XCBR1, while the only row belongs to MMXU1. No match is still a
// success, unlike an ICD without descriptions, and the file changes to the printed form although
// no cell does.
TEST_F(IcdImport, RunThatFillsNothingStillRewrites) {
    const std::string icd = put("m.icd", icdWith("<LN lnClass=\"XCBR\" inst=\"1\"><DOI name=\"Pos\" desc=\"位置\"/></LN>"));
    const std::string original = workbookWithRows(kStandardHead + standardRow("MMXU1$MX$Hz"));
    const std::string workbook = put("w.xls", original);
    EXPECT_EQ(apply(icd, workbook, true), "ICD 导入完成，DOI=1，填入未匹配原始数据=0");
    EXPECT_EQ(readFile(velkPathFromUtf8(workbook)), printedForm(original));
}

// ---- keys and matching -----------------------------------------------------------

TEST_F(IcdImport, KeysAndMatches) {
    // One ICD, one data row and the description that row should end up with; an empty expected
    // text means that the row must not match.
    struct Case {
        const char* name;
        std::string lnElements;
        std::string path;
        std::string expected;  // description cell after the import
    };
    // The key is lnClass, inst, "$MX$" and the DOI name joined: "MMXU", "1" and "PhV" give
    // MMXU1$MX$PhV. The shorter name Ph is there as bait: MMXU1$MX$Ph also begins these paths, but
    // "V" follows it and not "$", so its text must not appear.
    const std::string mmxu =
        "<LN lnClass=\"MMXU\" inst=\"1\"><DOI name=\"PhV\" desc=\"相电压\"/><DOI name=\"Ph\" desc=\"短\"/></LN>";
    // A path matches a key when it equals it or goes on with "$" right after it. Of several
    // matching keys the longest decides: MMXU1$MX$PhV$phsA$cVal fits both PhV and PhV$phsA and
    // takes the text of the second. In the nested case the outer LN has an empty lnClass and gives
    // nothing, yet the LN inside it is still found.
    const std::vector<Case> cases = {
        {"path equal to key", mmxu, "MMXU1$MX$PhV", "相电压"},
        {"prefix followed by dollar", mmxu, "MMXU1$MX$PhV$phsA$cVal$mag$f", "相电压"},
        {"prefix not followed by dollar", mmxu, "MMXU1$MX$PhVx", ""},
        {"case sensitive", mmxu, "mmxu1$MX$PhV", ""},
        {"nothing trimmed", mmxu, " MMXU1$MX$PhV", ""},
        {"longer key wins",
         mmxu + "<LN lnClass=\"MMXU\" inst=\"1\"><DOI name=\"PhV$phsA\" desc=\"A相\"/></LN>",
         "MMXU1$MX$PhV$phsA$cVal", "A相"},
        {"later duplicate wins",
         "<LN lnClass=\"MMXU\" inst=\"1\"><DOI name=\"Hz\" desc=\"旧\"/><DOI name=\"Hz\" desc=\"新\"/></LN>",
         "MMXU1$MX$Hz", "新"},
        {"no inst", "<LN lnClass=\"GGIO\"><DOI name=\"Ind\" desc=\"输入\"/></LN>", "GGIO$MX$Ind$stVal", "输入"},
        {"one namespace prefix", "<scl:LN lnClass=\"MHAI\" inst=\"2\"><DOI name=\"H\" desc=\"谐波\"/></scl:LN>",
         "MHAI2$MX$H", "谐波"},
        {"prefixed DOI", "<LN lnClass=\"MHAI\" inst=\"2\"><scl:DOI name=\"H\" desc=\"谐波\"/></LN>", "MHAI2$MX$H",
         "谐波"},
        {"nested LN", "<LN lnClass=\"\" inst=\"1\"><LN lnClass=\"MSTA\" inst=\"1\"><DOI name=\"V\" desc=\"内\"/></LN></LN>",
         "MSTA1$MX$V", "内"},
        {"entity in desc", "<LN lnClass=\"MMXU\" inst=\"1\"><DOI name=\"W\" desc=\"有功 &amp; &lt;总&gt;\"/></LN>",
         "MMXU1$MX$W", "有功 & <总>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string icd = put("m.icd", icdWith(c.lnElements));
        const std::string workbook = put("w.xls", workbookWithRows(kStandardHead + standardRow(c.path)));
        // Success is expected for the cases without a match too, since the ICD did give
        // descriptions.
        apply(icd, workbook, true);
        // at() throws if the row is gone, where an index would read past the end of the vector.
        EXPECT_EQ(descriptionColumn(workbook).at(0), c.expected);
    }
}

// Near misses of a usable description. With none read, the import fails before it writes, so a
// wrong ICD file cannot pass for one that simply matched no row.
TEST_F(IcdImport, ElementsThatGiveNoDescription) {
    struct Case {
        const char* name;
        std::string lnElements;
    };
    // A namespace prefix is dropped once from an element name, so "scl:LN" counts as LN but
    // "a:b:LN" does not, and it is not dropped from an attribute name at all. A DOI counts only
    // directly below its LN, which rules out the one inside SDI.
    const std::vector<Case> cases = {
        {"LN0", "<LN0 lnClass=\"LLN0\" inst=\"1\"><DOI name=\"Mod\" desc=\"模式\"/></LN0>"},
        {"DOI below another element", "<LN lnClass=\"MMXU\" inst=\"1\"><SDI><DOI name=\"A\" desc=\"电流\"/></SDI></LN>"},
        {"empty lnClass", "<LN lnClass=\"\" inst=\"1\"><DOI name=\"A\" desc=\"电流\"/></LN>"},
        {"missing lnClass", "<LN inst=\"1\"><DOI name=\"A\" desc=\"电流\"/></LN>"},
        {"empty desc", "<LN lnClass=\"MMXU\" inst=\"1\"><DOI name=\"A\" desc=\"\"/></LN>"},
        {"missing name", "<LN lnClass=\"MMXU\" inst=\"1\"><DOI desc=\"电流\"/></LN>"},
        {"two prefixes", "<a:b:LN lnClass=\"MMXU\" inst=\"1\"><DOI name=\"A\" desc=\"电流\"/></a:b:LN>"},
        {"prefixed attribute", "<LN scl:lnClass=\"MMXU\" inst=\"1\"><DOI name=\"A\" desc=\"电流\"/></LN>"},
    };
    // The path equals the key the MMXU cases would give if their element counted, so a description
    // accepted by mistake would fill the row and turn the failure into a success.
    const std::string original = workbookWithRows(kStandardHead + standardRow("MMXU1$MX$A"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string icd = put("m.icd", icdWith(c.lnElements));
        const std::string workbook = put("w.xls", original);
        EXPECT_EQ(apply(icd, workbook, false), "ICD 中没有解析到 LN/DOI desc");
        EXPECT_EQ(readFile(velkPathFromUtf8(workbook)), original);
    }
}

// Spreadsheet programs refuse a workbook holding characters XML 1.0 cannot
// hold, so the import replaces them as the workbook writer does.
TEST_F(IcdImport, CharactersXmlCannotHoldBecomeReplacementCharacters) {
    struct Case {
        const char* name;
        std::string desc;  // as written in the ICD attribute
        std::string expected;
    };
    // U+FFFD in UTF-8, three bytes.
    const std::string replacement = "\xEF\xBF\xBD";
    // Replacement works byte by byte: U+FFFF is the three bytes EF BF BF in UTF-8 and becomes
    // three replacement characters, while a control is one byte and becomes one. "A\x02" and "B"
    // are separate literals because B is a hex digit and would be read as part of the escape.
    const std::vector<Case> cases = {
        {"character reference to a control", "A&#1;B", "A" + replacement + "B"},
        {"raw control byte", std::string("A\x02") + "B", "A" + replacement + "B"},
        {"reference to U+FFFF, each of its bytes", "A&#xFFFF;B", "A" + replacement + replacement + replacement + "B"},
        {"tab and markup kept", "A&#9;&lt;B&gt; &amp; &quot;", "A\t<B> & \""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string icd =
            put("m.icd", icdWith("<LN lnClass=\"MMXU\" inst=\"1\"><DOI name=\"W\" desc=\"" + c.desc + "\"/></LN>"));
        // A control character elsewhere in a hand-made workbook is replaced too.
        const std::string workbook = put(
            "w.xls", workbookWithRows(kStandardHead + standardRow("MMXU1$MX$W") + standardRow("X&#3;Y")));
        // The reference "&#1;" is harmless ASCII in the file and turns into a control only when
        // the parser decodes it, so the replacement has to act on the decoded text.
        apply(icd, workbook, true);
        const std::string text = readFile(velkPathFromUtf8(workbook));
        // Looks at the raw file, because a parser would hide how a character was written. The cast
        // matters where char is signed: UTF-8 bytes from 0x80 up would be negative there and fail
        // the comparison with 0x20.
        for (const char c0 : text) {
            const unsigned char byte = static_cast<unsigned char>(c0);
            EXPECT_TRUE(byte >= 0x20 || byte == '\t' || byte == '\n' || byte == '\r') << int(byte);
        }
        EXPECT_EQ(descriptionColumn(workbook).at(0), c.expected);
        // This row matches no key, so its cell shows that the replacement covers the whole
        // workbook and not only the cells the import fills.
        EXPECT_EQ(descriptionsByPath(workbook).count("X" + replacement + "Y"), 1u);
    }
}

// ---- cell positions ----------------------------------------------------------------

TEST_F(IcdImport, CellPositions) {
    // Expected holds the rows as they should be after the import; the sheet and workbook around
    // them are added in the loop, as for the input.
    struct Case {
        const char* name;
        std::string rows;
        std::string expected;  // the whole workbook after the import, before printing
    };
    const std::string icdLn = "<LN lnClass=\"MMXU\" inst=\"1\"><DOI name=\"Hz\" desc=\"频率\"/></LN>";
    // Puts the path in column 2, a filler in column 3 and the description in column 5. The value "
    // +5" has a leading space and a plus sign and still has to be read as 5.
    const std::string jumpHead =
        "<Row>" + cell("原始路径", " ss:Index=\"2\"") + cell("x") + cell("icd中代表的字段", " ss:Index=\" +5\"") + "</Row>\n";
    // A cell stands at its ss:Index or else one column after the cell before it. A row that jumps
    // to column 4 lacks column 3, so the new cell is put before "v" with ss:Index 3; "v" keeps its
    // own index and "w" stays in column 5. In the "abc" case the value reads as 0 and is raised to
    // 1, as -4 is, so path and description share column 1: the path is read first and its cell is
    // then overwritten with the description.
    const std::vector<Case> cases = {
        {"head and data placed by ss:Index jumps",
         jumpHead + "<Row>" + cell("MMXU1$MX$Hz", " ss:Index=\"2\"") + cell("") + cell("", " ss:Index=\"5\"") + "</Row>\n",
         jumpHead + "<Row>" + cell("MMXU1$MX$Hz", " ss:Index=\"2\"") + cell("") + cell("频率", " ss:Index=\"5\"") + "</Row>\n"},
        {"missing description cell is appended with ss:Index",
         kStandardHead + "<Row>" + cell("MMXU1$MX$Hz") + cell("r") + "</Row>\n",
         kStandardHead + "<Row>" + cell("MMXU1$MX$Hz") + cell("r") + cell("频率", " ss:Index=\"3\"") + "</Row>\n"},
        {"new cell goes before cells of higher columns",
         kStandardHead + "<Row>" + cell("MMXU1$MX$Hz") + cell("v", " ss:Index=\"4\"") + cell("w") + "</Row>\n",
         kStandardHead + "<Row>" + cell("MMXU1$MX$Hz") + cell("频率", " ss:Index=\"3\"") + cell("v", " ss:Index=\"4\"") +
             cell("w") + "</Row>\n"},
        {"cell without Data gets a String Data",
         kStandardHead + "<Row>" + cell("MMXU1$MX$Hz") + cell("r") + "<Cell/></Row>\n",
         kStandardHead + "<Row>" + cell("MMXU1$MX$Hz") + cell("r") + "<Cell>" + "<Data ss:Type=\"String\">频率</Data></Cell></Row>\n"},
        {"existing Data keeps its type",
         kStandardHead + "<Row>" + cell("MMXU1$MX$Hz") + cell("r") + "<Cell><Data ss:Type=\"Number\">7</Data></Cell></Row>\n",
         kStandardHead + "<Row>" + cell("MMXU1$MX$Hz") + cell("r") + "<Cell><Data ss:Type=\"Number\">频率</Data></Cell></Row>\n"},
        {"ss:Index below 1 counts as 1, no digits as 0",
         "<Row>" + cell("原始路径", " ss:Index=\"-4\"") + cell("icd中代表的字段", " ss:Index=\"abc\"") + "</Row>\n" +
             "<Row>" + cell("MMXU1$MX$Hz") + cell("") + "</Row>\n",
         "<Row>" + cell("原始路径", " ss:Index=\"-4\"") + cell("icd中代表的字段", " ss:Index=\"abc\"") + "</Row>\n" +
             "<Row>" + cell("频率") + cell("") + "</Row>\n"},
        {"empty ss:Index takes the running position",
         "<Row>" + cell("原始路径") + cell("icd中代表的字段", " ss:Index=\"\"") + "</Row>\n" + "<Row>" +
             cell("MMXU1$MX$Hz") + cell("") + "</Row>\n",
         "<Row>" + cell("原始路径") + cell("icd中代表的字段", " ss:Index=\"\"") + "</Row>\n" + "<Row>" +
             cell("MMXU1$MX$Hz") + cell("频率") + "</Row>\n"},
        {"rows without path are left alone",
         kStandardHead + "<Row>" + cell("") + cell("r") + cell("keep") + "</Row>\n<Row/>\n<Row><Cell/></Row>\n",
         kStandardHead + "<Row>" + cell("") + cell("r") + cell("keep") + "</Row>\n<Row/>\n<Row><Cell/></Row>\n"},
        {"unmatched row keeps its cell text",
         kStandardHead + "<Row>" + cell("XCBR1$ST$Pos") + cell("r") + cell("keep") + "</Row>\n",
         kStandardHead + "<Row>" + cell("XCBR1$ST$Pos") + cell("r") + cell("keep") + "</Row>\n"},
    };
    // Written once, because only the workbook differs between the cases.
    const std::string icd = put("m.icd", icdWith(icdLn));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string workbook = put("w.xls", workbookWithRows(c.rows));
        apply(icd, workbook, true);
        // The comparison covers the whole file, so it also catches a cell added to, or changed in,
        // a row that should have been left alone.
        EXPECT_EQ(readFile(velkPathFromUtf8(workbook)), printedForm(workbookWithRows(c.expected)));
    }
}

// ---- encodings ---------------------------------------------------------------------

TEST_F(IcdImport, EncodingOfTheIcdFile) {
    // The bytes are the complete ICD file, declaration and byte-order mark included, so each case
    // fixes both what the file claims and what it holds.
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;  // description of MMXU1$MX$Hz
    };
    const std::string gbkFrequency = "\xC6\xB5\xC2\xCA";  // 频率
    // C1 AA has the bit pattern of a two-byte UTF-8 character, but its value is 1 * 64 + 0x2A =
    // 0x6A, which fits in one byte, so strict UTF-8 forbids it. A check of the bit patterns alone
    // would take the file for UTF-8 and lose the text.
    const std::string gbkUnicom = "\xC1\xAA\xCD\xA8";     // 联通: passes a lead/continuation check, overlong
    // Builds the same LN around any description bytes; they go in as they are, so GBK bytes reach
    // the file unconverted.
    auto hz = [](const std::string& desc) {
        return "<LN lnClass=\"MMXU\" inst=\"1\"><DOI name=\"Hz\" desc=\"" + desc + "\"/></LN>";
    };
    // The bytes decide and not the declaration: valid UTF-8 is read as such even when declared
    // GB2312, and other bytes are read as GBK even when declared UTF-8. A byte GBK does not define
    // costs one replacement character, and the "A" after it is kept. That "A" is a literal of its
    // own because it is a hex digit and would extend the escape before it.
    const std::vector<Case> cases = {
        {"UTF-8", icdWith(hz("频率")), "频率"},
        {"UTF-8 with byte-order mark", "\xEF\xBB\xBF" + icdWith(hz("频率")), "频率"},
        {"UTF-8 mentioning GBK in a comment", "<!-- converted from GbK -->" + icdWith(hz("频率")), "频率"},
        {"UTF-8 wrongly declared GB2312", icdWith(hz("频率"), "<?xml version=\"1.0\" encoding=\"gb2312\"?>"), "频率"},
        {"GBK declared GB2312", icdWith(hz(gbkFrequency), "<?xml version=\"1.0\" encoding=\"GB2312\"?>"), "频率"},
        {"GBK declared gb18030", icdWith(hz(gbkFrequency), "<?xml version=\"1.0\" encoding=\"gb18030\"?>"), "频率"},
        {"GBK declared UTF-8", icdWith(hz(gbkFrequency), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), "频率"},
        {"GBK without declaration", icdWith(hz(gbkFrequency)), "频率"},
        {"GBK that looks like UTF-8 lead bytes", icdWith(hz(gbkUnicom)), "联通"},
        {"bytes outside the code page", icdWith(hz(gbkFrequency + "\xFF" + "A")), "频率\xEF\xBF\xBD" "A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string icd = put("m.icd", c.bytes);
        const std::string workbook = put("w.xls", workbookWithRows(kStandardHead + standardRow("MMXU1$MX$Hz")));
        apply(icd, workbook, true);
        EXPECT_EQ(descriptionColumn(workbook).at(0), c.expected);
    }
}

// ---- failures ------------------------------------------------------------------------

// Every failure leaves the workbook byte for byte as it was.
TEST_F(IcdImport, FailureTextsLeaveTheWorkbookUntouched) {
    // An empty field selects a situation: no icdPath means that icdBytes is written, even if
    // empty, and no workbookBytes means that there is no workbook file.
    struct Case {
        const char* name;
        std::string icdBytes;       // written to "m.icd" unless icdPath is set
        std::string icdPath;        // relative to the scratch folder
        std::string workbookBytes;  // written to "w.xls" unless empty
        std::string expected;       // message; "$W" and "$I" stand for the paths
    };
    const std::string goodIcd = readFile(kFixtures + "descriptions_utf8.icd");
    const std::string goodWorkbook = readFile(kFixtures + "unmatched_workbook.xls");
    // Head row only; serves as the well-formed base of the renamed sheet below.
    const std::string otherSheet = workbookWithRows(kStandardHead);
    // Adds one trailing space to the sheet name, which must be enough for the sheet not to be
    // found, as names are compared exactly. The first occurrence is the sheet name, since the
    // statistics sheet before it does not contain this text.
    const std::string renamedSheet = [&] {
        std::string text = otherSheet;
        text.replace(text.find("未匹配的原始数据"), std::string("未匹配的原始数据").size(), "未匹配的原始数据 ");
        return text;
    }();
    // Carries the engine's statistics sheet so that it passes the layout check and fails at the
    // missing Table. The Row directly below the Worksheet must not be taken for a head row.
    const std::string noTable = "<Workbook>" + kEngineSheet + "<Worksheet ss:Name=\"未匹配的原始数据\"><Row>" +
                                cell("原始路径") + "</Row></Worksheet></Workbook>";
    // The loop runs from 0 to 1000 inclusive and gives 1001 distinct attributes, one more than the
    // import accepts on an element.
    std::string crowded;
    for (int i = 0; i <= 1000; ++i) crowded += " a" + std::to_string(i) + "=\"\"";
    // The number in a parse failure comes out as 13 for a text without any element and 14 for
    // elements left open, for the ICD and the workbook alike. The empty workbook text is a single
    // space, because an empty string would mean no file. Workbooks meant to fail at the sheet or
    // its columns include the engine's statistics sheet, or they would be refused earlier for
    // their layout.
    const std::vector<Case> cases = {
        {"ICD missing", "", "missing.icd", goodWorkbook, "Failed to open file: $I"},
        {"ICD path is a folder", "", "folder.icd", goodWorkbook, "Failed to open file: $I"},
        {"ICD empty", "", "", goodWorkbook, "Failed to parse ICD XML: 13"},
        {"ICD not closed", "<SCL><LN lnClass=\"MMXU\">", "", goodWorkbook, "Failed to parse ICD XML: 14"},
        {"ICD without descriptions", icdWith("<LN0 lnClass=\"LLN0\"><DOI name=\"Mod\" desc=\"模式\"/></LN0>"), "",
         goodWorkbook, "ICD 中没有解析到 LN/DOI desc"},
        {"workbook missing", goodIcd, "", "", "Failed to open file: $W"},
        {"workbook not XML", goodIcd, "", "<Workbook><Worksheet>", "表格文件解析失败: 14"},
        {"workbook empty text", goodIcd, "", " ", "表格文件解析失败: 13"},
        {"root is not Workbook", goodIcd, "", "<Book>" + kEngineSheet + "</Book>",
         "表格文件不是本工具生成的格式，可能被其他软件另存过：$W"},
        {"no unmatched sheet", goodIcd, "", renamedSheet, "没有找到 sheet: 未匹配的原始数据"},
        {"sheet without Table", goodIcd, "", noTable, "未匹配 sheet 缺少 原始路径 或 icd中代表的字段 列"},
        {"Table without Row", goodIcd, "", workbookWithRows(""), "未匹配 sheet 缺少 原始路径 或 icd中代表的字段 列"},
        {"head without path column", goodIcd, "", workbookWithRows("<Row>" + cell("icd中代表的字段") + "</Row>"),
         "未匹配 sheet 缺少 原始路径 或 icd中代表的字段 列"},
        {"head without description column", goodIcd, "", workbookWithRows("<Row>" + cell("原始路径") + "</Row>"),
         "未匹配 sheet 缺少 原始路径 或 icd中代表的字段 列"},
        {"head names not exact", goodIcd, "",
         workbookWithRows("<Row>" + cell(" 原始路径") + cell("icd中代表的字段") + "</Row>"),
         "未匹配 sheet 缺少 原始路径 或 icd中代表的字段 列"},
        {"ICD element with too many attributes", icdWith("<LN lnClass=\"MMXU\"" + crowded + "/>"), "", goodWorkbook,
         "$I: an XML element holds more than 1000 attributes"},
        {"workbook element with too many attributes", goodIcd, "",
         "<Workbook" + crowded + "><Worksheet ss:Name=\"未匹配的原始数据\"/></Workbook>",
         "$W: an XML element holds more than 1000 attributes"},
    };
    // A path that exists but cannot be read as a file has to give the same message as a missing
    // one.
    fs::create_directories(dir_ / "folder.icd");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string icd = c.icdPath.empty() ? put("m.icd", c.icdBytes) : pathOf(c.icdPath);
        const std::string workbook = pathOf("w.xls");
        // The previous case may have left its workbook, and the case without one would then find
        // it.
        fs::remove(dir_ / "w.xls");
        if (!c.workbookBytes.empty()) put("w.xls", c.workbookBytes);
        std::string expected = c.expected;
        // The paths are known only at run time. 2 is the length of the placeholder; one
        // replacement is enough, as a message names a path at most once.
        if (expected.find("$W") != std::string::npos) expected.replace(expected.find("$W"), 2, workbook);
        if (expected.find("$I") != std::string::npos) expected.replace(expected.find("$I"), 2, icd);
        EXPECT_EQ(apply(icd, workbook, false), expected);
        // A failed import must not create the workbook it could not find.
        if (c.workbookBytes.empty()) {
            EXPECT_FALSE(fs::exists(dir_ / "w.xls"));
        } else {
            EXPECT_EQ(readFile(dir_ / "w.xls"), c.workbookBytes);
        }
    }
}

// A workbook saved again by a spreadsheet program (the fixtures: an engine
// workbook with every element prefixed, the styles renamed ce1 to ce7 and the
// raw-value rows without their jump to column H; and the same without the
// prefixes, whose unmatched sheet the import would otherwise find and
// rewrite), or any other workbook none of whose sheets opens as the engine's
// do, is refused with that word and left byte for byte as it was.
TEST_F(IcdImport, WorkbooksNotInTheEngineLayoutAreRefusedAndKept) {
    const std::string resaved = std::string(VELK_SOURCE_DIR) + "/tests/fixtures/resaved/";
    // The engine's headings without the Head style, which is what the layout check goes by; the
    // headings alone must not be enough.
    const std::string plainHead =
        "<Row>" + cell("原始路径") + cell("报告名") + cell("icd中代表的字段") + cell("原始值") + "</Row>\n";
    // The row's path is one that descriptions_utf8.icd describes, so without the refusal the
    // import would find the sheet, fill the cell and rewrite the file.
    const std::string unmatchedSheet = "<Worksheet ss:Name=\"未匹配的原始数据\"><Table>\n" + plainHead +
                                       standardRow("MMXU1$MX$PhV$phsB$cVal$mag$f") + "</Table></Worksheet>\n";
    struct Case {
        const char* name;
        std::string bytes;
    };
    // To count as the engine's, a workbook needs a sheet, with unprefixed elements, that opens
    // with a Head-styled cell in column A. The last two cases miss this by one detail each:
    // ss:Index moves the styled cell to column B, or the sheet, table and row carry the "ss:"
    // prefix.
    const std::vector<Case> cases = {
        {"saved again", readFile(resaved + "saved_again.xls")},
        {"saved again, prefixes taken away", readFile(resaved + "saved_again_unprefixed.xls")},
        {"no worksheet", "<Workbook/>"},
        {"unmatched sheet without the engine's styles", "<Workbook>" + unmatchedSheet + "</Workbook>"},
        {"head style not in column A",
         "<Workbook><Worksheet ss:Name=\"统计信息\"><Table><Row>" + cell("工作表", " ss:Index=\"2\" ss:StyleID=\"Head\"") +
             "</Row></Table></Worksheet>" + unmatchedSheet + "</Workbook>"},
        {"prefixed engine sheet", "<Workbook><ss:Worksheet ss:Name=\"统计信息\"><ss:Table><ss:Row>" +
                                      cell("工作表", " ss:StyleID=\"Head\"") + "</ss:Row></ss:Table></ss:Worksheet>" +
                                      unmatchedSheet + "</Workbook>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stops at a resaved fixture that came back empty, whose case would say nothing about the
        // layout.
        ASSERT_FALSE(c.bytes.empty());
        const std::string workbook = put("已另存/final_sorted.xls", c.bytes);
        EXPECT_EQ(apply(kFixtures + "descriptions_utf8.icd", workbook, false),
                  "表格文件不是本工具生成的格式，可能被其他软件另存过：" + workbook);
        EXPECT_EQ(readFile(velkPathFromUtf8(workbook)), c.bytes);
        // The same text can be had from the path alone; it has to stay equal to the import's
        // message, as both are compared with one wording here.
        EXPECT_EQ(velkForeignWorkbookText(workbook), "表格文件不是本工具生成的格式，可能被其他软件另存过：" + workbook);
    }
}

// The workbook of every stage of a conversion is the engine's, the one
// written from the device model alone included.
TEST_F(IcdImport, WorkbookOfEveryConversionStageIsImportedInto) {
    const std::string examples = std::string(VELK_SOURCE_DIR) + "/examples/";
    struct Case {
        const char* name;
        std::vector<std::string> json;
        std::vector<std::string> origins;
        const char* frontType;
    };
    // An import may follow any of these runs, so the layout check has to accept a workbook with no
    // data rows from reports as well as one with them.
    const std::vector<Case> cases = {
        {"device model only", {}, {}, ""},
        {"json data", {examples + "jsondata_01.txt"}, {}, ""},
        {"origin reports", {examples + "jsondata_01.txt"}, {examples + "origin_1.txt", examples + "origin_2.txt"}, ""},
        {"real-time front type", {}, {examples + "origin_1.txt"}, "cfg_3s_data"},
    };
    const std::string workbook = pathOf("final_sorted.xls");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        // Stops the test on failure, as the import would otherwise meet no workbook or the one of
        // the previous case, all four being written to one path.
        ASSERT_TRUE(velkRunParser(examples + "LN_D001.xml", c.json, c.origins, workbook, &error, c.frontType)) << error;
        // Only the beginning is compared, since the number of filled rows differs with the inputs;
        // rfind() from position 0 returns 0 exactly when the message starts with this text.
        EXPECT_EQ(apply(kFixtures + "descriptions_utf8.icd", workbook, true).rfind("ICD 导入完成，DOI=", 0), 0u);
    }
}

// A folder at the name the import once wrote beside the workbook is no
// obstacle, and stays as it was.
TEST_F(IcdImport, FolderBesideTheWorkbookIsNoObstacle) {
    const std::string original = readFile(kFixtures + "unmatched_workbook.xls");
    const std::string workbook = put("final_sorted.xls", original);
    // The inner folder makes the outer one non-empty, so a plain remove would fail on it and a
    // file could not be written or renamed over it.
    fs::create_directories(dir_ / "final_sorted.xls.icd-import.tmp" / "blocker");
    apply(kFixtures + "descriptions_utf8.icd", workbook, true);
    EXPECT_EQ(readFile(dir_ / "final_sorted.xls"), printedForm(filledFixtureWorkbook()));
    EXPECT_TRUE(fs::exists(dir_ / "final_sorted.xls.icd-import.tmp" / "blocker"));
}

#ifndef _WIN32
// The disk takes no more of the new workbook than 4 KiB: the import fails and
// the workbook stays whole.
TEST_F(IcdImport, WriteThatFailsHalfWayKeepsTheWorkbook) {
    const std::string original = readFile(kFixtures + "unmatched_workbook.xls");
    const std::string workbook = put("final_sorted.xls", original);
    // Runs in a child process because a lowered file size limit stays with the process, and
    // without privileges the hard limit cannot be raised again; the remaining tests would inherit
    // it.
    const std::string result = textFromChildProcess([&] {
        // Going past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
        // the write fail with an error, as on a full disk, so that the import's own handling runs.
        signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit in bytes. The printed workbook has to be larger than this, or it
        // would be written whole and the import would succeed.
        const rlimit limit = {4096, 4096};
        // Returned as the result, so a system that refuses the limit shows up in the comparison
        // below under its own text.
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no file size limit");
        return apply(kFixtures + "descriptions_utf8.icd", workbook, false);
    });
    EXPECT_EQ(result, "Failed to write file: " + workbook);
    EXPECT_EQ(readFile(dir_ / "final_sorted.xls"), original);
    // The workbook is the only entry left: the part written before the failure has been removed.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}
#endif

// The workbook is read before anything is written, so a missing folder gives the text of a missing
// workbook and not that of a failed write.
TEST_F(IcdImport, WorkbookPathInMissingFolderFailsAsUnopenable) {
    const std::string workbook = pathOf("no such folder/w.xls");
    EXPECT_EQ(apply(kFixtures + "descriptions_utf8.icd", workbook, false), "Failed to open file: " + workbook);
}

// A file left at the name the import once wrote beside the workbook is
// another's: it stays as it was.
TEST_F(IcdImport, FileAtTheOldTemporaryNameStays) {
    const std::string workbook = copyFixture("unmatched_workbook.xls", "final_sorted.xls");
    // Its content is distinct from any workbook, so the check below notices both a removal and an
    // overwrite.
    put("final_sorted.xls.icd-import.tmp", "left over from an interrupted run");
    apply(kFixtures + "descriptions_utf8.icd", workbook, true);
    EXPECT_EQ(readFile(dir_ / "final_sorted.xls.icd-import.tmp"), "left over from an interrupted run");
    EXPECT_EQ(readFile(velkPathFromUtf8(workbook)),
              printedForm(filledFixtureWorkbook()));
}

// ---- together with a conversion ---------------------------------------------------

// A conversion writes the workbook, the import describes its unmatched origin
// values; the next conversion writes the column empty again.
TEST_F(IcdImport, DescribesTheUnmatchedValuesOfAConversion) {
    // The model knows the single path XCBR1$ST$Pos, which the report below does not contain, so
    // its values all end up on the unmatched sheet.
    const std::string model = put("LN_D001.xml",
                                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<SCL><Topic name=\"HISDATA\"><DataType value=\"01\"><Item name=\"开关\">"
                                  "<Sequence value=\"7\"><Value name=\"Pos\" desc=\"位置\" DO=\"XCBR1$ST$Pos\" DA=\"stVal\"/>"
                                  "</Sequence></Item></DataType></Topic></SCL>\n");
    // Three of the four paths fall under a key of the fixture ICD. The fourth, MMXU1$MX$PhVx,
    // continues the key MMXU1$MX$PhV without a "$" and must stay undescribed.
    const std::string origin = put("origin_1.txt",
                                   "{\"rpt_id\":\"brcbMX01\",\"mms_json\":{"
                                   "\"MMXU1$MX$PhV$phsA$cVal$mag$f\":220.1,"
                                   "\"MMXU1$MX$Hz\":50.01,"
                                   "\"GGIO$MX$Ind$stVal\":true,"
                                   "\"MMXU1$MX$PhVx\":1}}\n");
    const std::string workbook = pathOf("final_sorted.xls");
    std::string error;
    ASSERT_TRUE(velkRunParser(model, std::vector<std::string>{}, {origin}, workbook, &error, "cfg_stat_data"))
        << error;
    const std::map<std::string, std::string> before = descriptionsByPath(workbook);
    // Stops here unless all four values reached the sheet, since the counts and descriptions below
    // rest on them.
    ASSERT_EQ(before.size(), 4u);
    for (const auto& entry : before) EXPECT_EQ(entry.second, "") << entry.first;

    // Seven descriptions as in the fixture tests, but three filled rows, one for each value that a
    // key covers. The GBK file is used, so decoding is part of this chain too.
    EXPECT_EQ(apply(kFixtures + "descriptions_gbk.icd", workbook, true), "ICD 导入完成，DOI=7，填入未匹配原始数据=3");
    const std::map<std::string, std::string> expected = {
        {"MMXU1$MX$PhV$phsA$cVal$mag$f", "A相电压"},
        {"MMXU1$MX$Hz", "频率"},
        {"GGIO$MX$Ind$stVal", "告警输入"},
        {"MMXU1$MX$PhVx", ""},
    };
    EXPECT_EQ(descriptionsByPath(workbook), expected);

    // The same inputs to the same path: the conversion builds the workbook anew and takes nothing
    // over from the old one, so an import has to be repeated after each conversion.
    ASSERT_TRUE(velkRunParser(model, std::vector<std::string>{}, {origin}, workbook, &error, "cfg_stat_data"))
        << error;
    EXPECT_EQ(descriptionsByPath(workbook), before);
}

}  // namespace

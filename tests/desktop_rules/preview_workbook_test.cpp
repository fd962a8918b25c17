// Reading a result workbook back into the preview's sheets, and the rules
// of the preview that need no window: filters, edits carried across the
// phases, cell colours, column names and sizes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "desktop_rules.h"
#include "platform.h"
#include "test_folders.h"
#include "velk_xml_bound.h"
#include "windows_path_forms.h"
#include "velk_engine.h"

namespace {

namespace fs = std::filesystem;

// The path starts at the source folder given by the build, so the fixtures are found whatever
// folder the tests are started from.
std::string fixturePath(const std::string& name) {
    return std::string(VELK_SOURCE_DIR) + "/tests/fixtures/preview/" + name;
}

// A sheet as the engine opens its statistics sheet, so that a workbook holding
// it is one of the engine's whatever its other sheets hold.
const std::string kEngineSheet =
    "<Worksheet ss:Name=\"统计信息\"><Table><Row><Cell ss:StyleID=\"Head\"><Data ss:Type=\"String\">工作表</Data>"
    "</Cell></Row></Table></Worksheet>";

// The ss prefix is bound here because the attributes in the tests, such as ss:Index and
// ss:StyleID, use it; the elements themselves carry no prefix. The sheets go in as raw text, so a
// caller that wants a readable workbook must pass well-formed XML.
std::string workbookWith(const std::string& sheets) {
    return "<?xml version=\"1.0\"?><Workbook xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">" + sheets +
           "</Workbook>";
}

// The rows under test form the first sheet and the engine's sheet follows. That second sheet alone
// makes the workbook acceptable, so a test can use rows that would be refused if they stood by
// themselves.
std::string workbookWithRows(const std::string& rows) {
    return workbookWith("<Worksheet ss:Name=\"S\"><Table>" + rows + "</Table></Worksheet>" + kEngineSheet);
}

// The attributes are joined straight onto "<Cell", so a text passed here must begin with a blank.
// The cell text is not escaped either: a caller writes &amp;amp; or &amp;gt; itself, as the entity
// test does.
std::string cell(const std::string& text, const std::string& attributes = "") {
    return "<Cell" + attributes + "><Data ss:Type=\"String\">" + text + "</Data></Cell>";
}

// The sheet of the given rows, read from a workbook that also holds the
// engine's statistics sheet.
PreviewSheet onlySheet(const std::string& rows) {
    // The checks are EXPECT ones because gtest's ASSERT macros return without a value and cannot
    // stand in a function that returns a sheet. After a failed read the list may be empty, so the
    // return falls back to an empty sheet instead of calling front() on nothing.
    std::vector<PreviewSheet> sheets;
    EXPECT_TRUE(parsePreviewWorkbook(workbookWithRows(rows), sheets));
    EXPECT_EQ(sheets.size(), 2u);
    return sheets.empty() ? PreviewSheet() : sheets.front();
}

// Builds a row in the state the reader leaves it in: the saved values equal the values, and there
// is one style for each value. Tests that edit rows rely on this, since the saved copy is what the
// row held before the edit.
PreviewRow rowOf(int type, const std::string& phase, std::vector<std::string> values) {
    PreviewRow row;
    row.type = type;
    row.phase = phase;
    row.values = values;
    row.savedValues = values;
    row.styles.assign(values.size(), "");
    return row;
}

TEST(PreviewWorkbookReading, FixtureGivesSheetsRowsTypesAndPhases) {
    std::vector<PreviewSheet> sheets;
    ASSERT_TRUE(parsePreviewWorkbook(readAllText(fixturePath("phases.xls")), sheets));
    // The number of sheets is asserted, not just expected, because the lines below index into the
    // list and would read past its end if a sheet were missing.
    ASSERT_EQ(sheets.size(), 3u);
    EXPECT_EQ(sheets[0].name, "星形接线");
    EXPECT_EQ(sheets[1].name, "统计信息");
    EXPECT_EQ(sheets[2].name, "没有表格");
    EXPECT_TRUE(sheets[2].rows.empty());
    EXPECT_EQ(sheets[2].columnCount, 0);

    const PreviewSheet& sheet = sheets[0];
    ASSERT_EQ(sheet.rows.size(), 22u);
    EXPECT_EQ(sheet.columnCount, 11);
    struct Expected {
        size_t row;
        int type;
        const char* phase;
        const char* first;
    };
    // The numbers stand for the row styles: 5 for Section, 4 for Head, 6 for Sub, 1 to 3 for
    // MatchGreen, MatchOrange and MatchRed, and 0 for the rest. Row 7 has an empty first cell yet
    // phase A, taken from the item above it. Row 16 names no phase in its text and gets T from the
    // phase row before it. Row 21 reads "A相" but is a head row, so it has no phase.
    const Expected expected[] = {
        {0, 5, "", "头部信息"},   {1, 0, "", "DATA_TYPE"},       {2, 4, "", "名称"},
        {3, 5, "", "95值"},       {4, 6, "", "V"},               {5, 6, "A", "A 相"},
        {6, 1, "A", "A相相电压95值"}, {7, 1, "A", ""},           {8, 6, "B", "B 相"},
        {9, 2, "B", "B相相电压95值"}, {10, 2, "B", ""},          {12, 3, "C", "C相相电压95值"},
        {13, 3, "C", ""},         {14, 6, "", "PQ"},             {15, 6, "T", "T 相"},
        {16, 1, "T", "电压不平衡95值"}, {17, 1, "T", ""},         {18, 2, "T", "T相相电压95值"},
        {20, 0, "", "频率"},      {21, 4, "", "A相"},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.row);
        const PreviewRow& row = sheet.rows[e.row];
        EXPECT_EQ(row.type, e.type);
        EXPECT_EQ(row.phase, e.phase);
        ASSERT_FALSE(row.values.empty());
        EXPECT_EQ(row.values[0], e.first);
        EXPECT_EQ(row.values, row.savedValues);
        EXPECT_EQ(row.values.size(), row.styles.size());
    }
    // The header block keeps its key and value.
    EXPECT_EQ(sheet.rows[1].values, (std::vector<std::string>{"DATA_TYPE", "01"}));
    // A style that gives the row no type is still kept by name on its cell, so "Default" is stored
    // here although the row's type is 0.
    EXPECT_EQ(sheet.rows[1].styles, (std::vector<std::string>{"Default", "Default"}));
    // The raw-value row: columns A to G empty, "原始值" in H, the picked value blue.
    const PreviewRow& raw = sheet.rows[7];
    ASSERT_EQ(raw.values.size(), 11u);
    EXPECT_EQ(raw.values[6], "");
    EXPECT_EQ(raw.values[7], "原始值");
    EXPECT_EQ(raw.values[9], "220.1");
    EXPECT_EQ(raw.styles[9], "OriginPickBlue");
    // Columns that a jump passes over get an empty style as well as an empty value, which keeps
    // the two lists the same length.
    EXPECT_EQ(raw.styles[0], "");
}

TEST(PreviewWorkbookReading, IndexJumpsPlaceCellsAndMayGoBack) {
    // The third cell goes back to column 3 after the second has gone to column 8. ss:Index counts
    // from one and the values from zero, so "c" lands at position 2 and "h" at position 7. The row
    // must keep the length its furthest cell gave it and must not shrink on the way back.
    const PreviewSheet sheet = onlySheet("<Row>" + cell("a", " ss:Index=\"1\"") + cell("h", " ss:Index=\"8\"") +
                                         cell("c", " ss:Index=\"3\"") + "</Row>");
    ASSERT_EQ(sheet.rows.size(), 1u);
    const std::vector<std::string> expected = {"a", "", "c", "", "", "", "", "h"};
    EXPECT_EQ(sheet.rows[0].values, expected);
    EXPECT_EQ(sheet.columnCount, 8);
}

TEST(PreviewWorkbookReading, IndexTextsBelowOneOrNoNumberCountAsOne) {
    struct Case {
        const char* index;
        size_t column;
    };
    // The second number is the zero-based place of the moved cell. Leading blanks and a plus sign
    // are accepted and the text after the digits is ignored, so "2x" reads as 2 and gives place 1.
    // Texts that count as one put the moved cell at place 0, where it replaces "first".
    const Case cases[] = {{"0", 0}, {"-4", 0}, {"abc", 0}, {"+3", 2}, {" 5", 4}, {"2x", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        const PreviewSheet sheet =
            onlySheet("<Row>" + cell("first") + cell("moved", std::string(" ss:Index=\"") + c.index + "\"") + "</Row>");
        ASSERT_EQ(sheet.rows.size(), 1u);
        const std::vector<std::string>& values = sheet.rows[0].values;
        // Guards the read below: if the cell was placed too far left, the row is too short for
        // this column.
        ASSERT_GT(values.size(), c.column);
        EXPECT_EQ(values[c.column], "moved");
    }
}

TEST(PreviewWorkbookReading, CellsFarBeyondTheLastColumnAreIgnored) {
    // A file that places a cell at a huge column must not make every row
    // that long (or the read fail for want of memory).
    const PreviewSheet sheet = onlySheet("<Row>" + cell("a") + cell("far", " ss:Index=\"2000000000\"") +
                                         cell("farther") + "</Row><Row>" +
                                         cell("x", " ss:Index=\"99999999999999999999\"") + "</Row>" + "<Row>" +
                                         cell("edge", " ss:Index=\"256\"") + cell("over") + "</Row>");
    ASSERT_EQ(sheet.rows.size(), 3u);
    // The cell "farther" has no index of its own, so it follows the far one and is dropped with
    // it. Only "a" is left, and the row is not lengthened for the others.
    EXPECT_EQ(sheet.rows[0].values, std::vector<std::string>{"a"});
    // The index here is too large for a 64-bit integer. It must still count as far away and not
    // wrap round or fall back to column one, which would have put "x" in the row.
    EXPECT_EQ(sheet.rows[1].values, std::vector<std::string>{""});
    // Column 256 is the last one kept, at place 255. The cell "over" would be column 257 and is
    // dropped without lengthening the row.
    ASSERT_EQ(sheet.rows[2].values.size(), 256u);
    EXPECT_EQ(sheet.rows[2].values[255], "edge");
    EXPECT_EQ(sheet.columnCount, 256);
}

TEST(PreviewWorkbookReading, TrailingEmptyCellsAreDroppedButOneValueStays) {
    const PreviewSheet sheet =
        onlySheet("<Row>" + cell("only") + cell("") + cell("") + "</Row><Row></Row><Row><Cell/><Cell><Data/></Cell></Row>");
    ASSERT_EQ(sheet.rows.size(), 3u);
    EXPECT_EQ(sheet.rows[0].values, std::vector<std::string>{"only"});
    // A row without cells still gets one empty value and one empty style. Code that looks at
    // values[0] to tell an item from a raw-value row depends on this.
    EXPECT_EQ(sheet.rows[1].values, std::vector<std::string>{""});
    EXPECT_EQ(sheet.rows[1].styles, std::vector<std::string>{""});
    EXPECT_EQ(sheet.rows[2].values, std::vector<std::string>{""});
    // The column count comes from the rows after their empty ends are cut off: the first row was
    // written with three cells but counts as one.
    EXPECT_EQ(sheet.columnCount, 1);
}

TEST(PreviewWorkbookReading, RowStyleIsTheFirstStyleUnlessALaterOneBeginsWithMatch) {
    struct Case {
        std::string cells;
        int type;
    };
    // Cells without a style are passed over, so "a" followed by a Sub cell gives 6. Head followed
    // by Section stays 4, since a later style counts only when it begins with Match. This is how
    // an item row whose first styled cell is OriginPickBlue still gets the colour type of its
    // match. The names are compared with their letter case, so "matchgreen" gives 0.
    const Case cases[] = {
        {cell("a", " ss:StyleID=\"Head\"") + cell("b", " ss:StyleID=\"Section\""), 4},
        {cell("a") + cell("b", " ss:StyleID=\"Sub\""), 6},
        {cell("a", " ss:StyleID=\"OriginPickBlue\"") + cell("b", " ss:StyleID=\"MatchRed\""), 3},
        {cell("a", " ss:StyleID=\"MatchGreen\"") + cell("b", " ss:StyleID=\"OriginPickBlue\""), 1},
        {cell("a", " ss:StyleID=\"Head\"") + cell("b", " ss:StyleID=\"MatchOrange\""), 2},
        {cell("a", " ss:StyleID=\"matchgreen\""), 0},
        {cell("a", " ss:StyleID=\"Default\""), 0},
        {cell("a"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cells);
        const PreviewSheet sheet = onlySheet("<Row>" + c.cells + "</Row>");
        ASSERT_EQ(sheet.rows.size(), 1u);
        EXPECT_EQ(sheet.rows[0].type, c.type);
    }
}

TEST(PreviewWorkbookReading, PhasesFollowPhaseRowsAndFinalValueRows) {
    const std::string sub = " ss:StyleID=\"Sub\"";
    const std::string green = " ss:StyleID=\"MatchGreen\"";
    const PreviewSheet sheet = onlySheet(
        "<Row>" + cell("B 相", sub) + "</Row>" +                                  // 0 phase row B
        "<Row>" + cell("分类", sub) + "</Row>" +                                  // 1 category, no phase
        "<Row>" + cell("名称", green) + "</Row>" +                                // 2 new category: none
        "<Row>" + cell("原始值", green + " ss:Index=\"8\"") + "</Row>" +          // 3 item above: none
        "<Row>" + cell("C相名称", green) + "</Row>" +                             // 4 own C
        "<Row>" + cell("原始值", green + " ss:Index=\"8\"") + "</Row>" +          // 5 item above: C
        "<Row>" + cell("A相", " ss:StyleID=\"Head\"") + "</Row>" +                // 6 head: none
        "<Row>" + cell("A相x", " ss:StyleID=\"Section\"") + "</Row>" +            // 7 section: none
        "<Row>" + cell("A相y") + "</Row>" +                                       // 8 plain: none
        "<Row>" + cell("A  相", sub) + "</Row>" +                                 // 9 two blanks: none
        "<Row>" + cell("T相", sub) + "</Row>" +                                   // 10 own T
        "<Row>" + cell("总", green) + "</Row>");                                  // 11 section phase T
    // Row 1 is a phase-style row without a phase and clears the B of row 0, so rows 2 and 3 have
    // none. Row 4 names C itself, and row 5, whose first cell is empty, takes it from row 4. One
    // blank between letter and 相 is accepted, as in row 0, but not two, as in row 9. Row 11 names
    // no phase and takes T from row 10.
    const char* const phases[] = {"B", "", "", "", "C", "C", "", "", "", "", "T", "T"};
    ASSERT_EQ(sheet.rows.size(), 12u);
    for (size_t i = 0; i < sheet.rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sheet.rows[i].phase, phases[i]);
    }
}

TEST(PreviewWorkbookReading, CategoryAndBlockRowsForgetThePhaseBeforeThem) {
    // The layout the engine writes: a category row, phase rows below it,
    // and categories whose items have no phase.
    const std::string sub = " ss:StyleID=\"Sub\"";
    const std::string green = " ss:StyleID=\"MatchGreen\"";
    // The jump to column 8 leaves the first cell empty, and that marks the row as the raw-value
    // row of the item above it.
    const std::string raw = cell("原始值", green + " ss:Index=\"8\"");
    const PreviewSheet sheet = onlySheet(
        "<Row>" + cell("电压", sub) + "</Row>" +             // 0 category
        "<Row>" + cell("C 相", sub) + "</Row>" +             // 1 phase row C
        "<Row>" + cell("C相Ua", green) + "</Row>" +          // 2 C
        "<Row>" + raw + "</Row>" +                           // 3 C
        "<Row>" + cell("频率", sub) + "</Row>" +             // 4 category
        "<Row>" + cell("Hz", green) + "</Row>" +             // 5 none
        "<Row>" + raw + "</Row>" +                           // 6 none
        "<Row>" + cell("B 相", sub) + "</Row>" +             // 7 phase row B
        "<Row>" + cell("B相Ub", green) + "</Row>" +          // 8 B
        "<Row>" + cell("块", " ss:StyleID=\"Section\"") + "</Row>" +  // 9 block
        "<Row>" + cell("Pst", green) + "</Row>" +            // 10 none
        "<Row>" + raw + "</Row>");                           // 11 none
    // Row 4 clears the C set by row 1, so "Hz" and its raw-value row have no phase. Row 9, a
    // Section row, clears the B of row 7 in the same way for the last two rows.
    const char* const phases[] = {"", "C", "C", "C", "", "", "", "B", "B", "", "", ""};
    ASSERT_EQ(sheet.rows.size(), 12u);
    for (size_t i = 0; i < sheet.rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sheet.rows[i].phase, phases[i]);
    }
    // So the C filter shows only the C item, and an edit of it stays with
    // the rows of its phases.
    std::vector<int> shownUnderC;
    for (size_t i = 0; i < sheet.rows.size(); ++i) {
        // The type is checked as well because the phase filter lets headings without a phase
        // through. Without that check rows 0, 4 and 9 would be in the list, and so would the phase
        // row C itself.
        if (sheet.rows[i].type == 1 && previewRowShown(sheet.rows[i], -1, "C", "")) {
            shownUnderC.push_back(static_cast<int>(i));
        }
    }
    EXPECT_EQ(shownUnderC, (std::vector<int>{2, 3}));
    PreviewSheet edited = sheet;
    // The edited item is "C相Ua". The item of phase B is "B相Ub", a different label once the phase
    // is taken off, so the edit has no partner row and changes row 2 alone.
    ASSERT_TRUE(applyPreviewEdit(edited, 2, 4, "DO=\"x\""));
    for (size_t i = 0; i < edited.rows.size(); ++i) {
        if (i == 2) continue;
        SCOPED_TRACE(i);
        EXPECT_EQ(edited.rows[i].values, sheet.rows[i].values);
    }
}

// The raw-value row is the first row of the sheet, so there is no item to take a phase from. It
// still gets its type from its own style.
TEST(PreviewWorkbookReading, RawValueRowWithoutEarlierItemHasNoPhase) {
    const PreviewSheet sheet =
        onlySheet("<Row>" + cell("原始值", " ss:StyleID=\"MatchRed\" ss:Index=\"8\"") + "</Row>");
    ASSERT_EQ(sheet.rows.size(), 1u);
    EXPECT_EQ(sheet.rows[0].phase, "");
    EXPECT_EQ(sheet.rows[0].type, 3);
}

TEST(PreviewWorkbookReading, EntitiesAreResolvedAndWhiteSpaceKept) {
    // Blanks at both ends and the doubled blank inside must survive the read, because the cell
    // text is compared as it stands and a trimmed value would differ from the one in the workbook.
    const PreviewSheet sheet = onlySheet("<Row>" + cell("2--&gt;5 &amp; &quot;x&quot;") + cell("  a  b ") + "</Row>");
    ASSERT_EQ(sheet.rows.size(), 1u);
    EXPECT_EQ(sheet.rows[0].values, (std::vector<std::string>{"2-->5 & \"x\"", "  a  b "}));
}

TEST(PreviewWorkbookReading, MissingPartsReadAsEmpty) {
    struct Case {
        const char* sheets;
        size_t count;  // sheets before the engine's one
    };
    const Case cases[] = {
        {"", 0},
        {"<Worksheet/>", 1},
        {"<Worksheet><Table/></Worksheet><Worksheet ss:Name=\"b\"/>", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sheets);
        std::vector<PreviewSheet> sheets;
        // The engine's sheet is added last. It gets the workbook accepted even when the sheets
        // before it have no rows, and it shows that they neither end the read early nor get
        // skipped.
        EXPECT_TRUE(parsePreviewWorkbook(workbookWith(c.sheets + kEngineSheet), sheets));
        ASSERT_EQ(sheets.size(), c.count + 1);
        for (size_t i = 0; i < c.count; ++i) {
            EXPECT_TRUE(sheets[i].rows.empty());
            EXPECT_EQ(sheets[i].columnCount, 0);
        }
        if (c.count > 0) {
            EXPECT_EQ(sheets[0].name, "");
        }
        EXPECT_EQ(sheets.back().name, "统计信息");
    }
}

TEST(PreviewWorkbookReading, BrokenXmlFails) {
    const char* const texts[] = {"", "<Workbook><Worksheet>", "<Workbook></Worksheet>", "not xml at all"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        // The list starts with one sheet in it and the reason starts as None, so the checks below
        // prove that a failed read empties the list and sets the reason, rather than leaving both
        // as they were.
        std::vector<PreviewSheet> sheets{PreviewSheet()};
        PreviewReadFailure failure = PreviewReadFailure::None;
        EXPECT_FALSE(parsePreviewWorkbook(text, sheets, &failure));
        EXPECT_TRUE(sheets.empty());
        EXPECT_EQ(failure, PreviewReadFailure::NotXml);
    }
}

// A workbook saved again by a spreadsheet program (the fixtures: an engine
// workbook with every element prefixed, the styles renamed ce1 to ce7 and the
// raw-value rows without their jump to column H; and the same without the
// prefixes), or any other workbook none of whose sheets opens as the
// engine's do, is refused instead of read as an empty or colourless one.
TEST(PreviewWorkbookReading, WorkbooksNotInTheEngineLayoutAreRefused) {
    const std::string resaved = std::string(VELK_SOURCE_DIR) + "/tests/fixtures/resaved/";
    const std::string headRow = "<Row>" + cell("工作表", " ss:StyleID=\"Head\"") + "</Row>";
    struct Case {
        const char* name;
        std::string text;
    };
    // These texts are readable XML, so the reason must be ForeignLayout and not NotXml, even for
    // the one without a Workbook element. What gets a workbook accepted is a sheet whose first row
    // has the Head or Section style in column A. The cases each miss that by one step: a later
    // row, column B, other letter case, or a sheet whose elements have a prefix.
    const Case cases[] = {
        {"saved again", readAllText(resaved + "saved_again.xls")},
        {"saved again, prefixes taken away", readAllText(resaved + "saved_again_unprefixed.xls")},
        {"no Workbook element", "<?xml version=\"1.0\"?><Other/>"},
        {"no worksheet", workbookWith("")},
        {"only sheets without rows", workbookWith("<Worksheet/><Worksheet ss:Name=\"b\"><Table/></Worksheet>")},
        {"rows without the engine's opening styles",
         workbookWith("<Worksheet><Table><Row>" + cell("a") + "</Row><Row>" + cell("b", " ss:StyleID=\"MatchGreen\"") +
                      "</Row></Table></Worksheet>")},
        {"head style on a later row", workbookWith("<Worksheet><Table><Row>" + cell("x") + "</Row>" + headRow +
                                                   "</Table></Worksheet>")},
        {"head style not in column A",
         workbookWith("<Worksheet><Table><Row>" + cell("x", " ss:Index=\"2\" ss:StyleID=\"Head\"") +
                      "</Row></Table></Worksheet>")},
        {"style names in another case",
         workbookWith("<Worksheet><Table><Row>" + cell("x", " ss:StyleID=\"head\"") + "</Row></Table></Worksheet>")},
        {"a prefixed sheet beside an unprefixed one",
         workbookWith("<Worksheet><Table><Row>" + cell("x", " ss:StyleID=\"ce3\"") + "</Row></Table></Worksheet>"
                      "<ss:Worksheet><ss:Table>" + headRow + "</ss:Table></ss:Worksheet>")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty text would fail too, but as NotXml. Checking it first shows plainly that a
        // fixture gave no text, instead of a puzzling wrong reason further down.
        ASSERT_FALSE(c.text.empty());
        std::vector<PreviewSheet> sheets{PreviewSheet()};
        PreviewReadFailure failure = PreviewReadFailure::None;
        EXPECT_FALSE(parsePreviewWorkbook(c.text, sheets, &failure));
        EXPECT_EQ(failure, PreviewReadFailure::ForeignLayout);
        EXPECT_TRUE(sheets.empty());
        // Without a place for the reason the reading fails the same.
        sheets.assign(1, PreviewSheet());
        EXPECT_FALSE(parsePreviewWorkbook(c.text, sheets));
        EXPECT_TRUE(sheets.empty());
    }
    // The sheet that opens with a block row, or with a head row, is enough.
    for (const char* style : {"Head", "Section"}) {
        SCOPED_TRACE(style);
        std::vector<PreviewSheet> sheets;
        // The reason starts as a failure here, so the check for None proves that a successful read
        // resets it. The first sheet of the workbook has no rows, which shows that the sheet that
        // qualifies need not be the first.
        PreviewReadFailure failure = PreviewReadFailure::NotXml;
        EXPECT_TRUE(parsePreviewWorkbook(
            workbookWith("<Worksheet/><Worksheet><Table><Row>" + cell("x", std::string(" ss:StyleID=\"") + style + "\"") +
                         "</Row></Table></Worksheet>"),
            sheets, &failure));
        EXPECT_EQ(failure, PreviewReadFailure::None);
        EXPECT_EQ(sheets.size(), 2u);
    }
}

// An element of more attributes than any workbook has is refused before the
// text is parsed, in time linear in the text; one at the bound is read.
TEST(PreviewWorkbookReading, AnElementOfTooManyAttributesFails) {
    const auto workbook = [](int attributes) {
        std::string row = "<Row";
        // The names differ by their number because XML does not allow one attribute twice in an
        // element. With equal names the text would be refused for that, and the bound would not be
        // tested.
        for (int i = 0; i < attributes; ++i) row += " a" + std::to_string(i) + "=\"\"";
        return workbookWithRows(row + ">" + cell("x") + "</Row>");
    };
    std::vector<PreviewSheet> sheets;
    PreviewReadFailure failure = PreviewReadFailure::NotXml;
    EXPECT_TRUE(parsePreviewWorkbook(workbook(int(kVelkMaxXmlAttributes)), sheets, &failure));
    EXPECT_EQ(sheets.size(), 2u);
    EXPECT_EQ(failure, PreviewReadFailure::None);
    // One attribute above the bound gives the same reason as broken XML. The list still holds the
    // two sheets of the read before, so this also shows that they are cleared away.
    EXPECT_FALSE(parsePreviewWorkbook(workbook(int(kVelkMaxXmlAttributes) + 1), sheets, &failure));
    EXPECT_TRUE(sheets.empty());
    EXPECT_EQ(failure, PreviewReadFailure::NotXml);
}

TEST(PreviewWorkbookReading, RealWorkbookOfAConversion) {
    // The folder name has characters outside ASCII, so both the writing of the workbook and the
    // reading of it must handle such a path.
    const ScratchFolder scratch("velk_preview_转换_");
    const fs::path& dir = scratch.path();
    const std::string examples = std::string(VELK_SOURCE_DIR) + "/examples/";
    const std::string output = velkPathToUtf8(dir / "final_sorted.xls");
    std::string error;
    // The conversion must succeed before anything is read, since the rest of the test looks at the
    // file it wrote. Its error text is printed when it does not.
    ASSERT_TRUE(velkRunParser(examples + "LN_D001.xml", {examples + "jsondata_01.txt"},
                              {examples + "origin_1.txt", examples + "origin_2.txt"}, output, &error, ""))
        << error;

    std::vector<PreviewSheet> sheets;
    ASSERT_TRUE(parsePreviewWorkbook(readAllText(output), sheets));
    // Twelve sheets come before the three that are checked by name, which therefore stand at
    // places 12 to 14.
    ASSERT_EQ(sheets.size(), 15u);
    EXPECT_EQ(sheets[12].name, "统计信息");
    EXPECT_EQ(sheets[13].name, "已匹配的原始数据");
    EXPECT_EQ(sheets[14].name, "未匹配的原始数据");

    const PreviewSheet& star = sheets[0];
    EXPECT_EQ(star.columnCount, 73);
    ASSERT_GT(star.rows.size(), 3u);
    EXPECT_EQ(star.rows[0].type, 5);
    EXPECT_EQ(star.rows[0].values, std::vector<std::string>{"头部信息"});
    EXPECT_EQ(star.rows[1].values.at(0), "DATA_TYPE");
    EXPECT_EQ(star.rows[1].values.at(1), "01");
    EXPECT_EQ(star.rows[1].values.at(2), "原始报告");
    int items = 0;
    // The loop stops one row before the end because each item is compared with the row after it.
    for (size_t i = 0; i + 1 < star.rows.size(); ++i) {
        const PreviewRow& row = star.rows[i];
        // An item has a type from 1 to 3 and a label in its first cell. A raw-value row has the
        // same type but an empty first cell, so it is skipped here and looked at only as the
        // partner of its item.
        if (row.type < 1 || row.type > 3 || row.values[0].empty()) continue;
        ++items;
        SCOPED_TRACE(row.values[0]);
        // Every final-value row is followed by its raw-value row, which
        // shares its style and phase.
        const PreviewRow& raw = star.rows[i + 1];
        EXPECT_EQ(raw.type, row.type);
        EXPECT_EQ(raw.phase, row.phase);
        EXPECT_EQ(raw.values.at(7), "原始值");
        EXPECT_EQ(row.values.at(7), "最终值");
        EXPECT_FALSE(row.phase.empty());
        // rfind with a start of 0 can match only at the beginning, so this asks whether the label
        // starts with "A相" without searching the rest of it.
        if (row.values[0].rfind("A相", 0) == 0) {
            EXPECT_EQ(row.phase, "A");
        }
    }
    // Without this check the test would pass if the loop found no item at all.
    EXPECT_GT(items, 0);
}

// Each worksheet's name and number of rows as the text holds them.
std::vector<std::pair<std::string, size_t>> sheetsInText(const std::string& text) {
    // The sheets are counted by plain text search and not with the reader, so the result can serve
    // as an independent measure of what the reader returns. It depends on the opening tag being
    // written exactly as below, and it takes the name as raw text, without resolving entities.
    std::vector<std::pair<std::string, size_t>> sheets;
    const std::string open = "<Worksheet ss:Name=\"";
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
        at += open.size();
        const std::string name = text.substr(at, text.find('"', at) - at);
        const size_t end = text.find("</Worksheet>", at);
        size_t rows = 0;
        // When no further row follows, find returns npos, which is not below the end, so the loop
        // stops. Rows past the closing tag belong to the next sheet and are not counted.
        for (size_t row = text.find("<Row", at); row < end; row = text.find("<Row", row + 1)) ++rows;
        sheets.emplace_back(name, rows);
    }
    return sheets;
}

// Every kind of workbook the engine writes (each stage of a conversion, the
// front types, a model without values, and a workbook the ICD import
// rewrote) reads whole: every sheet with every row.
TEST(PreviewWorkbookReading, EveryWorkbookTheEngineWritesIsRead) {
    const ScratchFolder scratch("velk_preview_engine_");
    const std::string examples = std::string(VELK_SOURCE_DIR) + "/examples/";
    const std::string model = examples + "LN_D001.xml";
    const std::string emptyModel = velkPathToUtf8(scratch.path() / "empty.xml");
    // A model with a root element and nothing in it still makes the engine write a workbook, and
    // that workbook must be readable too.
    writeFile(scratch.path() / "empty.xml", "<?xml version=\"1.0\"?><SCL/>");
    const std::vector<std::string> json = {examples + "jsondata_01.txt", examples + "jsondata_02.txt",
                                           examples + "jsondata_03.txt"};
    const std::vector<std::string> origins = {examples + "origin_1.txt", examples + "origin_2.txt"};
    struct Case {
        const char* name;
        std::string model;
        std::vector<std::string> json;
        std::vector<std::string> origins;
        const char* frontType;
        bool icdImport;
    };
    const Case cases[] = {
        {"device model only", model, {}, {}, "", false},
        {"json data", model, json, {}, "", false},
        {"origin reports", model, json, origins, "", false},
        {"statistics front type", model, json, origins, "cfg_stat_data", false},
        {"real-time front type", model, json, origins, "cfg_3s_data", false},
        {"origin reports only", model, {}, origins, "", false},
        {"model without values", emptyModel, {}, {}, "", false},
        {"after an ICD import", model, json, origins, "", true},
    };
    // All cases write to this one path, so the text has to be read inside the loop, after the
    // case's own conversion and, for the last case, after the import has changed the file.
    const std::string output = velkPathToUtf8(scratch.path() / "final_sorted.xls");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        ASSERT_TRUE(velkRunParser(c.model, c.json, c.origins, output, &error, c.frontType)) << error;
        if (c.icdImport) {
            ASSERT_TRUE(velkApplyIcdDescriptionsToWorkbook(
                std::string(VELK_SOURCE_DIR) + "/tests/fixtures/preview/descriptions.icd", output, &error))
                << error;
        }
        const std::string text = readAllText(output);
        const std::vector<std::pair<std::string, size_t>> expected = sheetsInText(text);
        // If the text search found nothing, an empty list could match an empty read. Asking for at
        // least three sheets rules that out.
        ASSERT_GE(expected.size(), 3u);
        std::vector<PreviewSheet> sheets;
        PreviewReadFailure failure = PreviewReadFailure::NotXml;
        ASSERT_TRUE(parsePreviewWorkbook(text, sheets, &failure));
        EXPECT_EQ(failure, PreviewReadFailure::None);
        std::vector<std::pair<std::string, size_t>> read;
        for (const PreviewSheet& sheet : sheets) read.emplace_back(sheet.name, sheet.rows.size());
        // Names, order and row numbers are compared together, so a dropped sheet, a changed order
        // or a lost row each makes the lists differ.
        EXPECT_EQ(read, expected);
        for (const PreviewSheet& sheet : sheets) {
            SCOPED_TRACE(sheet.name);
            ASSERT_FALSE(sheet.rows.empty());
            // The reader needs only one sheet that opens with a head or block row. The engine's
            // workbooks are held to more: every sheet must open with type 4 or 5.
            const int opening = sheet.rows.front().type;
            EXPECT_TRUE(opening == 4 || opening == 5) << opening;
        }
    }
}

TEST(PreviewRules, LabelWithoutPhase) {
    // The letter must be A, B, C or T in capitals with 相 directly after it. Only that first pair
    // is removed, so "A相相电压" keeps its second 相. "A 相" with a blank is the text of a phase row and
    // stays whole.
    const std::pair<const char*, const char*> cases[] = {
        {"A相相电压", "相电压"}, {"B相x", "x"}, {"C相", ""}, {"T相总", "总"}, {"D相x", "D相x"},
        {"A 相", "A 相"},        {"a相x", "a相x"}, {"", ""},     {"A", "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(labelWithoutPhase(c.first), c.second);
    }
}

TEST(PreviewRules, TypeAndPhaseFilters) {
    const PreviewRow itemA = rowOf(1, "A", {"A相x"});
    const PreviewRow itemNone = rowOf(2, "", {"x"});
    const PreviewRow subA = rowOf(6, "A", {"A 相"});
    const PreviewRow subNone = rowOf(6, "", {"V"});
    const PreviewRow head = rowOf(4, "", {"A相"});
    const PreviewRow blank = rowOf(0, "", {"频率"});
    struct Case {
        const PreviewRow* row;
        int type;
        const char* phase;
        bool shown;
    };
    // A type of -1 and an empty phase mean no filter. The phase filter hides an item that has no
    // phase, but keeps other rows without one, such as the Sub row "V", so the headings above the
    // shown items remain. A row with a phase must match it whatever its type. The type filter has
    // no such exception: the head row is hidden under type 0.
    const Case cases[] = {
        {&itemA, -1, "", true},      {&itemA, 1, "", true},      {&itemA, 2, "", false},
        {&itemA, -1, "A", true},     {&itemA, -1, "B", false},   {&itemNone, -1, "A", false},
        {&subA, -1, "B", false},     {&subA, -1, "A", true},     {&subNone, -1, "B", true},
        {&head, -1, "B", true},      {&head, 0, "", false},      {&blank, 0, "T", true},
        {&blank, 1, "", false},      {&itemA, 1, "A", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.row->values[0] << " type " << c.type << " phase " << c.phase);
        EXPECT_EQ(previewRowShown(*c.row, c.type, c.phase, ""), c.shown);
    }
}

TEST(PreviewRules, SearchIsTrimmedAndIgnoresAsciiCase) {
    const PreviewRow row = rowOf(1, "A", {"A相相电压", "", "MMXU1$MX$PhV", "Ua"});
    struct Case {
        const char* search;
        bool shown;
    };
    // The search is trimmed at its ends only, so "PhV x" keeps its inner blank and matches no
    // cell. A search of nothing but blanks, tabs or line ends counts as no search. Any cell of the
    // row can match, as "phv" does in the third one.
    const Case cases[] = {
        {"  phv ", true}, {"mmxu1$mx", true}, {"UA", true}, {"相电压", true}, {"   ", true},
        {"\t\r\n", true}, {"ub", false},      {"PhV x", false}, {"a相", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search);
        EXPECT_EQ(previewRowShown(row, -1, "", c.search), c.shown);
    }
    // A row without values must be handled without touching a first cell: it matches no search
    // text but is shown when there is none.
    PreviewRow empty = rowOf(0, "", {});
    EXPECT_FALSE(previewRowShown(empty, -1, "", "x"));
    EXPECT_TRUE(previewRowShown(empty, -1, "", ""));
}

// The tests below name these rows by number, so a new row belongs at the end; even then the check
// for row 10, which is just past the last row, has to move. The rows differ in length on purpose,
// because an edit may fall beyond the end of a short one.
PreviewSheet phaseSheet() {
    PreviewSheet sheet;
    sheet.rows = {
        rowOf(6, "A", {"A 相"}),                           // 0
        rowOf(1, "A", {"A相名称", "0"}),                    // 1 a short item
        rowOf(1, "A", {"", "", "", "", "", "", "", "原始值"}),  // 2 raw-value row
        rowOf(2, "B", {"B相名称", "0"}),                    // 3
        rowOf(3, "C", {"C相名称", "0"}),                    // 4
        rowOf(1, "T", {"T相名称", "0", "0", "0", "p"}),     // 5
        rowOf(1, "A", {"A相别的", "0", "0", "0", "p"}),     // 6
        rowOf(1, "", {"名称", "0", "0", "0", "p"}),         // 7 no phase
        rowOf(6, "B", {"B相名称"}),                         // 8 a phase row with the same key
        rowOf(1, "T", {"电压", "0"}),                       // 9
    };
    return sheet;
}

TEST(PreviewRules, EditOfAPhaseRowReachesTheOtherPhasesOfTheItem) {
    PreviewSheet sheet = phaseSheet();
    // The label without its phase is "名称", which rows 3 and 4 share under phases B and C. Their
    // types are 2 and 3 while the edited row has type 1, so the match colour plays no part in
    // finding the partners.
    ASSERT_TRUE(applyPreviewEdit(sheet, 1, 4, "新配置"));
    ASSERT_EQ(sheet.rows[1].values.size(), 5u);  // lengthened to the column
    EXPECT_EQ(sheet.rows[1].values[4], "新配置");
    ASSERT_EQ(sheet.rows[3].values.size(), 5u);
    EXPECT_EQ(sheet.rows[3].values[4], "新配置");
    // The places between the old end of the row and the edited column are filled with empty texts.
    EXPECT_EQ(sheet.rows[3].values[2], "");
    ASSERT_EQ(sheet.rows[4].values.size(), 5u);
    EXPECT_EQ(sheet.rows[4].values[4], "新配置");
    EXPECT_EQ(sheet.rows[5].values[4], "p");  // phase T stays
    EXPECT_EQ(sheet.rows[6].values[4], "p");  // another item
    EXPECT_EQ(sheet.rows[7].values[4], "p");
    EXPECT_EQ(sheet.rows[2].values[4], "");   // raw-value row
    EXPECT_EQ(sheet.rows[8].values.size(), 1u);  // phase rows are no value points
    // The saved values keep their old length of two while the values grow to five. Code that
    // compares the two lists must allow for that difference.
    EXPECT_EQ(sheet.rows[1].savedValues.size(), 2u);
    EXPECT_EQ(sheet.rows[3].savedValues.size(), 2u);
}

TEST(PreviewRules, EditIsNotCarriedToAnotherItemOfTheSameName) {
    // Two values share one description; column 9 tells their items apart.
    auto item = [](const std::string& phase, const std::string& key) {
        // The last value is the key, at place 8. Rows built with different keys count as different
        // items even when their labels agree.
        return rowOf(1, phase, {phase + "相共用描述", "0", "0", "0", "DO", "", "", "最终值", key});
    };
    PreviewSheet sheet;
    sheet.rows = {item("A", "V_A_Ub"), item("B", "V_B_Ub"), item("A", "V_A_Uc"), item("C", "V_C_Uc")};
    // Without the phase, the keys of rows 0 and 1 are both "V_Ub", while those of rows 2 and 3 are
    // "V_Uc". The edit of row 0 therefore reaches row 1 and no further, although all four labels
    // read the same without their phase.
    ASSERT_TRUE(applyPreviewEdit(sheet, 0, 3, "9"));
    EXPECT_EQ(sheet.rows[0].values[3], "9");
    EXPECT_EQ(sheet.rows[1].values[3], "9");
    EXPECT_EQ(sheet.rows[2].values[3], "0");
    EXPECT_EQ(sheet.rows[3].values[3], "0");

    // Two values of one name and description under two DOs: their cells as
    // read tell them apart, in every editable column.
    auto lookAlike = [](const std::string& phase, const std::string& DO) {
        // Label and key agree between the two items once the phase is removed, both keys being
        // "V_Ua" then. Only the DO text in column 4 tells them apart.
        return rowOf(1, phase, {phase + "相相电压", "0", "0", "0", "DO=\"" + DO + "\" DA=\"phs*$cVal$mag$f\"", "",
                                "", "最终值", "V_" + phase + "_Ua"});
    };
    // Column 4 is the hard case, because the edit overwrites the very text that separates the
    // items. The partners have to be found from the cells as they were before the edit, or "typed"
    // would match neither item.
    for (int column = 1; column <= 4; ++column) {
        SCOPED_TRACE(column);
        PreviewSheet alike;
        alike.rows = {lookAlike("A", "MMXU1$MX$PhV"), lookAlike("A", "MMXU2$MX$PhV"), lookAlike("B", "MMXU1$MX$PhV"),
                      lookAlike("B", "MMXU2$MX$PhV")};
        const PreviewSheet before = alike;
        ASSERT_TRUE(applyPreviewEdit(alike, 1, column, "typed"));
        for (size_t i = 0; i < alike.rows.size(); ++i) {
            const bool ownItem = i == 1 || i == 3;
            EXPECT_EQ(alike.rows[i].values[static_cast<size_t>(column)],
                      ownItem ? "typed" : before.rows[i].values[static_cast<size_t>(column)])
                << i;
        }
    }
    // One part that is a phase letter between underscores is removed, wherever it stands. The S in
    // "F_S_B_Pst" is no phase letter and stays, and a key without such a part comes back
    // unchanged.
    EXPECT_EQ(keyWithoutPhase("F_S_B_Pst"), "F_S_Pst");
    EXPECT_EQ(keyWithoutPhase("V_A_U_dev"), "V_U_dev");
    EXPECT_EQ(keyWithoutPhase("PQ_T_Freq"), "PQ_Freq");
    EXPECT_EQ(keyWithoutPhase("Freq"), "Freq");
}

TEST(PreviewRules, EditOfATPhaseOrUnphasedRowChangesItAlone) {
    // Rows 5 and 7 have the same label as rows 1, 3 and 4 once the phase is removed, so it is the
    // phase that keeps the edit from spreading. Row 9 holds two values only and must grow to take
    // the edit in column 2.
    for (int rowIndex : {5, 7, 9}) {
        SCOPED_TRACE(rowIndex);
        PreviewSheet sheet = phaseSheet();
        const PreviewSheet before = sheet;
        ASSERT_TRUE(applyPreviewEdit(sheet, rowIndex, 2, "9"));
        for (size_t i = 0; i < sheet.rows.size(); ++i) {
            if (static_cast<int>(i) == rowIndex) {
                EXPECT_EQ(sheet.rows[i].values[2], "9");
            } else {
                EXPECT_EQ(sheet.rows[i].values, before.rows[i].values) << i;
            }
        }
    }
}

TEST(PreviewRules, EditOutsideTheRowsChangesNothing) {
    PreviewSheet sheet = phaseSheet();
    const PreviewSheet before = sheet;
    EXPECT_FALSE(applyPreviewEdit(sheet, -1, 1, "x"));
    // The number of rows is the first index past the end, so this and the -1 above test both sides
    // of the valid range.
    EXPECT_FALSE(applyPreviewEdit(sheet, static_cast<int>(sheet.rows.size()), 1, "x"));
    for (size_t i = 0; i < sheet.rows.size(); ++i) EXPECT_EQ(sheet.rows[i].values, before.rows[i].values);
}

TEST(PreviewRules, OnlyColumnsBToEOfNamedItemRowsAreEditable) {
    const PreviewSheet sheet = phaseSheet();
    struct Case {
        int row;
        int column;
        bool editable;
    };
    // Row 1 has only two values, yet its column 4 is editable, since an edit lengthens the row.
    // Row 2 has no label and row 8 is a phase row, so neither can be edited. Row 7 shows that an
    // item without a phase can be.
    const Case cases[] = {
        {1, 1, true},  {1, 4, true},  {1, 0, false},  {1, 5, false}, {1, 8, false}, {0, 1, false},
        {2, 1, false}, {3, 4, true},  {7, 2, true},   {8, 1, false}, {-1, 1, false}, {10, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.row << "," << c.column);
        EXPECT_EQ(previewCellEditable(sheet, c.row, c.column), c.editable);
    }
}

TEST(PreviewRules, CellBackgroundByRowTypeAndPickedCell) {
    struct Case {
        int type;
        bool coloured;
        PreviewColour colour;
    };
    // Types 1 and 4 share one colour. Type 0 has none, so the function returns false for it and
    // the caller keeps its own background.
    const Case cases[] = {
        {0, false, {}},
        {1, true, {0xD9, 0xEA, 0xD3}},
        {2, true, {0xFC, 0xE4, 0xD6}},
        {3, true, {0xF4, 0xCC, 0xCC}},
        {4, true, {0xD9, 0xEA, 0xD3}},
        {5, true, {0xE8, 0xEE, 0xF7}},
        {6, true, {0xF4, 0xF4, 0xF4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        PreviewRow row = rowOf(c.type, "", {"a", "b"});
        row.styles = {"x", "OriginPickBlue"};
        // The starting colour is none of those expected, so a function that returned true without
        // setting it would fail the check.
        PreviewColour colour{0x12, 0x34, 0x56};
        EXPECT_EQ(previewCellBackground(row, 0, colour), c.coloured);
        if (c.coloured) {
            EXPECT_EQ(colour, c.colour);
        }
        // Beyond the styles the row type still decides.
        EXPECT_EQ(previewCellBackground(row, 40, colour), c.coloured);
        // The picked cell takes its own colour whatever the row type, including type 0, so the
        // cell's style has to be looked at before the row's type.
        EXPECT_TRUE(previewCellBackground(row, 1, colour));
        EXPECT_EQ(colour, (PreviewColour{0xCF, 0xE2, 0xF3}));
    }
}

TEST(PreviewRules, ColumnNamesAndWidths) {
    // The letters count without a zero: after Z at 25 comes AA at 26, and after ZZ at 701 comes
    // AAA at 702. For 63, taking off the 26 single letters leaves 37, which is one full round of
    // 26 and 11 over, giving B and L.
    const std::pair<int, const char*> names[] = {{0, "A"}, {25, "Z"}, {26, "AA"}, {27, "AB"}, {51, "AZ"},
                                                 {52, "BA"}, {63, "BL"}, {701, "ZZ"}, {702, "AAA"}};
    for (const auto& n : names) {
        SCOPED_TRACE(n.first);
        EXPECT_EQ(previewColumnName(n.first), n.second);
    }
    struct Width {
        int column;
        int zoom;
        int width;
    };
    // Column 0 is 210 wide, columns 4 and 6 are 300 and the others here 110, scaled by the zoom in
    // percent with the fraction cut off: 110 at 125 is 137.5 and gives 137. The zoom is held
    // within limits: 10 acts as 60, giving 126, and 500 acts as 200, giving 420.
    const Width widths[] = {{0, 100, 210}, {4, 100, 300}, {6, 100, 300}, {1, 100, 110}, {5, 100, 110},
                            {0, 150, 315}, {4, 150, 450}, {3, 150, 165}, {0, 80, 168},  {1, 125, 137},
                            {0, 10, 126},  {0, 500, 420}};
    for (const Width& w : widths) {
        SCOPED_TRACE(testing::Message() << w.column << " at " << w.zoom);
        EXPECT_EQ(previewColumnWidth(w.column, w.zoom), w.width);
    }
}

TEST(PreviewRules, FontHeightForZoom) {
    // The height is 16 at 100 percent and the fraction is cut off, so 80 percent gives 12 from
    // 12.8. It does not go below 10: at 50 percent it would be 8. The sign is negative because
    // Windows takes a negative font height as the height of the characters and not of the whole
    // cell.
    const std::pair<int, int> heights[] = {{80, -12}, {100, -16}, {125, -20}, {150, -24}, {50, -10}, {10, -10}};
    for (const auto& h : heights) {
        SCOPED_TRACE(h.first);
        EXPECT_EQ(previewFontHeight(h.first), h.second);
    }
}

TEST(PreviewRules, TruncatedLabelsEndOnWholeCharacters) {
    EXPECT_EQ(truncateText("abc", 3), "abc");
    // The limit applies to the kept text alone. The three dots are added on top of it, so the
    // result can be longer than the limit.
    EXPECT_EQ(truncateText("abcd", 3), "abc...");
    EXPECT_EQ(truncateText("", 0), "");
    // 测 is three bytes: a cut inside it keeps only whole characters.
    EXPECT_EQ(truncateText("a测试", 5), "a测...");
    // The text is seven bytes long: one for "a" and three for each character. A limit of 3 falls
    // inside the first character, so only "a" is kept, while a limit of 5 keeps four bytes.
    EXPECT_EQ(truncateText("a测试", 3), "a...");
    EXPECT_EQ(truncateText("a测试", 7), "a测试");
}

TEST(PreviewRules, NormalFormOfPaths) {
    SKIP_WITHOUT_WINDOWS_PATH_FORMS();
    // Relative paths are completed from the current folder, so the expected text has to be built
    // from it when the test runs.
    const std::string here = velkPathToUtf8(fs::current_path());
    std::string expected = here + "\\a\\c.xls";
    // The step into b and back out cancels, and forward slashes become backslashes. The test
    // creates none of these folders, so the form must not depend on their being there.
    EXPECT_EQ(normalizedPathPrefix("a/b/../c.xls"), expected);
    EXPECT_EQ(normalizedPathPrefix("a\\.\\c.xls"), expected);
    EXPECT_EQ(normalizedPathPrefix("C:/x/y"), "C:\\x\\y");
    // Letter case is kept, so two spellings of one Windows path have different normal forms. A
    // caller that wants them to count as equal has to ignore case itself.
    EXPECT_NE(normalizedPathPrefix("C:/X/y"), normalizedPathPrefix("C:/x/y"));
}


}  // namespace

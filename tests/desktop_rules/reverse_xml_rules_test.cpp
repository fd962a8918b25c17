// How the cells of a preview row are read back for the device model: the
// sheet name's selection, the label, the paths, the offset form of DA, the
// rebuilt Value name and which rows take part in which order.
#include <gtest/gtest.h>

#include "reverse_xml_test_support.h"

namespace {

using namespace reverse_xml_test;

TEST(ReverseXmlRules, SheetNameSelectsTopicDataTypeAndWiring) {
    struct Case {
        const char* name;
        const char* topic;
        const char* dataType;
        const char* wiring;
    };
    // Real-time in the name selects RTDATA, the corner character selects delta, and a trailing 02
    // or 03 gives the data type. Whatever is not recognised falls back to HISDATA, 01 and star,
    // the empty name included. Both spellings of the wiring word are covered.
    const Case cases[] = {
        {"星形接线", "HISDATA", "01", "star"},         {"角型接线", "HISDATA", "01", "delta"},
        {"星型闪变02", "HISDATA", "02", "star"},       {"角形闪变03", "HISDATA", "03", "delta"},
        {"星型实时", "RTDATA", "01", "star"},          {"角形实时闪变02", "RTDATA", "02", "delta"},
        {"星型实时闪变03", "RTDATA", "03", "star"},    {"统计信息", "HISDATA", "01", "star"},
        {"未匹配的原始数据", "HISDATA", "01", "star"}, {"", "HISDATA", "01", "star"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReverseSheetSpec spec = reverseSheetSpecFor(c.name);
        EXPECT_EQ(spec.topic, c.topic);
        EXPECT_EQ(spec.dataType, c.dataType);
        EXPECT_EQ(spec.wiring, c.wiring);
    }
}

TEST(ReverseXmlRules, LabelLosesItsPhaseAndSurroundingWhiteSpace) {
    // One phase prefix is removed and the rest trimmed, so the second 相 of the first case
    // survives. D is not a phase letter, and a blank between the letter and 相 prevents a match;
    // both labels stay whole.
    const std::pair<const char*, const char*> cases[] = {
        {"A相相电压平均值", "相电压平均值"}, {"T相 频率 ", "频率"}, {" \t谐波\r\n", "谐波"},
        {"D相电压", "D相电压"},             {"A 相电压", "A 相电压"}, {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(cleanPhaseLabelForReverse(c.first), c.second);
    }
}

TEST(ReverseXmlRules, ConfigTextGivesTheQuotedPaths) {
    struct Case {
        const char* text;
        const char* DO;
        const char* DA;
    };
    // The order of the two paths does not matter, and the first of two DA entries wins. A value
    // without quotes, without a closing quote or with a blank after the equals sign counts as
    // absent and gives an empty string.
    const Case cases[] = {
        {"DO=\"MMXU1$MX$PhV\" DA=\"phs*$cVal$mag$f\"", "MMXU1$MX$PhV", "phs*$cVal$mag$f"},
        {"DA=\"b\" DO=\"a\"", "a", "b"},
        {"DO=\"\" DA=\"x||y\"", "", "x||y"},
        {"DO=a DA=\"b", "", ""},
        {"DO= \"a\" DA=\"b\" DA=\"c\"", "", "b"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Filled beforehand so that a path missing from the text must be cleared, not left at its
        // former value.
        std::string DO = "old";
        std::string DA = "old";
        parseConfigText(c.text, DO, DA);
        EXPECT_EQ(DO, c.DO);
        EXPECT_EQ(DA, c.DA);
    }
}

TEST(ReverseXmlRules, OffsetFormReplacesTheFirstIndexRange) {
    struct Case {
        const char* DA;
        const char* valueOffset;
        const char* expected;
    };
    // The offset is read leniently: leading blanks, a plus sign and trailing text are accepted, so
    // " +4x" gives 4. Text without a number and a number too large for the range both count as
    // zero, which is written %-0. A path without a range comes back unchanged, and a second range
    // is left alone.
    const Case cases[] = {
        {"phs*$har[5-7]$mag$f", "3", "phs*$har[%3]$mag$f"},
        {"phs*$har[5-7]$mag$f", "-1", "phs*$har[%-1]$mag$f"},
        {"phs*$har[5-7]$mag$f", "0", "phs*$har[%-0]$mag$f"},
        {"phs*$har[5-7]$mag$f", "abc", "phs*$har[%-0]$mag$f"},
        {"phs*$har[5-7]$mag$f", " +4x", "phs*$har[%4]$mag$f"},
        {"phs*$har[5-7]$mag$f", "99999999999", "phs*$har[%-0]$mag$f"},
        {"a[1-2]||b[3-4]", "2", "a[%2]||b[3-4]"},
        {"phs*$cVal$mag$f", "3", "phs*$cVal$mag$f"},
        // The range a negative offset shows: its bounds may be negative.
        {"har[-1-5]", "2", "har[%2]"},
        {"har[-3--1]x", "-5", "har[%-5]x"},
        {"har[1--2]", "1", "har[%1]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.DA) + " / " + c.valueOffset);
        EXPECT_EQ(reverseDaForXml(c.DA, c.valueOffset), c.expected);
    }
}

TEST(ReverseXmlRules, NameIsRebuiltFromTheKeyAndTheArrayBase) {
    struct Case {
        const char* field;
        const char* arrayBase;
        const char* expected;
    };
    // The key loses its leading parts up to and including the phase, and its last index range
    // becomes %low,high%. A base such as 2-->40 replaces the bounds of the key, so [2-50] gives
    // %2,40%, while a base of 0 keeps them. Keys without a phase letter in the expected place, or
    // with nothing after it, come back whole.
    const Case cases[] = {
        {"V_A_HarmV[2-50]", "0", "HarmV%2,50%"},
        {"V_A_HarmV[2-50]", "2-->40", "HarmV%2,40%"},
        {"V_A_HarmV[2-50]", " 1 --> 9 ", "HarmV%1,9%"},
        {"V_A_HarmV[2-50]", "-1-->5", "HarmV%-1,5%"},
        {"I_A_HarmI[3-6]", "2-->5", "HarmI%2,5%"},
        {"V_B_PhV", "0", "PhV"},
        {"V_A_G_Ua", "0", "G_Ua"},
        {"PQ_T_Freq", "0", "Freq"},
        {"V_A_X[1-2]_Y[3-4]", "0", "X[1-2]_Y%3,4%"},
        {"V_A_P[1-2]tail", "0", "P%1,2%tail"},
        {"Z_Q_Name", "0", "Z_Q_Name"},
        {"V_A_", "0", "V_A_"},
        {"V__X", "0", "V__X"},
        {"", "0", ""},
        // Items whose own name holds "_" put the phase third; the key name
        // still starts after the phase.
        {"F_S_A_Pst", "0", "Pst"},
        {"F_L_T_Plt", "0", "Plt"},
        {"F_S_B_Harm[1-3]", "0", "Harm%1,3%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " / " + c.arrayBase);
        EXPECT_EQ(reverseNameFromField(c.field, c.arrayBase), c.expected);
    }
}

// Builds nine rows, of which four may take part. The edited ones come first and each group keeps
// the order of the sheet, so the last row, being edited, moves ahead of two unedited ones.
TEST(ReverseXmlRules, RowsAreItemRowsWithLabelOrNameEditedOnesFirst) {
    PreviewSheet sheet;
    sheet.name = "星形接线";
    PreviewRow head = itemRow("名称", "数组基准", "取值偏移量", "最终值偏移", "配置项", "字段");
    head.type = 4;
    sheet.rows.push_back(head);
    sheet.rows.push_back(itemRow("A相一", "0", "0", "0", paths("D1", "A1"), "V_A_One"));
    // A key is not enough: with the label, offsets and paths all empty, this row is expected to be
    // left out.
    PreviewRow raw = itemRow("", "", "", "", "", "V_A_One");
    sheet.rows.push_back(raw);
    PreviewRow edited = itemRow("A相二", "0", "0", "0", paths("D2", "A2"), "V_A_Two", 2);
    // itemRow copies the cells into the saved cells, so changing a cell afterwards is what makes
    // the row count as edited.
    edited.values[4] = paths("D2new", "A2new");
    sheet.rows.push_back(edited);
    sheet.rows.push_back(itemRow("A相三", "0", "0", "0", paths("D3", "A3"), "V_A_Three", 3));
    // Type 0 is left out, whereas the rows of types 1, 2 and 3 with a label and a key are taken.
    PreviewRow blank = itemRow("A相四", "0", "0", "0", paths("D4", "A4"), "V_A_Four", 0);
    sheet.rows.push_back(blank);
    PreviewRow shortRow = itemRow("A相五", "0", "0", "0", paths("D5", "A5"), "V_A_Five");
    // Eight cells end before the key at index 8, so the row cannot be used.
    shortRow.values.resize(8);
    sheet.rows.push_back(shortRow);
    // The label is nothing but a phase and the key is empty, so after cleaning neither a label nor
    // a name remains to find an element by.
    PreviewRow nameless = itemRow("A相", "0", "0", "0", paths("D6", "A6"), "");
    sheet.rows.push_back(nameless);
    PreviewRow editedLast = itemRow("B相三", "0", "0", "7", paths("D3", "A3"), "V_B_Three");
    editedLast.values[3] = "8";
    sheet.rows.push_back(editedLast);

    const std::vector<ReverseRowEdit> rows = collectReverseRowsOfSheet(sheet);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].name, "Two");
    EXPECT_TRUE(rows[0].changed);
    // The row carries the new paths and the saved ones side by side: the first are what to write,
    // the second still describe the element as it was before the edit.
    EXPECT_EQ(rows[0].DO, "D2new");
    EXPECT_EQ(rows[0].savedDO, "D2");
    EXPECT_EQ(rows[0].DA, "A2new");
    EXPECT_EQ(rows[0].savedDA, "A2");
    EXPECT_EQ(rows[1].name, "Three");
    EXPECT_EQ(rows[1].label, "三");
    EXPECT_EQ(rows[1].finalOffset, "8");
    EXPECT_TRUE(rows[1].changed);
    EXPECT_EQ(rows[2].name, "One");
    EXPECT_FALSE(rows[2].changed);
    EXPECT_EQ(rows[3].name, "Three");
    // Both phases of this item give the same name and label; the edited B row merely comes earlier
    // in the list.
    EXPECT_EQ(rows[3].label, "三");
}

TEST(ReverseXmlRules, RowWithShortSavedCellsTakesSavedPathsFromItsCells) {
    PreviewSheet sheet;
    PreviewRow row = itemRow("A相一", "2-->5", "1", "1", paths("D", "har[3-6]"), "I_A_HarmI[3-6]");
    // Cuts the saved cells before the paths at index 4. The row then counts as changed, and the
    // current paths stand in for the saved ones.
    row.savedValues.resize(4);
    sheet.rows.push_back(row);
    const std::vector<ReverseRowEdit> rows = collectReverseRowsOfSheet(sheet);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].changed);
    EXPECT_EQ(rows[0].savedDO, "D");
    EXPECT_EQ(rows[0].savedDA, "har[3-6]");
    // The shown range is the array base plus the value offset: 2-->5 with offset 1 gives 3-6. The
    // saved path keeps that shown form, while the path to write becomes %1 and the name takes its
    // bounds from the base.
    EXPECT_EQ(rows[0].DA, "har[%1]");
    EXPECT_EQ(rows[0].name, "HarmI%2,5%");
}

// An empty offset is not the same as an unreadable one: "abc" would give %-0, but an empty cell
// leaves the range in the path untouched.
TEST(ReverseXmlRules, EmptyValueOffsetKeepsTheShownRange) {
    PreviewSheet sheet;
    sheet.rows.push_back(itemRow("A相一", "2-->5", "", "", paths("D", "har[3-6]"), "I_A_HarmI[3-6]"));
    const std::vector<ReverseRowEdit> rows = collectReverseRowsOfSheet(sheet);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].DA, "har[3-6]");
}

// An index outside the list gives no rows instead of an error. Tested are index 0 of an empty
// list, the index just past the end and -1.
TEST(ReverseXmlRules, RowsOfTheSheetOnShowOnly) {
    std::vector<PreviewSheet> sheets;
    EXPECT_TRUE(collectReverseRows(sheets, 0).empty());
    PreviewSheet first;
    first.rows.push_back(itemRow("A相一", "0", "0", "0", paths("D1", "A1"), "V_A_One"));
    PreviewSheet second;
    second.rows.push_back(itemRow("A相二", "0", "0", "0", paths("D2", "A2"), "V_A_Two"));
    sheets = {first, second};
    ASSERT_EQ(collectReverseRows(sheets, 1).size(), 1u);
    EXPECT_EQ(collectReverseRows(sheets, 1)[0].name, "Two");
    EXPECT_TRUE(collectReverseRows(sheets, 2).empty());
    EXPECT_TRUE(collectReverseRows(sheets, -1).empty());
}

}  // namespace

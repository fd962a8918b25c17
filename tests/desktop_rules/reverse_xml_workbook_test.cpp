// The device model regenerated from real workbooks of the example model:
// unedited and edited sheets of both wirings, and a workbook without
// coloured rows.
#include <gtest/gtest.h>

#include "reverse_xml_test_support.h"
#include "velk_engine.h"

namespace {

using namespace reverse_xml_test;

class ReverseXmlWorkbookTest : public ::testing::Test {
protected:
    // The scratch path has to be set first, because the conversion writes its workbook there. The
    // fixture is built anew for each test, so edits made to the sheets stay within one test.
    void SetUp() override {
        scratch = scratchFolder.utf8();
        sheets = convertedExampleSheets(scratch);
        model = readAllText(examplePath("LN_D001.xml"));
    }

    // Starts from the unedited model on each call, so results do not build on one another. The
    // sheet's name goes along because it selects the topic, data type and wiring to rewrite.
    ReverseXmlOutcome rebuild(const PreviewSheet& sheet) {
        return rebuildDeviceModel(model, sheet.name, collectReverseRowsOfSheet(sheet));
    }

    ScratchFolder scratchFolder;
    std::string scratch;
    std::vector<PreviewSheet> sheets;
    std::string model;
};

TEST_F(ReverseXmlWorkbookTest, UneditedStarSheetLeavesEveryElementAsItWas) {
    const PreviewSheet* sheet = sheetNamed(sheets, "星形接线");
    ASSERT_NE(sheet, nullptr);
    const ReverseXmlOutcome outcome = rebuild(*sheet);
    ASSERT_TRUE(outcome.parsed);
    // Ua, G_Ua, MAX_Ua, MIN_Ua, HarmV, Ia, HarmI, Freq and G_Unb, each found
    // once for the rows of all its phases.
    EXPECT_EQ(outcome.updatedRows, 9);
    // The reference is a rebuild without rows rather than the model file itself, so a difference
    // that comes merely from writing the XML out again does not count.
    EXPECT_EQ(outcome.text, rebuildDeviceModel(model, sheet->name, {}).text);
}

TEST_F(ReverseXmlWorkbookTest, EditedCellsReachTheirElement) {
    // Looked up by index because the sheet is edited in place, and sheetNamed gives read-only
    // access.
    const int index = sheetIndexNamed(sheets, "星形接线");
    ASSERT_GE(index, 0);
    PreviewSheet& sheet = sheets[static_cast<size_t>(index)];
    const int voltage = rowLabelled(sheet, "B相相电压平均值");
    const int harmonic = rowLabelled(sheet, "A相谐波电压含有率");
    const int current = rowLabelled(sheet, "A相谐波电流");
    ASSERT_GE(voltage, 0);
    ASSERT_GE(harmonic, 0);
    ASSERT_GE(current, 0);
    // Column 5 of one phase is carried to the item's other phases.
    ASSERT_TRUE(applyPreviewEdit(sheet, voltage, 4, paths("MMXU9$MX$PhV", "phs*$cVal$ang$f")));
    ASSERT_TRUE(applyPreviewEdit(sheet, harmonic, 1, "2-->4"));
    // Two cells of the same row are edited to show that they reach different attributes of one
    // element: the value offset goes into DA, the final offset into Offset.
    ASSERT_TRUE(applyPreviewEdit(sheet, current, 2, "-2"));
    ASSERT_TRUE(applyPreviewEdit(sheet, current, 3, "7"));

    const ReverseXmlOutcome outcome = rebuild(sheet);
    // The count is the same as for the unedited sheet: it covers elements found by their rows,
    // whether or not a cell was edited.
    EXPECT_EQ(outcome.updatedRows, 9);
    const std::vector<ValueAttributes> before = valuesOf(model);
    const std::vector<ValueAttributes> after = valuesOf(outcome.text);
    ASSERT_EQ(after.size(), before.size());
    // The description serves to find the elements again, since the edits here alter names, paths
    // and offsets but not desc.
    const ValueAttributes* ua = valueWithDesc(after, "相电压平均值");
    ASSERT_NE(ua, nullptr);
    EXPECT_EQ(ua->name, "Ua");
    EXPECT_EQ(ua->DO, "MMXU9$MX$PhV");
    EXPECT_EQ(ua->DA, "phs*$cVal$ang$f");
    // No Offset may appear on an element whose final offset nobody edited.
    EXPECT_FALSE(ua->hasOffset);
    const ValueAttributes* harmV = valueWithDesc(after, "谐波电压含有率");
    ASSERT_NE(harmV, nullptr);
    EXPECT_EQ(harmV->name, "HarmV_%2,4%");
    // reverseDaForXml writes a zero offset as %-0, so %0 here means that the element kept its own
    // DA when just the array base was edited.
    EXPECT_EQ(harmV->DA, "phs*$har[%0]$cVal$mag$f");
    EXPECT_FALSE(harmV->hasOffset);
    const ValueAttributes* harmI = valueWithDesc(after, "谐波电流");
    ASSERT_NE(harmI, nullptr);
    EXPECT_EQ(harmI->name, "HarmI_%2,5%");
    EXPECT_EQ(harmI->DA, "phs*$har[%-2]$cVal$mag$f");
    EXPECT_EQ(harmI->offset, "7");
    // Every element nobody edited is as it was.
    for (size_t i = 0; i < after.size(); ++i) {
        const std::string desc = before[i].desc;
        // Elements are matched by position, and the three edited ones are skipped by description
        // because they were checked above.
        if (desc == "相电压平均值" || desc == "谐波电压含有率" || desc == "谐波电流") continue;
        SCOPED_TRACE(desc);
        EXPECT_EQ(after[i].name, before[i].name);
        EXPECT_EQ(after[i].DO, before[i].DO);
        EXPECT_EQ(after[i].DA, before[i].DA);
        // Tells an absent Offset from an empty one, which would look the same in the offset text.
        EXPECT_EQ(after[i].hasOffset, before[i].hasOffset);
        EXPECT_EQ(after[i].offset, before[i].offset);
    }
    // The real-time value of the same name stays as it was.
    const ValueAttributes* realtime = valueWithDesc(after, "实时相电压");
    ASSERT_NE(realtime, nullptr);
    EXPECT_EQ(realtime->DO, "MMXU5$MX$PhV");
}

TEST_F(ReverseXmlWorkbookTest, DeltaSheetRewritesDeltaAndCommonValuesOnly) {
    const PreviewSheet* sheet = sheetNamed(sheets, "角型接线");
    ASSERT_NE(sheet, nullptr);
    const ReverseXmlOutcome outcome = rebuild(*sheet);
    // Uab, Ia, HarmI, Freq and G_Unb.
    EXPECT_EQ(outcome.updatedRows, 5);
    EXPECT_EQ(outcome.text, rebuildDeviceModel(model, sheet->name, {}).text);
}

TEST_F(ReverseXmlWorkbookTest, FlickerSheetKeepsTheNamesOfItsItems) {
    const PreviewSheet* sheet = sheetNamed(sheets, "星型闪变02");
    ASSERT_NE(sheet, nullptr);
    const ReverseXmlOutcome outcome = rebuild(*sheet);
    EXPECT_EQ(outcome.updatedRows, 1);
    // Edited as a copy, so the unedited sheet in the fixture stays available.
    PreviewSheet edited = *sheet;
    const int row = rowLabelled(edited, "A相短时闪变");
    ASSERT_GE(row, 0);
    ASSERT_TRUE(applyPreviewEdit(edited, row, 3, "4"));
    // This item's name has no index range, so the new array base has nowhere to go and the name
    // must still be Pst afterwards.
    ASSERT_TRUE(applyPreviewEdit(edited, row, 1, "1-->2"));
    const std::vector<ValueAttributes> after = valuesOf(rebuild(edited).text);
    const ValueAttributes* star = valueWithDesc(after, "短时闪变", 0);
    // The star and delta elements share one description, and the second occurrence is the delta
    // one. It must not receive the offset typed on the star sheet.
    const ValueAttributes* delta = valueWithDesc(after, "短时闪变", 1);
    ASSERT_NE(star, nullptr);
    ASSERT_NE(delta, nullptr);
    EXPECT_EQ(star->name, "Pst");
    EXPECT_EQ(star->offset, "4");
    EXPECT_FALSE(delta->hasOffset);
}

TEST_F(ReverseXmlWorkbookTest, WorkbookWithoutColouredRowsGivesTheModelUnchanged) {
    const std::string output = joined(scratch, "model_only.xls");
    std::string error;
    // Converts the model alone, with no statistics or origin files, which gives a workbook whose
    // star sheet has no rows to collect.
    ASSERT_TRUE(velkRunParser(examplePath("LN_D001.xml"), std::vector<std::string>{}, {}, output, &error, ""))
        << error;
    std::vector<PreviewSheet> plain;
    ASSERT_TRUE(parsePreviewWorkbook(readAllText(output), plain));
    const PreviewSheet* sheet = sheetNamed(plain, "星形接线");
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(collectReverseRowsOfSheet(*sheet).empty());
    const ReverseXmlOutcome outcome = rebuild(*sheet);
    EXPECT_EQ(outcome.updatedRows, 0);
    // The reference uses an empty sheet name on purpose: with no rows to apply, the name must make
    // no difference to the text.
    EXPECT_EQ(outcome.text, rebuildDeviceModel(model, "", {}).text);
    // Compared with the original model, because two rebuilds that both lost elements would still
    // equal each other.
    EXPECT_EQ(valuesOf(outcome.text).size(), valuesOf(model).size());
}

}  // namespace

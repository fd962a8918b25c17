// The reverse generation as a round trip through the workbook engine: a
// device model converted, its sheets regenerated without an edit, give every
// Value element back as it was and convert into the same workbook; an edit
// of one editable cell changes that element alone, in a form the engine
// reads back as the cells show it.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "reverse_xml_test_support.h"
#include "velk_engine.h"

namespace {

using namespace reverse_xml_test;

using Attributes = std::vector<std::pair<std::string, std::string>>;

std::string fixture(const std::string& name) {
    return std::string(VELK_SOURCE_DIR) + "/tests/fixtures/reverse/" + name;
}

// Every attribute of every Value element, in document order.
std::vector<Attributes> valueElementsOf(const std::string& modelText) {
    // Entity processing is on, so attribute values are compared decoded and a different escaping
    // of the same text does not count as a change.
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    EXPECT_EQ(document.Parse(modelText.c_str(), modelText.size()), tinyxml2::XML_SUCCESS);
    std::vector<ValueNodeRef> nodes;
    // The collected nodes point into the document, so it has to live until the attributes have
    // been copied into strings below.
    collectValueNodes(document.RootElement(), "", "", "common", nodes);
    std::vector<Attributes> elements;
    for (const ValueNodeRef& node : nodes) {
        // A list of pairs rather than a map: comparing two of these also notices attributes that
        // changed their order, and an absent attribute differs from an empty one.
        Attributes attributes;
        for (const tinyxml2::XMLAttribute* a = node.element->FirstAttribute(); a; a = a->Next()) {
            attributes.emplace_back(a->Name(), a->Value());
        }
        elements.push_back(attributes);
    }
    return elements;
}

// Gives the first attribute of that name. The marker returned for an absent one keeps it apart
// from an empty value, so a missing Offset shows up as such in a failed comparison.
std::string attributeOf(const Attributes& attributes, const std::string& name) {
    for (const auto& attribute : attributes) {
        if (attribute.first == name) return attribute.second;
    }
    return "(none)";
}

// The attributes but the one named.
Attributes without(Attributes attributes, const std::string& name) {
    attributes.erase(std::remove_if(attributes.begin(), attributes.end(),
                                    [&](const auto& attribute) { return attribute.first == name; }),
                     attributes.end());
    return attributes;
}

// Every element but the listed ones comes back exactly; each listed one has
// the attribute written and nothing else of it changes.
void expectOneAttributeChanged(const std::vector<Attributes>& after, const std::vector<Attributes>& original,
                               const std::vector<size_t>& elements, const std::string& attribute,
                               const std::string& written) {
    ASSERT_EQ(after.size(), original.size());
    for (size_t i = 0; i < after.size(); ++i) {
        SCOPED_TRACE(i);
        if (std::find(elements.begin(), elements.end(), i) == elements.end()) {
            EXPECT_EQ(after[i], original[i]);
            continue;
        }
        EXPECT_EQ(attributeOf(after[i], attribute), written);
        EXPECT_EQ(without(after[i], attribute), without(original[i], attribute));
    }
}

// The inputs of one conversion. The model is kept apart from the statistics and origin files so
// that a regenerated model can be converted with the same other inputs.
struct ModelCase {
    const char* name;
    std::string model;
    std::vector<std::string> jsonFiles;
    std::vector<std::string> originFiles;
};

std::vector<ModelCase> modelCases() {
    return {
        {"examples", examplePath("LN_D001.xml"), {examplePath("jsondata_01.txt")},
         {examplePath("origin_1.txt"), examplePath("origin_2.txt")}},
        {"ranged values", fixture("ranged_model.xml"), {}, {fixture("ranged_origin.txt")}},
        {"look-alike values", fixture("look_alike_model.xml"), {}, {fixture("ranged_origin.txt")}},
    };
}

class ReverseXmlRoundTrip : public ::testing::Test {
protected:
    void SetUp() override { scratch = scratchFolder.utf8(); }

    // The workbook text of a conversion of the model with the case's inputs.
    std::string convert(const ModelCase& c, const std::string& model, const std::string& name) {
        const std::string output = joined(scratch, name);
        std::string error;
        // EXPECT rather than ASSERT, because the fatal form cannot be used in a function that
        // returns a value. After a failed conversion the test goes on with whatever text can be
        // read.
        EXPECT_TRUE(velkRunParser(model, c.jsonFiles, c.originFiles, output, &error, "cfg_stat_data")) << error;
        return readAllText(output);
    }

    // The sheets of a regenerated model's text, exported and converted.
    std::vector<PreviewSheet> reconverted(const ModelCase& c, const std::string& modelText) {
        const std::string exported = joined(scratch, "edited.xml");
        writeFile(exported, modelText);
        return sheetsOf(convert(c, exported, "edited.xls"));
    }

    std::vector<PreviewSheet> sheetsOf(const std::string& workbook) {
        std::vector<PreviewSheet> sheets;
        EXPECT_TRUE(parsePreviewWorkbook(workbook, sheets));
        return sheets;
    }

    ScratchFolder scratchFolder;
    std::string scratch;
};

// Each sheet is regenerated separately from the same model text, so the effect of one sheet cannot
// hide that of another. Two things are checked: the attributes of the Value elements, and the
// workbook obtained by converting the regenerated model again.
TEST_F(ReverseXmlRoundTrip, WithoutAnEditEveryValueComesBackAsItWasAndConvertsIntoTheSameWorkbook) {
    for (const ModelCase& c : modelCases()) {
        SCOPED_TRACE(c.name);
        const std::string modelText = readAllText(c.model);
        const std::string workbook = convert(c, c.model, "original.xls");
        const std::vector<PreviewSheet> sheets = sheetsOf(workbook);
        const std::vector<Attributes> original = valueElementsOf(modelText);
        int sheetsWithRows = 0;
        for (size_t s = 0; s < sheets.size(); ++s) {
            SCOPED_TRACE(sheets[s].name);
            const std::vector<ReverseRowEdit> rows = collectReverseRows(sheets, static_cast<int>(s));
            if (rows.empty()) continue;
            // Counted so that the test fails when no sheet yields rows, instead of passing without
            // having compared anything.
            ++sheetsWithRows;
            const ReverseXmlOutcome outcome = rebuildDeviceModel(modelText, sheets[s].name, rows);
            ASSERT_TRUE(outcome.parsed);
            EXPECT_GT(outcome.updatedRows, 0);
            // Compares attributes rather than raw text, so a difference in the layout of the XML
            // does not fail here.
            EXPECT_EQ(valueElementsOf(outcome.text), original);

            const std::string exported = joined(scratch, "exported.xml");
            writeFile(exported, outcome.text);
            EXPECT_EQ(convert(c, exported, "exported.xls"), workbook);
        }
        EXPECT_GT(sheetsWithRows, 0);
    }
}

TEST_F(ReverseXmlRoundTrip, EachEditableColumnChangesItsOwnElementAlone) {
    const ModelCase c = modelCases()[1];
    const std::string modelText = readAllText(c.model);
    const std::vector<PreviewSheet> sheets = sheetsOf(convert(c, c.model, "original.xls"));
    const int star = sheetIndexNamed(sheets, "星形接线");
    ASSERT_GE(star, 0);
    const std::vector<Attributes> original = valueElementsOf(modelText);

    struct Edit {
        const char* row;     // first cell of the row edited (its other phases follow)
        int column;          // 1 数组基准, 2 取值偏移量, 3 最终值偏移, 4 配置项
        std::string text;
        size_t element;      // index of the Value element that must change
        const char* attribute;
        const char* written;
    };
    const Edit edits[] = {
        {"B相负偏谐波", 1, "3-->6", 2, "name", "HarmN_%3,6%"},
        {"A相负偏谐波", 2, "-2", 2, "DA", "phs*$har[%-2]$cVal$mag$f"},
        {"C相零偏谐波", 2, "4", 1, "DA", "phs*$har[%4]$cVal$mag$f"},
        {"A相谐波电压含有率", 3, "-5", 0, "Offset", "-5"},
        {"A相零偏谐波", 3, "2", 1, "Offset", "2"},
        {"B相相电压(二)", 4, paths("MMXU7$MX$PhV", "phs*$cVal$mag$f"), 6, "DO", "MMXU7$MX$PhV"},
        {"A相负偏谐波", 4, paths("MHAI3$MX$HRPhV", "phs*$har[-1-2]$cVal$ang$f"), 2, "DA",
         "phs*$har[%-3]$cVal$ang$f"},
        {"A相共用描述", 4, paths("MMXU4$MX$PhV", "phs*$x$f"), 8, "DA", "phs*$x$f"},
        {"频率", 3, "5", 9, "Offset", "5"},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(std::string(e.row) + " column " + std::to_string(e.column + 1) + " = " + e.text);
        std::vector<PreviewSheet> edited = sheets;
        PreviewSheet& sheet = edited[static_cast<size_t>(star)];
        int row = rowLabelled(sheet, e.row);
        // "A相共用描述" names two items; the edit goes to the second, Uc.
        if (std::string(e.row) == "A相共用描述") {
            for (size_t i = static_cast<size_t>(row) + 1; i < sheet.rows.size(); ++i) {
                if (!sheet.rows[i].values.empty() && sheet.rows[i].values[0] == e.row) {
                    row = static_cast<int>(i);
                    break;
                }
            }
        }
        ASSERT_GE(row, 0);
        ASSERT_TRUE(applyPreviewEdit(sheet, row, e.column, e.text));

        const ReverseXmlOutcome outcome = rebuildDeviceModel(modelText, sheet.name, collectReverseRows(edited, star));
        expectOneAttributeChanged(valueElementsOf(outcome.text), original, {e.element}, e.attribute, e.written);

        // Converted again, the exported model shows the edited cells as they
        // were typed, in every phase of the item.
        const std::vector<PreviewSheet> again = reconverted(c, outcome.text);
        const PreviewSheet* shown = sheetNamed(again, sheet.name);
        ASSERT_NE(shown, nullptr);
        const PreviewRow& editedRow = sheet.rows[static_cast<size_t>(row)];
        const std::string wanted = editedRow.values[static_cast<size_t>(e.column)];
        const std::string label = labelWithoutPhase(e.row);
        std::string editedDO;
        std::string editedDA;
        parseConfigText(editedRow.values[4], editedDO, editedDA);
        int rowsSeen = 0;
        for (const PreviewRow& shownRow : shown->rows) {
            if (shownRow.values.size() < 5 || labelWithoutPhase(shownRow.values[0]) != label) continue;
            std::string DO;
            std::string DA;
            parseConfigText(shownRow.values[4], DO, DA);
            if (DO != editedDO) continue;
            ++rowsSeen;
            EXPECT_EQ(shownRow.values[static_cast<size_t>(e.column)], wanted);
        }
        EXPECT_GT(rowsSeen, 0);
    }
}

TEST_F(ReverseXmlRoundTrip, PhaseRowsOfOneItemNeverTakeAnotherElement) {
    // The other phases of the first Ua, and the item sharing its description,
    // find the elements they were shown from even when every row is edited.
    const ModelCase c = modelCases()[1];
    const std::string modelText = readAllText(c.model);
    std::vector<PreviewSheet> sheets = sheetsOf(convert(c, c.model, "original.xls"));
    const int star = sheetIndexNamed(sheets, "星形接线");
    ASSERT_GE(star, 0);
    PreviewSheet& sheet = sheets[static_cast<size_t>(star)];
    // The row edited first is a C phase, not the item's first row, so its edit has to reach the
    // element through a later phase. The second row belongs to a neighbouring item with a similar
    // label.
    const int first = rowLabelled(sheet, "C相相电压");
    const int second = rowLabelled(sheet, "A相相电压(二)");
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    ASSERT_TRUE(applyPreviewEdit(sheet, first, 3, "7"));
    ASSERT_TRUE(applyPreviewEdit(sheet, second, 3, "8"));
    const ReverseXmlOutcome outcome = rebuildDeviceModel(modelText, sheet.name, collectReverseRows(sheets, star));
    const std::vector<Attributes> after = valueElementsOf(outcome.text);
    ASSERT_EQ(after.size(), 10u);
    // DO is checked beside Offset to show that 7 and 8 landed on the right elements and were not
    // swapped.
    EXPECT_EQ(attributeOf(after[5], "DO"), "MMXU1$MX$PhV");
    EXPECT_EQ(attributeOf(after[5], "Offset"), "7");
    EXPECT_EQ(attributeOf(after[6], "DO"), "MMXU2$MX$PhV");
    EXPECT_EQ(attributeOf(after[6], "Offset"), "8");
    // These two elements share one description, so their names show that neither was overwritten
    // with the other's.
    EXPECT_EQ(attributeOf(after[7], "name"), "Ub");
    EXPECT_EQ(attributeOf(after[8], "name"), "Uc");
    // Ten elements, each found once for all the rows of its phases.
    EXPECT_EQ(outcome.updatedRows, 10);
}

// The item rows of a sheet whose label without its phase is label and whose
// column 5 names DO, in sheet order.
std::vector<const PreviewRow*> itemRowsOf(const PreviewSheet& sheet, const std::string& label, const std::string& DO) {
    std::vector<const PreviewRow*> rows;
    for (const PreviewRow& row : sheet.rows) {
        if (row.type < 1 || row.type > 3 || row.values.size() < 5) continue;
        if (labelWithoutPhase(row.values[0]) != label) continue;
        std::string rowDO;
        std::string rowDA;
        parseConfigText(row.values[4], rowDO, rowDA);
        if (rowDO == DO) rows.push_back(&row);
    }
    return rows;
}

// The row of the occurrence-th item (0 or 1) among look-alikes: the first
// row so labelled after skipping the rows of earlier occurrences' DOs.
int lookAlikeRow(const PreviewSheet& sheet, const std::string& label, size_t occurrence) {
    std::vector<std::string> seenDOs;
    for (size_t i = 0; i < sheet.rows.size(); ++i) {
        const PreviewRow& row = sheet.rows[i];
        if (row.values.size() < 5 || row.values[0] != label) continue;
        std::string DO;
        std::string DA;
        parseConfigText(row.values[4], DO, DA);
        if (std::find(seenDOs.begin(), seenDOs.end(), DO) != seenDOs.end()) continue;
        if (seenDOs.size() == occurrence) return static_cast<int>(i);
        seenDOs.push_back(DO);
    }
    return -1;
}

TEST_F(ReverseXmlRoundTrip, AnEditReachesItsOwnItemAndNoLookAlike) {
    // Two Ua of one description under two DOs, two ranged values alike but
    // for their DO, and one Ub given twice exactly.
    const ModelCase c = modelCases()[2];
    const std::string modelText = readAllText(c.model);
    const std::vector<PreviewSheet> sheets = sheetsOf(convert(c, c.model, "original.xls"));
    const int star = sheetIndexNamed(sheets, "星形接线");
    ASSERT_GE(star, 0);
    const PreviewSheet& readSheet = sheets[static_cast<size_t>(star)];
    const std::vector<Attributes> original = valueElementsOf(modelText);
    ASSERT_EQ(original.size(), 6u);
    // The exact copies are one item in the workbook.
    ASSERT_EQ(itemRowsOf(readSheet, "线电压", "MMXU3$MX$PPV").size(), 3u);

    struct Edit {
        const char* row;            // first cell of the row edited
        size_t occurrence;          // which of the look-alike items
        int column;                 // 1 数组基准, 2 取值偏移量, 3 最终值偏移, 4 配置项
        std::string text;
        std::vector<size_t> elements;  // the Value elements that must change
        const char* attribute;
        const char* written;
        int lookAlike;              // the element of the look-alike item, -1 for none
    };
    const Edit edits[] = {
        {"A相相电压", 0, 3, "5", {0}, "Offset", "5", 1},
        {"C相相电压", 1, 3, "7", {1}, "Offset", "7", 0},
        {"A相相电压", 0, 4, paths("MMXU7$MX$PhV", "phs*$cVal$mag$f"), {0}, "DO", "MMXU7$MX$PhV", 1},
        {"B相相电压", 1, 4, paths("MMXU2$MX$PhV", "phs*$cVal$ang$f"), {1}, "DA", "phs*$cVal$ang$f", 0},
        {"A相谐波电压含有率", 0, 1, "3-->6", {2}, "name", "HarmV_%3,6%", 3},
        {"B相谐波电压含有率", 1, 2, "-2", {3}, "DA", "phs*$har[%-2]$cVal$mag$f", 2},
        {"C相谐波电压含有率", 1, 3, "4", {3}, "Offset", "4", 2},
        {"A相谐波电压含有率", 0, 4, paths("MHAI9$MX$HRPhV", "phs*$har[3-6]$cVal$mag$f"), {2}, "DO",
         "MHAI9$MX$HRPhV", 3},
        {"B相线电压", 0, 3, "2", {4, 5}, "Offset", "2", -1},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(std::string(e.row) + " item " + std::to_string(e.occurrence) + " column " +
                     std::to_string(e.column + 1) + " = " + e.text);
        std::vector<PreviewSheet> edited = sheets;
        PreviewSheet& sheet = edited[static_cast<size_t>(star)];
        const int row = lookAlikeRow(sheet, e.row, e.occurrence);
        ASSERT_GE(row, 0);
        ASSERT_TRUE(applyPreviewEdit(sheet, row, e.column, e.text));

        // In the preview the edit reaches the item's three phase rows alone.
        size_t rowsChanged = 0;
        for (size_t i = 0; i < sheet.rows.size(); ++i) {
            if (sheet.rows[i].values == readSheet.rows[i].values) continue;
            ++rowsChanged;
            EXPECT_EQ(previewItemKey(sheet.rows[i]), previewItemKey(sheet.rows[static_cast<size_t>(row)]));
            EXPECT_EQ(sheet.rows[i].values[static_cast<size_t>(e.column)], e.text);
        }
        EXPECT_EQ(rowsChanged, 3u);

        // Exactly one attribute of the item's element (of each exact copy)
        // changes; every other element comes back exactly.
        const ReverseXmlOutcome outcome = rebuildDeviceModel(modelText, sheet.name, collectReverseRows(edited, star));
        expectOneAttributeChanged(valueElementsOf(outcome.text), original, e.elements, e.attribute, e.written);

        // Converted again, the exported model shows the typed cell in every
        // phase of the item, and the look-alike item as it was.
        const std::vector<PreviewSheet> again = reconverted(c, outcome.text);
        const PreviewSheet* shown = sheetNamed(again, sheet.name);
        ASSERT_NE(shown, nullptr);
        const std::string label = labelWithoutPhase(e.row);
        std::string editedDO;
        std::string editedDA;
        parseConfigText(sheet.rows[static_cast<size_t>(row)].values[4], editedDO, editedDA);
        const std::vector<const PreviewRow*> own = itemRowsOf(*shown, label, editedDO);
        ASSERT_EQ(own.size(), 3u);
        for (const PreviewRow* ownRow : own) EXPECT_EQ(ownRow->values[static_cast<size_t>(e.column)], e.text);
        if (e.lookAlike < 0) continue;
        const std::string otherDO = attributeOf(original[static_cast<size_t>(e.lookAlike)], "DO");
        const std::vector<const PreviewRow*> before = itemRowsOf(readSheet, label, otherDO);
        const std::vector<const PreviewRow*> other = itemRowsOf(*shown, label, otherDO);
        ASSERT_EQ(other.size(), 3u);
        ASSERT_EQ(before.size(), 3u);
        for (size_t i = 0; i < other.size(); ++i) EXPECT_EQ(other[i]->values, before[i]->values);
    }
}

}  // namespace

// Writing rows back into a device model: which Value elements a sheet may
// rewrite, how a row finds its element, what it writes, and what a model
// that is no XML gives.
#include <gtest/gtest.h>

#include "reverse_xml_test_support.h"

namespace {

using namespace reverse_xml_test;

// Most tests here hand rebuildDeviceModel a small model text, a sheet name and row edits, then
// read the returned text back and compare its Value elements and the count of updated rows. Two of
// them build a preview sheet first and let collectReverseRowsOfSheet make the edits, and one calls
// collectValueNodes directly. Several tests share kModel, whose five Values count from 0 to 4 in
// document order. Expected DO lists and indices rely on that order, so a Value added or moved
// there changes them.
const char kModel[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<SCL>
  <Topic name="HISDATA">
    <DataType value="01">
      <Item name="V">
        <Sequence value="7">
          <Value name="Ua" desc="相电压" DO="S$Ua" DA="mag"/>
        </Sequence>
        <Sequence value="112">
          <Value name="Uab" desc="线电压" DO="D$Uab" DA="mag"/>
        </Sequence>
        <Sequence value="8">
          <Value name="Ucommon" desc="公共" DO="C$U" DA="mag"/>
        </Sequence>
      </Item>
    </DataType>
    <DataType value="02">
      <Value name="Ua" desc="相电压" DO="S$Ua2" DA="mag"/>
    </DataType>
  </Topic>
  <Topic name="RTDATA">
    <DataType value="01">
      <Value name="Ua" desc="相电压" DO="R$Ua" DA="mag"/>
    </DataType>
  </Topic>
</SCL>
)";

// A row that finds its element by name only and sets DO to newDO.
ReverseRowEdit nameRow(const std::string& name, const std::string& newDO) {
    // The name is also a cell that gets written, but it equals the name the element was found by,
    // so DO stays the only visible difference.
    ReverseRowEdit row;
    row.name = name;
    row.DO = newDO;
    return row;
}

// Values the sheet cannot reach are listed too, so a comparison also catches a write to the wrong
// element.
std::vector<std::string> dosOf(const std::string& text) {
    std::vector<std::string> dos;
    for (const ValueAttributes& value : valuesOf(text)) dos.push_back(value.DO);
    return dos;
}

// The sheet name picks topic, DataType and wiring. 星形接线 reaches HISDATA 01 with star or common
// wiring, which is S$Ua and C$U, while 角型接线 reaches D$Uab and C$U. The Value under DataType 02
// stands in no Sequence, so it is common and both 闪变02 sheets reach it. 星型闪变03 finds no DataType
// 03 and changes nothing.
TEST(ReverseXmlModel, OnlyValuesOfTheSheetsTopicDataTypeAndWiringAreCandidates) {
    struct Case {
        const char* sheet;
        const char* name;
        std::vector<std::string> dos;  // every Value's DO afterwards, in document order
    };
    const Case cases[] = {
        {"星形接线", "Ua", {"NEW", "D$Uab", "C$U", "S$Ua2", "R$Ua"}},
        {"角型接线", "Ua", {"S$Ua", "D$Uab", "C$U", "S$Ua2", "R$Ua"}},
        {"角型接线", "Uab", {"S$Ua", "NEW", "C$U", "S$Ua2", "R$Ua"}},
        {"星形接线", "Uab", {"S$Ua", "D$Uab", "C$U", "S$Ua2", "R$Ua"}},
        {"星形接线", "Ucommon", {"S$Ua", "D$Uab", "NEW", "S$Ua2", "R$Ua"}},
        {"角型接线", "Ucommon", {"S$Ua", "D$Uab", "NEW", "S$Ua2", "R$Ua"}},
        {"星型闪变02", "Ua", {"S$Ua", "D$Uab", "C$U", "NEW", "R$Ua"}},
        {"角形闪变02", "Ua", {"S$Ua", "D$Uab", "C$U", "NEW", "R$Ua"}},
        {"星型实时", "Ua", {"S$Ua", "D$Uab", "C$U", "S$Ua2", "NEW"}},
        {"星型闪变03", "Ua", {"S$Ua", "D$Uab", "C$U", "S$Ua2", "R$Ua"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sheet) + " " + c.name);
        const ReverseXmlOutcome outcome = rebuildDeviceModel(kModel, c.sheet, {nameRow(c.name, "NEW")});
        ASSERT_TRUE(outcome.parsed);
        EXPECT_EQ(dosOf(outcome.text), c.dos);
        // Where the expected list equals the model's own, the row found no candidate. That is no
        // error: the model still counts as parsed and the row is just not counted.
        const bool changed = c.dos != dosOf(kModel);
        EXPECT_EQ(outcome.updatedRows, changed ? 1 : 0);
    }
}

// A saved DO must agree with its Value, and so must a saved DA if one is given. Only when the
// paths fail does the name decide, and after it the label.
TEST(ReverseXmlModel, RowFindsItsElementBySavedPathsThenNameThenLabel) {
    struct Case {
        const char* what;
        ReverseRowEdit row;
        int expectedIndex;  // Value whose DO becomes NEW, -1 for none
    };
    auto row = [](const char* savedDO, const char* savedDA, const char* name, const char* label) {
        ReverseRowEdit edit;
        edit.savedDO = savedDO;
        edit.savedDA = savedDA;
        edit.name = name;
        edit.label = label;
        edit.DO = "NEW";
        return edit;
    };
    // On this sheet only Values 0 and 2 are candidates. In the third case C$U points at Value 2,
    // but its DA is mag and not other, so the name Ua leads to Value 0. In the last case a saved
    // DA without a saved DO finds nothing, although mag fits both candidates.
    const Case cases[] = {
        {"saved DO and DA", row("C$U", "mag", "", ""), 2},
        {"saved DO alone", row("C$U", "", "", ""), 2},
        {"saved DA differs, name decides", row("C$U", "other", "Ua", ""), 0},
        {"saved DA differs, nothing else", row("C$U", "other", "", ""), -1},
        {"name", row("", "", "Ucommon", ""), 2},
        {"label against desc", row("", "", "nomatch", "公共"), 2},
        {"label is no desc", row("", "", "nomatch", "其他"), -1},
        {"nothing to go by", row("", "mag", "", ""), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ReverseXmlOutcome outcome = rebuildDeviceModel(kModel, "星形接线", {c.row});
        std::vector<std::string> expected = dosOf(kModel);
        // The check comes before the cast because -1 as size_t would index far outside the vector.
        if (c.expectedIndex >= 0) expected[static_cast<size_t>(c.expectedIndex)] = "NEW";
        EXPECT_EQ(dosOf(outcome.text), expected);
        EXPECT_EQ(outcome.updatedRows, c.expectedIndex >= 0 ? 1 : 0);
    }
}

// The phase label is taken off only at the very start of desc, before blanks are dropped. "A相 电压 "
// thus becomes 电压 and matches, while " A相 电压 " still holds A相 and does not.
TEST(ReverseXmlModel, LabelMatchesADescWithoutItsPhaseLabelAndBlanks) {
    const std::string model = R"(<Topic name="HISDATA"><DataType value="01">)"
                              R"(<Value name="x" desc=" A相 电压 " DO="a"/></DataType></Topic>)";
    ReverseRowEdit row;
    row.label = "电压";
    row.DO = "NEW";
    const ReverseXmlOutcome outcome = rebuildDeviceModel(model, "星形接线", {row});
    EXPECT_EQ(outcome.updatedRows, 0);  // the leading blank keeps the phase label
    const std::string trimmed = R"(<Topic name="HISDATA"><DataType value="01">)"
                                R"(<Value name="x" desc="A相 电压 " DO="a"/></DataType></Topic>)";
    EXPECT_EQ(rebuildDeviceModel(trimmed, "星形接线", {row}).updatedRows, 1);
}

// An attribute the element already has keeps its position, and a missing one is added at the end,
// DA before Offset. The cell finalOffset is written to the attribute Offset.
TEST(ReverseXmlModel, MatchedElementTakesEveryGivenCellInPlaceOrAppended) {
    const std::string model = R"(<Topic name="HISDATA"><DataType value="01">)"
                              R"(<Value Offset="3" name="P" desc="d" DO="a" DA="b"/>)"
                              R"(<Value name="Q" desc="e" DO="c"/></DataType></Topic>)";
    ReverseRowEdit first;
    first.name = "P";
    first.DO = "a2";
    first.DA = "b2";
    first.finalOffset = "5";
    ReverseRowEdit second;
    // No element is named Q2, so the label finds the second Value by its desc, and Q2 is then
    // written as its new name.
    second.label = "e";
    second.name = "Q2";
    second.DA = "new";
    // A "0" is a given value and not an empty cell, so it creates an Offset attribute.
    second.finalOffset = "0";
    const ReverseXmlOutcome outcome = rebuildDeviceModel(model, "星形接线", {first, second});
    EXPECT_EQ(outcome.updatedRows, 2);
    // Searching for the whole element as text checks the order of the attributes as well as their
    // values.
    EXPECT_NE(outcome.text.find(R"(<Value Offset="5" name="P" desc="d" DO="a2" DA="b2"/>)"), std::string::npos)
        << outcome.text;
    EXPECT_NE(outcome.text.find(R"(<Value name="Q2" desc="e" DO="c" DA="new" Offset="0"/>)"), std::string::npos)
        << outcome.text;
}

TEST(ReverseXmlModel, EmptyCellsLeaveTheirAttributesAlone) {
    const std::string model = R"(<Topic name="HISDATA"><DataType value="01">)"
                              R"(<Value name="P" desc="d" DO="a" DA="b"/></DataType></Topic>)";
    ReverseRowEdit row;
    row.label = "d";
    const ReverseXmlOutcome outcome = rebuildDeviceModel(model, "星形接线", {row});
    // The count is of rows that found an element, even when they had nothing to write into it.
    EXPECT_EQ(outcome.updatedRows, 1);
    EXPECT_NE(outcome.text.find(R"(<Value name="P" desc="d" DO="a" DA="b"/>)"), std::string::npos) << outcome.text;
}

// An element serves one row only, and equal candidates are handed out in document order. With
// three rows for two elements the last finds none left, so THREE is written nowhere and the count
// stays at 2.
TEST(ReverseXmlModel, TwoRowsForOneElementTheFirstTakesItTheSecondTheNext) {
    const std::string model = R"(<Topic name="HISDATA"><DataType value="01">)"
                              R"(<Value name="U" DO="first"/><Value name="U" DO="second"/></DataType></Topic>)";
    const ReverseXmlOutcome two = rebuildDeviceModel(model, "星形接线", {nameRow("U", "ONE"), nameRow("U", "TWO")});
    EXPECT_EQ(dosOf(two.text), (std::vector<std::string>{"ONE", "TWO"}));
    EXPECT_EQ(two.updatedRows, 2);
    const ReverseXmlOutcome three =
        rebuildDeviceModel(model, "星形接线", {nameRow("U", "ONE"), nameRow("U", "TWO"), nameRow("U", "THREE")});
    EXPECT_EQ(dosOf(three.text), (std::vector<std::string>{"ONE", "TWO"}));
    EXPECT_EQ(three.updatedRows, 2);
}

// The saved DOs x and y occur nowhere in the model and its Values have no desc, so both rows match
// by name alone. Taken in sheet order, the unchanged row would get the first element and EDITED
// would land in the second.
TEST(ReverseXmlModel, EditedRowsComeFirstAndTakeTheirElementBeforeUnchangedOnes) {
    const std::string model = R"(<Topic name="HISDATA"><DataType value="01">)"
                              R"(<Value name="U" DO="first"/><Value name="U" DO="second"/></DataType></Topic>)";
    PreviewSheet sheet;
    sheet.name = "星形接线";
    sheet.rows.push_back(itemRow("A相电压", "0", "0", "0", paths("x", ""), "V_A_U"));
    PreviewRow edited = itemRow("A相电压", "0", "0", "0", paths("y", ""), "V_A_U");
    // The cell is changed after the row is built, so the row still remembers y as its saved path
    // and counts as edited.
    edited.values[4] = paths("EDITED", "");
    sheet.rows.push_back(edited);
    const ReverseXmlOutcome outcome = rebuildDeviceModel(model, sheet.name, collectReverseRowsOfSheet(sheet));
    // The unchanged row takes the second element and leaves it as it was.
    EXPECT_EQ(dosOf(outcome.text), (std::vector<std::string>{"EDITED", "second"}));
    EXPECT_EQ(outcome.updatedRows, 2);
}

// The workbook shows a ranged Value's DA with its offset placeholder turned
// into the index range, and DO and DA without repeated alternatives; the
// paths read from the workbook still find the element in those forms.
TEST(ReverseXmlModel, SavedPathsFindElementsInTheFormTheWorkbookShows) {
    // For the range 2 to 5, har[%1] is shown as har[3-6], since 2+1=3 and 5+1=6, and har[%-0] as
    // har[2-5]. The later alternative x[%0] is shown as it stands, and a||b||a loses its second a.
    const std::string model = R"(<Topic name="HISDATA"><DataType value="01">)"
                              R"(<Value name="H_%2,5%" DO="a||b||a" DA="har[%1]$f"/>)"
                              R"(<Value name="K_%2,5%" DO="k" DA="har[%-0]||x[%0]"/></DataType></Topic>)";
    PreviewSheet sheet;
    sheet.name = "星形接线";
    PreviewRow first = itemRow("A相H[2-5]平均值", "2-->5", "1", "0", paths("a||b", "har[3-6]$f"), "V_A_H[3-6]");
    // DA is passed in its shown form, unchanged. Were it written, har[3-6]$f would replace the
    // placeholder har[%1]$f in the model.
    first.values[4] = paths("NEW", "har[3-6]$f");
    sheet.rows.push_back(first);
    PreviewRow second = itemRow("A相K[2-5]平均值", "2-->5", "0", "0", paths("k", "har[2-5]||x[%0]"), "V_A_K[2-5]");
    sheet.rows.push_back(second);
    const ReverseXmlOutcome outcome = rebuildDeviceModel(model, sheet.name, collectReverseRowsOfSheet(sheet));
    EXPECT_EQ(outcome.updatedRows, 2);
    const std::vector<ValueAttributes> values = valuesOf(outcome.text);
    ASSERT_EQ(values.size(), 2u);
    // Only the edited DO is written; the unedited row's element stays whole.
    EXPECT_EQ(values[0].name, "H_%2,5%");
    EXPECT_EQ(values[0].DO, "NEW");
    EXPECT_EQ(values[0].DA, "har[%1]$f");
    // The final offset cell shows 0 though the element has no Offset, and an unedited cell must
    // not add one.
    EXPECT_FALSE(values[0].hasOffset);
    EXPECT_EQ(values[1].name, "K_%2,5%");
    EXPECT_EQ(values[1].DO, "k");
    EXPECT_EQ(values[1].DA, "har[%-0]||x[%0]");
    EXPECT_FALSE(values[1].hasOffset);
}

TEST(ReverseXmlModel, WithoutRowsTheModelIsPrintedUnchanged) {
    const ReverseXmlOutcome outcome = rebuildDeviceModel(kModel, "星形接线", {});
    ASSERT_TRUE(outcome.parsed);
    EXPECT_EQ(outcome.updatedRows, 0);
    tinyxml2::XMLDocument document;
    document.Parse(kModel);
    // The false asks for the indented form, not the compact one.
    tinyxml2::XMLPrinter printer(nullptr, false);
    document.Print(&printer);
    EXPECT_EQ(outcome.text, printer.CStr());
    // The printed text is not kModel byte for byte: kModel indents by two blanks, the printer by
    // four. A rfind from position 0 matches only at the start of the text.
    EXPECT_EQ(outcome.text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SCL>\n    <Topic", 0), 0u);
}

// The text with only a comment has no root element, so there is nothing to search for Values. A
// failed parse returns an empty text and not the input, so a caller has to look at parsed before
// using it.
TEST(ReverseXmlModel, TextThatIsNoXmlIsNotParsed) {
    for (const char* text : {"", "not xml", "<SCL><Topic></SCL>", "<a></b>", "<!-- only a comment -->"}) {
        SCOPED_TRACE(text);
        const ReverseXmlOutcome outcome = rebuildDeviceModel(text, "星形接线", {nameRow("Ua", "NEW")});
        EXPECT_FALSE(outcome.parsed);
        EXPECT_EQ(outcome.text, "");
        EXPECT_EQ(outcome.updatedRows, 0);
    }
}

// Namespace prefixes are ignored, but case counts, so h is left out. Sequence 9 names no wiring
// and b keeps delta from the 112 around it, while the inner 7 turns c to star. After the Sequence
// closes, d is common again. The inner Topic without a name clears both topic and DataType for e.
TEST(ReverseXmlModel, ValueNodesCarryTheContextOfTheirAncestorsOnly) {
    const std::string model = R"(<root>)"
                              R"(<scl:Topic name="RTDATA"><DataType value="02"><Sequence value="112">)"
                              R"(<Value name="a"/><Sequence value="9"><Value name="b"/></Sequence>)"
                              R"(<Sequence value="7"><x:Value name="c"/></Sequence></Sequence>)"
                              R"(<Value name="d"/></DataType><Topic><Value name="e"/></Topic></scl:Topic>)"
                              R"(<Value name="f"><Value name="g"/></Value><value name="h"/></root>)";
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(model.c_str()), tinyxml2::XML_SUCCESS);
    // The nodes point into document, which has to outlive them.
    std::vector<ValueNodeRef> nodes;
    collectValueNodes(document.RootElement(), "", "", "common", nodes);
    struct Expected {
        const char* name;
        const char* topic;
        const char* dataType;
        const char* wiring;
    };
    const Expected expected[] = {
        {"a", "RTDATA", "02", "delta"}, {"b", "RTDATA", "02", "delta"}, {"c", "RTDATA", "02", "star"},
        {"d", "RTDATA", "02", "common"}, {"e", "", "", "common"},       {"f", "", "", "common"},
        {"g", "", "", "common"},
    };
    // This has to stop the test on a mismatch, because the loop below uses the same index for both
    // lists.
    ASSERT_EQ(nodes.size(), std::size(expected));
    for (size_t i = 0; i < nodes.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_STREQ(nodes[i].element->Attribute("name"), expected[i].name);
        EXPECT_EQ(nodes[i].topic, expected[i].topic);
        EXPECT_EQ(nodes[i].dataType, expected[i].dataType);
        EXPECT_EQ(nodes[i].wiring, expected[i].wiring);
    }
    std::vector<ValueNodeRef> none;
    collectValueNodes(nullptr, "", "", "common", none);
    EXPECT_TRUE(none.empty());
}

}  // namespace

namespace {

// A model with an element of more attributes than any model has is not
// parsed, so nothing is regenerated from it.
TEST(ReverseXmlModel, AModelElementOfTooManyAttributesIsNoModel) {
    // The Value starts with three attributes, so 997 extra make 1000, which still parses, and 998
    // make 1001, which does not. The numbered names keep the attributes distinct, as XML demands.
    const auto model = [](int extra) {
        std::string text = R"(<Topic name="HISDATA"><DataType value="01"><Value name="x" desc="电压" DO="a")";
        for (int i = 0; i < extra; ++i) text += " a" + std::to_string(i) + "=\"\"";
        return text + "/></DataType></Topic>";
    };
    ReverseRowEdit row;
    row.label = "电压";
    row.DO = "NEW";
    EXPECT_TRUE(rebuildDeviceModel(model(997), "星形接线", {row}).parsed);
    EXPECT_FALSE(rebuildDeviceModel(model(998), "星形接线", {row}).parsed);
}

}  // namespace

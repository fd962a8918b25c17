// Reading the value points of a device model.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "engine.h"
#include "expect_failure.h"
#include "platform.h"
#include "test_folders.h"

namespace {

// Every model goes to the same file in the test's own folder, so a later load replaces the earlier
// text.
class DeviceModelTest : public ::testing::Test {
protected:
    fs::path writeModel(const std::string& text) {
        const fs::path path = folder_ / "model.xml";
        // Binary mode keeps line ends and odd bytes exactly as the test spells them.
        std::ofstream out(path, std::ios::binary);
        out << text;
        return path;
    }

    ValueMetaMap load(const std::string& text) { return loadValueMetas(writeModel(text)); }

    std::string loadError(const std::string& text) {
        return failureOf([&] { load(text); });
    }

    ScratchFolder scratch_;
    // Initialised from scratch_, so it must stay declared after it: members are set up in
    // declaration order.
    fs::path folder_ = scratch_.path();
};

// A name maps to a list of values. Throwing on none or several makes the test fail at the lookup
// instead of checking an arbitrary entry.
ValueMeta only(const ValueMetaMap& metas, const std::string& name) {
    const auto found = metas.find(name);
    if (found == metas.end() || found->second.size() != 1) throw std::runtime_error("expected one value " + name);
    return found->second.front();
}

TEST_F(DeviceModelTest, ContextIsHandedDownTheTree) {
    const ValueMetaMap metas = load(R"(<?xml version="1.0" encoding="UTF-8"?>
<SCL>
  <Value name="Top" DO="d" DA="a"/>
  <Topic name="HISDATA">
    <DataType value="01">
      <Item name="V">
        <Sequence value="7">
          <Value name="Star" desc="A相电压95值" DO="MMXU1$MX$PhV" DA="phs*$cVal$mag$f"/>
          <Sequence value="112"><Value name="InnerDelta" DO="d" DA="a"/></Sequence>
          <Value name="StarAfter" DO="d" DA="a"/>
          <Sequence value="8"><Value name="UnderEight" DO="d" DA="a"/></Sequence>
        </Sequence>
        <Sequence value="8"><Value name="EightAlone" DO="d" DA="a"/></Sequence>
        <Sequence><Value name="NoSequenceValue" DO="d" DA="a"/></Sequence>
      </Item>
    </DataType>
  </Topic>
  <Topic name="RTDATA"><Value name="Sibling" DO="d" DA="a"/></Topic>
  <Topic><Item name="PQ"><Value name="EmptyTopic"/></Item></Topic>
</SCL>)");
    struct Case {
        std::string name, wiring, topic, dataType, item, sequence;
    };
    // Each value takes the nearest enclosing topic, data type, item and sequence. Sequence 7 makes
    // the wiring star and 112 delta; 8 has no wiring of its own, so it stays star inside 7 and is
    // common when alone. StarAfter shows that the context returns to 7 once the nested 112 closes.
    // A Topic without a name gives an empty topic.
    const std::vector<Case> cases = {
        {"Top", "common", "", "", "", ""},
        {"Star", "star", "HISDATA", "01", "V", "7"},
        {"InnerDelta", "delta", "HISDATA", "01", "V", "112"},
        {"StarAfter", "star", "HISDATA", "01", "V", "7"},
        {"UnderEight", "star", "HISDATA", "01", "V", "8"},
        {"EightAlone", "common", "HISDATA", "01", "V", "8"},
        {"NoSequenceValue", "common", "HISDATA", "01", "V", ""},
        {"Sibling", "common", "RTDATA", "", "", ""},
        {"EmptyTopic", "common", "", "", "PQ", ""},
    };
    EXPECT_EQ(metas.size(), cases.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ValueMeta meta = only(metas, c.name);
        EXPECT_EQ(meta.wiring, c.wiring);
        EXPECT_EQ(meta.topic, c.topic);
        EXPECT_EQ(meta.dataType, c.dataType);
        EXPECT_EQ(meta.item, c.item);
        EXPECT_EQ(meta.sequence, c.sequence);
    }
    const ValueMeta star = only(metas, "Star");
    EXPECT_EQ(star.desc, "A相电压95值");
    EXPECT_EQ(star.DO, "MMXU1$MX$PhV");
    EXPECT_EQ(star.DA, "phs*$cVal$mag$f");
    // hasOffset separates a missing attribute from an offset of 0, since the number is 0 in both
    // cases.
    EXPECT_FALSE(star.hasOffset);
    EXPECT_EQ(star.offset, 0);
    EXPECT_FALSE(star.hasRange);
    EXPECT_EQ(star.prefix, "");
    const ValueMeta emptyTopic = only(metas, "EmptyTopic");
    EXPECT_EQ(emptyTopic.DO, "");
    EXPECT_EQ(emptyTopic.DA, "");
    EXPECT_EQ(emptyTopic.desc, "");
}

TEST_F(DeviceModelTest, SameNameUnderTwoTopicsKeepsDocumentOrder) {
    const ValueMetaMap metas = load(R"(<R><Topic name="RTDATA"><Value name="Freq" desc="first"/></Topic>
<Topic name="HISDATA"><Value name="Freq" desc="second"/></Topic></R>)");
    // Neither entry overwrites the other. Their order in the list is that of the document, so code
    // that takes the first one gets RTDATA here.
    ASSERT_EQ(metas.at("Freq").size(), 2u);
    EXPECT_EQ(metas.at("Freq")[0].topic, "RTDATA");
    EXPECT_EQ(metas.at("Freq")[0].desc, "first");
    EXPECT_EQ(metas.at("Freq")[1].topic, "HISDATA");
}

TEST_F(DeviceModelTest, ElementNamesAreMatchedExactly) {
    // Names are compared with their prefix and letter case, so "value" and "scl:Value" aren't
    // values. A Value without a name is left out, yet its children are still visited; likewise
    // scl:Topic sets no topic but its content is read.
    const ValueMetaMap metas = load(R"(<R xmlns:scl="urn:x"><value name="lower"/><scl:Value name="prefixed"/>
<Value desc="no name"><Value name="Child"/></Value><scl:Topic name="X"><Value name="UnderPrefixedTopic"/></scl:Topic></R>)");
    EXPECT_EQ(metas.count("lower"), 0u);
    EXPECT_EQ(metas.count("prefixed"), 0u);
    EXPECT_EQ(metas.count(""), 0u);
    EXPECT_EQ(only(metas, "Child").name, "Child");
    EXPECT_EQ(only(metas, "UnderPrefixedTopic").topic, "");
}

TEST_F(DeviceModelTest, RootElementCanBeAValue) {
    const ValueMetaMap metas = load(R"(<Value name="Root" DO="x"/>)");
    const ValueMeta meta = only(metas, "Root");
    EXPECT_EQ(meta.wiring, "common");
    EXPECT_EQ(meta.topic, "");
}

TEST_F(DeviceModelTest, TopLevelSiblingsAfterTheFirstElementAreRead) {
    // Strictly, XML allows one root element. The reader accepts several and walks them all,
    // passing over the declaration and the comment.
    const ValueMetaMap metas = load(R"(<?xml version="1.0"?><!-- c --><Value name="One"/><Topic name="T"><Value name="Two"/></Topic>)");
    EXPECT_EQ(metas.size(), 2u);
    EXPECT_EQ(only(metas, "Two").topic, "T");
}

TEST_F(DeviceModelTest, EntitiesAndWhiteSpaceInAttributes) {
    const ValueMetaMap metas = load("<R><Value name=\"E\" desc=\"a &amp; b  &lt;c&gt;\" DO=\"x\"/></R>");
    // Entities are decoded while the two blanks in a row stay, so descriptions aren't normalised.
    EXPECT_EQ(only(metas, "E").desc, "a & b  <c>");
}

TEST_F(DeviceModelTest, ByteOrderMarkIsSkipped) {
    const ValueMetaMap metas = load("\xEF\xBB\xBF<R><Value name=\"Bom\"/></R>");
    EXPECT_EQ(metas.count("Bom"), 1u);
}

TEST_F(DeviceModelTest, OffsetAttribute) {
    struct Case {
        std::string attribute;  // "" = no Offset attribute at all
        bool present;
        int32_t offset;
        std::string error;
    };
    // The number is read as std::stoi does it: leading blanks and a sign are allowed, and text
    // after the digits is ignored, so "5x" gives 5. An attribute that is present but has no digits
    // fails the load instead of counting as absent. The smallest value is written as a subtraction
    // because 2147483648 doesn't fit a 32-bit int.
    const std::vector<Case> cases = {
        {"", false, 0, ""},
        {"Offset=\"1\"", true, 1, ""},
        {"Offset=\" -3\"", true, -3, ""},
        {"Offset=\"+7\"", true, 7, ""},
        {"Offset=\"5x\"", true, 5, ""},
        {"Offset=\"2147483647\"", true, 2147483647, ""},
        {"Offset=\"-2147483648\"", true, -2147483647 - 1, ""},
        {"Offset=\"\"", true, 0, "stoi"},
        {"Offset=\"x5\"", true, 0, "stoi"},
        {"Offset=\"-\"", true, 0, "stoi"},
        {"Offset=\"2147483648\"", true, 0, "stoi"},
        {"Offset=\"-2147483649\"", true, 0, "stoi"},
        {"Offset=\"99999999999999999999\"", true, 0, "stoi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attribute);
        const std::string text = "<R><Value name=\"V\" " + c.attribute + "/></R>";
        // For failing rows only the message is compared; their `present` and `offset` entries play
        // no part.
        if (!c.error.empty()) {
            EXPECT_EQ(loadError(text), c.error);
            continue;
        }
        const ValueMeta meta = only(load(text), "V");
        EXPECT_EQ(meta.hasOffset, c.present);
        EXPECT_EQ(meta.offset, c.offset);
    }
}

TEST_F(DeviceModelTest, RangeSuffixOfValueNames) {
    struct Case {
        std::string name;
        bool hasRange;
        std::string prefix;
        int32_t start, end;
        std::string keyName;
    };
    // A range needs digits, a comma and digits between percent signs at the very end; even a
    // trailing blank undoes it. Only the last such suffix counts, the rest being prefix. The key
    // name drops one underscore before the bracket, so "X__" becomes "X_", and keeps the digits as
    // written: "01,08" gives the numbers 1 and 8 but the key "A[01-08]".
    const std::vector<Case> cases = {
        {"P%1,3%", true, "P", 1, 3, "P[1-3]"},
        {"HarmV_%2,50%", true, "HarmV_", 2, 50, "HarmV[2-50]"},
        {"A%01,08%", true, "A", 1, 8, "A[01-08]"},
        {"X__%1,2%", true, "X__", 1, 2, "X_[1-2]"},
        {"A%1,2%%3,4%", true, "A%1,2%", 3, 4, "A%1,2%[3-4]"},
        {"%1,2%", true, "", 1, 2, "[1-2]"},
        {"Freq", false, "", 0, 0, "Freq"},
        {"P%1,3", false, "", 0, 0, "P%1,3"},
        {"P%,3%", false, "", 0, 0, "P%,3%"},
        {"P%1,%", false, "", 0, 0, "P%1,%"},
        {"P1,3%", false, "", 0, 0, "P1,3%"},
        {"P%1-3%", false, "", 0, 0, "P%1-3%"},
        {"P%a1,3%", false, "", 0, 0, "P%a1,3%"},
        {"P%1,3% ", false, "", 0, 0, "P%1,3% "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ValueMeta meta = only(load("<R><Value name=\"" + c.name + "\"/></R>"), c.name);
        EXPECT_EQ(meta.hasRange, c.hasRange);
        EXPECT_EQ(meta.prefix, c.prefix);
        EXPECT_EQ(meta.rangeStart, c.start);
        EXPECT_EQ(meta.rangeEnd, c.end);
        EXPECT_EQ(metaNameToKeyName(meta), c.keyName);
    }
}

TEST_F(DeviceModelTest, LineBreakBeforeTheSuffixIsNoRangedName) {
    // Only the name is filled in, so the key name is worked out from that text and not from the
    // stored range fields. A line feed anywhere before the suffix makes the whole name count as
    // plain.
    ValueMeta meta;
    meta.name = "a\nb%1,2%";
    EXPECT_EQ(metaNameToKeyName(meta), meta.name);
    meta.name = "ab%1,2%";
    EXPECT_EQ(metaNameToKeyName(meta), "ab[1-2]");
}

TEST_F(DeviceModelTest, RangeBeyondThirtyTwoBitsFailsWithStoi) {
    // Either end can overflow, and one such name fails the whole load rather than being kept as a
    // plain name.
    EXPECT_EQ(loadError("<R><Value name=\"P%1,2147483648%\"/></R>"), "stoi");
    EXPECT_EQ(loadError("<R><Value name=\"P%99999999999,1%\"/></R>"), "stoi");
}

TEST_F(DeviceModelTest, VeryLongValueNameIsRead) {
    // A matcher that recurses for each character, as std::regex implementations can, may run out
    // of stack on a name this long. The plain name below covers the search that ends without a
    // match.
    const std::string name = std::string(300000, 'n') + "%1,2%";
    const ValueMeta meta = only(load("<R><Value name=\"" + name + "\"/></R>"), name);
    EXPECT_TRUE(meta.hasRange);
    EXPECT_EQ(meta.prefix.size(), 300000u);
    const std::string plain(300000, 'm');
    EXPECT_FALSE(only(load("<R><Value name=\"" + plain + "\"/></R>"), plain).hasRange);
}

TEST_F(DeviceModelTest, RepeatedAlternativesAreCollapsedInPaths) {
    // Collapsing happens while loading, so users of DO and DA see each alternative once, at its
    // first place.
    const ValueMeta meta = only(load(R"(<R><Value name="V" DO="a||b||a||b" DA="x||x"/></R>)"), "V");
    EXPECT_EQ(meta.DO, "a||b");
    EXPECT_EQ(meta.DA, "x");
}

TEST(CollapseRepeatedAlternatives, Table) {
    // The text is split at "||" and later repeats are dropped, comparing case and blanks exactly.
    // "A||||A" has the parts "A", "" and "A", which leaves "A||"; "||" is two empty parts and
    // leaves "". A single bar belongs to its part, so "A|||B" splits into "A" and "|B" and stays
    // as it is.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"A||B||A", "A||B"}, {"A", "A"},         {"", ""},           {"A||||A", "A||"}, {"||", ""},
        {"a||A", "a||A"},    {" a||a", " a||a"}, {"A|B||A|B", "A|B"}, {"A|||B", "A|||B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(collapseRepeatedAlternatives(c.first), c.second);
    }
}

TEST_F(DeviceModelTest, FailureTexts) {
    const fs::path missing = folder_ / "missing.xml";
    // Called directly, because load would first create a file. The message for a file that can't
    // be opened differs from the one for unreadable content.
    EXPECT_THROW_MSG(loadValueMetas(missing), std::exception, "Failed to open: " + velkPathToUtf8(missing));
    const std::string parseError = "Failed to parse xml: " + velkPathToUtf8(folder_ / "model.xml");
    // Empty and blank files count as parse errors, not as models without values. All of these
    // share one text that names the file but not the cause.
    for (const std::string& text : {std::string(), std::string("   "), std::string("<R><Value name=\"a\"></R>"),
                                    std::string("not xml")}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(loadError(text), parseError);
    }
    std::string deep;
    // This text is well formed; it is refused for its depth of 2000 nested elements alone.
    for (int i = 0; i < 2000; ++i) deep += "<a>";
    for (int i = 0; i < 2000; ++i) deep += "</a>";
    EXPECT_EQ(loadError(deep), parseError);
}

// An element of more attributes than any model has is refused before it is
// parsed (the parser would take time quadratic in their number); what is no
// attribute does not count.
TEST_F(DeviceModelTest, AnElementOfTooManyAttributesIsRefused) {
    const auto attributes = [](int count, const std::string& quote = "\"") {
        std::string text;
        for (int i = 0; i < count; ++i) text += " a" + std::to_string(i) + "=" + quote + "v>" + quote;
        return text;
    };
    const std::string refused = velkPathToUtf8(folder_ / "model.xml") + ": an XML element holds more than 1000 attributes";
    struct Case {
        std::string what;
        std::string text;
        std::string error;  // "" when the model is read
    };
    const std::vector<Case> cases = {
        {"at the bound", "<R><Value name=\"Z\"" + attributes(999) + "/></R>", ""},
        {"one beyond", "<R><Value name=\"Z\"" + attributes(1000) + "/></R>", refused},
        {"single quotes", "<R" + attributes(1001, "'") + "/>", refused},
        {"an end tag's", "<R></R" + attributes(1001) + ">", refused},
        {"in a comment", "<R><!--<a" + attributes(1001) + "/>--><Value name=\"Z\"/></R>", ""},
        {"in CDATA", "<R><![CDATA[<a" + attributes(1001) + "/>]]><Value name=\"Z\"/></R>", ""},
        {"in a declaration", "<?xml" + attributes(1001) + "?><R><Value name=\"Z\"/></R>", ""},
        {"after the first zero byte", "<R><Value name=\"Z\"/></R>" + std::string(1, '\0') + "<a" + attributes(1001) + "/>",
         ""},
        {"spread over elements", "<R><a" + attributes(1000) + "/><b" + attributes(1000) + "/><Value name=\"Z\"/></R>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(loadError(c.text), c.error);
    }
}

TEST_F(DeviceModelTest, TextIsReadUpToItsFirstZeroByte) {
    std::string text = "<R><Value name=\"Z\"/></R>";
    // The zero byte is added through a counted string because a literal would end at it. What
    // follows would break the parse if it were read.
    text += std::string(1, '\0') + "garbage <<<";
    EXPECT_EQ(load(text).count("Z"), 1u);
}

TEST_F(DeviceModelTest, ModelWithoutValuesGivesAnEmptyMap) {
    // A well-formed model with nothing to offer is a valid result, so callers must cope with an
    // empty map.
    EXPECT_TRUE(load("<SCL><Topic name=\"HISDATA\"/></SCL>").empty());
}

}  // namespace

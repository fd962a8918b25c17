// The data sheets, the item rows built for them and their order.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <regex>
#include <stdexcept>

#include "engine.h"
#include "engine_test_support.h"

namespace {

// The defaults give DO and DA non-empty text because a value with both empty gets no rows in any
// sheet tested here. An empty sequence lets a star, delta or common value expand into phases A, B
// and C. The range and offset fields stay as ValueMeta sets them, and withRange and withOffset
// fill those in.
ValueMeta makeMeta(const std::string& name, const std::string& topic, const std::string& dataType,
                   const std::string& item, const std::string& wiring, const std::string& sequence = "",
                   const std::string& DO = "MMXU1$MX$PhV", const std::string& DA = "phs*$cVal$mag$f") {
    ValueMeta meta;
    meta.name = name;
    meta.topic = topic;
    meta.dataType = dataType;
    meta.item = item;
    meta.wiring = wiring;
    meta.sequence = sequence;
    meta.DO = DO;
    meta.DA = DA;
    return meta;
}

// Takes the meta by value, so one base can serve several cases. Nothing here parses the name, so a
// caller has to keep its "%2,50%" part and the prefix in step with the numbers passed in.
ValueMeta withRange(ValueMeta meta, int32_t start, int32_t end, const std::string& prefix) {
    meta.hasRange = true;
    meta.rangeStart = start;
    meta.rangeEnd = end;
    meta.prefix = prefix;
    return meta;
}

// Sets the flag together with the number, because the offset counts only when hasOffset is set. It
// can wrap withRange, and then the same value carries both a range and a shift.
ValueMeta withOffset(ValueMeta meta, int32_t offset) {
    meta.hasOffset = true;
    meta.offset = offset;
    return meta;
}

// Values that share a name land in one list in the order given. That order matters where two of
// them are identical, because the earlier one is kept.
ValueMetaMap mapOf(const std::vector<ValueMeta>& metas) {
    ValueMetaMap map;
    for (const ValueMeta& meta : metas) map[meta.name].push_back(meta);
    return map;
}

// Hands back the table's own entry, so a test that wants a variant copies it into a SheetSpec
// before changing a field. An unknown name throws, which gtest reports as a failure of the calling
// test.
const SheetSpec& sheetNamed(const std::string& name) {
    for (const SheetSpec& spec : sheetSpecs()) {
        if (spec.name == name) return spec;
    }
    throw std::runtime_error("no sheet " + name);
}

// The two sheets used as fixtures take topic HISDATA and data type "01" and differ in wiring.
// Metas meant to produce rows in them must carry that topic and type.
const SheetSpec& starSheet() { return sheetNamed("星形接线"); }
const SheetSpec& deltaSheet() { return sheetNamed("角型接线"); }

// Keeps the order and any repeats, so comparing the result checks the number of rows as well as
// their phases.
std::vector<std::string> phasesOf(const std::vector<OutItem>& items) {
    std::vector<std::string> phases;
    for (const OutItem& item : items) phases.push_back(item.phase);
    return phases;
}

// The position of each sheet is part of what is fixed here. FrontTypeSelectsSheets refers to
// sheets by index, so inserting or moving one means updating both tables.
TEST(SheetItems, TwelveSheetsInOrder) {
    struct Row {
        std::string name, topic, dataTypes, wiring;
        bool grouped;
        std::string frontType;
    };
    const std::vector<Row> expected = {
        {"星形接线", "HISDATA", "01", "star", true, "cfg_stat_data"},
        {"角型接线", "HISDATA", "01", "delta", true, "cfg_stat_data"},
        {"星型闪变02", "HISDATA", "02", "star", false, "cfg_stat_data"},
        {"角形闪变02", "HISDATA", "02", "delta", false, "cfg_stat_data"},
        {"星型闪变03", "HISDATA", "03", "star", false, "cfg_stat_data"},
        {"角形闪变03", "HISDATA", "03", "delta", false, "cfg_stat_data"},
        {"星型实时", "RTDATA", "01", "star", false, "cfg_3s_data"},
        {"角形实时", "RTDATA", "01", "delta", false, "cfg_3s_data"},
        {"星型实时闪变02", "RTDATA", "02", "star", false, "cfg_3s_data"},
        {"角形实时闪变02", "RTDATA", "02", "delta", false, "cfg_3s_data"},
        {"星型实时闪变03", "RTDATA", "03", "star", false, "cfg_3s_data"},
        {"角形实时闪变03", "RTDATA", "03", "delta", false, "cfg_3s_data"},
    };
    // Has to be an ASSERT, since the loop indexes sheetSpecs() with positions taken from the
    // expected table and would run past the end of a shorter list.
    ASSERT_EQ(sheetSpecs().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        const SheetSpec& spec = sheetSpecs()[i];
        EXPECT_EQ(spec.name, expected[i].name);
        EXPECT_EQ(spec.topic, expected[i].topic);
        EXPECT_EQ(spec.dataTypes, expected[i].dataTypes);
        EXPECT_EQ(spec.wiring, expected[i].wiring);
        EXPECT_EQ(spec.groupByStat, expected[i].grouped);
        EXPECT_EQ(spec.frontType, expected[i].frontType);
    }
}

// An empty request selects the whole table, and any other text must equal the sheet's front type
// exactly, including case. "cfg_stat_data" gives indexes 0 to 5, while "CFG_STAT_DATA" gives none.
TEST(SheetItems, FrontTypeSelectsSheets) {
    struct Case {
        std::string frontType;
        std::vector<size_t> selected;
    };
    const std::vector<Case> cases = {
        {"", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"cfg_stat_data", {0, 1, 2, 3, 4, 5}},
        {"cfg_3s_data", {6, 7, 8, 9, 10, 11}},
        {"other", {}},
        {"CFG_STAT_DATA", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frontType);
        std::vector<size_t> selected;
        for (size_t i = 0; i < sheetSpecs().size(); ++i) {
            if (sheetSelectedForFrontType(sheetSpecs()[i], c.frontType)) selected.push_back(i);
        }
        EXPECT_EQ(selected, c.selected);
    }
    // The blank works from the sheet's side too: a sheet without a front type is selected even for
    // a request that matches no sheet in the table.
    SheetSpec everyFront = starSheet();
    everyFront.frontType = "";
    EXPECT_TRUE(sheetSelectedForFrontType(everyFront, "other"));
}

// The key splits at underscores into a lead, a category, a phase, an optional statistic mark and
// the metric. "Value_V_A_G_Ua" gives phase A, block "95值" and metric Ua. Without a mark the block
// falls back to "平均值", which is also what an empty key gets.
TEST(SheetItems, ParseForSort) {
    struct Case {
        std::string key, phase, block, metric;
    };
    // The edge rows fix how parts are told apart. In "Value_A_B_X" the A stands in the category
    // place, so B is the phase. MAX at the very end has nothing after it and is therefore the
    // metric, and a lower-case g is no mark. With "[2-50]_x" the text from the bracket on is
    // dropped, and in "Value_V_A" the last part serves as both phase and metric.
    const std::vector<Case> cases = {
        {"Value_V_A_HarmV", "A", "平均值", "HarmV"},
        {"Value_V_A_G_Ua", "A", "95值", "Ua"},
        {"Value_I_C_MAX_Ia", "C", "最大值", "Ia"},
        {"Value_I_B_MIN_Ib", "B", "最小值", "Ib"},
        {"Value_F_S_Pst", "", "平均值", "Pst"},
        {"Value_V_A_HarmV[2-50]", "A", "平均值", "HarmV"},
        {"Value_V_A_G_HarmV[2-50]_x", "A", "95值", "HarmV"},
        {"Value_V_T_Freq", "T", "平均值", "Freq"},
        {"Value_A_B_X", "B", "平均值", "X"},
        {"Value_V_A", "A", "平均值", "A"},
        {"Value_V_A_", "A", "平均值", "A"},
        {"Value_V_A_x__y", "A", "平均值", "x__y"},
        {"Value_V_A_g_Ua", "A", "平均值", "g_Ua"},
        {"Value_V_A_MAX", "A", "平均值", "MAX"},
        {"", "", "平均值", ""},
        {"[1-2]", "", "平均值", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const ParsedKey parsed = parseForSort(c.key);
        EXPECT_EQ(parsed.phase, c.phase);
        EXPECT_EQ(parsed.statBlock, c.block);
        EXPECT_EQ(parsed.metric, c.metric);
    }
}

// The rank counts from zero, whereas a built item for phase A has phaseOrder 1, so the two numbers
// are not interchangeable. The position of a block in statBlocks() is its sort rank, which makes
// the order of that list significant.
TEST(SheetItems, PhaseRankAndStatBlocks) {
    const std::map<std::string, int> expected = {{"A", 0}, {"B", 1}, {"C", 2}, {"T", 3}};
    EXPECT_EQ(phaseRank(), expected);
    EXPECT_EQ(statBlocks(), (std::vector<std::string>{"95值", "平均值", "最大值", "最小值"}));
}

// A range is an opening bracket, digits, a dash, digits and a closing bracket, and the first
// complete one counts. In "X[a-1][3-4]" the scan passes over the first bracket and finds 3 and 4.
// Signs are not accepted in the input, though the replacement may write them, as "[-1-5]" shows.
TEST(SheetItems, KeyRanges) {
    struct Case {
        std::string key;
        bool found;
        int32_t start, end;
        std::string replaced;  // with -1 and 5
    };
    const std::vector<Case> cases = {
        {"Value_V_A_HarmV[2-50]", true, 2, 50, "Value_V_A_HarmV[-1-5]"},
        {"X[007-08]Y[3-4]", true, 7, 8, "X[-1-5]Y[3-4]"},
        {"X[a-1][3-4]", true, 3, 4, "X[a-1][-1-5]"},
        {"X[3-]", false, 99, 99, "X[3-]"},
        {"X[-3-4]", false, 99, 99, "X[-3-4]"},
        {"X", false, 99, 99, "X"},
        {"", false, 99, 99, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // The 99s show that a key without a range leaves both outputs as they were, so callers
        // must look at the returned bool before using them.
        int32_t start = 99;
        int32_t end = 99;
        EXPECT_EQ(parseKeyRange(c.key, start, end), c.found);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(replaceKeyRange(c.key, -1, 5), c.replaced);
    }
    int32_t start = 0;
    int32_t end = 0;
    // The largest 32-bit value is 2147483647, so this start is one too large. The next line does
    // the same for the end, which shows that both numbers are range-checked.
    EXPECT_EQ(failureOf([&] { parseKeyRange("X[2147483648-1]", start, end); }), "stoi");
    EXPECT_EQ(failureOf([&] { parseKeyRange("X[1-99999999999]", start, end); }), "stoi");
    // Replacing accepts wider numbers than parsing does: bounds above the 32-bit limit are written
    // out in full instead of wrapping or failing.
    EXPECT_EQ(replaceKeyRange("K[1-2]", 3000000000LL, 3000000001LL), "K[3000000000-3000000001]");
}

// A common value enters both sheets, while star and delta values enter only the sheet with their
// own wiring. Sequence "8" turns the three phase rows into a single T row, and "7", "112" or an
// empty sequence leaves the three. Topic and data type are compared without trimming, so " 01"
// matches nothing.
TEST(SheetItems, WiringDecidesSheetsAndExpansion) {
    struct Case {
        std::string label;
        ValueMeta meta;
        std::vector<std::string> starPhases, deltaPhases;
    };
    const std::vector<Case> cases = {
        {"common", makeMeta("Ua", "HISDATA", "01", "V", "common"), {"A", "B", "C"}, {"A", "B", "C"}},
        {"star", makeMeta("Ua", "HISDATA", "01", "V", "star", "7"), {"A", "B", "C"}, {}},
        {"delta", makeMeta("Uab", "HISDATA", "01", "V", "delta", "112"), {}, {"A", "B", "C"}},
        {"sequence 8", makeMeta("Freq", "HISDATA", "01", "F", "common", "8"), {"T"}, {"T"}},
        {"star sequence 8", makeMeta("Freq", "HISDATA", "01", "F", "star", "8"), {"T"}, {}},
        {"other topic", makeMeta("Ua", "RTDATA", "01", "V", "common"), {}, {}},
        {"other data type", makeMeta("Ua", "HISDATA", "02", "V", "common"), {}, {}},
        {"data type with blank", makeMeta("Ua", "HISDATA", " 01", "V", "common"), {}, {}},
        {"neither DO nor DA", makeMeta("Ua", "HISDATA", "01", "V", "common", "", "", ""), {}, {}},
        {"DO only", makeMeta("Ua", "HISDATA", "01", "V", "common", "", "d", ""), {"A", "B", "C"}, {"A", "B", "C"}},
        {"DA only", makeMeta("Ua", "HISDATA", "01", "V", "common", "", "", "a"), {"A", "B", "C"}, {"A", "B", "C"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const ValueMetaMap metas = mapOf({c.meta});
        // The empty braces stand for no measured values, so these rows also show that an item is
        // built whether or not a measurement exists for it.
        EXPECT_EQ(phasesOf(buildItemsForSheet(metas, starSheet(), {})), c.starPhases);
        EXPECT_EQ(phasesOf(buildItemsForSheet(metas, deltaSheet(), {})), c.deltaPhases);
    }
}

// On a sheet with no wiring, a common value has nothing to expand by and stays one row with an
// empty phase, while a star value still becomes A, B and C. The wiring "any" lets a delta value in
// as well.
TEST(SheetItems, SheetWithoutWiringOrWithAnyWiring) {
    SheetSpec open = starSheet();
    open.wiring = "";
    const ValueMetaMap common = mapOf({makeMeta("Ua", "HISDATA", "01", "V", "common")});
    EXPECT_EQ(phasesOf(buildItemsForSheet(common, open, {})), (std::vector<std::string>{""}));
    const ValueMetaMap star = mapOf({makeMeta("Ua", "HISDATA", "01", "V", "star")});
    EXPECT_EQ(phasesOf(buildItemsForSheet(star, open, {})), (std::vector<std::string>{"A", "B", "C"}));
    open.wiring = "any";
    const ValueMetaMap delta = mapOf({makeMeta("Ua", "HISDATA", "01", "V", "delta")});
    EXPECT_EQ(phasesOf(buildItemsForSheet(delta, open, {})), (std::vector<std::string>{"A", "B", "C"}));
    // The data types form a comma-separated list, so a "01" value is still accepted when it is the
    // second entry.
    open.dataTypes = "02,01";
    EXPECT_EQ(buildItemsForSheet(delta, open, {}).size(), 3u);
}

// Wiring and description do not count when values are compared, so the second meta adds nothing
// and the rows keep the first one's text. Row text depends on this, so the order of the list must
// survive until the items are built.
TEST(SheetItems, FirstOfTwoIdenticalValuesWins) {
    ValueMeta first = makeMeta("Ua", "HISDATA", "01", "V", "common");
    first.desc = "first";
    ValueMeta second = first;
    second.wiring = "star";
    second.desc = "second";
    const ValueMetaMap metas = mapOf({first, second});
    const std::vector<OutItem> items = buildItemsForSheet(metas, starSheet(), {});
    ASSERT_EQ(items.size(), 3u);
    for (const OutItem& item : items) EXPECT_EQ(item.configItem, "first");
    // A different DA is enough to make the value a separate one, giving 3 + 3 = 6 rows although
    // the name is the same.
    ValueMeta otherDa = second;
    otherDa.DA = "other";
    EXPECT_EQ(buildItemsForSheet(mapOf({first, otherDa}), starSheet(), {}).size(), 6u);
}

// The two shifts are independent: the value's own offset moves the range in the measured-value
// key, and the number after the percent sign moves the range in DA. Both are 1 here, so 2-50
// becomes 3-51 in each, while the displayed texts keep 2-50.
TEST(SheetItems, RangedValueWithOffset) {
    ValueMeta meta = withOffset(withRange(makeMeta("HarmV_%2,50%", "HISDATA", "01", "V", "star", "7",
                                                   "MHAI1$MX$HphV", "phs*$har[%1]"),
                                          2, 50, "HarmV_"),
                                1);
    // The second entry is a decoy under the unshifted key. If the lookup ignored the offset,
    // "wrong" would appear in the config line of phase A.
    const MeasuredValues values = {{"Value_V_A_HarmV[3-51]", "1.5,2.5"},
                                                       {"Value_V_A_HarmV[2-50]", "wrong"}};
    const std::vector<OutItem> items = buildItemsForSheet(mapOf({meta}), starSheet(), values);
    ASSERT_EQ(items.size(), 3u);
    const OutItem& a = items[0];
    EXPECT_EQ(a.phase, "A");
    EXPECT_EQ(a.phaseOrder, 1);
    EXPECT_EQ(a.statBlock, "平均值");
    EXPECT_EQ(a.category, "V");
    EXPECT_EQ(a.arrayBase, "2-->50");
    EXPECT_EQ(a.valueOffset, "1");
    EXPECT_EQ(a.finalOffset, "1");
    EXPECT_EQ(a.itemDO, "MHAI1$MX$HphV");
    EXPECT_EQ(a.itemDA, "phs*$har[3-51]");
    EXPECT_EQ(a.itemPath, "DO=\"MHAI1$MX$HphV\" DA=\"phs*$har[3-51]\"");
    EXPECT_EQ(a.configLine, "V_A_HarmV[2-50] = 1.5,2.5");
    EXPECT_EQ(a.displayName, "HarmV[2-50]");
    EXPECT_EQ(a.configItem, "HarmV[2-50]平均值");
    EXPECT_EQ(a.sheetWiring, "star");
    EXPECT_TRUE(a.hasOffset);
    EXPECT_EQ(a.offset, 1);
    // Phase B has no measurement, and its line keeps the equals sign and the blank after it with
    // nothing behind them.
    EXPECT_EQ(items[1].configLine, "V_B_HarmV[2-50] = ");
}

// The first signed number after a percent sign in DA becomes valueOffset, and finalOffset comes
// from the value's own offset alone. For a ranged value, a bracketed placeholder is replaced by
// the range moved by that number: 2-5 with -2 gives 0-3.
TEST(SheetItems, ItemDaAndOffsets) {
    struct Case {
        std::string label;
        ValueMeta meta;
        std::string itemDa, valueOffset, finalOffset, arrayBase;
    };
    const ValueMeta base = makeMeta("H_%2,5%", "HISDATA", "01", "V", "star", "7", "D", "x$[%0]");
    const std::vector<Case> cases = {
        {"placeholder zero", withRange(base, 2, 5, "H_"), "x$[2-5]", "0", "0", "2-->5"},
        {"placeholder -2", withRange(makeMeta("H_%2,5%", "HISDATA", "01", "V", "star", "7", "D", "x[%-2]"), 2, 5, "H_"),
         "x[0-3]", "-2", "0", "2-->5"},
        {"first percent decides k",
         withRange(makeMeta("H_%2,5%", "HISDATA", "01", "V", "star", "7", "D", "a%007b[%1]"), 2, 5, "H_"),
         "a%007b[9-12]", "7", "0", "2-->5"},
        {"ranged without placeholder", withRange(makeMeta("H_%2,5%", "HISDATA", "01", "V", "star", "7", "D", "x%3"), 2, 5, "H_"),
         "x%3", "3", "0", "2-->5"},
        {"plain value keeps placeholder", makeMeta("Ua", "HISDATA", "01", "V", "star", "7", "D", "x[%1]"), "x[%1]", "1", "0",
         "0"},
        {"negative offset", withOffset(makeMeta("Ua", "HISDATA", "01", "V", "star", "7", "D", "x"), -4), "x", "0", "-4",
         "0"},
        {"percent without digits", makeMeta("Ua", "HISDATA", "01", "V", "star", "7", "D", "x%y"), "x%y", "0", "0", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<OutItem> items = buildItemsForSheet(mapOf({c.meta}), starSheet(), {});
        ASSERT_EQ(items.size(), 3u);
        EXPECT_EQ(items[0].itemDA, c.itemDa);
        EXPECT_EQ(items[0].valueOffset, c.valueOffset);
        EXPECT_EQ(items[0].finalOffset, c.finalOffset);
        EXPECT_EQ(items[0].arrayBase, c.arrayBase);
    }
}

// The end of the range is already the largest 32-bit value, so adding 1 must fail rather than wrap
// to a negative number. The second case has no offset, which leaves the DA placeholder as the
// place of failure. The third needs no range at all, since the number in DA does not fit by
// itself.
TEST(SheetItems, SumsBeyondThirtyTwoBitsFailWithStoi) {
    const ValueMeta ranged = withRange(makeMeta("H_%2,2147483647%", "HISDATA", "01", "V", "star", "7", "D", "x[%1]"), 2,
                                       2147483647, "H_");
    struct Case {
        std::string label;
        ValueMeta meta;
    };
    const std::vector<Case> cases = {
        {"value key shift", withOffset(ranged, 1)},
        {"placeholder shift", ranged},
        {"DA percent number", makeMeta("Ua", "HISDATA", "01", "V", "star", "7", "D", "x%99999999999")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(failureOf([&] { buildItemsForSheet(mapOf({c.meta}), starSheet(), {}); }), "stoi");
    }
}

// The display name is the description without one trailing statistic word, so "电压95值最小值" loses
// only its last word and a leading "平均值" stays. If nothing is left, or there is no description,
// the metric name with its mark is used. The config item is the full description when there is
// one.
TEST(SheetItems, DisplayNameAndConfigItem) {
    struct Case {
        std::string desc;
        std::string topic, dataType;
        std::string name;
        std::string displayName, configItem;
    };
    const std::vector<Case> cases = {
        {"A相电压95值", "HISDATA", "01", "G_Ua", "A相电压", "A相电压95值"},
        {"电压平均值", "HISDATA", "01", "Ua", "电压", "电压平均值"},
        {"最大值", "HISDATA", "01", "MAX_Ua", "MAX_Ua", "最大值"},
        {"", "HISDATA", "01", "MAX_Ua", "MAX_Ua", "MAX_Ua最大值"},
        {"", "HISDATA", "01", "Ua", "Ua", "Ua平均值"},
        {"", "RTDATA", "01", "Ua", "Ua", "Ua"},
        {"", "HISDATA", "02", "Pst", "Pst", "Pst"},
        {"电压95值最小值", "HISDATA", "01", "Ua", "电压95值", "电压95值最小值"},
        {"平均值电压", "HISDATA", "01", "Ua", "平均值电压", "平均值电压"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc + "/" + c.topic + c.dataType);
        ValueMeta meta = makeMeta(c.name, c.topic, c.dataType, "V", "star", "7");
        meta.desc = c.desc;
        SheetSpec spec = starSheet();
        spec.topic = c.topic;
        spec.dataTypes = c.dataType;
        const std::vector<OutItem> items = buildItemsForSheet(mapOf({meta}), spec, {});
        ASSERT_EQ(items.size(), 3u);
        EXPECT_EQ(items[0].displayName, c.displayName);
        EXPECT_EQ(items[0].configItem, c.configItem);
    }
}

// The items V, I, PQ, F_S and F_L stand as they are. For other items a name starting with V_, I_
// or PQ_ decides, so HARM with "PQ_x" becomes PQ. Failing that the item text itself is used, and
// an empty item becomes Z.
TEST(SheetItems, Categories) {
    struct Case {
        std::string item, name, category;
    };
    const std::vector<Case> cases = {
        {"V", "Ua", "V"},        {"I", "Ia", "I"},         {"PQ", "P", "PQ"},   {"F_S", "Pst", "F_S"},
        {"F_L", "Plt", "F_L"},   {"X", "V_Ua", "V"},       {"X", "I_Ia", "I"},  {"X", "PQ_P", "PQ"},
        {"X", "Freq", "X"},      {"", "Freq", "Z"},        {"", "V_x", "V"},    {"HARM", "PQ_x", "PQ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item + "/" + c.name);
        // Sequence "8" keeps each case to one row, so a single category can be checked.
        const ValueMetaMap metas = mapOf({makeMeta(c.name, "HISDATA", "01", c.item, "common", "8")});
        const std::vector<OutItem> items = buildItemsForSheet(metas, starSheet(), {});
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].category, c.category);
    }
}

// With no phase the key loses that part entirely, giving "Value_F_Freq" rather than a doubled
// underscore, and the measurement is looked up under this form. The phase order becomes 99, behind
// the real phases. The item's sheetWiring is the sheet's empty text, not the value's "common".
TEST(SheetItems, KeysWithEmptyPhaseAndMeasuredValues) {
    SheetSpec open = starSheet();
    open.wiring = "";
    const ValueMetaMap metas = mapOf({makeMeta("Freq", "HISDATA", "01", "F", "common")});
    const std::vector<OutItem> items = buildItemsForSheet(metas, open, {{"Value_F_Freq", "50.01"}});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].configLine, "F_Freq = 50.01");
    EXPECT_EQ(items[0].phase, "");
    EXPECT_EQ(items[0].phaseOrder, 99);
    EXPECT_EQ(items[0].sheetWiring, "");
    const ValueMetaMap phased = mapOf({makeMeta("B_Ub", "HISDATA", "01", "V", "star", "7")});
    // The expansion still gives one row for each of its three phases. Rows that end up reporting
    // the same phase are not merged.
    const std::vector<OutItem> fromKey = buildItemsForSheet(phased, starSheet(), {});
    ASSERT_EQ(fromKey.size(), 3u);
    // The phase named inside the key wins over the expansion phase.
    EXPECT_EQ(phasesOf(fromKey), (std::vector<std::string>{"B", "B", "B"}));
}

// Ten values expand into three rows and Freq into one, so 31 rows are expected. They sort by
// statistic block, then category, then phase, then name. Categories outside the known list, such
// as HARM, come after F_L but before Z. The T row leads its category, although phaseRank gives T
// the highest number.
TEST(SheetItems, SortOrder) {
    ValueMetaMap metas;
    const std::vector<ValueMeta> list = {
        makeMeta("MIN_Ua", "HISDATA", "01", "V", "common"), makeMeta("Ia", "HISDATA", "01", "I", "common"),
        makeMeta("Freq", "HISDATA", "01", "V", "common", "8"), makeMeta("Z1", "HISDATA", "01", "", "common"),
        makeMeta("Other", "HISDATA", "01", "HARM", "common"), makeMeta("Ua", "HISDATA", "01", "V", "common"),
        makeMeta("G_Ua", "HISDATA", "01", "V", "common"), makeMeta("MAX_Ua", "HISDATA", "01", "V", "common"),
        makeMeta("Pst", "HISDATA", "01", "F_S", "common"), makeMeta("Plt", "HISDATA", "01", "F_L", "common"),
        makeMeta("P", "HISDATA", "01", "PQ", "common"),
    };
    std::vector<OutItem> items = buildItemsForSheet(mapOf(list), starSheet(), {});
    sortOutItems(items);
    std::vector<std::string> order;
    for (const OutItem& item : items) order.push_back(item.statBlock + "/" + item.category + "/" + item.phase + "/" + item.displayName);
    const std::vector<std::string> expected = {
        "95值/V/A/G_Ua",     "95值/V/B/G_Ua",     "95值/V/C/G_Ua",     "平均值/V/T/Freq",   "平均值/V/A/Ua",
        "平均值/V/B/Ua",     "平均值/V/C/Ua",     "平均值/I/A/Ia",     "平均值/I/B/Ia",     "平均值/I/C/Ia",
        "平均值/PQ/A/P",     "平均值/PQ/B/P",     "平均值/PQ/C/P",     "平均值/F_S/A/Pst",  "平均值/F_S/B/Pst",
        "平均值/F_S/C/Pst",  "平均值/F_L/A/Plt",  "平均值/F_L/B/Plt",  "平均值/F_L/C/Plt",  "平均值/HARM/A/Other",
        "平均值/HARM/B/Other", "平均值/HARM/C/Other", "平均值/Z/A/Z1",   "平均值/Z/B/Z1",     "平均值/Z/C/Z1",
        "最大值/V/A/MAX_Ua", "最大值/V/B/MAX_Ua", "最大值/V/C/MAX_Ua", "最小值/V/A/MIN_Ua", "最小值/V/B/MIN_Ua",
        "最小值/V/C/MIN_Ua",
    };
    EXPECT_EQ(order, expected);
}

// Block, category and phase order are made equal so that only the last two keys decide. The name
// is compared before the path, so a2 comes ahead of b1 although its path is larger.
TEST(SheetItems, SortBreaksTiesByDisplayNameThenPath) {
    std::vector<OutItem> items(3);
    items[0].displayName = "b";
    items[0].itemPath = "1";
    items[1].displayName = "a";
    items[1].itemPath = "2";
    items[2].displayName = "a";
    items[2].itemPath = "1";
    for (OutItem& item : items) {
        item.statBlock = "平均值";
        item.category = "V";
        item.phaseOrder = 1;
    }
    sortOutItems(items);
    EXPECT_EQ(items[0].displayName + items[0].itemPath, "a1");
    EXPECT_EQ(items[1].displayName + items[1].itemPath, "a2");
    EXPECT_EQ(items[2].displayName + items[2].itemPath, "b1");
    // A block that is not in statBlocks() goes behind the last listed one.
    std::vector<OutItem> blocks(2);
    blocks[0].statBlock = "other";
    blocks[1].statBlock = "最小值";
    sortOutItems(blocks);
    EXPECT_EQ(blocks[0].statBlock, "最小值");
}

// Items that tie on every sort field keep the places that a sort of the items
// themselves gave them, since workbooks must not change their row order.
TEST(SheetItems, SortPlacesTiedItemsAsSortingTheItemsThemselves) {
    const auto blockRank = [](const std::string& block) {
        const std::vector<std::string>& blocks = statBlocks();
        const auto found = std::find(blocks.begin(), blocks.end(), block);
        return found == blocks.end() ? 99 : static_cast<int>(found - blocks.begin());
    };
    // A category without an entry gets 90, which puts it after F_L at 4 and before Z at 99. This
    // table and the block rank above restate the order expected of sortOutItems, so a change to
    // that order has to be made here too.
    const auto categoryRank = [](const std::string& category) {
        static const std::map<std::string, int> ranks = {{"V", 0}, {"I", 1}, {"PQ", 2}, {"F_S", 3}, {"F_L", 4}, {"Z", 99}};
        const auto found = ranks.find(category);
        return found == ranks.end() ? 90 : found->second;
    };
    // Two items that agree in these five fields compare as equal, and std::sort promises nothing
    // about their order. Their final places depend on the algorithm's own moves, so switching
    // sortOutItems to a stable sort could change the result even with the same comparison.
    const auto itemsInOrder = [&](const OutItem& a, const OutItem& b) {
        if (blockRank(a.statBlock) != blockRank(b.statBlock)) return blockRank(a.statBlock) < blockRank(b.statBlock);
        if (categoryRank(a.category) != categoryRank(b.category)) {
            return categoryRank(a.category) < categoryRank(b.category);
        }
        if (a.phaseOrder != b.phaseOrder) return a.phaseOrder < b.phaseOrder;
        if (a.displayName != b.displayName) return a.displayName < b.displayName;
        return a.itemPath < b.itemPath;
    };
    const std::vector<std::string> blocks = {"95值", "平均值", "最大值", "最小值", "other"};
    const std::vector<std::string> categories = {"V", "I", "PQ", "Z", "HARM", "F_S"};
    // The fixed seed makes a failure repeatable. The engine's numbers are set by the C++ standard,
    // and taking remainders avoids the distribution classes, whose results may differ between
    // libraries.
    std::mt19937 random(13);
    // Common implementations of std::sort treat short and long ranges differently, so both are
    // covered. The fields allow 5 * 6 * 3 * 3 * 2 = 540 combinations, so 5000 items give about
    // nine per combination and therefore many ties.
    for (const size_t count : {5u, 17u, 40u, 300u, 5000u}) {
        std::vector<OutItem> items(count);
        for (size_t i = 0; i < count; ++i) {
            items[i].statBlock = blocks[random() % blocks.size()];
            items[i].category = categories[random() % categories.size()];
            items[i].phaseOrder = static_cast<int32_t>(random() % 3);
            items[i].displayName = std::string(1, static_cast<char>('a' + random() % 3));
            items[i].itemPath = std::to_string(random() % 2);
            // The original index takes no part in the comparison, so it reveals which of several
            // tied items ended up in which place.
            items[i].configLine = std::to_string(i);
        }
        std::vector<OutItem> expected = items;
        std::sort(expected.begin(), expected.end(), itemsInOrder);
        sortOutItems(items);
        std::vector<std::string> order;
        std::vector<std::string> expectedOrder;
        for (const OutItem& item : items) order.push_back(item.configLine);
        for (const OutItem& item : expected) expectedOrder.push_back(item.configLine);
        EXPECT_EQ(order, expectedOrder) << count << " items";
    }
}

}  // namespace

// The key-range scan agrees with the regular expression it stands for, over
// many short generated keys built from the characters that matter.
TEST(SheetItems, KeyRangeScanAgreesWithTheRegularExpression) {
    const std::regex pattern(R"(\[(\d+)-(\d+)\])");
    // The eight characters are brackets, dash, a few digits and one outsider, so random keys often
    // come close to a range. Cases such as "[1[2-3]" check that the scan starts again at a later
    // bracket after a failed attempt.
    const std::string alphabet = "[]-0123x";
    std::mt19937 random(20261222);
    for (int round = 0; round < 20000; ++round) {
        std::string key;
        // Keys have at most 11 characters, and a range spends three on brackets and dash and at
        // least one on the other number. That leaves at most seven digits for one number, so the
        // std::stoi calls below cannot overflow.
        const size_t length = random() % 12;
        for (size_t i = 0; i < length; ++i) key += alphabet[random() % alphabet.size()];
        SCOPED_TRACE(key);
        std::smatch match;
        const bool expected = std::regex_search(key, match, pattern);
        int32_t start = -7;
        int32_t end = -7;
        ASSERT_EQ(parseKeyRange(key, start, end), expected);
        if (!expected) {
            EXPECT_EQ(replaceKeyRange(key, 1, 2), key);
            continue;
        }
        EXPECT_EQ(start, std::stoi(match[1].str()));
        EXPECT_EQ(end, std::stoi(match[2].str()));
        // Prefix and suffix come from the first match, so a second range in the same key must come
        // through unchanged.
        EXPECT_EQ(replaceKeyRange(key, 1, 2), match.prefix().str() + "[1-2]" + match.suffix().str());
    }
}

// Long runs of digits once overflowed the stack of the pattern matcher.
TEST(SheetItems, LongDigitRunsFailWithStoiInsteadOfCrashing) {
    // The outcome depends on the shape of the key. A complete range reaches the number conversion
    // and fails there, while an unclosed bracket or one without a dash is no range at all, so the
    // digits are not converted and the key stays as it is.
    const std::string digits(200000, '7');
    int32_t start = 0;
    int32_t end = 0;
    EXPECT_EQ(failureOf([&] { parseKeyRange("X[" + digits + "-1]", start, end); }), "stoi");
    EXPECT_FALSE(parseKeyRange("X[" + digits, start, end));
    EXPECT_EQ(replaceKeyRange("X[" + digits + "]", 1, 2), "X[" + digits + "]");

    // The number after the percent sign in DA is read for a plain value as well, so the same
    // failure is reached without any range.
    ValueMeta longOffset = makeMeta("Ua", "HISDATA", "01", "V", "star", "", "MMXU1$MX$PhV", "phs*$%" + digits);
    EXPECT_EQ(failureOf([&] { buildItemsForSheet(mapOf({longOffset}), starSheet(), {}); }), "stoi");

    // The placeholder has no closing bracket, so there is nothing complete to substitute, but the
    // signed number after the percent sign is still read and is too long to convert.
    ValueMeta openPlaceholder = withRange(
        makeMeta("H_%2,5%", "HISDATA", "01", "V", "star", "", "MHAI1$MX$HA", "phs*$har[%-" + digits), 2, 5, "H_");
    EXPECT_EQ(failureOf([&] { buildItemsForSheet(mapOf({openPlaceholder}), starSheet(), {}); }), "stoi");
}

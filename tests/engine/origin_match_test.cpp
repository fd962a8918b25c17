/*
 * Drives the origin side of the engine from loading to grading: origin files are read into a
 * WorkbookContext, matchOrigin picks records for a path, and compareItemRow grades a row of JSON
 * values against the pick. A context is loaded first and then queried, and each successful match
 * marks the records it used in the origin's use marks, so the order of queries within a test
 * changes later answers. The fixture writes small origin files into a scratch folder and loads
 * them in list order. A slow reference matcher restates the matching rule, and random data checks
 * the indexed lookup against it. The last tests pin the text and number forms that the comparison
 * is built on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <set>
#include <stdexcept>

#include "engine.h"
#include "engine_test_support.h"
#include "test_folders.h"
#include "platform.h"
#include "velk_text.h"

namespace {

// A scratch folder per test with origin files written into it.
class OriginFiles : public ::testing::Test {
protected:
    // Binary mode keeps line ends, NUL bytes and byte order marks exactly as given. The stream
    // closes on return, so the content is on disk before a loader opens the path. Writing a name a
    // second time replaces the earlier file.
    fs::path write(const std::string& name, const std::string& content) {
        fs::path path = dir_ / velkPathFromUtf8(name);
        std::ofstream out(path, std::ios::binary);
        out << content;
        return path;
    }
    // Loads each text as one origin file, its position in the list as origin index.
    WorkbookContext load(const std::vector<std::string>& files) {
        // Files are named o0.txt, o1.txt and so on. ReportNames relies on that, because a root
        // without any name field is reported under its file name.
        WorkbookContext context;
        for (size_t i = 0; i < files.size(); ++i) {
            addOriginFileToContext(context, write("o" + std::to_string(i) + ".txt", files[i]), int32_t(i));
        }
        return context;
    }

    // Must stay declared before dir_, whose initializer reads it; members are initialized in
    // declaration order.
    ScratchFolder scratch_;
    fs::path dir_ = scratch_.path();
};

fs::path fixture(const std::string& name) {
    return velkPathFromUtf8(std::string(VELK_SOURCE_DIR) + "/tests/fixtures/engine/origin/" + name);
}

// Keeps store order and repeated keys, so a test can check both the order of loading and that
// equal keys from different roots are not merged.
std::vector<std::string> recordKeys(const OriginData& origin) {
    std::vector<std::string> keys;
    for (size_t pos = 0; pos < origin.store.recordCount(); ++pos) keys.emplace_back(origin.store.record(pos).key);
    return keys;
}

// Looks up "D$" followed by DA, with no phase and star wiring. It marks records in the context's
// own use marks, so two equal calls in a row may return different records.
OriginMatch match(WorkbookContext& context, const std::string& DA, int32_t lo = kNoBound, int32_t hi = kNoBound) {
    return matchOrigin(&context.origin, "D", DA, "", "star", lo, hi);
}

// ---- loading ---------------------------------------------------------------------

TEST_F(OriginFiles, LoadsEveryRootOfAFile) {
    WorkbookContext context;
    // The index 3 matches neither the header's position nor the record's, so the checks below show
    // that the caller's number is what gets stored.
    addOriginFileToContext(context, fixture("two_roots.txt"), 3);
    EXPECT_TRUE(context.hasOrigin);
    OriginData& origin = context.origin;
    ASSERT_EQ(origin.store.headerCount(), 2u);
    EXPECT_EQ(origin.store.header(0).name, "R1");
    EXPECT_EQ(origin.store.header(0).fileName, "two_roots.txt");
    EXPECT_EQ(origin.store.header(0).originIndex, 3);
    EXPECT_EQ(origin.store.header(1).name, "R2");
    // Compared position by position, so the order of the header items is pinned along with their
    // values.
    const std::vector<std::pair<std::string, std::string>> items = {
        {"rpt_no", "7"}, {"data_time", "2024-01-01 00:00:00"}, {"mp_id", "MP1"},
        {"rpt_id", "R1"}, {"voltage_level", "10kV"},           {"v_wiring_type", "star"}};
    // Asserted rather than expected, because the loop below indexes the items up to this size.
    ASSERT_EQ(origin.store.header(0).items.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(origin.store.header(0).items[i].key, items[i].first);
        EXPECT_EQ(origin.store.header(0).items[i].value, items[i].second);
    }
    for (const HeaderItem& item : origin.store.header(1).items) EXPECT_EQ(item.value, "") << item.key;

    // The phsA key appears at positions 0 and 4, once under R1 and once under R2. Both records
    // stay, and recordsWithKey returns both positions in ascending order.
    const std::vector<std::string> keys = {"LD0/MMXU1$MX$PhV$phsA$cVal$mag$f", "LD0/MMXU1$MX$PhV$phsB$cVal$mag$f",
                                           "LD0/X$H[1]", "LD0/X$H[2]", "LD0/MMXU1$MX$PhV$phsA$cVal$mag$f"};
    EXPECT_EQ(recordKeys(origin), keys);
    EXPECT_EQ(origin.store.record(0).value, "220.5");
    // Spaces around a value survive loading; trimming belongs to the comparison and display steps.
    EXPECT_EQ(origin.store.record(1).value, "  1.0 ");
    EXPECT_EQ(origin.store.record(0).reportName, "R1");
    EXPECT_EQ(origin.store.record(4).reportName, "R2");
    EXPECT_EQ(origin.store.record(4).originIndex, 3);
    EXPECT_EQ(recordsWithKey(origin, keys[0]), (std::vector<size_t>{0, 4}));
    EXPECT_EQ(recordsWithKey(origin, keys[2]), (std::vector<size_t>{2}));
    EXPECT_TRUE(recordsWithKey(origin, "LD0/X$H[3]").empty());
}

TEST_F(OriginFiles, ReportNames) {
    struct Case {
        std::string root;
        std::string headerName;
        std::string recordReportName;
    };
    // The name comes from the first field present, in the order rpt_id, rpt_name, report_name,
    // rpt_no, and then the file name. Presence decides, not content: an empty rpt_id still hides
    // rpt_name "N", leaving the record's name empty while the header falls back to "o0.txt". A
    // null counts as present and becomes the text "null". Only rpt_no is written with its field
    // name, as in "rpt_no=7".
    const std::vector<Case> cases = {
        {R"({"rpt_no":7,"mms_json":{"k":1}})", "rpt_no=7", "rpt_no=7"},
        {R"({"rpt_id":12,"rpt_name":"N","mms_json":{"k":1}})", "12", "12"},
        {R"({"rpt_name":"N","report_name":"M","rpt_no":1,"mms_json":{"k":1}})", "N", "N"},
        {R"({"report_name":"M","rpt_no":"x","mms_json":{"k":1}})", "M", "M"},
        {R"({"rpt_no":"x","mms_json":{"k":1}})", "rpt_no=x", "rpt_no=x"},
        {R"({"rpt_id":"","rpt_name":"N","mms_json":{"k":1}})", "o0.txt", ""},
        {R"({"rpt_id":null,"mms_json":{"k":1}})", "null", "null"},
        {R"({"mms_json":{"k":1}})", "o0.txt", "o0.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        WorkbookContext context = load({c.root});
        ASSERT_EQ(context.origin.store.headerCount(), 1u);
        EXPECT_EQ(context.origin.store.header(0).name, c.headerName);
        ASSERT_EQ(context.origin.store.recordCount(), 1u);
        EXPECT_EQ(context.origin.store.record(0).reportName, c.recordReportName);
    }
}

TEST_F(OriginFiles, TheValueObject) {
    struct Case {
        std::string root;
        std::vector<std::pair<std::string, std::string>> records;
    };
    // Records come from mms_json when it is an object; otherwise the root itself supplies them,
    // and a text or array mms_json is then just one more record. Keys come out sorted. Strings are
    // stored without quotes and other values as compact JSON, so 220.0 stays "220.0" and does not
    // turn into "220". An empty object gives no records.
    const std::vector<Case> cases = {
        {R"({"rpt_id":"R","data_time":"t","P":1})", {{"P", "1"}, {"data_time", "t"}, {"rpt_id", "R"}}},
        {R"({"mms_json":"text","b":2})", {{"b", "2"}, {"mms_json", "text"}}},
        {R"({"mms_json":[1,2]})", {{"mms_json", "[1,2]"}}},
        {R"({"mms_json":{}})", {}},
        {R"({})", {}},
        {R"({"mms_json":{"i":220,"f":220.5,"w":220.0,"t":true,"n":null,"a":[1,2],"o":{"y":1,"x":"电"},"s":" 1.0 "}})",
         {{"a", "[1,2]"},
          {"f", "220.5"},
          {"i", "220"},
          {"n", "null"},
          {"o", "{\"x\":\"\xE7\x94\xB5\",\"y\":1}"},
          {"s", " 1.0 "},
          {"t", "true"},
          {"w", "220.0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        WorkbookContext context = load({c.root});
        // Holds even for the cases without records: an accepted root is enough to set the flag.
        EXPECT_TRUE(context.hasOrigin);
        ASSERT_EQ(context.origin.store.recordCount(), c.records.size());
        for (size_t i = 0; i < c.records.size(); ++i) {
            EXPECT_EQ(context.origin.store.record(i).key, c.records[i].first);
            EXPECT_EQ(context.origin.store.record(i).value, c.records[i].second);
        }
    }
}

TEST_F(OriginFiles, FilesWithoutRootsChangeNothing) {
    // An empty file, one of white space, and one with just a byte order mark and a line break hold
    // no root, and are accepted quietly instead of being reported as incomplete JSON.
    for (const std::string& content : {std::string(), std::string(" \r\n\t"), std::string("\xEF\xBB\xBF\n")}) {
        SCOPED_TRACE(content);
        WorkbookContext context = load({content});
        EXPECT_FALSE(context.hasOrigin);
        EXPECT_TRUE(context.origin.store.headerCount() == 0);
        EXPECT_TRUE(context.origin.store.recordCount() == 0);
    }
}

TEST_F(OriginFiles, AnArrayRootFailsAfterItsHeader) {
    // Three roots: a good one, an array, and another good one. The array stops the load, so "z"
    // must not appear among the records, while what was stored before it stays.
    fs::path path = write("bad.txt", R"({"rpt_id":"R","mms_json":{"k":1}} [1,2] {"mms_json":{"z":1}})");
    WorkbookContext context;
    EXPECT_EQ(failureOf([&] { addOriginFileToContext(context, path, 0); }),
              "origin file does not contain an object mms_json: " + velkPathToUtf8(path));
    // The second header belongs to the array root: it is added before the root is refused. With no
    // rpt_id to read, it is named after the file.
    ASSERT_EQ(context.origin.store.headerCount(), 2u);
    EXPECT_EQ(context.origin.store.header(1).name, "bad.txt");
    for (const HeaderItem& item : context.origin.store.header(1).items) EXPECT_EQ(item.value, "");
    EXPECT_EQ(recordKeys(context.origin), (std::vector<std::string>{"k"}));
    EXPECT_TRUE(context.hasOrigin);

    // With the array as the only root, a header exists but hasOrigin stays false. After a failed
    // load the two can therefore disagree, and a header count is no substitute for the flag.
    WorkbookContext onlyArray;
    fs::path arrayPath = write("array.txt", "[{\"mms_json\":{}}]");
    EXPECT_EQ(failureOf([&] { addOriginFileToContext(onlyArray, arrayPath, 0); }),
              "origin file does not contain an object mms_json: " + velkPathToUtf8(arrayPath));
    EXPECT_FALSE(onlyArray.hasOrigin);
    EXPECT_EQ(onlyArray.origin.store.headerCount(), 1u);
}

TEST_F(OriginFiles, ReadFailures) {
    struct Case {
        std::string content;
        std::string message;
    };
    // The third text is well balanced, but its 600 levels exceed the limit of 512. The depth
    // message has to win over the complaint about an array root, so depth is checked first.
    const std::vector<Case> cases = {
        {"{\"mms_json\":{}},", "origin file contains unexpected content outside JSON object"},
        {"{\"mms_json\":{}", "origin file contains incomplete JSON object"},
        {std::string(600, '[') + std::string(600, ']'), "JSON nesting deeper than 512 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.substr(0, 30));
        WorkbookContext context;
        fs::path path = write("bad.txt", c.content);
        EXPECT_EQ(failureOf([&] { addOriginFileToContext(context, path, 0); }), c.message);
    }
    WorkbookContext context;
    fs::path missing = dir_ / "missing.txt";
    EXPECT_EQ(failureOf([&] { addOriginFileToContext(context, missing, 0); }),
              "Failed to open: " + velkPathToUtf8(missing));
    // Only a part of the message is compared here, unlike the exact texts above, since the rest of
    // it is the JSON parser's wording.
    EXPECT_NE(failureOf([&] { addOriginFileToContext(context, write("bad.txt", "{\"a\":}"), 0); }).find("parse error"),
              std::string::npos);
}

TEST_F(OriginFiles, AHugeBracketIndexLoadsAndFailsOnlyWhenARangeVisitsIt) {
    // The index does not fit 32 bits, yet loading succeeds because the number is not converted
    // then. An exact lookup treats the key as plain text and finds it.
    WorkbookContext context = load({R"({"mms_json":{"D$X[99999999999]Y":"big","D$X[1]Y":"a"}})"});
    ASSERT_EQ(context.origin.store.recordCount(), 2u);
    EXPECT_EQ(match(context, "X[99999999999]Y").value, "big");
    // The range has the same text before and after the brackets as both records, so the huge index
    // must be converted and fails, even though it lies far outside 1 to 2.
    EXPECT_EQ(failureOf([&] { match(context, "X[1-2]Y"); }), "stoi");
    EXPECT_EQ(match(context, "X[1-2]Z").key, "");  // another shape visits nothing
}

// ---- matching: the key -------------------------------------------------------------

TEST_F(OriginFiles, PhasePlaceholders) {
    // The last key holds the phase twice, which shows that each placeholder in a DA is filled in,
    // not just the first.
    WorkbookContext context = load({R"({"mms_json":{
        "D$phsA$f":1,"D$phsB$f":2,"D$phsC$f":3,"D$phsAB$f":4,"D$phsBC$f":5,"D$phsCA$f":6,"D$phs$f":7,
        "D$phsB$phsB":8}})"});
    struct Case {
        std::string da;
        std::string phase;
        std::string wiring;
        std::string key;
    };
    // Star wiring turns "phs*" into one letter, so B gives phsB; delta turns it into a pair, so B
    // gives phsBC and C wraps around to phsCA. Phase T or an empty phase gives bare "phs" under
    // either wiring shown, and an empty wiring acts like star.
    const std::vector<Case> cases = {
        {"phs*$f", "A", "star", "D$phsA$f"},  {"phs*$f", "B", "star", "D$phsB$f"},
        {"phs*$f", "C", "star", "D$phsC$f"},  {"phs*$f", "A", "delta", "D$phsAB$f"},
        {"phs*$f", "B", "delta", "D$phsBC$f"}, {"phs*$f", "C", "delta", "D$phsCA$f"},
        {"phs*$f", "T", "star", "D$phs$f"},   {"phs*$f", "", "delta", "D$phs$f"},
        {"phs*$f", "B", "", "D$phsB$f"},      {"phs*$phs*", "B", "star", "D$phsB$phsB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.da + " " + c.phase + " " + c.wiring);
        OriginMatch found = matchOrigin(&context.origin, "D", c.da, c.phase, c.wiring, kNoBound, kNoBound);
        EXPECT_EQ(found.key, c.key);
        EXPECT_FALSE(found.value.empty());
    }
}

TEST_F(OriginFiles, NoOriginOrNoPathGivesTheEmptyMatch) {
    // The keys "D$" and "$x" are exactly what joining an empty half would produce. They would be
    // found if the empty check came after the key was built.
    WorkbookContext context = load({R"({"mms_json":{"D$":1,"$x":2}})"});
    const std::vector<std::pair<std::string, std::string>> cases = {{"", "x"}, {"D", ""}, {"", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first + "|" + c.second);
        OriginMatch found = matchOrigin(&context.origin, c.first, c.second, "A", "star", kNoBound, kNoBound);
        EXPECT_EQ(found.key, "");
        EXPECT_EQ(found.group, -1);
        EXPECT_EQ(found.rangeStart, kNoBound);
    }
    // A null origin is accepted and gives the same empty match, with group -1.
    EXPECT_EQ(matchOrigin(nullptr, "D", "x", "A", "star", 1, 2).group, -1);
    EXPECT_TRUE(context.origin.used.empty());
}

// ---- matching: exact keys ---------------------------------------------------------------

TEST_F(OriginFiles, ExactKeysRotateThroughUnusedRecords) {
    WorkbookContext context =
        load({R"({"rpt_id":"first","mms_json":{"D$p":"1"}}{"rpt_id":"second","mms_json":{"D$p":"2"}})",
              R"({"rpt_id":"third","mms_json":{"D$p":"3"}})"});
    // Records are handed out in store order while an unused one is left: "1", "2", then "3" from
    // the second file, hence group 1. Once all three are used, the first is returned each time;
    // the rotation does not start over with "2".
    const std::vector<std::pair<std::string, int32_t>> expected = {
        {"1", 0}, {"2", 0}, {"3", 1}, {"1", 0}, {"1", 0}};
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        OriginMatch found = match(context, "p");
        EXPECT_EQ(found.key, "D$p");
        EXPECT_EQ(found.value, expected[i].first);
        EXPECT_EQ(found.group, expected[i].second);
        EXPECT_EQ(found.rangeStart, kNoBound);
        EXPECT_EQ(found.rangeEnd, kNoBound);
        EXPECT_TRUE(found.indices.empty());
    }
    EXPECT_EQ(match(context, "p").reportName, "first");
    // Marks are store positions in ascending order, and using the first record again adds no
    // second entry.
    EXPECT_EQ(context.origin.used.positions(), (std::vector<size_t>{0, 1, 2}));
    EXPECT_EQ(match(context, "q").key, "");
}

TEST_F(OriginFiles, AGivenSetOfMarksLeavesTheOriginsOwnAlone) {
    WorkbookContext context = load({R"({"mms_json":{"D$p":"1"}}{"mms_json":{"D$p":"2"}})"});
    // The copy passed as last argument takes the place of the origin's own marks for both reading
    // and writing. It advances from "1" to "2", while the origin's own marks stay empty and the
    // plain call at the end still gets "1".
    UseMarks copy = context.origin.used;
    EXPECT_EQ(matchOrigin(&context.origin, "D", "p", "", "star", kNoBound, kNoBound, &copy).value, "1");
    EXPECT_EQ(matchOrigin(&context.origin, "D", "p", "", "star", kNoBound, kNoBound, &copy).value, "2");
    EXPECT_EQ(copy.positions(), (std::vector<size_t>{0, 1}));
    EXPECT_TRUE(context.origin.used.empty());
    EXPECT_EQ(match(context, "p").value, "1");
}

TEST_F(OriginFiles, AReversedRangeIsLookedUpExactly) {
    // Index 3 lies between 2 and 5, so "c" would turn up if the bounds were swapped. A range whose
    // end is below its start is treated as literal key text.
    WorkbookContext context = load({R"({"mms_json":{"D$X[5-2]Y":"r","D$X[3]Y":"c"}})"});
    OriginMatch found = match(context, "X[5-2]Y");
    EXPECT_EQ(found.key, "D$X[5-2]Y");
    EXPECT_EQ(found.value, "r");
    EXPECT_TRUE(found.indices.empty());
}

TEST_F(OriginFiles, KeysWithNulBytesOrLineBreaks) {
    // "D$a\0b[1]c" and "D$a[2]b\0c" are filed under the same index text.
    WorkbookContext context = load({R"({"mms_json":{"D$a\u0000b[1]c":"first","D$a[2]b\u0000c":"second",
        "D$X[1]Y\n":"indexed","D$X[1-2]Y\n":"exact"}})"});
    // The explicit length of 9 is needed because a string built from a plain literal would end at
    // the NUL. Only "first" may come back although both records share an index text, so the place
    // of the brackets has to be compared as well as the remaining text.
    OriginMatch first = match(context, std::string("a\0b[1-2]c", 9));
    EXPECT_EQ(first.value, "first");
    EXPECT_EQ(first.key, std::string("D$a\0b[1-1]c", 11));
    OriginMatch second = match(context, std::string("a[1-2]b\0c", 9));
    EXPECT_EQ(second.value, "second");
    EXPECT_EQ(second.key, std::string("D$a[2-2]b\0c", 11));
    // A line break keeps a key from reading as a range: it is looked up exactly.
    OriginMatch broken = match(context, "X[1-2]Y\n");
    EXPECT_EQ(broken.value, "exact");
    EXPECT_TRUE(broken.indices.empty());
}

// ---- matching: ranges ---------------------------------------------------------------------

TEST_F(OriginFiles, RangeMatches) {
    struct Case {
        std::string name;
        std::vector<std::string> files;
        std::string da;
        int32_t lo;
        int32_t hi;
        std::string key;
        std::string value;
        int32_t group;
        std::vector<int32_t> indices;
    };
    // The file whose records hold the lower bound wins first, then the larger number of records
    // inside the wanted range, then the lower origin index. In the second case group 0 has two
    // hits, 2 and 3, but loses to group 1, which holds 1. The result spans all fitting records of
    // the winner: wanting 1 to 3 with records 1, 2 and 4 gives "D$X[1-4]Y" and "a,b,,d".
    const std::vector<Case> cases = {
        {"larger group holding lo wins",
         {R"({"mms_json":{"D$X[1]Y":"a","D$X[2]Y":"b"}})", R"({"mms_json":{"D$X[1]Y":"p","D$X[2]Y":"q","D$X[3]Y":"r"}})"},
         "X[1-3]Y", kNoBound, kNoBound, "D$X[1-3]Y", "p,q,r", 1, {1, 2, 3}},
        {"holding lo beats a larger count",
         {R"({"mms_json":{"D$X[2]Y":"b","D$X[3]Y":"c"}})", R"({"mms_json":{"D$X[1]Y":"p"}})"},
         "X[1-3]Y", kNoBound, kNoBound, "D$X[1-1]Y", "p", 1, {1}},
        {"tie keeps the lower origin index",
         {R"({"mms_json":{"D$X[1]Y":"a"}})", R"({"mms_json":{"D$X[1]Y":"p"}})"},
         "X[1-3]Y", kNoBound, kNoBound, "D$X[1-1]Y", "a", 0, {1}},
        {"gap gives an empty piece",
         {R"({"mms_json":{"D$X[1]Y":"a","D$X[2]Y":"b","D$X[4]Y":"d"}})"},
         "X[1-3]Y", kNoBound, kNoBound, "D$X[1-4]Y", "a,b,,d", 0, {1, 2, 3, 4}},
        {"index outside the wanted range extends the match",
         {R"({"mms_json":{"D$X[0]Y":"z","D$X[1]Y":"a"}})"},
         "X[1-3]Y", kNoBound, kNoBound, "D$X[0-1]Y", "z,a", 0, {0, 1}},
        {"given bounds replace the key's",
         {R"({"mms_json":{"D$X[7]Y":"g","D$X[8]Y":"h"}})"},
         "X[1-3]Y", 8, 9, "D$X[7-8]Y", "g,h", 0, {7, 8}},
        {"one given bound",
         {R"({"mms_json":{"D$X[7]Y":"g"}})"},
         "X[1-3]Y", kNoBound, 7, "D$X[7-7]Y", "g", 0, {7}},
        {"leading zeros read as numbers",
         {R"({"mms_json":{"D$X[01]Y":"a","D$X[2]Y":"b"}})"},
         "X[1-2]Y", kNoBound, kNoBound, "D$X[1-2]Y", "a,b", 0, {1, 2}},
        {"the last bracketed range counts",
         {R"({"mms_json":{"D$X[1-2][1]":"a","D$X[1]":"n"}})"},
         "X[1-2][1-1]", kNoBound, kNoBound, "D$X[1-2][1-1]", "a", 0, {1}},
        {"no candidate in the wanted range is no match",
         {R"({"mms_json":{"D$X[9]Y":"i","D$X[1-3]Y":"exact"}})"},
         "X[1-3]Y", kNoBound, kNoBound, "", "", -1, {}},
        {"shape must fit exactly",
         {R"({"mms_json":{"D$X[1]YZ":"a","D$WX[1]Y":"b","D$X[]Y":"c","D$X[1a]Y":"d","D$X[-1]Y":"e"}})"},
         "X[0-3]Y", kNoBound, kNoBound, "", "", -1, {}},
        {"candidates from several roots of one file share a group",
         {R"({"mms_json":{"D$X[1]Y":"a"}}{"mms_json":{"D$X[1]Y":"again","D$X[2]Y":"b"}})"},
         "X[1-2]Y", kNoBound, kNoBound, "D$X[1-2]Y", "a,b", 0, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh context per case keeps the use marks of one case from reaching the next.
        WorkbookContext context = load(c.files);
        OriginMatch found = match(context, c.da, c.lo, c.hi);
        EXPECT_EQ(found.key, c.key);
        EXPECT_EQ(found.value, c.value);
        EXPECT_EQ(found.group, c.group);
        EXPECT_EQ(found.indices, c.indices);
        // The indices run without gaps from rangeStart to rangeEnd, holes included, so the first
        // and last of them are the bounds. Without a match both bounds are kNoBound.
        EXPECT_EQ(found.rangeStart, c.indices.empty() ? kNoBound : c.indices.front());
        EXPECT_EQ(found.rangeEnd, c.indices.empty() ? kNoBound : c.indices.back());
    }
}

TEST_F(OriginFiles, RangeMatchesMarkTheirRecordsAndTakeUsedOnesToo) {
    WorkbookContext context =
        load({R"({"rpt_id":"","mms_json":{"D$X[1]Y":"a"}}{"rpt_id":"R","mms_json":{"D$X[1]Y":"dup","D$X[2]Y":"b"}})"});
    // Record 0 has an empty report name, so the name comes from the next record used, which is
    // "R". For index 1 the earlier record wins, which leaves "dup" at position 1 unmarked.
    OriginMatch first = match(context, "X[1-2]Y");
    EXPECT_EQ(first.value, "a,b");
    EXPECT_EQ(first.reportName, "R");
    EXPECT_EQ(context.origin.used.positions(), (std::vector<size_t>{0, 2}));
    // Ranges ignore the marks when choosing, so the same answer comes back. An exact lookup does
    // respect them: record 0 is used by now, so "X[1]Y" moves on to "dup".
    EXPECT_EQ(match(context, "X[1-2]Y").value, "a,b");
    EXPECT_EQ(match(context, "X[1]Y").value, "dup");
}

TEST_F(OriginFiles, RangeFailures) {
    struct Case {
        std::string name;
        std::string file;
        std::string da;
        std::string message;
    };
    // 2147483648 is one more than a signed 32-bit number can hold. In the first case it lies
    // outside the wanted 1 to 2, but a record of fitting shape has its index read regardless. The
    // third case has valid indices, but filling the holes between 0 and 2000000000 would need two
    // billion pieces, so a limit on the span stops it.
    const std::vector<Case> cases = {
        {"record index beyond 32 bits", R"({"mms_json":{"D$X[1]Y":"a","D$X[2147483648]Y":"b"}})", "X[1-2]Y", "stoi"},
        {"item index beyond 32 bits", R"({"mms_json":{"D$X[1]Y":"a"}})", "X[1-2147483648]Y", "stoi"},
        {"span of two billion indices", R"({"mms_json":{"D$X[0]Y":"a","D$X[2000000000]Y":"b"}})", "X[0-3]Y",
         "origin records of D$X[0-2000000000]Y span more than 100000 indices"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkbookContext context = load({c.file});
        EXPECT_EQ(failureOf([&] { match(context, c.da); }), c.message);
        // A failing range must leave no marks behind, or later exact lookups would skip records
        // that were never returned.
        EXPECT_TRUE(context.origin.used.empty());
    }
    // The largest valid index still works. A 32-bit counter stepping past it to end the walk would
    // overflow.
    WorkbookContext edge = load({R"({"mms_json":{"D$X[2147483647]Y":"a"}})"});
    EXPECT_EQ(match(edge, "X[2147483647-2147483647]Y").key, "D$X[2147483647-2147483647]Y");
}

// ---- matching: the indexed lookup against a walk over every record -------------------------

// The matching rule written as a plain walk over all records, as the reference.
struct ReferenceMatcher {
    // Callers pass digits taken from a pattern, so there is no sign and no empty text to handle.
    // Values above 32 bits throw here and values above 64 bits throw inside stoll; both end in one
    // handler and become the message "stoi", which is what the engine's failures are compared
    // with.
    static int32_t readIndex(const std::string& digits) {
        try {
            size_t used = 0;
            long long value = std::stoll(digits, &used);
            if (value > std::numeric_limits<int32_t>::max()) throw std::out_of_range("");
            return int32_t(value);
        } catch (const std::out_of_range&) {
            throw std::runtime_error("stoi");
        }
    }

    // Changes nothing in the origin and keeps its marks in the caller's set. It can therefore run
    // before the engine on the same context without influencing the engine's answer.
    static OriginMatch run(const OriginData& origin, std::set<size_t>& used, const std::string& DO,
                           const std::string& DA, int32_t lo, int32_t hi) {
        if (DO.empty() || DA.empty()) return OriginMatch();
        const std::string key = DO + "$" + DA;
        // The greedy first group makes the last bracketed range count: "D$X[1-2][1-1]" splits into
        // "D$X[1-2]", 1 and 1. The dot does not match a line break, so such a key falls through to
        // the exact lookup.
        static const std::regex rangePattern(R"(^(.+)\[(\d+)-(\d+)\](.*)$)");
        std::smatch parts;
        if (std::regex_match(key, parts, rangePattern)) {
            // Both numbers are read before the given bounds can replace them, so an oversized
            // number in the key fails even when lo and hi are supplied.
            int32_t keyLo = readIndex(parts[2]);
            int32_t keyHi = readIndex(parts[3]);
            // Returns whatever the range search gives, even an empty match, so a well-ordered
            // range does not fall back to a record with the literal key. A reversed one continues
            // below.
            if (keyHi >= keyLo) return range(origin, used, parts[1], parts[4], lo == kNoBound ? keyLo : lo,
                                             hi == kNoBound ? keyHi : hi);
        }
        std::vector<size_t> withKey;
        for (size_t p = 0; p < origin.store.recordCount(); ++p) {
            if (origin.store.record(p).key == key) withKey.push_back(p);
        }
        if (withKey.empty()) return OriginMatch();
        // The first record is the fallback for when all of them are used; the loop replaces it
        // with the earliest unused one.
        size_t pos = withKey.front();
        for (size_t p : withKey) {
            if (!used.count(p)) {
                pos = p;
                break;
            }
        }
        used.insert(pos);
        OriginMatch result;
        result.key = key;
        result.value = origin.store.record(pos).value;
        result.reportName = origin.store.record(pos).reportName;
        result.group = origin.store.record(pos).originIndex;
        return result;
    }

    static OriginMatch range(const OriginData& origin, std::set<size_t>& used, const std::string& prefix,
                             const std::string& suffix, int32_t lo, int32_t hi) {
        // Ordered by origin index, whatever order the files were loaded in. The tie rule below
        // depends on walking the groups in ascending order.
        std::map<int32_t, std::vector<std::pair<int32_t, size_t>>> groups;
        for (size_t pos = 0; pos < origin.store.recordCount(); ++pos) {
            const std::string key(origin.store.record(pos).key);
            // The shortest index, such as "[1]", takes three characters. The check also keeps
            // prefix and suffix from overlapping: "D$X" and "Y" need at least 7 characters, the
            // length of "D$X[1]Y". The size subtractions below cannot go below zero after it.
            if (key.size() < prefix.size() + suffix.size() + 3) continue;
            if (key.compare(0, prefix.size(), prefix) != 0) continue;
            if (key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
            std::string middle = key.substr(prefix.size(), key.size() - prefix.size() - suffix.size());
            static const std::regex bracketedIndex(R"(\[\d+\])");
            // The whole middle must be one bracketed number, which refuses "[]", "[1a]" and
            // "[-1]".
            if (!std::regex_match(middle, bracketedIndex)) continue;
            // The index is read before it is held against lo and hi, so an oversized one fails for
            // any range of this shape. Nothing has been marked at this point.
            groups[origin.store.record(pos).originIndex].emplace_back(readIndex(middle.substr(1, middle.size() - 2)), pos);
        }
        const std::vector<std::pair<int32_t, size_t>>* chosen = nullptr;
        int32_t chosenGroup = -1;
        int chosenCount = 0;
        bool chosenHasLo = false;
        for (const auto& group : groups) {
            int count = 0;
            bool hasLo = false;
            for (const auto& candidate : group.second) {
                // Counts records, not distinct indices: the same index in two roots of a file
                // counts twice.
                if (candidate.first >= lo && candidate.first <= hi) ++count;
                if (candidate.first == lo) hasLo = true;
            }
            // Bounds given by the caller may be reversed. With lo 5 and hi 2 nothing is counted,
            // and the group is passed over even if it holds index 5.
            if (count == 0) continue;
            // The strict comparison of counts lets the earlier group keep a tie, which is the one
            // with the lower origin index.
            if (!chosen || (hasLo && !chosenHasLo) || (hasLo == chosenHasLo && count > chosenCount)) {
                chosen = &group.second;
                chosenGroup = group.first;
                chosenCount = count;
                chosenHasLo = hasLo;
            }
        }
        if (!chosen) return OriginMatch();
        // emplace does not replace an existing entry, so the earliest record of an index is kept.
        // The bounds below cover all candidates of the group, including those outside lo to hi.
        std::map<int32_t, size_t> first;
        int32_t min = std::numeric_limits<int32_t>::max();
        int32_t max = std::numeric_limits<int32_t>::min();
        for (const auto& candidate : *chosen) {
            first.emplace(candidate.first, candidate.second);
            min = std::min(min, candidate.first);
            max = std::max(max, candidate.first);
        }
        OriginMatch result;
        std::vector<std::string> pieces;
        // The counter is 64 bits wide so that stepping past the largest 32-bit index ends the loop
        // instead of overflowing. A hole adds its index and an empty piece but marks nothing.
        for (int64_t i = min; i <= max; ++i) {
            result.indices.push_back(int32_t(i));
            auto it = first.find(int32_t(i));
            pieces.emplace_back(it == first.end() ? std::string_view() : origin.store.record(it->second).value);
            if (it == first.end()) continue;
            used.insert(it->second);
            // Records with an empty report name are passed over until one has a name.
            if (result.reportName.empty()) result.reportName = origin.store.record(it->second).reportName;
        }
        // Two pieces around a hole leave two commas in a row, as in "a,b,,d". That keeps the
        // number of comma-separated parts equal to the number of indices.
        for (size_t i = 0; i < pieces.size(); ++i) result.value += (i ? "," : "") + pieces[i];
        // The key is written with the numbers found, not the text read, so an index stored as "01"
        // appears as 1.
        result.key = prefix + "[" + std::to_string(min) + "-" + std::to_string(max) + "]" + suffix;
        result.group = chosenGroup;
        result.rangeStart = min;
        result.rangeEnd = max;
        return result;
    }
};

TEST_F(OriginFiles, IndexedMatchingEqualsAWalkOverEveryRecord) {
    // A fixed seed makes the generator deliver the same sequence of numbers on each run.
    std::mt19937 random(20240611);
    // Half the picks take the first entry, so that records and queries share shapes often.
    auto pick = [&](const std::vector<std::string>& from) {
        return random() % 2 ? from.front() : from[random() % from.size()];
    };
    // Fragments such as "a[", "a[1-" and "-1]" give keys with stray or unbalanced brackets, and
    // "a[0-2]" puts a second range in front of the real one. These are the places where splitting
    // a key at the wrong bracket would show.
    const std::vector<std::string> prefixes = {"a", "a[1]", "a[", "ab", "a[0-2]", "b]", "a[1-"};
    const std::vector<std::string> suffixes = {"", "b", "[2]", "]", "[", "-1]", "x[3]y"};
    // "01" and "1" are different texts with the same index, so one root can hold two records for a
    // single index.
    const std::vector<std::string> numbers = {"0", "1", "2", "3", "4", "5", "6", "01", "007", "12"};
    auto recordKey = [&]() {
        // Seven of ten keys have the plain single-index form that ranges look for. The others
        // carry no index of their own, a literal range or empty brackets.
        switch (random() % 10) {
            case 0:
                return "D$" + pick(prefixes) + pick(suffixes);
            case 1:
                return "D$" + pick(prefixes) + "[" + pick(numbers) + "-" + pick(numbers) + "]" + pick(suffixes);
            case 2:
                return "D$" + pick(prefixes) + "[]" + pick(suffixes);
            default:
                return "D$" + pick(prefixes) + "[" + pick(numbers) + "]" + pick(suffixes);
        }
    };
    auto queryDa = [&]() {
        // About 69 percent of queries, 5/6 times 5/6, reach the range form below. Its two numbers
        // are picked separately, so some ranges are reversed and test the exact lookup.
        if (random() % 6 == 0) return pick(prefixes) + pick(suffixes);
        if (random() % 6 == 0) return pick(prefixes) + "[" + pick(numbers) + "]" + pick(suffixes);
        return pick(prefixes) + "[" + pick(numbers) + "-" + pick(numbers) + "]" + pick(suffixes);
    };
    // A third of the bounds are left open. The others lie between 0 and 7 and are drawn
    // separately, so lo may exceed hi.
    auto bound = [&]() { return random() % 3 == 0 ? kNoBound : int32_t(random() % 8); };

    int queries = 0;
    int rangeMatches = 0;
    int failures = 0;
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        // Files load out of origin-index order, so groups do not follow record order.
        const std::vector<int32_t> originIndices = {2, 0, 1};
        WorkbookContext context;
        for (int32_t originIndex : originIndices) {
            std::string content;
            for (unsigned roots = 1 + random() % 2; roots > 0; --roots) {
                Json values = Json::object();
                // Setting a key again overwrites its value, so repeated keys arise across roots
                // and files but not within one root.
                for (unsigned n = random() % 12; n > 0; --n) values[recordKey()] = std::to_string(random() % 100);
                // Puts in an index that cannot be read, so that queries of this shape fail while
                // others on the same context still work.
                if (random() % 20 == 0) values["D$a[99999999999]b"] = "huge";
                // A third of the roots get an empty rpt_id, which exercises the step over empty
                // report names in range matches.
                Json root = {{"rpt_id", random() % 3 ? "R" + std::to_string(random() % 5) : ""}, {"mms_json", values}};
                content += root.dump() + "\n";
            }
            // The one file name is overwritten for each origin, so records have to be complete in
            // the context once loading returns.
            addOriginFileToContext(context, write("f.txt", content), originIndex);
        }
        // Lives as long as the context's own marks, across all 40 queries, so that rotation
        // through used records is compared and not only single lookups.
        std::set<size_t> referenceUsed;
        for (int q = 0; q < 40; ++q) {
            const std::string da = queryDa();
            const int32_t lo = bound();
            const int32_t hi = bound();
            SCOPED_TRACE(da + " " + std::to_string(lo) + " " + std::to_string(hi));
            OriginMatch expected;
            OriginMatch actual;
            // After a failure both results are still the default ones, so the field checks below
            // also hold for failing queries.
            std::string expectedFailure = failureOf([&] {
                expected = ReferenceMatcher::run(context.origin, referenceUsed, "D", da, lo, hi);
            });
            std::string actualFailure =
                failureOf([&] { actual = matchOrigin(&context.origin, "D", da, "", "star", lo, hi); });
            ++queries;
            if (!expectedFailure.empty()) ++failures;
            // Asserted so that the first difference ends the test; with marks that differ, the
            // later queries would only repeat the same mismatch.
            ASSERT_EQ(actualFailure, expectedFailure);
            ASSERT_EQ(actual.key, expected.key);
            ASSERT_EQ(actual.value, expected.value);
            ASSERT_EQ(actual.reportName, expected.reportName);
            ASSERT_EQ(actual.group, expected.group);
            ASSERT_EQ(actual.rangeStart, expected.rangeStart);
            ASSERT_EQ(actual.rangeEnd, expected.rangeEnd);
            ASSERT_EQ(actual.indices, expected.indices);
            // The set yields its positions in ascending order, the order positions() uses. This
            // comparison also covers failing queries, where neither side may add a mark.
            ASSERT_EQ(context.origin.used.positions(), std::vector<size_t>(referenceUsed.begin(), referenceUsed.end()));
            if (!actual.indices.empty()) ++rangeMatches;
        }
    }
    // The generator must reach the range path, or the comparison proves little.
    EXPECT_GT(rangeMatches, queries / 20);
    EXPECT_GT(failures, 0);
}

// One key of 30000 bracket groups (90 KB): the range index keeps one entry
// per group instead of the whole key without it (2.8 GB natively, memory
// exhausted in the 32-bit program), and range matches over it still work.
TEST_F(OriginFiles, ManyBracketGroupsInOneKeyKeepTheIndexLinear) {
    const int groups = 30000;
    std::string key = "D$";
    for (int i = 0; i < groups; ++i) key += "[0]";
    // Dropping five characters removes "D$[0]", so the second key differs from the first in its
    // leading group alone. The values are numbers in the JSON and come back as the texts "7" and
    // "8".
    const Json root = {{"rpt_id", "R"}, {"mms_json", {{key, 7}, {"D$[1]" + key.substr(5), 8}}}};
    WorkbookContext context = load({root.dump()});
    // Two keys of 30000 groups allow 60000 entries, one for each place where an index could stand.
    EXPECT_LE(context.origin.rangeIndex.size(), size_t(2 * groups));

    // The range stands in the first group with 29999 more behind it, so the text after the
    // brackets is nearly the whole key.
    const std::string da = "[0-1]" + key.substr(5);
    const OriginMatch match = matchOrigin(&context.origin, "D", da, "", "star", kNoBound, kNoBound);
    EXPECT_EQ(match.indices, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(match.value, "7,8");
}

// ---- value forms ------------------------------------------------------------------------------

TEST(OriginValueForms, TrimCopy) {
    // Only the six ASCII white space characters are removed; the two-byte no-break space stays.
    // Its literal is split because the "a" would otherwise be read as another digit of the hex
    // escape.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" \t\n\v\f\rx y\r\n", "x y"}, {"", ""}, {"   ", ""}, {"a", "a"}, {"\xC2\xA0" "a", "\xC2\xA0" "a"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(trimCopy(c.first), c.second);
    }
}

TEST(OriginValueForms, ParseNumberValue) {
    struct Case {
        std::string text;
        bool isNumber;
        double number;
    };
    // After trimming, the whole text must be a finite number. Hex is accepted, so "0X1p4" is 1
    // times 2 to the 4th, or 16. Words for infinity and NaN are refused, as are values too large
    // or too small for a double. A NUL byte in the middle or a byte order mark in front also makes
    // the text no number.
    const std::vector<Case> cases = {
        {"1.5", true, 1.5},
        {"  -2e3 \n", true, -2000},
        {"+.5", true, 0.5},
        {"0x10", true, 16},
        {"0X1p4", true, 16},
        {"1e308", true, 1e308},
        {"", false, 0},
        {"   ", false, 0},
        {"abc", false, 0},
        {"1.5x", false, 0},
        {"1 2", false, 0},
        {"inf", false, 0},
        {"-Infinity", false, 0},
        {"nan", false, 0},
        {"NAN(1)", false, 0},
        {"1e400", false, 0},
        {"1e99999", false, 0},
        {"1e-99999", false, 0},
        {std::string("1\0" "2", 3), false, 0},
        {"\xEF\xBB\xBF" "1", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        double number = -42;
        EXPECT_EQ(parseNumberValue(c.text, number), c.isNumber);
        // The output is checked for accepted texts only; what it holds after a refusal is not part
        // of the contract tested here.
        if (c.isNumber) {
            EXPECT_EQ(number, c.number);
        }
    }
}

TEST(OriginValueForms, FixedSixNumber) {
    // The sign goes only when all printed digits are zero: -0.0000001 becomes "0.000000", while
    // -0.0000006 rounds to "-0.000001" and keeps it.
    const std::vector<std::pair<double, std::string>> cases = {
        {1.0, "1.000000"},          {1.0000004, "1.000000"},   {-0.0000001, "0.000000"}, {-0.0, "0.000000"},
        {0.0000016, "0.000002"},    {-1.5, "-1.500000"},       {1234567.0, "1234567.000000"},
        {-0.0000006, "-0.000001"},  {1e20, "100000000000000000000.000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        EXPECT_EQ(fixedSixNumber(c.first), c.second);
    }
}

TEST(OriginValueForms, CompareValueKey) {
    // Numbers become six-decimal text, so "1.0" and "0x10" compare by value. Other text is trimmed
    // and lowered in ASCII letters only, which leaves the two-byte capital in the last row but one
    // unchanged. "inf" and "NaN" are not numbers here and compare as words.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" 1.0 ", "1.000000"}, {"0x10", "16.000000"}, {" ABC ", "abc"},   {"inf", "inf"},
        {"NaN", "nan"},        {"", ""},              {"\xC3\x89", "\xC3\x89"}, {"-0.0000001", "0.000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(compareValueKey(c.first), c.second);
    }
}

// Numbers read the long way: strtold, then six decimals, "-0.000000" as zero.
std::string sixDecimalsTheLongWay(const std::string& text) {
    // An empty result stands for "not a number". It cannot be mistaken for a formatted number,
    // which has at least the digits of its six decimals.
    double number = 0;
    if (!parseNumberValue(text, number)) return "";
    return fixedSixNumber(number);
}

// Plain decimals are read off their digits; every text must come out as
// reading and formatting the number give it.
TEST(OriginValueForms, DecimalTextsReadOffTheirDigitsAsReadingGivesThem) {
    // The texts lie around nine whole digits and six decimals, where a carry or a seventh digit
    // changes the result. Ties such as "0.0000005" have no exact double, so their rounding follows
    // the nearest double rather than the written digits. The rest are signs without digits,
    // missing digits, exponents, hex and malformed numbers.
    const std::vector<std::string> edges = {
        "0", "-0", "00", "-0.0", "-000.000000", "0.000001", "-0.000001", "999999999", "-999999999.999999",
        "999999999.9999995", "1000000000", "1234567890.5", "0.0000005", "0.0000015", "1.", ".5", "-.5", "+1",
        "1e3", "1.5E-2", "- 1", "--1", "1.2.3", "0x1p4", "007.250", "123456789.123456", "0.1234567", "1,5",
    };
    for (const std::string& text : edges) {
        SCOPED_TRACE(text);
        const std::string expected = sixDecimalsTheLongWay(text);
        // For text that is no number the compare form is lowered, while the display form on the
        // next line keeps the letters as written.
        EXPECT_EQ(compareValueKey(text), expected.empty() ? asciiLowerCopy(text) : expected);
        EXPECT_EQ(roundOriginValuesForDisplay({text}), (std::vector<std::string>{expected.empty() ? text : expected}));
    }
    std::mt19937 random(20261226);
    const auto digits = [&](size_t count) {
        std::string text;
        for (size_t i = 0; i < count; ++i) text += static_cast<char>('0' + random() % 10);
        return text;
    };
    for (int i = 0; i < 200000; ++i) {
        std::string text = random() % 4 == 0 ? "-" : "";
        // One to ten whole digits and one to seven decimals reach past nine and six on purpose, so
        // both short texts and those needing rounding occur. Leading zeros occur as well.
        text += digits(1 + random() % 10);
        if (random() % 3 != 0) text += "." + digits(1 + random() % 7);
        const std::string expected = sixDecimalsTheLongWay(text);
        // Needs no fallback for other text, because the generator builds nothing but valid
        // decimals.
        ASSERT_EQ(compareValueKey(text), expected) << text;
    }
}

TEST(OriginValueForms, ValuesEqualForCompare) {
    using List = std::vector<std::string>;
    struct Case {
        List a;
        List b;
        int64_t start;
        bool equal;
    };
    // Each value of a is compared with b at start plus its position, and values of b left over do
    // not matter. An empty a is equal as long as start lies within 0 and the size of b, the end
    // included. The last start is 2 to the 40th: cut to 32 bits it would be 0 and wrongly equal.
    const std::vector<Case> cases = {
        {{"1", "2"}, {"1", "2", "3"}, 0, true},
        {{"1", "2", "3"}, {"1", "2"}, 0, false},
        {{"2", "3"}, {"1", "2", "3"}, 1, true},
        {{"3"}, {"1", "2", "3"}, 2, true},
        {{"3"}, {"1", "2", "3"}, 3, false},
        {{}, {"1"}, 1, true},
        {{}, {"1"}, 2, false},
        {{}, {"1"}, -1, false},
        {{"1"}, {"1"}, -1, false},
        {{"ABC", "1.0000004"}, {" abc ", "1.0000001"}, 0, true},
        {{""}, {"5"}, 0, false},
        {{"1"}, {"1"}, int64_t(1) << 40, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(valuesEqualForCompare(cases[i].a, cases[i].b, cases[i].start), cases[i].equal);
    }
}

TEST(OriginValueForms, RoundForDisplayAndDisplayIndex) {
    // Display text is trimmed like compare text but keeps its letter case, so " Abc " becomes
    // "Abc".
    EXPECT_EQ(roundOriginValuesForDisplay({" 1.0 ", " Abc ", "", "0x10", "inf"}),
              (std::vector<std::string>{"1.000000", "Abc", "", "16.000000", "inf"}));
    EXPECT_TRUE(roundOriginValuesForDisplay({}).empty());
    // The 4 appears twice, and the first position is the one returned.
    const std::vector<int32_t> indices = {3, 4, 5, 4};
    EXPECT_EQ(displayIndexForOriginIndex(indices, 4), 1);
    EXPECT_EQ(displayIndexForOriginIndex(indices, 3), 0);
    EXPECT_EQ(displayIndexForOriginIndex(indices, 6), -1);
    // Cut to 32 bits this value would be 4 and be found at position 1, so the search has to
    // compare all 64 bits.
    EXPECT_EQ(displayIndexForOriginIndex(indices, 4 + (int64_t(1) << 32)), -1);
    EXPECT_EQ(displayIndexForOriginIndex({}, 0), -1);
}

TEST(OriginValueForms, JsonScalarForOutput) {
    // A JSON string loses its quotes and escapes but keeps its spaces. Other values are written as
    // compact JSON with sorted object keys and real UTF-8 in place of escapes. "1e2" is parsed as
    // a floating-point number, hence "100.0".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\" a\\\"b \"", " a\"b "}, {"220", "220"},        {"220.5", "220.5"}, {"220.0", "220.0"},
        {"-1", "-1"},               {"true", "true"},      {"null", "null"},   {"[1, 2]", "[1,2]"},
        {"{\"b\": \"\\u7535\", \"a\": []}", "{\"a\":[],\"b\":\"\xE7\x94\xB5\"}"}, {"1e2", "100.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(jsonScalarForOutput(Json::parse(c.first)), c.second);
    }
    // A value built with broken UTF-8 is written with replacement characters, never a throw.
    EXPECT_EQ(jsonScalarForOutput(Json::array({std::string("a\xFF")})), "[\"a\xEF\xBF\xBD\"]");
}

// ---- comparison of one item row ----------------------------------------------------------------

OutItem itemFor(const std::string& da, const std::string& arrayBase = "0", const std::string& valueOffset = "0") {
    // The default base "0" lacks the "-->" form and so counts as no base. Phase and wiring matter
    // only for a DA with a phase placeholder.
    OutItem item;
    item.itemDO = "D";
    item.itemDA = da;
    item.phase = "A";
    item.sheetWiring = "star";
    item.arrayBase = arrayBase;
    item.valueOffset = valueOffset;
    return item;
}

TEST(OriginComparison, WithoutOriginData) {
    struct Case {
        std::vector<std::string> jsonValues;
        std::string style;
    };
    // Without origin data a row is styled only when one of its values is the word null, in any
    // letter case and with white space around it. A trailing NUL byte or a space inside the word
    // makes it ordinary text.
    const std::vector<Case> cases = {
        {{"1", "2"}, ""}, {{" NULL "}, "MatchRed"}, {{"1", "Null"}, "MatchRed"}, {{""}, ""}, {{"nul l"}, ""},
        {{"\t\r\nnull\v\f"}, "MatchRed"}, {{"nul"}, ""}, {{"nulls"}, ""}, {{"xnull"}, ""}, {{"null x"}, ""},
        {{std::string("null\0", 5)}, ""}, {{"   "}, ""}, {{"n\xC3\xBAll"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        RowComparison row = compareItemRow(nullptr, itemFor("x"), "Value_X", c.jsonValues);
        EXPECT_EQ(row.style, c.style);
        EXPECT_FALSE(row.matched);
        // The list holds one empty text and is not itself empty.
        EXPECT_EQ(row.originValues, (std::vector<std::string>{""}));
        EXPECT_EQ(row.pickIndex, -1);
        EXPECT_EQ(row.originField, "");
        EXPECT_EQ(row.match.group, -1);
        EXPECT_EQ(row.match.key, "");
    }
}

TEST_F(OriginFiles, ComparisonStyles) {
    WorkbookContext context = load({R"({"mms_json":{
        "D$f":"1.0000001","D$s":" abc ","D$z":"0","D$list":"1,2,3","D$two":"1,2","D$empty":"",
        "D$many":"9,8,7,6","D$H[1]":"a","D$H[2]":"b","D$H[4]":"d"}})"});
    struct Case {
        std::string name;
        OutItem item;
        std::string key;
        std::vector<std::string> jsonValues;
        std::string style;
    };
    // A null among the JSON values gives red first, even if the values are equal. A missing match
    // or an empty origin value is red as well; after that, equal is green and different is orange.
    // An exact value is split at its commas and read from the base: "9,8,7,6" from 2 is "7,6". In
    // a range match the base is an origin index, so base 4 in 1 to 4 starts at the fourth value.
    // Holes compare as empty values.
    const std::vector<Case> cases = {
        {"numbers equal in six decimals", itemFor("f"), "Value_F", {"1.0000004"}, "MatchGreen"},
        {"text in any letter case", itemFor("s"), "Value_S", {"ABC"}, "MatchGreen"},
        {"minus zero", itemFor("z"), "Value_Z", {"-0.0000001"}, "MatchGreen"},
        {"different number", itemFor("z"), "Value_Z", {"0.1"}, "MatchOrange"},
        {"fewer JSON values", itemFor("list"), "Value_L", {"1", "2"}, "MatchGreen"},
        {"more JSON values", itemFor("two"), "Value_T", {"1", "2", "3"}, "MatchOrange"},
        {"null wins over equal values", itemFor("list"), "Value_L", {"1", " nULL "}, "MatchRed"},
        {"empty origin value is no match", itemFor("empty"), "Value_E", {"1"}, "MatchRed"},
        {"empty JSON value differs", itemFor("z"), "Value_Z", {""}, "MatchOrange"},
        {"unknown path", itemFor("nothing"), "Value_N", {"1"}, "MatchRed"},
        {"no DA", itemFor(""), "Value_N", {"1"}, "MatchRed"},
        {"exact match read from the base", itemFor("many", "2-->3"), "Value_M", {"7", "6"}, "MatchGreen"},
        {"exact match beyond its values", itemFor("many", "3-->4"), "Value_M", {"6", "5"}, "MatchOrange"},
        {"negative base is unequal", itemFor("many", "-1-->3"), "Value_M", {"9"}, "MatchOrange"},
        {"offset shifts the base", itemFor("many", "1-->2", " 1"), "Value_M", {"7"}, "MatchGreen"},
        {"range match equal", itemFor("H[1-2]", "1-->2"), "Value_H[1-2]", {"a", "b"}, "MatchGreen"},
        {"range match hole", itemFor("H[1-3]", "1-->3"), "Value_H[1-3]", {"a", "b", "c"}, "MatchOrange"},
        {"range match hole against an empty value", itemFor("H[1-3]", "1-->3"), "Value_H[1-3]", {"a", "b", ""},
         "MatchGreen"},
        {"range match past the last index", itemFor("H[1-4]", "4-->5"), "Value_H[4-5]", {"d", "e"}, "MatchOrange"},
        {"range match from a later index", itemFor("H[1-4]", "2-->4"), "Value_H[2-4]", {"b", "", "d"}, "MatchGreen"},
        {"range key without base compares from the start", itemFor("H[1-2]"), "Value_H", {"a", "b", ""},
         "MatchGreen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts as if the file had just been loaded, without marks from earlier rows.
        context.origin.used.clear();
        EXPECT_EQ(compareItemRow(&context.origin, c.item, c.key, c.jsonValues).style, c.style);
    }
}

TEST_F(OriginFiles, ComparisonOfARangeItem) {
    WorkbookContext context = load({R"({"mms_json":{"D$H[1]":"1.5","D$H[2]":" x ","D$H[4]":"4"}})"});
    // The base asks for 2 to 3, but the match covers 1 to 4 because the file holds 1, 2 and 4.
    // Index 2 sits at position 1, so the comparison starts there: " x " equals "x" once trimmed,
    // and the hole at 3 equals the empty value.
    RowComparison row = compareItemRow(&context.origin, itemFor("H[1-3]", "2 --> 3"), "Value_V_A_H[2-3]", {"x", ""});
    EXPECT_TRUE(row.matched);
    EXPECT_EQ(row.style, "MatchGreen");
    EXPECT_EQ(row.match.key, "D$H[1-4]");
    EXPECT_EQ(row.match.indices, (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(row.originValues, (std::vector<std::string>{"1.500000", "x", "", "4.000000"}));
    EXPECT_EQ(row.pickIndex, 1);
    // The range in the item key is replaced by the span of the match, so [2-3] becomes [1-4].
    EXPECT_EQ(row.originField, "Value_V_A_H[1-4]");
    // Four indices but three marks, since the hole at 3 has no record.
    EXPECT_EQ(context.origin.used.size(), 3u);
}

TEST_F(OriginFiles, PickIndexAndOriginField) {
    WorkbookContext context =
        load({R"({"mms_json":{"D$H[1]":"a","D$H[2]":"b","D$v":"1,2","D$R[5-2]":"r","D$N[2]":"n"}})"});
    struct Case {
        std::string name;
        OutItem item;
        std::string key;
        int32_t pickIndex;
        std::string originField;
    };
    // A pick index needs a range match, a base and a range in the item key; it is the position of
    // the base's start among the match's indices, or -1 if it is not there. The field name swaps
    // the key's range for the match's span. For an exact match, the literal range of the DA is
    // taken over if there is one, even a reversed "[5-2]", and otherwise the key stays. No match
    // gives no field.
    const std::vector<Case> cases = {
        {"range with base", itemFor("H[1-2]", "2-->2"), "Value_H[2-2]", 1, "Value_H[1-2]"},
        {"base not among the indices", itemFor("H[1-2]", "2-->9"), "Value_H[2-9]", 1, "Value_H[1-2]"},
        {"base outside the match", itemFor("H[0-2]", "0-->2"), "Value_H[0-2]", -1, "Value_H[1-2]"},
        {"key without a range", itemFor("H[1-2]", "1-->2"), "Value_H", -1, "Value_H"},
        {"no base", itemFor("H[1-2]"), "Value_H[1-2]", -1, "Value_H[1-2]"},
        {"exact match keeps the key", itemFor("v", "0-->1"), "Value_V[0-1]", -1, "Value_V[0-1]"},
        {"exact match takes the DA's range", itemFor("R[5-2]"), "Value_R[0-0]", -1, "Value_R[5-2]"},
        {"no match, no field", itemFor("missing", "0-->1"), "Value_M[0-1]", -1, ""},
        {"exact DA with a single index", itemFor("N[2]"), "Value_N[7-8]", -1, "Value_N[7-8]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RowComparison row = compareItemRow(&context.origin, c.item, c.key, {"a"});
        EXPECT_EQ(row.pickIndex, c.pickIndex);
        EXPECT_EQ(row.originField, c.originField);
    }
}

TEST_F(OriginFiles, ArrayBaseAndValueOffset) {
    WorkbookContext context = load({R"({"mms_json":{"D$H[0]":"z","D$H[1]":"a","D$H[2]":"b","D$H[3]":"c"}})"});
    struct Case {
        std::string arrayBase;
        std::string valueOffset;
        std::string matchKey;  // the wanted range decides the group and so the span
        int32_t pickIndex;
    };
    // White space may surround the numbers but not split the arrow, and a reversed base counts as
    // none. The offset is read from its leading number, so " -1xyz" shifts by -1 and moves the
    // pick from 1 to 0; text without a number, or one too large, shifts by 0. In the last case the
    // base 7 to 9 replaces the DA's own 0 to 3 as wanted range, and no record lies in it.
    const std::vector<Case> cases = {
        {"1-->2", "0", "D$H[0-3]", 1},
        {" 1 -->\t2 ", "", "D$H[0-3]", 1},
        {"1-->2", "1", "D$H[0-3]", 2},
        {"1-->2", " -1xyz", "D$H[0-3]", 0},
        {"1-->2", "abc", "D$H[0-3]", 1},
        {"1-->2", "99999999999", "D$H[0-3]", 1},
        {"2-->1", "0", "D$H[0-3]", -1},
        {"1 - ->2", "0", "D$H[0-3]", -1},
        {"1->2", "0", "D$H[0-3]", -1},
        {"--1-->2", "0", "D$H[0-3]", -1},
        {"-1-->2", "1", "D$H[0-3]", 0},
        {"7-->9", "0", "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arrayBase + " | " + c.valueOffset);
        // The item key carries a range because the pick index stays -1 without one.
        RowComparison row = compareItemRow(&context.origin, itemFor("H[0-3]", c.arrayBase, c.valueOffset), "Value_H[1-2]",
                                           {"a"});
        EXPECT_EQ(row.match.key, c.matchKey);
        EXPECT_EQ(row.pickIndex, c.pickIndex);
    }
}

TEST_F(OriginFiles, ComparisonFailures) {
    WorkbookContext context = load({R"({"mms_json":{"D$H[1]":"a"}})"});
    struct Case {
        std::string name;
        OutItem item;
        std::string key;
    };
    // Unlike an oversized offset text, an oversized base number is an error. The shifted bounds
    // are checked too: 2147483647 plus 1 no longer fits, nor does -2147483648 minus 1. The last
    // case has a valid base and fails on the range in the item key instead.
    const std::vector<Case> cases = {
        {"base start beyond 32 bits", itemFor("H[1-2]", "2147483648-->2147483649"), "Value_H"},
        {"base end beyond 32 bits", itemFor("H[1-2]", "1-->99999999999"), "Value_H"},
        {"offset pushes the end past 32 bits", itemFor("H[1-2]", "1-->2147483647", "1"), "Value_H"},
        {"offset pushes the start below 32 bits", itemFor("H[1-2]", "-2147483648-->0", "-1"), "Value_H"},
        {"item key range beyond 32 bits", itemFor("H[1-2]", "1-->1"), "Value_H[1-4294967296]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf([&] { compareItemRow(&context.origin, c.item, c.key, {"a"}); }), "stoi");
    }
}

}  // namespace

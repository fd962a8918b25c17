/*
 * Checks how measured JSON data gets from a text file into the workbook context. A file is read as
 * one text or as several roots in a row. Its records are then searched for and flattened into key
 * and value pairs, numbered keys are merged into range keys, and the result is stored in one
 * bucket per data type. The sections follow that order, so when several fail at once the earliest
 * one is the place to start. Most tests are tables of cases, and failures are compared by message
 * text.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>

#include "engine.h"
#include "engine_test_support.h"
#include "json_limits.h"
#include "test_folders.h"
#include "platform.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A scratch folder of its own per test, removed afterwards.
class JsonDataFiles : public ::testing::Test {
protected:
    // Binary mode keeps line ends and marks byte for byte on every platform. The stream is closed
    // when the function returns, so the caller can read the file at once. A second call with the
    // same name replaces the content, which the loops over "data.txt" depend on.
    fs::path write(const std::string& name, const std::string& content) {
        fs::path path = dir_ / velkPathFromUtf8(name);
        std::ofstream out(path, std::ios::binary);
        out << content;
        return path;
    }
    fs::path output() const { return dir_ / "final_sorted.xls"; }

    // Must stay declared before dir_: members are initialised in declaration order, and the
    // initialiser of dir_ calls path() on this object.
    ScratchFolder scratch_;
    fs::path dir_ = scratch_.path();
};

// Fixtures are read straight from the source tree, so tests must not write beside them; written
// files belong under dir_.
fs::path fixture(const std::string& name) {
    return velkPathFromUtf8(std::string(VELK_SOURCE_DIR) + "/tests/fixtures/engine/json/" + name);
}

// Gives JSON text with the core inside that many arrays: nested(2) is "[[1]]". The count must not
// be negative, because the cast to size_t would turn it into a huge length.
std::string nested(int levels, const std::string& core = "1") {
    return std::string(size_t(levels), '[') + core + std::string(size_t(levels), ']');
}

// Builds the nesting in memory instead of parsing it, so a value deeper than the parser's bound
// can reach the functions that walk a document. Each round moves the inner value, since copying it
// would repeat all the levels built so far.
Json nestedValue(int levels) {
    Json value = 1;
    for (int i = 0; i < levels; ++i) {
        Json outer = Json::array();
        outer.push_back(std::move(value));
        value = std::move(outer);
    }
    return value;
}

// Mostly compared as a whole, so the wording has to match the engine's message exactly. The number
// goes with the nested(512) and nested(513) cases; changing the bound means changing those too.
const std::string kDepthFailure = "JSON nesting deeper than 512 levels";

// ---- text forms ----------------------------------------------------------------

TEST(JsonText, LtrimBomRemovesOneMarkOnly) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The mark is the three bytes EF BB BF and counts only at the very start. Two marks leave one,
    // the first two bytes alone stay, and a mark after a space stays.
    const std::vector<Case> cases = {
        {"\xEF\xBB\xBF{}", "{}"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF{}", "\xEF\xBB\xBF{}"},
        {"{}", "{}"},
        {"", ""},
        {"\xEF\xBB", "\xEF\xBB"},
        {" \xEF\xBB\xBF", " \xEF\xBB\xBF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(ltrimBOM(c.in), c.out);
    }
}

TEST(JsonText, ToStrGivesTheTextFormOfEveryKind) {
    struct Case {
        std::string json;
        std::string text;
    };
    // Fractions are rounded to six decimals and then lose trailing zeros: 0.1234567 gives
    // 0.123457, and 2.50 gives 2.5. The sign survives rounding, so -0.0000001 ends as "-0". The
    // largest unsigned 64-bit number must keep all its digits, which a double could not hold. A
    // string at the top loses its quotes, but one inside an array keeps them, and object keys come
    // out sorted.
    const std::vector<Case> cases = {
        {"null", "null"},
        {"\"a \\\"q\\\" \\u00e9\"", "a \"q\" \xC3\xA9"},
        {"true", "true"},
        {"false", "false"},
        {"12", "12"},
        {"-7", "-7"},
        {"18446744073709551615", "18446744073709551615"},
        {"1.5", "1.5"},
        {"2.0", "2"},
        {"2.50", "2.5"},
        {"0.1234567", "0.123457"},
        {"1.2345678", "1.234568"},
        {"0.0", "0"},
        {"-0.0000001", "-0"},
        {"-2.25", "-2.25"},
        {"1e3", "1000"},
        {"{\"b\":1,\"a\":\"\xE7\x94\xB5\"}", "{\"a\":\"\xE7\x94\xB5\",\"b\":1}"},
        {"[1, 2.5, \"x\", null]", "[1,2.5,\"x\",null]"},
        {"{}", "{}"},
        {"[]", "[]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(toStr(Json::parse(c.json)), c.text);
    }
}

TEST(JsonText, DataTypeBucketKeys) {
    struct Case {
        std::string text;
        std::string key;
    };
    // All white space goes first, inner spaces included, so " 0 1 " becomes "01". What is left
    // counts as "01" when empty, and a single digit gets a leading zero. A single letter and
    // longer texts stay as they are.
    const std::vector<Case> cases = {
        {"1", "01"}, {"01", "01"}, {" 0 1 ", "01"}, {" 0 3", "03"}, {"3", "03"}, {"", "01"},
        {" \t\r\n", "01"}, {"A", "A"}, {"12", "12"}, {"x y", "xy"}, {"0", "00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(dataTypeBucketKey(c.text), c.key);
    }
}

// ---- roots ---------------------------------------------------------------------

TEST(JsonRoots, ScansConcatenatedRoots) {
    struct Case {
        std::string text;
        std::vector<std::string> roots;  // compact forms
    };
    // Vertical tab and form feed are no JSON white space, yet they are skipped between roots. The
    // string cases hold brackets, an escaped quote and an escaped backslash; misreading one of
    // them would end a root at the wrong place.
    const std::vector<Case> cases = {
        {"", {}},
        {" \t\n\v\f\r", {}},
        {"{\"a\":1}", {"{\"a\":1}"}},
        {"{\"a\":1}{\"b\":2}", {"{\"a\":1}", "{\"b\":2}"}},
        {"\n[1,2]\r\n  {\"b\":[3]}\n", {"[1,2]", "{\"b\":[3]}"}},
        {"{\"s\":\"}]{[\"}", {"{\"s\":\"}]{[\"}"}},
        {"{\"s\":\"a\\\"}\"}{}", {"{\"s\":\"a\\\"}\"}", "{}"}},
        {"{\"s\":\"back\\\\\"}", {"{\"s\":\"back\\\\\"}"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<Json> roots = parseJsonRoots(c.text);
        // Stops the test on a wrong count, because the loop below indexes both lists by the same
        // number.
        ASSERT_EQ(roots.size(), c.roots.size());
        for (size_t i = 0; i < roots.size(); ++i) EXPECT_EQ(roots[i].dump(), c.roots[i]);
    }
}

TEST(JsonRoots, FailureTexts) {
    const std::string outside = "origin file contains unexpected content outside JSON object";
    const std::string incomplete = "origin file contains incomplete JSON object";
    struct Case {
        std::string text;
        std::string message;  // exact, or a part of it when partOnly
        bool partOnly = false;
    };
    // A root here starts with a brace or bracket, so a bare 1 or a byte order mark is outside
    // content, although readJsonDataFile accepts both. A root that never closes is incomplete. One
    // that closes but is malformed, such as {"a":1] with the wrong closer, is left to the parser,
    // whose message is matched only in part.
    const std::vector<Case> cases = {
        {"{},", outside},
        {"{} x", outside},
        {"1", outside},
        {"\"text\"", outside},
        {"\xEF\xBB\xBF{}", outside},
        {"{\"a\":1", incomplete},
        {"{\"a\":\"}", incomplete},
        {"[[]", incomplete},
        {"{\"a\":\"\\", incomplete},
        {"{a}", "parse error", true},
        {"[1,]", "parse error", true},
        {"{\"a\":1]", "parse error", true},
        {nested(513), kDepthFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        std::string message = failureOf([&] { parseJsonRoots(c.text); });
        if (c.partOnly) {
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
        } else {
            EXPECT_EQ(message, c.message);
        }
    }
}

// Brackets inside strings are no nesting; escaped quotes and backslashes
// neither end a string early nor late, so the bound is met exactly where the
// parser meets it.
TEST(JsonRoots, TheNestingBoundCountsOnlyBracketsOutsideStrings) {
    struct Case {
        std::string text;
        std::string message;  // "" when the text parses
    };
    const std::string brackets = std::string(600, '[') + std::string(600, '{');
    // The outer array adds one level, so nested(511) inside it makes 512 and parses, while
    // nested(512) makes 513 and fails. In the "\\" case the string ends after the second
    // backslash; reading on would hide the brackets behind it. The leading "]" is a syntax error
    // before any depth is reached, so the depth message must not replace it.
    const std::vector<Case> cases = {
        {"{\"a\":\"" + brackets + "\"}", ""},
        {"{\"a\\\"" + brackets + "\":1}", ""},
        {"[\"\\\\\"," + nested(512) + "]", kDepthFailure},
        {"[\"\\\"\"," + nested(511) + "]", ""},
        {"[\"\\\"\"," + nested(512) + "]", kDepthFailure},
        {"[\"x\\u005b\"," + nested(511) + "]", ""},
        {"]" + nested(600), "parse error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        const std::string message = failureOf([&] { parseJsonBounded(c.text); });
        // Success needs its own exact check: find("") matches any message, so the other branch
        // would let an unexpected failure pass.
        if (c.message.empty()) {
            EXPECT_EQ(message, "");
        } else {
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
        }
    }
}

TEST(JsonRoots, AcceptsTheDeepestAllowedNesting) {
    // The upper edge of the bound; FailureTexts holds the partner case, where 513 levels fail.
    std::vector<Json> roots = parseJsonRoots(nested(512));
    ASSERT_EQ(roots.size(), 1u);
}

TEST(JsonRoots, AParseErrorIsARuntimeError) {
    // Pins the exception type, which the tests comparing only messages do not check.
    EXPECT_THROW(parseJsonRoots("{a}"), std::runtime_error);
}

// ---- reading a file ------------------------------------------------------------

TEST_F(JsonDataFiles, ReadsOneTextOrASequenceOfRoots) {
    struct Case {
        std::string content;
        std::string document;
    };
    // A text that parses as a whole is returned unwrapped, scalars included. Only when it holds
    // several roots do they become the elements of an array, so "[1] [2]" gives [[1],[2]]. A file
    // with nothing but white space or a mark gives an empty array, not an error.
    const std::vector<Case> cases = {
        {"{\"DATA_TYPE\":\"01\"}", "{\"DATA_TYPE\":\"01\"}"},
        {"\xEF\xBB\xBF{\"a\":1}", "{\"a\":1}"},
        {"  42  ", "42"},
        {"\"text\"", "\"text\""},
        {"{\"a\":1}{\"b\":2}", "[{\"a\":1},{\"b\":2}]"},
        {"[1] [2]", "[[1],[2]]"},
        {"", "[]"},
        {" \n\t ", "[]"},
        {"\xEF\xBB\xBF", "[]"},
        {nested(512), nested(512)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.substr(0, 40));
        EXPECT_EQ(readJsonDataFile(write("data.txt", c.content)).dump(), c.document);
    }
}

TEST_F(JsonDataFiles, ReadFailures) {
    struct Case {
        std::string content;
        std::string message;
    };
    // The last case counts the object as a level too: one plus 512 arrays is 513. The first two
    // show that a good first root does not rescue a file with a bad rest.
    const std::vector<Case> cases = {
        {"{\"a\":1},", "origin file contains unexpected content outside JSON object"},
        {"{\"a\":1} {\"b\":", "origin file contains incomplete JSON object"},
        {nested(600), kDepthFailure},
        {"{\"a\":" + nested(512) + "}", kDepthFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.substr(0, 40));
        fs::path path = write("data.txt", c.content);
        EXPECT_EQ(failureOf([&] { readJsonDataFile(path); }), c.message);
    }
    // Nothing writes this name in the test's own folder, so opening it must fail. The message
    // carries the path as UTF-8 text.
    fs::path missing = dir_ / "missing.txt";
    EXPECT_EQ(failureOf([&] { readJsonDataFile(missing); }), "Failed to open: " + velkPathToUtf8(missing));
}

TEST_F(JsonDataFiles, ExtremeNestingFailsWithoutExhaustingTheStack) {
    // At this depth a recursive parse could overflow the stack and end the whole test run, so the
    // bound has to stop it first. The second input has no closers at all, and the missing end is
    // reported instead of the depth.
    fs::path path = write("deep.txt", nested(200000));
    EXPECT_EQ(failureOf([&] { readJsonDataFile(path); }), kDepthFailure);
    EXPECT_EQ(failureOf([&] { parseJsonRoots(std::string(200000, '{')); }),
              "origin file contains incomplete JSON object");
}

// ---- record search and flattening ----------------------------------------------

TEST(JsonRecords, SearchGoesDepthFirstInKeyOrderAndStopsAtARecord) {
    // Keys are visited in sorted order, a, m, z, whatever their order in the text. The record
    // inside "z" is not listed because the search stops at its parent. The lower-case key does not
    // match, and JSON held in a string is not opened.
    Json document = Json::parse(R"({
        "z": {"DATA_TYPE": "03", "inner": {"DATA_TYPE": "09"}},
        "a": [{"DATA_TYPE": 1}, {"x": {"DATA_TYPE": "02"}}, 5, "{\"DATA_TYPE\":\"04\"}"],
        "m": {"data_type": "05"}
    })");
    std::vector<const Json*> list;
    collectDataTypedJsonRoots(document, list);
    ASSERT_EQ(list.size(), 3u);
    // Addresses are compared, not contents: the list points into the document, so the document
    // must outlive it and stay unchanged while the list is in use.
    EXPECT_EQ(list[0], &document["a"][0]);
    EXPECT_EQ(list[1], &document["a"][1]["x"]);
    EXPECT_EQ(list[2], &document["z"]);
}

TEST(JsonRecords, SearchAppendsToTheListAndIgnoresScalars) {
    Json record = Json::parse(R"({"DATA_TYPE":"01"})");
    // The null entry shows that the search adds to the list without clearing it. The temporary
    // scalars below leave no pointer behind, which would dangle after their statement.
    std::vector<const Json*> list = {nullptr};
    collectDataTypedJsonRoots(record, list);
    collectDataTypedJsonRoots(Json("text"), list);
    collectDataTypedJsonRoots(Json(3), list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1], &record);
}

TEST(JsonRecords, Flattening) {
    struct Case {
        std::string json;
        std::string prefix;
        Pairs pairs;
    };
    // Object keys are joined with underscores, so "V_A_Ua" under "Value" becomes Value_V_A_Ua. An
    // empty object yields no pair, while an empty array yields one with empty text. An array is a
    // comma list without outer brackets, and containers inside it stay compact JSON. With an empty
    // prefix no leading underscore is added.
    const std::vector<Case> cases = {
        {R"({"DATA_TYPE":"01","Monitor":"M1","Value":{"V_A_Ua":220.5}})",
         "",
         {{"DATA_TYPE", "01"}, {"Monitor", "M1"}, {"Value_V_A_Ua", "220.5"}}},
        {R"({"b":{},"a":[]})", "", {{"a", ""}}},
        {R"({"Value":{"P":[1,2.5,"x"]}})", "", {{"Value_P", "1,2.5,x"}}},
        {R"({"k":[[1,2],{"b":1,"a":2}]})", "", {{"k", "[1,2],{\"a\":2,\"b\":1}"}}},
        {R"(7)", "p", {{"p", "7"}}},
        {R"({"x":{"y":null}})", "p", {{"p_x_y", "null"}}},
        {R"([])", "", {{"", ""}}},
        {R"({"":1})", "", {{"", "1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        // The pair placed here beforehand must survive, since flattening appends to the caller's
        // list.
        Pairs pairs = {{"kept", "first"}};
        flattenJson(Json::parse(c.json), c.prefix, pairs);
        Pairs expected = {{"kept", "first"}};
        expected.insert(expected.end(), c.pairs.begin(), c.pairs.end());
        EXPECT_EQ(pairs, expected);
    }
}

TEST(JsonRecords, WalksRefuseADocumentBuiltDeeperThanTheBound) {
    Json deep = nestedValue(600);
    Pairs pairs;
    // An array is one text of its elements, not a descent of the walk.
    EXPECT_EQ(failureOf([&] { flattenJson(deep, "", pairs); }), "");
    Json deepObject = 1;
    // A brace list holding one pair that starts with a string becomes an object, so each round
    // adds one object level. Unlike arrays, these levels make flattening descend and reach the
    // bound.
    for (int i = 0; i < 600; ++i) deepObject = Json{{"k", std::move(deepObject)}};
    pairs.clear();
    EXPECT_EQ(failureOf([&] { flattenJson(deepObject, "", pairs); }), kDepthFailure);
    std::vector<const Json*> list;
    EXPECT_EQ(failureOf([&] { collectDataTypedJsonRoots(deep, list); }), kDepthFailure);
    EXPECT_EQ(failureOf([&] { collectDataTypedJsonRoots(deepObject, list); }), kDepthFailure);

    Json allowed = 1;
    // Exactly 512 levels must still pass, leaving one pair whose key joins all the k parts.
    for (int i = 0; i < 512; ++i) allowed = Json{{"k", std::move(allowed)}};
    pairs.clear();
    flattenJson(allowed, "", pairs);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].second, "1");
}

// ---- numbered keys ---------------------------------------------------------------

TEST(JsonMerge, NumberedKeysBecomeRangeKeys) {
    struct Case {
        std::string name;
        Pairs in;
        std::unordered_set<std::string> metaNames;
        Pairs out;
    };
    // A key splits into a base and a trailing index, and a base needs at least two different
    // indices to merge. Indices 2, 3 and 5 give [2-5] with four values, the missing 4 being the
    // text "null". When two keys share an index, as 1 and 01 do, the later value wins. A name in
    // metaNames keeps its key out of the merge: with "Ua_1" listed, Ua_2 is left alone and stays
    // too. Listing "Ub" does not protect Ub_1, because the whole value name has to match.
    const std::vector<Case> cases = {
        {"gap filled with null",
         {{"Value_V_A_HarmV_2", "1.1"}, {"Value_V_A_HarmV_3", "1.2"}, {"Value_V_A_HarmV_5", "1.4"}},
         {},
         {{"Value_V_A_HarmV[2-5]", "1.1,1.2,null,1.4"}}},
        {"letters and digits", {{"Value_I_B_H3", "7"}, {"Value_I_B_H4", "8"}}, {}, {{"Value_I_B_H[3-4]", "7,8"}}},
        {"single member stays", {{"Value_V_A_Ua_1", "5"}}, {}, {{"Value_V_A_Ua_1", "5"}}},
        {"model value name ending in a number",
         {{"Value_V_A_Ua_1", "5"}, {"Value_V_A_Ua_2", "6"}},
         {"Ua_1"},
         {{"Value_V_A_Ua_1", "5"}, {"Value_V_A_Ua_2", "6"}}},
        {"range sits at the first member, others copied in order",
         {{"DATA_TYPE", "01"}, {"Value_X_3", "c"}, {"Monitor", "M"}, {"Value_X_1", "a"}, {"Tail", "t"}},
         {},
         {{"DATA_TYPE", "01"}, {"Value_X[1-3]", "a,null,c"}, {"Monitor", "M"}, {"Tail", "t"}}},
        {"same index twice keeps the later value",
         {{"Value_X_1", "a"}, {"Value_X_2", "b"}, {"Value_X_01", "z"}},
         {},
         {{"Value_X[1-2]", "z,b"}}},
        {"one index twice does not qualify",
         {{"Value_X_1", "a"}, {"Value_X_1[0-3]", "b"}},
         {},
         {{"Value_X_1", "a"}, {"Value_X_1[0-3]", "b"}}},
        {"key cut at the first bracket",
         {{"Value_V_A_HarmV_2[x]", "1"}, {"Value_V_A_HarmV_3", "2"}},
         {},
         {{"Value_V_A_HarmV[2-3]", "1,2"}}},
        {"no underscore, no member", {{"H3", "1"}, {"H4", "2"}}, {}, {{"H3", "1"}, {"H4", "2"}}},
        {"letters must be ASCII letters only",
         {{"Value_H_3", "1"}, {"Value_H3x", "2"}, {"Value_H3", "3"}},
         {},
         {{"Value_H_3", "1"}, {"Value_H3x", "2"}, {"Value_H3", "3"}}},
        {"both forms of one base",
         {{"Value_H_3", "1"}, {"Value_H4", "2"}},
         {},
         {{"Value_H[3-4]", "1,2"}}},
        {"phase value name not in the model",
         {{"Value_V_T_Ub_1", "1"}, {"Value_V_T_Ub_2", "2"}},
         {"Ub"},
         {{"Value_V_T_Ub[1-2]", "1,2"}}},
        {"value-name part found after the last phase piece",
         {{"Value_A_V_B_H_1", "1"}, {"Value_A_V_B_H_2", "2"}},
         {"H_1", "H_2"},
         {{"Value_A_V_B_H_1", "1"}, {"Value_A_V_B_H_2", "2"}}},
        {"a line break in the base keeps the key whole",
         {{"Val\nue_X_1", "1"}, {"Val\nue_X_2", "2"}},
         {},
         {{"Val\nue_X_1", "1"}, {"Val\nue_X_2", "2"}}},
        {"indices at the 32-bit edge",
         {{"K_2147483646", "a"}, {"K_2147483647", "b"}},
         {},
         {{"K[2147483646-2147483647]", "a,b"}}},
        {"empty list", {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mergeSequences(c.in, c.metaNames), c.out);
    }
}

TEST(JsonMerge, Failures) {
    struct Case {
        std::string name;
        Pairs in;
        std::string message;
    };
    // 2147483648 is one above the largest signed 32-bit number and fails even as a lone key that
    // would not merge. The span counts both ends: 0 to 100000 is 100001 indices, one too many.
    // Without a bound, two keys far apart would produce a "null" for each index between them.
    const std::vector<Case> cases = {
        {"index beyond 32 bits", {{"Value_X_2147483648", "1"}}, "stoi"},
        {"letter form index beyond 32 bits", {{"Value_H99999999999", "1"}}, "stoi"},
        {"span of two billion indices",
         {{"Value_X_2", "1"}, {"Value_X_2000000000", "2"}},
         "numbered keys of Value_X span more than 100000 indices (2 to 2000000000)"},
        {"span just beyond the bound",
         {{"Value_X_0", "1"}, {"Value_X_100000", "2"}},
         "numbered keys of Value_X span more than 100000 indices (0 to 100000)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf([&] { mergeSequences(c.in, {}); }), c.message);
    }
    // 1 to 100000 is exactly 100000 indices, the widest span accepted.
    Pairs widest = {{"Value_X_1", "a"}, {"Value_X_100000", "b"}};
    Pairs merged = mergeSequences(widest, {});
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].first, "Value_X[1-100000]");
}

// ---- applying a document ---------------------------------------------------------

TEST_F(JsonDataFiles, RecordsFillOneBucketPerDataType) {
    WorkbookContext context;
    applyJsonDataToWorkbook(context, readJsonDataFile(fixture("two_records.txt")), output());
    ASSERT_EQ(context.jsonData.size(), 2u);
    const JsonDataBucket& first = context.jsonData.at("01");
    EXPECT_TRUE(first.filled);
    EXPECT_EQ(first.values.at("Value_V_A_Ua"), "220.5");
    EXPECT_EQ(first.values.at("Value_V_A_HarmV[2-5]"), "1.1,1.2,null,1.4");
    // The merged members must be gone, leaving their values only under the range key.
    EXPECT_EQ(first.values.count("Value_V_A_HarmV_2"), 0u);
    ASSERT_EQ(first.headers.size(), 5u);
    const std::vector<std::string> headerKeys = {"DATA_TYPE", "Monitor", "Value_FLAG", "Value_TIME",
                                                 "Value_interval"};
    for (size_t i = 0; i < headerKeys.size(); ++i) EXPECT_EQ(first.headers[i].key, headerKeys[i]);
    // The record's own text stays "1" although its bucket is "01"; padding applies to the bucket
    // key, not to the stored value.
    EXPECT_EQ(first.headers[0].value, "1");
    EXPECT_EQ(first.values.at("DATA_TYPE"), "1");
    EXPECT_EQ(context.jsonData.at("02").values.at("Value_I_B_Ib"), "3");
    EXPECT_TRUE(fs::exists(output()));
}

TEST_F(JsonDataFiles, TheFirstRecordOfADataTypeWins) {
    WorkbookContext context;
    // Both spellings lead to bucket "01", so the second record is dropped within one call, and the
    // number 1 in the next call meets the bucket already filled.
    applyJsonDataToWorkbook(context, Json::parse(R"([{"DATA_TYPE":"01","v":"first"},{"DATA_TYPE":" 1","v":"second"}])"),
                            output());
    applyJsonDataToWorkbook(context, Json::parse(R"({"DATA_TYPE":1,"v":"third"})"), output());
    ASSERT_EQ(context.jsonData.size(), 1u);
    EXPECT_EQ(context.jsonData.at("01").values.at("v"), "first");
}

TEST_F(JsonDataFiles, BucketKeyOfEachRecord) {
    struct Case {
        std::string document;
        std::string bucket;
    };
    // An object under DATA_TYPE flattens to DATA_TYPE_x or to nothing, so no plain DATA_TYPE is
    // left and the key falls back to "01". Null turns into the text "null", which is not empty and
    // is used as it stands. A document without any record is taken whole as one.
    const std::vector<Case> cases = {
        {R"({"DATA_TYPE":3,"v":1})", "03"},
        {R"({"DATA_TYPE":" 0 3","v":1})", "03"},
        {R"({"DATA_TYPE":"A","v":1})", "A"},
        {R"({"DATA_TYPE":{"x":1},"v":1})", "01"},
        {R"({"DATA_TYPE":{},"v":1})", "01"},
        {R"({"DATA_TYPE":"","v":1})", "01"},
        {R"({"DATA_TYPE":null,"v":1})", "null"},
        {R"({"v":1})", "01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        // A new context for each case, as a bucket left from the previous one would break the size
        // check and begin().
        WorkbookContext context;
        applyJsonDataToWorkbook(context, Json::parse(c.document), output());
        ASSERT_EQ(context.jsonData.size(), 1u);
        EXPECT_EQ(context.jsonData.begin()->first, c.bucket);
        EXPECT_EQ(context.jsonData.begin()->second.values.at("v"), "1");
    }
}

TEST_F(JsonDataFiles, AnEmptyFileFillsBucket01WithOneEmptyKey) {
    WorkbookContext context;
    // The empty file reads as an empty array, which holds no record and flattens to one pair with
    // empty key and text. That still fills the bucket, so the real record applied next is refused.
    applyJsonDataToWorkbook(context, readJsonDataFile(write("empty.txt", "")), output());
    applyJsonDataToWorkbook(context, Json::parse(R"({"DATA_TYPE":"01","v":"later"})"), output());
    ASSERT_EQ(context.jsonData.size(), 1u);
    const JsonDataBucket& bucket = context.jsonData.at("01");
    EXPECT_EQ(bucket.values, (MeasuredValues{{"", ""}}));
    EXPECT_TRUE(bucket.headers.empty());
}

TEST_F(JsonDataFiles, ARecordWrappedInAStringIsOneValue) {
    WorkbookContext context;
    applyJsonDataToWorkbook(context, readJsonDataFile(fixture("wrapped_record.txt")), output());
    // The string is not parsed again, so its inner DATA_TYPE of "02" has no effect and the outer
    // document lands in "01".
    const JsonDataBucket& bucket = context.jsonData.at("01");
    EXPECT_EQ(bucket.values.at("body"), "{\"DATA_TYPE\":\"02\",\"Value_V_A_Ua\":1}");
    EXPECT_EQ(context.jsonData.count("02"), 0u);
}

TEST_F(JsonDataFiles, ModelValueNamesStopTheMerge) {
    WorkbookContext context;
    // The names have to be in the context before the data is applied, because the merge happens
    // during that call.
    context.metaNames = {"Ua_1"};
    applyJsonDataToWorkbook(context, Json::parse(R"({"Value_V_A_Ua_1":1,"Value_V_A_Ua_2":2})"), output());
    const JsonDataBucket& bucket = context.jsonData.at("01");
    EXPECT_EQ(bucket.values.at("Value_V_A_Ua_1"), "1");
    EXPECT_EQ(bucket.values.at("Value_V_A_Ua_2"), "2");
}

TEST_F(JsonDataFiles, AFailedMergeLeavesEarlierBuckets) {
    WorkbookContext context;
    // Records are stored one after another without rollback. The first is already in its bucket
    // when the second fails on its span of 1 to 9999999, and the failing one leaves no half-filled
    // bucket "02".
    Json document = Json::parse(R"([{"DATA_TYPE":"01","v":1},{"DATA_TYPE":"02","Value_X_1":1,"Value_X_9999999":2}])");
    EXPECT_EQ(failureOf([&] { applyJsonDataToWorkbook(context, document, output()); }),
              "numbered keys of Value_X span more than 100000 indices (1 to 9999999)");
    EXPECT_TRUE(context.jsonData.at("01").filled);
    EXPECT_EQ(context.jsonData.count("02"), 0u);
}

}  // namespace

// The JSON searches that read received message bodies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "trace_routing.h"

namespace {

using nlohmann::json;

// Pins how ids, types, report names and time stamps are read out of message bodies. The find
// functions take parsed JSON and report a hit through their return value, while the FromJsonText
// functions parse by themselves and answer empty or 0 both for no JSON and for no hit. The monitor
// id and time stamp searches try an object's own members before nested ones. The searches differ
// in whether member names must match exactly and whether JSON held as text inside a member is
// opened, so a rule seen in one table does not carry over to another.
TEST(RoutingRules, ScalarTextForms) {
    struct Case {
        const char* text;
        std::string expected;
    };
    // Whole numbers keep all their digits, up to the largest unsigned 64-bit value. Reals are cut
    // to six significant digits, so 1234567.0 becomes 1.23457e+06 and 1.0 loses its fraction.
    // Objects and arrays come out as compact JSON with the members in key order.
    const std::vector<Case> cases = {
        {"null", ""},          {"\"a b\"", "a b"},       {"true", "true"},      {"false", "false"},
        {"17", "17"},          {"-17", "-17"},           {"18446744073709551615", "18446744073709551615"},
        {"1.5", "1.5"},        {"1.0", "1"},             {"1234567.0", "1.23457e+06"},
        {"0.0000001", "1e-07"}, {"{\"b\":1,\"a\":[1, 2]}", "{\"a\":[1,2],\"b\":1}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(jsonScalarToString(json::parse(c.text)), c.expected);
    }
}

TEST(RoutingRules, DataTypeNormalForm) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // White space is removed everywhere, not just at the ends, and a single digit then gets a
    // leading zero: " 0 2 " becomes 02 and "1" becomes 01. Other text stays as it is, including
    // the single letter "a" and "-1". Nothing left over gives unknown.
    const std::vector<Case> cases = {
        {"1", "01"}, {" 0 2 ", "02"}, {"\t3\n", "03"}, {"01", "01"}, {"", "unknown"}, {"  ", "unknown"},
        {"10", "10"}, {"a", "a"},      {"Ab.", "Ab."},  {"-1", "-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(normalizeDataType(c.text), c.expected);
    }
}

TEST(RoutingRules, LooksLikeJsonText) {
    // The first character after white space decides. A quoted "{}" starts with a quote and "x{"
    // with a letter, so neither counts.
    EXPECT_TRUE(looksLikeJsonText(" \n{\"a\":1}"));
    EXPECT_TRUE(looksLikeJsonText("[1]"));
    EXPECT_FALSE(looksLikeJsonText("  "));
    EXPECT_FALSE(looksLikeJsonText("\"{}\""));
    EXPECT_FALSE(looksLikeJsonText("x{"));
}

TEST(RoutingRules, MonitorIdSearch) {
    struct Case {
        const char* name;
        const char* body;
        bool found;
        std::string id;
    };
    // Member names are compared trimmed and in lower case, but a text is opened as JSON only under
    // the exact names body and messageBody. Empty and null values do not end the search. The
    // parsed object holds its members sorted by name, which is why "a" is visited before "b"
    // although the text has "b" first.
    const std::vector<Case> cases = {
        {"trimmed lower-case member name", R"({" MonitorId ":"  MP-01 "})", true, "MP-01"},
        {"every key of the list", R"({"measure_point_id":7})", true, "7"},
        {"an empty value goes on", R"({"monitor":"","mp_id":"M2"})", true, "M2"},
        {"null value goes on", R"({"monitor":null})", false, ""},
        {"outer level wins over nested", R"({"a":{"monitor":"inner"},"mpid":"outer"})", true, "outer"},
        {"members in key order", R"({"b":{"monitor":"B"},"a":{"monitor":"A"}})", true, "A"},
        {"arrays element by element", R"([{"x":1},{"measureid":"E2"}])", true, "E2"},
        {"nested JSON text under messageBody", R"({"messageBody":"{\"id\":1,\"monitorId\":\"N1\"}"})", true, "N1"},
        {"nested text before its own member", R"({"body":"{\"monitor\":\"T\"}","z":{"monitor":"Z"}})", true, "T"},
        {"nested text only under the exact names", R"({"MessageBody":"{\"monitor\":\"T\"}"})", false, ""},
        {"a nested text that is no JSON is passed over", R"({"body":"{oops","q":{"mp_id":"Q"}})", true, "Q"},
        {"number value", R"({"monitor":12.5})", true, "12.5"},
        {"not an object", R"("monitor")", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string id;
        EXPECT_EQ(findMonitorIdValue(json::parse(c.body), id), c.found);
        // The output is checked only after a hit; what it holds otherwise is not part of the rule.
        if (c.found) {
            EXPECT_EQ(id, c.id);
        }
    }
}

TEST(RoutingRules, GuidFromJsonText) {
    struct Case {
        const char* name;
        std::string text;
        std::string guid;
    };
    // The member "key" is a fallback, used when no guid is found anywhere: with key k outside and
    // guid g-3 inside messageBody the answer is g-3. It counts only as a member of a root object,
    // not deeper and not within a root array.
    const std::vector<Case> cases = {
        {"guid member", R"({"guid":" g-1 "})", "g-1"},
        {"trace_guid nested", R"({"a":[{"TraceGuid":"g-2"}]})", "g-2"},
        {"inside messageBody", R"({"key":"k","messageBody":"{\"guid\":\"g-3\"}"})", "g-3"},
        {"root key as fallback", R"({"key":" k-1 ","x":{"key":"deep"}})", "k-1"},
        {"root key null", R"({"key":null})", ""},
        {"key only at the root", R"({"x":{"key":"deep"}})", ""},
        {"no JSON", "not json", ""},
        {"array root without guid", R"([{"key":"k"}])", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(guidFromJsonText(c.text), c.guid);
    }
}

TEST(RoutingRules, TimestampSearch) {
    struct Case {
        const char* name;
        std::string text;
        long long expected;
    };
    // The list of names sets the order, not the object: Value_TIME sorts before time, yet time
    // wins with 5. A value that is zero, negative, not numeric or too large for a signed 64-bit
    // number is passed over and never clamped. The result 0 therefore means that no usable stamp
    // was found.
    const std::vector<Case> cases = {
        {"keys in list order", R"({"Value_TIME":9,"time":5})", 5},
        {"a zero goes on", R"({"time":0,"Value_TIME":9})", 9},
        {"string read from its start", R"({"timestamp":" +2001xyz"})", 2001},
        {"date text gives its year", R"({"Value_TIME":"2024-05-01 10:00:00"})", 2024},
        {"real truncated", R"({"time":12.9})", 12},
        {"negative skipped", R"({"time":-5,"timeStamp":3})", 3},
        {"string without digits skipped", R"({"Time":"abc","valueTime":4})", 4},
        {"string beyond 64 bits skipped", R"({"Time":"99999999999999999999","valueTime":4})", 4},
        {"unsigned beyond 64 bits skipped", R"({"Time":18446744073709551615,"valueTime":4})", 4},
        {"huge real skipped", R"({"Time":1e300,"valueTime":4})", 4},
        {"boolean skipped", R"({"time":true})", 0},
        {"nested in key order", R"({"b":{"time":2},"a":{"time":1}})", 1},
        {"outer level first", R"({"a":{"time":1},"time":7})", 7},
        {"arrays", R"([{"x":1},[{"storeTimestamp":8}]])", 8},
        {"not inside nested JSON texts", R"({"messageBody":"{\"time\":5}"})", 0},
        {"exact names only", R"({"TIME":5})", 0},
        {"no JSON", "time=5", 0},
        {"64-bit value", R"({"time":1700000000000})", 1700000000000LL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(timestampFromJsonText(c.text), c.expected);
    }
}

TEST(RoutingRules, DataTypeSearch) {
    struct Case {
        const char* name;
        const char* body;
        bool found;
        std::string type;
    };
    // A null value still counts as found and gives unknown, unlike in the monitor id search, where
    // null goes on. The name must match in its exact case, and JSON texts under body are not
    // opened.
    const std::vector<Case> cases = {
        {"number", R"({"DATA_TYPE":1})", true, "01"},
        {"text with blanks", R"({"DATA_TYPE":" 0 2 "})", true, "02"},
        {"null gives unknown", R"({"DATA_TYPE":null})", true, "unknown"},
        {"nested", R"({"a":[{"DATA_TYPE":"03"}]})", true, "03"},
        {"exact name only", R"({"data_type":"01"})", false, ""},
        {"not in nested JSON texts", R"({"body":"{\"DATA_TYPE\":\"01\"}"})", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string type;
        EXPECT_EQ(findDataTypeValue(json::parse(c.body), type), c.found);
        if (c.found) {
            EXPECT_EQ(type, c.type);
        }
    }
}

TEST(RoutingRules, ReportNameSearch) {
    struct Case {
        const char* name;
        const char* body;
        bool found;
        std::string report;
    };
    // rpt_id is preferred to rpt_name, but only when it holds something, so an empty rpt_id leads
    // on to A.
    const std::vector<Case> cases = {
        {"list order", R"({"rpt_no":2,"rpt_name":"N","rpt_id":"I"})", true, "I"},
        {"an empty value goes on", R"({"rpt_id":"","rpt_name":"A"})", true, "A"},
        {"trimmed", R"({"report_name":"  R  "})", true, "R"},
        {"number", R"({"rpt_no":2})", true, "2"},
        {"nested", R"([{"x":{"rpt_name":"deep"}}])", true, "deep"},
        {"none", R"({"rpt":"x"})", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string report;
        EXPECT_EQ(findReportNameValue(json::parse(c.body), report), c.found);
        if (c.found) {
            EXPECT_EQ(report, c.report);
        }
    }
}

// A hostile body must not run the consumer thread's stack out: deeper than
// the bound it counts as no JSON, and nested texts share the one bound.
TEST(RoutingRules, DeepNestingCountsAsNoJson) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    json parsed;
    EXPECT_FALSE(parseMessageJson(deep, parsed));
    EXPECT_EQ(guidFromJsonText(deep), "");
    EXPECT_EQ(timestampFromJsonText(deep), 0);

    // The bound is inclusive: a body nested exactly this deep still parses.
    const std::string withinBound = std::string(kMaxMessageJsonDepth, '[') + std::string(kMaxMessageJsonDepth, ']');
    EXPECT_TRUE(parseMessageJson(withinBound, parsed));

    // 300 levels outside plus 300 inside a nested text: the inner part is passed over.
    std::string inner = std::string(300, '[') + R"({"guid":"inner"})" + std::string(300, ']');
    std::string outer;
    for (int i = 0; i < 299; ++i) outer += "[";
    // The object around the text is level 300, after 299 arrays. dump() escapes the quotes of the
    // inner text, so it stays a plain string value while the outer body is parsed.
    outer += json{{"body", inner}}.dump();
    for (int i = 0; i < 299; ++i) outer += "]";
    ASSERT_TRUE(parseMessageJson(outer, parsed));
    // 300 levels outside and 301 inside, the guid's object included, make 601, which is over the
    // bound. In the last check only one level lies outside, 302 in all, and the guid is found. A
    // bound moved out of that range needs new counts here.
    EXPECT_EQ(guidFromJsonText(outer), "");
    // The same nested text near the top is found.
    EXPECT_EQ(guidFromJsonText(json{{"body", inner}}.dump()), "inner");
}

}  // namespace

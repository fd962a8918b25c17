// The window-free rules of the JSON records page: records made from events,
// data types, replacement of data records, membership in a workspace and
// the texts the page shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display_lines_test_support.h"
#include "json_records.h"
#include "windows_path_forms.h"

namespace {

// Tests the rules that turn events into records, store and remove them, and format them for
// display. An event goes through jsonItemFromEvent, which settles kind, title, workspace and data
// type, and then through storeJsonRecord, which may put it in place of an earlier data record.
// Folder membership and removal are checked on bare records that skip this path. The later tests
// cover the detail text, with its line breaks and size limit, and the labels. Many tests run a
// table of cases and trace the row, so a failure shows which one it was.
VelkMqEvent event(const std::string& kind, const std::string& title, const std::string& body,
                  const std::string& path, const std::string& monitorId, const std::string& traceDir) {
    return VelkMqEvent{kind, title, body, path, monitorId, traceDir};
}

// Fills just what the folder rules look at; title, body and monitor stay empty. The workspace and
// the path are set apart from each other so that a case can make them disagree.
JsonItem record(const std::string& traceDir, const std::string& path) {
    JsonItem item;
    item.kind = "trace";
    item.traceDir = traceDir;
    item.path = path;
    return item;
}

TEST(JsonRecords, EventWithoutKindOrTitleBecomesATraceRecord) {
    // The kind has to be settled before the title, because an empty title takes the kind after its
    // own fallback to "trace". The data type stays empty here, whereas a data record without one
    // gets "unknown".
    const JsonItem item = jsonItemFromEvent(event("", "", "{}", "", "", ""));
    EXPECT_EQ(item.kind, "trace");
    EXPECT_EQ(item.title, "trace");
    EXPECT_EQ(item.traceDir, "");
    EXPECT_EQ(item.dataType, "");
    EXPECT_EQ(jsonGroupOf(item.kind), 2);
}

TEST(JsonRecords, EventTitleIsKeptAndEmptyTitleTakesTheKind) {
    EXPECT_EQ(jsonItemFromEvent(event("sent", "Send x", "", "", "", "")).title, "Send x");
    EXPECT_EQ(jsonItemFromEvent(event("sent", "", "", "", "", "")).title, "sent");
}

TEST(JsonRecords, WorkspaceComesFromTheEventElseFromTheFilesFolder) {
    SKIP_WITHOUT_WINDOWS_PATH_FORMS();
    // The event's own workspace and the file's folder differ on purpose, a against b, to show that
    // the event's value wins.
    const JsonItem own = jsonItemFromEvent(event("trace", "t", "b", "C:\\w\\b\\origin1.txt", "M-1", "C:\\w\\a"));
    EXPECT_EQ(own.traceDir, "C:\\w\\a");
    EXPECT_EQ(own.monitor, "M-1");
    EXPECT_EQ(own.path, "C:\\w\\b\\origin1.txt");
    EXPECT_EQ(own.body, "b");
    const JsonItem derived = jsonItemFromEvent(event("trace", "t", "b", "C:\\w\\b\\origin1.txt", "", ""));
    EXPECT_EQ(derived.traceDir, "C:\\w\\b");
}

TEST(JsonRecords, DataTypeIsFoundAndNormalised) {
    struct Case {
        const char* body;
        bool found;
        const char* dataType;
    };
    // White space is removed anywhere in the value, so "0 3" becomes "03", and a single digit gets
    // a leading zero, while "1.5" and "true" stay as they are. An object's own key wins over
    // nested ones. Otherwise the search goes depth first and takes the first hit: array elements
    // in order, object members in the sorted key order of nlohmann::json, which is why "a" is
    // searched before "b" although it is written later. The key must match in letter case and be a
    // key, not a string value.
    const std::vector<Case> cases = {
        {R"({"DATA_TYPE":" 1 "})", true, "01"},
        {R"({"DATA_TYPE":2})", true, "02"},
        {R"({"DATA_TYPE":"0 3"})", true, "03"},
        {R"({"DATA_TYPE":"\t1\r\n"})", true, "01"},
        {R"({"DATA_TYPE":"12"})", true, "12"},
        {R"({"DATA_TYPE":1.5})", true, "1.5"},
        {R"({"DATA_TYPE":""})", true, ""},
        {R"({"DATA_TYPE":true})", true, "true"},
        {R"({"DATA_TYPE":null})", true, "null"},
        {R"({"DATA_TYPE":"03","inner":{"DATA_TYPE":"02"}})", true, "03"},
        {R"({"b":{"DATA_TYPE":"02"},"a":[{"x":1},{"DATA_TYPE":"03"}]})", true, "03"},
        {R"([{"x":1},[{"DATA_TYPE":"2"}],{"DATA_TYPE":"3"}])", true, "02"},
        {R"({"a":{"b":{"c":{"DATA_TYPE":"1"}}},"z":{"DATA_TYPE":"3"}})", true, "01"},
        {R"({"data_type":"01"})", false, ""},
        {R"("DATA_TYPE")", false, ""},
        {R"(7)", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // Starts non-empty so that the row with an empty DATA_TYPE proves the value was
        // overwritten with "".
        std::string dataType = "before";
        EXPECT_EQ(findDataTypeInJson(nlohmann::json::parse(c.body), dataType), c.found);
        if (c.found) {
            EXPECT_EQ(dataType, c.dataType);
        }
    }
}

TEST(JsonRecords, BodyWithoutDataTypeGivesUnknown) {
    struct Case {
        const char* body;
        const char* dataType;
    };
    // A value that is empty once blanks are removed counts as unknown, though findDataTypeInJson
    // reports it as found. Text after a complete JSON value makes the whole body unreadable, so
    // its "01" is not used.
    const std::vector<Case> cases = {
        {R"({"DATA_TYPE":"01"})", "01"}, {R"({"DATA_TYPE":""})", "unknown"}, {R"({"DATA_TYPE":"  "})", "unknown"},
        {R"({"other":1})", "unknown"},   {"not json", "unknown"},            {"", "unknown"},
        {"{\"DATA_TYPE\":\"01\"} trailing", "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(dataTypeOfBody(c.body), c.dataType);
    }
}

TEST(JsonRecords, ScalarTextOfEachKindOfValue) {
    struct Case {
        const char* json;
        const char* text;
    };
    // Strings come without their quotes. Floating-point values keep six significant digits, so
    // 1234567.0 becomes 1.23457e+06, while the largest unsigned 64-bit integer keeps all its
    // digits. Objects and arrays are printed compactly with sorted keys.
    const std::vector<Case> cases = {
        {R"("文本")", "文本"},  {"-5", "-5"},    {"18446744073709551615", "18446744073709551615"},
        {"1.5", "1.5"},         {"1234567.0", "1.23457e+06"},  {"0.0001", "0.0001"},
        {"false", "false"},     {"null", "null"}, {R"({"b": [1, 2], "a": "x"})", R"({"a":"x","b":[1,2]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(jsonScalarString(nlohmann::json::parse(c.json)), c.text);
    }
}

TEST(JsonRecords, SecondDataRecordOfTheSameTypeAndWorkspaceReplacesTheFirst) {
    std::vector<JsonItem> items;
    // Starts true so that the first store has to write false itself; a call that left the flag
    // alone would fail the check below.
    bool replaced = true;
    EXPECT_EQ(storeJsonRecord(items, jsonItemFromEvent(event("sent", "Send", "{}", "", "", "C:\\w\\a")), replaced), 0);
    EXPECT_FALSE(replaced);
    // The result is the record's index in the list. The type "1" is normalised to "01" before it
    // is added to the title, so the later event with "01" matches this record.
    EXPECT_EQ(storeJsonRecord(items,
                              jsonItemFromEvent(event("data", "first", R"({"DATA_TYPE":"1"})",
                                                      "C:\\w\\a\\jsondata_01.txt", "M-1", "C:\\w\\a")),
                              replaced),
              1);
    EXPECT_FALSE(replaced);
    EXPECT_EQ(items[1].title, "first DATA_TYPE=01");
    EXPECT_EQ(items[1].dataType, "01");
    // Placed behind the data record so that a replacement in position 1 can be told from a removal
    // followed by an append.
    storeJsonRecord(items, jsonItemFromEvent(event("trace", "reply", "{}", "", "", "C:\\w\\a")), replaced);

    // The same workspace written with slashes is the same folder.
    EXPECT_EQ(storeJsonRecord(items,
                              jsonItemFromEvent(event("data", "second", R"({"DATA_TYPE":"01"})",
                                                      "C:/w/a/jsondata_01.txt", "M-2", "C:/w/a")),
                              replaced),
              1);
    EXPECT_TRUE(replaced);
    ASSERT_EQ(items.size(), 3u);
    // The new record takes over whole: title, monitor, path and the workspace spelling all come
    // from the second event, while its neighbours keep their places.
    EXPECT_EQ(items[1].title, "second DATA_TYPE=01");
    EXPECT_EQ(items[1].monitor, "M-2");
    EXPECT_EQ(items[1].path, "C:/w/a/jsondata_01.txt");
    EXPECT_EQ(items[1].traceDir, "C:/w/a");
    EXPECT_EQ(items[0].kind, "sent");
    EXPECT_EQ(items[2].kind, "trace");
}

TEST(JsonRecords, DataRecordsOfOtherTypesOrWorkspacesAreKept) {
    struct Case {
        const char* name;
        VelkMqEvent second;
        size_t records;
    };
    const VelkMqEvent first = event("data", "d", R"({"DATA_TYPE":"01"})", "", "", "C:\\w\\a");
    // Replacement needs two data records with the same folder and the same normalised type. In the
    // last row " 1" becomes "01" and the slashes match the backslashes, so one record remains.
    // Folders that differ in letter case stay apart.
    const std::vector<Case> cases = {
        {"other workspace", event("data", "d", R"({"DATA_TYPE":"01"})", "", "", "C:\\w\\b"), 2},
        {"other data type", event("data", "d", R"({"DATA_TYPE":"02"})", "", "", "C:\\w\\a"), 2},
        {"other letter case of the folder", event("data", "d", R"({"DATA_TYPE":"01"})", "", "", "C:\\W\\A"), 2},
        {"a trace reply", event("trace", "d", R"({"DATA_TYPE":"01"})", "", "", "C:\\w\\a"), 2},
        {"same type and workspace", event("data", "d", R"({"DATA_TYPE":" 1"})", "", "", "C:/w/a"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<JsonItem> items;
        bool replaced = false;
        storeJsonRecord(items, jsonItemFromEvent(first), replaced);
        storeJsonRecord(items, jsonItemFromEvent(c.second), replaced);
        EXPECT_EQ(items.size(), c.records);
        // The flag must agree with the count: it is true exactly when two stores left one record.
        EXPECT_EQ(replaced, c.records == 1);
    }
}

TEST(JsonRecords, DataRecordsWithoutWorkspaceNeverReplaceEachOther) {
    std::vector<JsonItem> items;
    bool replaced = false;
    storeJsonRecord(items, jsonItemFromEvent(event("data", "d", "x", "", "", "")), replaced);
    // Both records have an empty workspace and the type "unknown". Equal values are not enough
    // here: an empty workspace identifies nothing, so the second record must not overwrite the
    // first.
    storeJsonRecord(items, jsonItemFromEvent(event("data", "d", "y", "", "", "")), replaced);
    EXPECT_FALSE(replaced);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].title, "d DATA_TYPE=unknown");
}

TEST(JsonRecords, MembershipInAMonitorKey) {
    struct Case {
        const char* name;
        JsonItem item;
        const char* key;
        bool belongs;
    };
    // A record belongs when the key is empty, when its workspace is the key, when its file lies
    // inside the key, or when it has no path, even if its workspace is another one. Being inside
    // is decided at a separator: C:\w\ab begins with the text C:\w\a but is a sibling folder.
    const std::vector<Case> cases = {
        {"every record for all monitors", record("C:\\w\\b", "C:\\w\\b\\x.txt"), "", true},
        {"its own workspace", record("C:\\w\\a", "C:\\elsewhere\\x.txt"), "C:\\w\\a", true},
        {"its workspace in slashes", record("C:/w/a", "C:\\elsewhere\\x.txt"), "C:\\w\\a", true},
        {"a file inside the key", record("", "C:\\w\\a\\x.txt"), "C:\\w\\a", true},
        {"no path at all", record("C:\\w\\b", ""), "C:\\w\\a", true},
        {"another workspace", record("C:\\w\\b", "C:\\w\\b\\x.txt"), "C:\\w\\a", false},
        {"a sibling beginning with the key's name", record("C:\\w\\ab", "C:\\w\\ab\\x.txt"), "C:\\w\\a", false},
        {"another letter case", record("C:\\W\\A", "C:\\W\\A\\x.txt"), "C:\\w\\a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jsonItemBelongsTo(c.item, c.key), c.belongs);
    }
}

TEST(JsonRecords, LatestRecordUnderAKey) {
    // The workspaces alternate so that the last record of the list is not the last one of a: the
    // empty key gives index 3, a gives 2, and an unmatched key or an empty list gives -1.
    const std::vector<JsonItem> items = {record("C:\\w\\a", "C:\\w\\a\\1.txt"), record("C:\\w\\b", "C:\\w\\b\\2.txt"),
                                         record("C:\\w\\a", "C:\\w\\a\\3.txt"), record("C:\\w\\b", "C:\\w\\b\\4.txt")};
    EXPECT_EQ(latestJsonIndexUnder(items, ""), 3);
    EXPECT_EQ(latestJsonIndexUnder(items, "C:\\w\\a"), 2);
    EXPECT_EQ(latestJsonIndexUnder(items, "C:\\w\\c"), -1);
    EXPECT_EQ(latestJsonIndexUnder({}, ""), -1);
}

TEST(JsonRecords, TraceStartRemovesTheWorkspacesRecordsButNotThoseWithoutPath) {
    std::vector<JsonItem> items = {
        record("C:\\w\\a", "C:\\w\\a\\1.txt"),  // its folder
        record("", "C:\\w\\a\\2.txt"),          // a file inside it
        record("C:\\w\\b", "C:\\w\\b\\3.txt"),  // another workspace
        record("", ""),                         // no workspace, no path
        record("C:\\w\\ab", "C:\\w\\ab\\4.txt"),  // a sibling
        record("C:/w/a", ""),                   // its folder, no path
    };
    // Removal is stricter than jsonItemBelongsTo. The record with neither workspace nor path
    // belongs to every key for display, yet it stays here because nothing ties it to this folder.
    // The one without a path but with the workspace C:/w/a goes.
    removeJsonRecordsOf(items, "C:\\w\\a");
    ASSERT_EQ(items.size(), 3u);
    // The records left over keep their order.
    EXPECT_EQ(items[0].path, "C:\\w\\b\\3.txt");
    EXPECT_EQ(items[1].path, "");
    EXPECT_EQ(items[2].path, "C:\\w\\ab\\4.txt");
}

TEST(JsonRecords, RemovalForAnEmptyWorkspaceRemovesNothing) {
    // Every path lies "under" an empty folder; a trace start without a
    // workspace must not drop every record.
    std::vector<JsonItem> items = {record("C:\\w\\a", "C:\\w\\a\\1.txt"), record("", "C:\\w\\b\\2.txt")};
    removeJsonRecordsOf(items, "");
    EXPECT_EQ(items.size(), 2u);
}

TEST(JsonRecords, GroupTitles) {
    EXPECT_EQ(jsonGroupTitle("sent"), L"构造和发送的JSON");
    EXPECT_EQ(jsonGroupTitle("data"), L"收到的DATATopic JSON");
    EXPECT_EQ(jsonGroupTitle("trace"), L"TraceTopic收到的JSON列表");
    // Kinds are compared with letter case, and one that is not recognised falls into the trace
    // group, so "Data" is not "data".
    EXPECT_EQ(jsonGroupTitle("Data"), L"TraceTopic收到的JSON列表");
    EXPECT_EQ(jsonGroupOf("sent"), 0);
    EXPECT_EQ(jsonGroupOf("data"), 1);
    EXPECT_EQ(jsonGroupOf("SENT"), 2);
}

TEST(JsonRecords, DetailTextOfAJsonBody) {
    JsonItem item;
    item.kind = "data";
    item.title = "DATATopic DATA_TYPE=01";
    item.monitor = "M-7";
    item.path = "C:\\w\\jsondata_01.txt";
    // The keys are out of order and the body is on one line to show that the detail text prints
    // the parsed value anew: two-space indent, CR LF line ends and keys sorted by their bytes,
    // which puts "名称" after "z".
    item.body = R"({"z":1,"名称":"电压","a":[1,{"b":null}]})";
    EXPECT_EQ(jsonDetailText(item),
              "title: DATATopic DATA_TYPE=01\r\n"
              "type: data\r\n"
              "monitor: M-7\r\n"
              "path: C:\\w\\jsondata_01.txt\r\n"
              "------------------------------\r\n"
              "{\r\n  \"a\": [\r\n    1,\r\n    {\r\n      \"b\": null\r\n    }\r\n  ],\r\n  \"z\": 1,\r\n  "
              "\"名称\": \"电压\"\r\n}");
}

TEST(JsonRecords, DetailTextLeavesOutEmptyMonitorAndPathAndKeepsABodyThatIsNoJson) {
    struct Case {
        const char* name;
        std::string body;
        std::string shown;
    };
    // A body that does not parse as one JSON value is shown as received, including a byte that is
    // not valid UTF-8. The one change is to line ends: a lone line feed becomes CR LF, and an
    // existing CR LF is not doubled.
    const std::vector<Case> cases = {
        {"no JSON", "plain text {", "plain text {"},
        {"invalid UTF-8", std::string("{\"a\":\"\xff\"}"), std::string("{\"a\":\"\xff\"}")},
        {"two JSON texts", "{} {}", "{} {}"},
        {"empty", "", ""},
        // The box breaks lines only at CR LF.
        {"two JSON texts on lines of their own", "{\"a\":1}\n{\"b\":2}\r\n", "{\"a\":1}\r\n{\"b\":2}\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JsonItem item;
        item.kind = "sent";
        item.title = "Send";
        item.body = c.body;
        EXPECT_EQ(jsonDetailText(item), "title: Send\r\ntype: sent\r\n------------------------------\r\n" + c.shown);
    }
}

// Wraps the inner text in the given number of arrays: depth 2 around 7 gives [[7]].
std::string nestedArrays(int depth, const std::string& inner) {
    return std::string(static_cast<size_t>(depth), '[') + inner + std::string(static_cast<size_t>(depth), ']');
}

TEST(JsonRecords, BodiesNestedBeyondTheEnginesBoundHaveNoDataType) {
    // The bound counts objects and arrays alike; the object holding the data
    // type is the last level.
    EXPECT_EQ(dataTypeOfBody(nestedArrays(kVelkMaxJsonDepth - 1, R"({"DATA_TYPE":"2"})")), "02");
    EXPECT_EQ(dataTypeOfBody(nestedArrays(kVelkMaxJsonDepth, R"({"DATA_TYPE":"2"})")), "unknown");
    // A depth far beyond the bound must still end in an ordinary answer, not in exhausted
    // recursion.
    EXPECT_EQ(dataTypeOfBody(nestedArrays(10000, R"({"DATA_TYPE":"2"})")), "unknown");
}

TEST(JsonRecords, DataTypeSearchStopsAtTheNestingBound) {
    // A value built in code is not bounded by a parser.
    nlohmann::json value = {{"DATA_TYPE", "3"}};
    // Starting at 1 wraps the object in one array fewer than the bound, so the object itself is
    // the last level searched. Moving the value into its new wrapper avoids copying the whole nest
    // on each turn.
    for (int level = 1; level < kVelkMaxJsonDepth; ++level) value = nlohmann::json::array({std::move(value)});
    std::string found;
    ASSERT_TRUE(findDataTypeInJson(value, found));
    EXPECT_EQ(found, "03");
    // One more array puts the object just past the bound, and the same search no longer finds it.
    value = nlohmann::json::array({std::move(value)});
    found.clear();
    EXPECT_FALSE(findDataTypeInJson(value, found));
}

TEST(JsonRecords, DetailOfAnOverDeepBodyIsItsText) {
    JsonItem item;
    item.kind = "data";
    item.title = "DATATopic DATA_TYPE=unknown";
    // 10000 opening and 10000 closing brackets give one line of 20000 characters, too deep to be
    // printed as JSON.
    item.body = nestedArrays(10000, "");
    const std::string head = "title: DATATopic DATA_TYPE=unknown\r\ntype: data\r\n------------------------------\r\n";
    const std::string text = jsonDetailText(item);
    ASSERT_EQ(text.compare(0, head.size(), head), 0);
    // Taking the breaks out must give back the body exactly, which shows that breaking neither
    // loses nor adds a character.
    EXPECT_EQ(withoutLineBreaks(text.substr(head.size())), item.body);
    // Equality, not just an upper bound: the lines are filled to the full length before they are
    // broken.
    EXPECT_EQ(longestLine(text), kJsonDetailLineLength);
}

TEST(JsonRecords, LongLinesAreBrokenOnWholeCharacters) {
    struct Case {
        const char* name;
        std::string text;
        // Counts characters, not bytes: 测测测 with a limit of 2 is broken after six bytes.
        size_t maxChars;
        std::string shown;
    };
    // A break goes in only when another character follows a full line, so "abcd" at 4 stays whole
    // and a line that already ends there gets no empty line after it. The count starts again after
    // each line end. In the cut-short row, E6 88 counts as one character, so "a" still fits beside
    // it. That literal is written in two pieces because the hex escape would otherwise take in the
    // letters "ab" as digits.
    const std::vector<Case> cases = {
        {"empty", "", 4, ""},
        {"short", "abc", 4, "abc"},
        {"exactly the length", "abcd", 4, "abcd"},
        {"one more", "abcde", 4, "abcd\r\ne"},
        {"several lines' worth", "abcdefghij", 4, "abcd\r\nefgh\r\nij"},
        {"a line break starts a new line", "abc\r\ndefgh", 4, "abc\r\ndefg\r\nh"},
        {"a full line before its own break gets no other", "abcd\r\nefgh", 4, "abcd\r\nefgh"},
        {"a line feed of its own ends a line as CR LF", "abcd\nefghi\n\nj", 4, "abcd\r\nefgh\r\ni\r\n\r\nj"},
        {"a carriage return of its own is a character", "ab\rcde", 4, "ab\rc\r\nde"},
        {"characters, not bytes", "测测测", 2, "测测\r\n测"},
        {"four-byte characters", "😀😀😀", 2, "😀😀\r\n😀"},
        {"mixed widths", "a测😀bc", 2, "a测\r\n😀b\r\nc"},
        {"stray continuation bytes count one each", "\x80\x80\x80", 2, "\x80\x80\r\n\x80"},
        {"a cut-short character", "\xE6\x88" "ab", 2, "\xE6\x88" "a\r\nb"},
        {"a zero length breaks nothing", "abcdef", 0, "abcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(breakLongLines(c.text, c.maxChars), c.shown);
    }
}

TEST(JsonRecords, DetailOfALongOneLineBodyIsShownInBoundedLines) {
    const std::string head = "title: t\r\ntype: trace\r\n------------------------------\r\n";
    JsonItem item;
    item.kind = "trace";
    item.title = "t";
    // One line of the most bytes shown, Chinese among ASCII, and one JSON
    // string printed as one line.
    item.body = std::string(kJsonDetailBodyLimit - 30, 'x') + std::string("测电压测电压测电压测电压");
    // The twelve Chinese characters are 36 bytes after limit - 30 bytes of x, 6 too many. Cutting
    // to the limit drops the last two characters whole, so the body stays valid UTF-8 and is
    // exactly as long as may be shown uncut.
    item.body.resize(kJsonDetailBodyLimit, 'y');
    // The second body is valid JSON: a single string that prints as itself, 300002 bytes with its
    // quotes. It has no place for an indented line break, so it needs the same breaking as plain
    // text.
    const std::vector<std::string> bodies = {item.body, nlohmann::json(std::string(300000, 'z')).dump()};
    for (const std::string& body : bodies) {
        item.body = body;
        const std::string text = jsonDetailText(item);
        ASSERT_EQ(text.compare(0, head.size(), head), 0);
        EXPECT_EQ(withoutLineBreaks(text.substr(head.size())), body);
        EXPECT_EQ(longestLine(text), kJsonDetailLineLength);
        // The cut notice begins with these dots and neither body contains them, so their absence
        // shows that nothing was cut.
        EXPECT_EQ(text.find("……"), std::string::npos);
    }
}

TEST(JsonRecords, DetailShowsAtMostTheLimitAndSaysTheBodyWasCut) {
    const std::string head = "title: t\r\ntype: trace\r\n------------------------------\r\n";
    JsonItem item;
    item.kind = "trace";
    item.title = "t";

    // A text that is no JSON, cut inside a three-byte character: the whole
    // characters before it stay.
    item.body = "x" + std::string(kJsonDetailBodyLimit, 'y');
    // The body is limit + 1 bytes long, so two bytes remain from this position and the three-byte
    // character replaces them. The character begins at the last byte that may be shown and cannot
    // fit; the cut moves back to limit - 1 and leaves no partial character.
    item.body.replace(kJsonDetailBodyLimit - 1, 3, "测");
    std::string text = jsonDetailText(item);
    // The notice stands on a line of its own and gives the full body size and the bytes really
    // shown, here one less than the limit.
    const std::string cut = "\r\n" + jsonDetailCutNotice(item.body.size(), kJsonDetailBodyLimit - 1);
    ASSERT_GT(text.size(), head.size() + cut.size());
    EXPECT_EQ(text.compare(0, head.size(), head), 0);
    EXPECT_EQ(text.substr(text.size() - cut.size()), cut);
    // Header and notice are taken off both ends first, since the line breaks inside them are not
    // part of the body.
    EXPECT_EQ(withoutLineBreaks(text.substr(head.size(), text.size() - head.size() - cut.size())),
              item.body.substr(0, kJsonDetailBodyLimit - 1));
    EXPECT_EQ(longestLine(text), kJsonDetailLineLength);
    // The notice names the full size, the limit and the bytes shown.
    EXPECT_EQ(jsonDetailCutNotice(1000003, 999998),
              "……（正文共 1000003 字节，超过 1000000 字节，以上只显示前 999998 字节）");

    // A JSON body whose printed form passes the limit: its printed lines are
    // shown up to it.
    nlohmann::json list = nlohmann::json::array();
    // The numbers 0 to 199999 print one to a line, which takes the printed form past the limit.
    for (int i = 0; i < 200000; ++i) list.push_back(i);
    item.body = list.dump();
    text = jsonDetailText(item);
    const std::string printed = list.dump(2);
    ASSERT_GT(printed.size(), kJsonDetailBodyLimit);
    // The 12 are the bytes of the expected start after the header: "[" and CR LF make 3, "  0,"
    // and CR LF make 6, "  1" makes 3.
    EXPECT_EQ(text.compare(0, head.size() + 12, head + "[\r\n  0,\r\n  1"), 0);
    // The limit applies before line feeds become CR LF, so the shown text may be longer than it.
    // The shortest number lines, such as "  0," with its line feed, grow from 5 bytes to 6, a
    // fifth; the allowance of a quarter covers that and the notice.
    EXPECT_LT(text.size(), head.size() + kJsonDetailBodyLimit + kJsonDetailBodyLimit / 4);
    // For a JSON body the full size is that of the printed form, not of the body as received. The
    // cut falls among one-byte characters, so the whole limit is shown.
    const std::string notice = jsonDetailCutNotice(printed.size(), kJsonDetailBodyLimit);
    EXPECT_EQ(text.substr(text.size() - notice.size()), notice);

    // A body at the limit is whole.
    item.body = std::string(kJsonDetailBodyLimit, 'z');
    text = jsonDetailText(item);
    // Comparing the whole text also proves that no notice follows, so a body is cut only above the
    // limit, not at it.
    EXPECT_EQ(withoutLineBreaks(text), withoutLineBreaks(head) + item.body);
}

TEST(JsonRecords, LabelsAreCutOnWholeCharacters) {
    const std::string chinese = "测";  // three bytes
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // The limit counts bytes, and the dots come on top of it. With 117 letters the three-byte
    // character ends at byte 120 and stays; with 119 it would end at byte 122, so it is dropped
    // whole and 119 bytes remain before the dots.
    const std::vector<Case> cases = {
        {"at the limit", std::string(120, 'a'), std::string(120, 'a')},
        {"character ending at byte 120", std::string(117, 'a') + chinese + "b", std::string(117, 'a') + chinese + "..."},
        {"character across bytes 120 and 121", std::string(119, 'a') + chinese, std::string(119, 'a') + "..."},
        {"one byte over", std::string(121, 'a'), std::string(120, 'a') + "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(truncateText(c.text, kMonitorLabelLimit), c.expected);
    }
    // The limit is the caller's: 90 works the same way as the label limit.
    EXPECT_EQ(truncateText(std::string(91, 'x'), 90), std::string(90, 'x') + "...");
}

TEST(JsonRecords, LedgerMonitorLabels) {
    VelkLedgerDevice device;
    device.id = "D-1";
    device.name = "装置甲";
    device.processNo = "3";
    VelkLedgerMonitor monitor;
    monitor.id = "M-1";
    monitor.name = "测点一";
    EXPECT_EQ(ledgerMonitorLabel(device, monitor), "进程 3 / 装置甲 / 测点一");
    device.name.clear();
    device.processNo.clear();
    monitor.name.clear();
    // An empty name falls back to the id, for device and monitor alike, and an empty process
    // number is shown as 1.
    EXPECT_EQ(ledgerMonitorLabel(device, monitor), "进程 1 / D-1 / M-1");
    monitor.name = std::string(200, 'n');
    const std::string cut = ledgerMonitorLabel(device, monitor);
    // The joined label is cut, not the monitor's name alone. The part before the name takes 17
    // bytes, so 103 of the 200 letters remain. Byte 120 falls among one-byte letters, which is why
    // a plain substr gives the right expectation.
    EXPECT_EQ(cut, ("进程 1 / D-1 / " + std::string(200, 'n')).substr(0, 120) + "...");
}

TEST(JsonRecords, RecordMonitorLabels) {
    SKIP_WITHOUT_WINDOWS_PATH_FORMS();
    struct Case {
        const char* monitor;
        const char* traceDir;
        const char* monitorName;
        const char* label;
    };
    // A known name comes first, followed by the monitor id if there is one. An id alone gets the
    // prefix 测点. With neither, the last folder name of the workspace is used, and a trailing
    // backslash does not make it empty.
    const std::vector<Case> cases = {
        {"M-7", "C:\\t\\monitor_a_M-7", "", "测点 M-7"},
        {"", "C:\\t\\monitor_a_M-7", "", "monitor_a_M-7"},
        {"", "C:\\t\\monitor_a_M-7\\", "", "monitor_a_M-7"},
        {"M-7", "C:\\t\\monitor_a_M-7", "母线一", "母线一 / M-7"},
        {"", "C:\\t\\monitor_a_M-7", "母线一", "母线一"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(recordMonitorLabel(c.monitor, c.traceDir, c.monitorName), c.label);
    }
    // The prefix takes 7 bytes, six for 测点 and one for the space, so 113 of the 130 letters stay
    // before the dots.
    EXPECT_EQ(recordMonitorLabel(std::string(130, 'm'), "C:\\t", ""), ("测点 " + std::string(130, 'm')).substr(0, 120) + "...");
}

TEST(JsonRecords, SeenKeysOfMonitorChoices) {
    EXPECT_EQ(monitorChoiceSeenKey(""), "all");
    // Keys have to agree for two spellings of one folder, or a single workspace would count as two
    // choices. Letter case still separates them, as it does in the record rules.
    EXPECT_EQ(monitorChoiceSeenKey("C:/t/a/"), monitorChoiceSeenKey("C:\\t\\a\\"));
    EXPECT_NE(monitorChoiceSeenKey("C:\\t\\a"), monitorChoiceSeenKey("C:\\t\\A"));
}

}  // namespace

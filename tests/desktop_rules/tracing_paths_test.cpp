// Window-free rules of tracing: the normal form by which a trace workspace
// is recognised, the input files listed from one, and the members read
// from its trace_context.json.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop_rules.h"
#include "test_folders.h"
#include "utf8_test_files.h"
#include "windows_path_forms.h"

namespace {

TEST(TracePaths, SameTraceDirComparesNormalFormsByteForByte) {
    // Outside Windows this expands to GTEST_SKIP, which returns from the test body, so it has to
    // stand before the first check.
    SKIP_WITHOUT_WINDOWS_PATH_FORMS();
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // Slashes, "." and ".." are resolved before comparing: "x\.." cancels out and leaves
    // "C:\trace\monitor_a". Letter case still counts, although Windows file names usually ignore
    // it. An empty path matches nothing, not even another empty path.
    const Case cases[] = {
        {"C:/trace/process_1/monitor_a", "C:\\trace\\process_1\\monitor_a", true},
        {"C:\\trace\\x\\..\\monitor_a", "C:\\trace\\monitor_a", true},
        {"C:\\trace\\.\\monitor_a", "C:/trace/monitor_a", true},
        {"C:\\trace\\Monitor_A", "C:\\trace\\monitor_a", false},
        {"C:\\trace\\monitor_a", "C:\\trace\\monitor_b", false},
        {"", "C:\\trace\\monitor_a", false},
        {"C:\\trace\\monitor_a", "", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        EXPECT_EQ(sameTraceDir(c.a, c.b), c.same);
    }
}

TEST(TracePaths, RelativePathsAreTakenAgainstTheWorkingFolder) {
    SKIP_WITHOUT_WINDOWS_PATH_FORMS();
    const std::string working = velkPathToUtf8(std::filesystem::current_path());
    // The normal form is absolute with backslashes, so a relative path equals its full form only
    // for as long as the working folder stays the same.
    EXPECT_TRUE(sameTraceDir("trace_data/monitor_a", joined(working, "trace_data\\monitor_a")));
    EXPECT_EQ(normalizedPathPrefix("trace_data/monitor_a"), joined(working, "trace_data\\monitor_a"));
}

TEST(TracePaths, PathIsUnderDirNeedsAWholeFolderName) {
    SKIP_WITHOUT_WINDOWS_PATH_FORMS();
    struct Case {
        const char* path;
        const char* dir;
        bool under;
    };
    // An empty path or folder sets no restriction and gives true, and a folder counts as being
    // under itself. "C:\trace\bc" begins with the text "C:\trace\b", but no separator follows it,
    // so it fails. ".." is resolved first: "b\..\c" lands in "C:\trace\c".
    const Case cases[] = {
        {"", "C:\\trace\\b", true},
        {"C:\\trace\\b\\jsondata_01.txt", "", true},
        {"", "", true},
        {"C:\\trace\\b", "C:\\trace\\b", true},
        {"C:/trace/b", "C:\\trace\\b", true},
        {"C:\\trace\\b\\jsondata_01.txt", "C:\\trace\\b", true},
        {"C:/trace/b/deeper/origin1.txt", "C:\\trace\\b", true},
        {"C:\\trace\\b\\jsondata_01.txt", "C:\\trace\\b\\", true},
        {"C:\\trace\\bc\\jsondata_01.txt", "C:\\trace\\b", false},
        {"C:\\trace\\bc", "C:\\trace\\b", false},
        {"C:\\trace\\B\\jsondata_01.txt", "C:\\trace\\b", false},
        {"C:\\trace\\b\\..\\c\\origin1.txt", "C:\\trace\\b", false},
        {"C:\\trace", "C:\\trace\\b", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " | " + c.dir);
        EXPECT_EQ(pathIsUnderDir(c.path, c.dir), c.under);
    }
}

// GoogleTest builds a new fixture for each test, so files made by one test don't show up in
// another's listing.
class TraceWorkspaceFiles : public ::testing::Test {
protected:
    void SetUp() override { dir = scratchFolder.utf8(); }

    // Returns the path in the form the collectors are expected to list it. The content is a mere
    // placeholder, as the listing tests select by name.
    std::string file(const std::string& name) {
        const std::string path = joined(dir, name);
        writeFile(path, "{}");
        return path;
    }

    ScratchFolder scratchFolder;
    std::string dir;
};

TEST_F(TraceWorkspaceFiles, JsonDataFilesNeedTheExactPrefixAndExtension) {
    const std::string json = file("jsondata_01.json");
    const std::string text = file("jsondata_01.txt");
    const std::string plain = file("jsondata.txt");
    // Each name breaks the rule in one way: case of the prefix, case of the extension, text before
    // the prefix, or a longer, missing or different part. The differing numbers keep them separate
    // files even where the file system ignores case.
    for (const char* name : {"JsonData_02.txt", "jsondata_03.TXT", "xjsondata.txt", "jsondata_04.jsonl",
                             "jsondata_05.txt.bak", "jsondata", "origin1.txt"}) {
        file(name);
    }
    // The folder's name fits the pattern, so only a check for regular files keeps it out.
    std::filesystem::create_directories(velkPathFromUtf8(joined(dir, "jsondata_dir.txt")));
    // With backslash as separator this file lies in a subfolder, which isn't searched; elsewhere
    // the whole text is one file name that lacks the prefix.
    file("sub\\jsondata_06.txt");

    // The order is by bytes: "." (0x2E) sorts before "_" (0x5F), which puts "jsondata.txt" first,
    // and ".json" comes before ".txt".
    EXPECT_EQ(collectJsonDataFiles(dir), (std::vector<std::string>{plain, json, text}));
}

TEST_F(TraceWorkspaceFiles, OriginFilesSortByTheBytesOfTheirPath) {
    const std::string origin10 = file("origin10.txt");
    const std::string origin2 = file("origin2.txt");
    const std::string origin1 = file("origin1.txt");
    const std::string originR1 = file("origin_R1.txt");
    for (const char* name : {"origin3.json", "Origin4.txt", "my_origin5.txt", "origin6.TXT", "jsondata_01.txt"}) {
        file(name);
    }
    file("sub\\origin7.txt");

    // The files were made in another order, so this one comes from sorting. "origin1." precedes
    // "origin10" because "." (0x2E) is below "0" (0x30), "origin10" precedes "origin2" because
    // numbers aren't compared as values, and "_" sorts after the digits.
    EXPECT_EQ(collectOriginFiles(dir), (std::vector<std::string>{origin1, origin10, origin2, originR1}));
}

TEST_F(TraceWorkspaceFiles, AMissingFolderOrAFileListsNothing) {
    EXPECT_TRUE(collectJsonDataFiles(joined(dir, "missing")).empty());
    EXPECT_TRUE(collectOriginFiles(joined(dir, "missing")).empty());
    // This name would be listed inside a folder; given as the folder itself, it yields an empty
    // list and no exception.
    const std::string notAFolder = file("origin1.txt");
    EXPECT_TRUE(collectOriginFiles(notAFolder).empty());
    EXPECT_TRUE(collectJsonDataFiles("").empty());
}

TEST_F(TraceWorkspaceFiles, ContextMembersReadAsText) {
    const std::string context = joined(dir, "trace_context.json");
    writeFile(context,
              "{\"xmlPath\": \"C:\\\\models\\\\装置.xml\", \"count\": 12, \"ratio\": 1.5, \"big\": 1234567.0,"
              " \"flag\": true, \"none\": null, \"list\": [\"a\", 1], \"object\": {\"k\": \"v\"}, \"empty\": \"\"}");
    struct Case {
        const char* name;
        const char* text;
    };
    // Strings come without quotes, arrays and objects as compact JSON. A fractional number keeps
    // six significant digits, so 1234567.0 loses its last one. Null reads as "null", whereas a
    // missing member, a name in other case and an empty string all read as "".
    const Case cases[] = {
        {"xmlPath", "C:\\models\\装置.xml"},
        {"count", "12"},
        {"ratio", "1.5"},
        {"big", "1.23457e+06"},
        {"flag", "true"},
        {"none", "null"},
        {"list", "[\"a\",1]"},
        {"object", "{\"k\":\"v\"}"},
        {"empty", ""},
        {"missing", ""},
        {"XMLPATH", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(contextStringValue(context, c.name), c.text);
    }
    // The result has one entry per requested name in the order asked, with "" holding the place of
    // a missing one, so callers can index it by position.
    EXPECT_EQ(contextStringValues(context, {"count", "missing", "flag"}),
              (std::vector<std::string>{"12", "", "true"}));
}

TEST_F(TraceWorkspaceFiles, BrokenContextsGiveEmptyText) {
    struct Case {
        const char* label;
        const char* content;
    };
    // Parsing is strict: a second root or a comment spoils the whole file, even though a usable
    // object is in it. An array or string root is valid JSON but has no members to look up, and
    // ends the same way.
    const Case cases[] = {
        {"not JSON", "xmlPath=C:\\a.xml"},
        {"two roots", "{\"xmlPath\": \"a.xml\"} {\"xmlPath\": \"b.xml\"}"},
        {"comment", "// note\n{\"xmlPath\": \"a.xml\"}"},
        {"array root", "[{\"xmlPath\": \"a.xml\"}]"},
        {"string root", "\"a.xml\""},
        {"empty file", ""},
    };
    const std::string context = joined(dir, "trace_context.json");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        writeFile(context, c.content);
        EXPECT_EQ(contextStringValue(context, "xmlPath"), "");
        // Even on failure the list keeps its length of two.
        EXPECT_EQ(contextStringValues(context, {"xmlPath", "frontType"}), (std::vector<std::string>{"", ""}));
    }
    EXPECT_EQ(contextStringValue(joined(dir, "missing.json"), "xmlPath"), "");
}

}  // namespace

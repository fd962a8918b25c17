// The conversion driver, its entry points and the command line.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "engine.h"
#include "engine_test_support.h"
#include "test_folders.h"
#include "platform.h"
#include "velk_engine.h"

namespace {

// Tests compare this text in full with the error output of runCommandLine and runCommandLineUsage,
// so any rewording of the usage has to be made here as well, including the final line break.
const char* const kUsage =
    "Usage:\n"
    "  velkon <LN_D001.xml> [data.txt] [origin1.txt origin2.txt ...]\n"
    "Or put one .xml and one .txt in current folder and run without args.\n";

// Two items are enough for the tests: Ua stands for one value, HarmV_%2,3% for a range whose
// members are 2 and 3. An origin key is the DO, a dollar sign and the DA with the star replaced by
// the phase letter, so Ua on phase A becomes MMXU1$MX$PhV$phsA$cVal$mag$f.
const char* const kModel = R"(<SCL><Topic name="HISDATA"><DataType value="01"><Item name="V"><Sequence value="7">
<Value name="Ua" desc="相电压" DO="MMXU1$MX$PhV" DA="phs*$cVal$mag$f"/>
<Value name="HarmV_%2,3%" DO="MHAI1$MX$HphV" DA="phs*$har[%0]"/>
</Sequence></Item></DataType></Topic></SCL>)";

// Holds phase A values only. The 220.5 under V_A_Ua is the number the origin reports repeat when a
// test wants a green match, and the text searched for to tell whether data reached a workbook.
// Changing it means changing those reports too.
const char* const kData = R"({"DATA_TYPE":"01","Monitor":"M1","Value":{"V_A_Ua":220.5,"V_A_HarmV_2":1,"V_A_HarmV_3":2}})";

fs::path examplesFolder() {
    return velkPathFromUtf8(std::string(VELK_SOURCE_DIR) + "/examples");
}

// Checks XML syntax only, not whether a spreadsheet program would accept the content. An empty
// text is an error to tinyxml2, so an empty workbook also fails here.
bool wellFormed(const std::string& text) {
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    return document.Parse(text.c_str(), text.size()) == tinyxml2::XML_SUCCESS;
}

using Files = std::vector<std::string>;

struct Outcome {
    int code;
    std::string out;
    std::string err;
};

// Runs inside a fresh working folder of its own, which it restores afterwards.
class DriverTest : public ::testing::Test {
protected:
    // Runs the command line in this process with string streams in place of the console, so a test
    // can compare both outputs exactly. The flag travels apart from args because an empty argument
    // vector is a separate input to runCommandLine.
    Outcome run(const std::vector<std::string>& args, bool emptyArgumentVector = false) {
        std::ostringstream out;
        std::ostringstream err;
        const int code = runCommandLine(args, emptyArgumentVector, out, err);
        return {code, out.str(), err.str()};
    }

    // The order of these three members matters. folder_ is read from scratch_, and inScratch_ is
    // built from folder_. Destruction runs backwards, so inScratch_ ends while scratch_ still
    // exists.
    ScratchFolder scratch_;
    fs::path folder_ = scratch_.path();
    WorkingFolder inScratch_{folder_};
};

TEST_F(DriverTest, CommandLineFailuresPrintTheErrorAndUsage) {
    struct Case {
        std::string label;
        std::vector<std::string> files;  // written into the working folder first
        std::vector<std::string> args;
        bool emptyArgumentVector;
        std::string out;
        std::string error;
    };
    // The template is written before the data file is looked up or read, so a run that fails over
    // its data has already printed these two lines and left a template workbook.
    const std::string templateLines = "[INFO] XML: \"model.xml\"\n[OK] Template generated: \"final_sorted.xls\"\n";
    // Each row fixes the point at which the run stops: the expected output lists just the stages
    // begun or finished before the error. An empty second argument falls back to the folder
    // search, while an empty origin argument is taken as a path and fails to open.
    const std::vector<Case> cases = {
        {"no txt", {"model.xml"}, {"model.xml"}, false, templateLines, "No input .txt found in current folder"},
        {"only excluded or wrong case", {"model.xml", "final_sorted.txt", "DATA.TXT", "x.txt.bak"}, {"model.xml"}, false,
         templateLines, "No input .txt found in current folder"},
        {"empty second argument", {"model.xml"}, {"model.xml", ""}, false, templateLines,
         "No input .txt found in current folder"},
        {"help is a path", {}, {"--help"}, false, "[INFO] XML: \"--help\"\n", "Failed to open: --help"},
        {"no model found", {"MODEL.XML", "data.txt"}, {}, true, "", "No file found with extension: .xml in current folder"},
        {"empty origin argument", {"model.xml", "data.txt"}, {"model.xml", "data.txt", ""}, false,
         templateLines + "[INFO] TXT: \"data.txt\"\n[OK] JSON data applied: \"final_sorted.xls\"\n[INFO] ORIGIN: \"\"\n",
         "Failed to open: "},
        {"bad json", {"model.xml", "bad.txt"}, {"model.xml", "bad.txt"}, false,
         templateLines + "[INFO] TXT: \"bad.txt\"\n", "origin file contains unexpected content outside JSON object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears what the case before left, its workbook included. Otherwise a leftover data.txt
        // could satisfy a search that the next case expects to find nothing.
        for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) fs::remove_all(entry.path());
        for (const std::string& name : c.files) {
            // Names other than model.xml and bad.txt get valid data. So final_sorted.txt, DATA.TXT
            // and x.txt.bak could all be converted, and the failure shows that they are passed
            // over for their names and not for their content.
            writeFile(name, name == "model.xml" ? kModel : name == "bad.txt" ? "x" : kData);
        }
        const Outcome outcome = run(c.args, c.emptyArgumentVector);
        EXPECT_EQ(outcome.code, 1);
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.err, "[ERR] " + c.error + "\n" + kUsage);
        // Only the cases that got past the model have a workbook to check. With "--help" or
        // without a model the run ends before one is written, and reading it would be pointless.
        if (c.out.find("Template generated") != std::string::npos) {
            EXPECT_TRUE(wellFormed(readFile("final_sorted.xls")));
        }
    }
}

TEST_F(DriverTest, CommandLineRunsEveryStage) {
    writeFile("model.xml", kModel);
    writeFile("data.txt", kData);
    // This report repeats the 220.5 of phase A in kData, which gives the green cell looked for at
    // the end. The second report names phase B, for which kData has no value, so both files load
    // but only the first can match.
    writeFile("o1.txt", R"({"rpt_id":"R1","mms_json":{"MMXU1$MX$PhV$phsA$cVal$mag$f":220.5}})");
    writeFile("o2.txt", R"({"rpt_id":"R2","mms_json":{"MMXU1$MX$PhV$phsB$cVal$mag$f":1}})");
    const Outcome outcome = run({"model.xml", "data.txt", "o1.txt", "o2.txt"});
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out,
              "[INFO] XML: \"model.xml\"\n"
              "[OK] Template generated: \"final_sorted.xls\"\n"
              "[INFO] TXT: \"data.txt\"\n"
              "[OK] JSON data applied: \"final_sorted.xls\"\n"
              "[INFO] ORIGIN: \"o1.txt\" \"o2.txt\"\n"
              "[OK] Origin loaded: \"o1.txt\"\n"
              "[OK] Origin loaded: \"o2.txt\"\n"
              "[OK] Origin data applied: \"final_sorted.xls\"\n"
              "[OK] Generated: final_sorted.xls\n");
    const std::string workbook = readFile("final_sorted.xls");
    EXPECT_TRUE(wellFormed(workbook));
    EXPECT_NE(workbook.find("ss:StyleID=\"MatchGreen\""), std::string::npos);
}

TEST_F(DriverTest, CommandLineLooksUpTheDataFileAndTheModel) {
    writeFile("LN.xml", kModel);
    // The search has to pass over this name. Were it chosen, the run would fail, since its content
    // is no JSON, so exit code 0 confirms the choice as much as the printed name does.
    writeFile("final_sorted.txt", "not data");
    writeFile("data.txt", kData);
    const Outcome found = run({"LN.xml"});
    EXPECT_EQ(found.code, 0);
    EXPECT_NE(found.out.find("[INFO] TXT: \"data.txt\"\n"), std::string::npos);
    const Outcome lookedUp = run({}, true);
    EXPECT_EQ(lookedUp.code, 0) << lookedUp.err;
    // The 21 characters are the whole first line: 12 for "[INFO] XML: ", 8 for the quoted name and
    // 1 for the line break.
    EXPECT_EQ(lookedUp.out.substr(0, 21), "[INFO] XML: \"LN.xml\"\n");
}

TEST_F(DriverTest, BackslashesInPathsAreDoubled) {
    const std::string argument = "models\\LN_D001.xml";
    // On Windows the backslash separates folders, so the model has to lie in a folder "models".
    // Elsewhere it is an ordinary character of the file name, and one file of that whole name is
    // written. The same argument opens the model either way.
    if (fs::path::preferred_separator == '\\') {
        fs::create_directories("models");
        writeFile(velkPathFromUtf8("models/LN_D001.xml"), kModel);
    } else {
        writeFile(velkPathFromUtf8(argument), kModel);
    }
    const Outcome outcome = run({argument});
    // No .txt file exists, so the run fails after the template. Only the first output line matters
    // here, and it is printed before that failure.
    EXPECT_EQ(outcome.code, 1);
    EXPECT_EQ(outcome.out.substr(0, outcome.out.find('\n') + 1), "[INFO] XML: \"models\\\\LN_D001.xml\"\n");
}

TEST_F(DriverTest, NonAsciiPaths) {
    const std::string model = "装置模型.xml";
    writeFile(velkPathFromUtf8(model), kModel);
    writeFile(velkPathFromUtf8("数据.txt"), kData);
    // Arguments are UTF-8 text, while the files were created through velkPathFromUtf8. Success
    // therefore shows that the command line converts its arguments the same way. The printed path
    // keeps its characters unescaped.
    const Outcome outcome = run({model, "数据.txt"});
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_EQ(outcome.out.substr(0, outcome.out.find('\n') + 1), "[INFO] XML: \"装置模型.xml\"\n");
}

TEST(QuotedPath, Table) {
    // Only the backslash and the double quote gain a backslash in front. Bytes of multi-byte
    // characters pass through unchanged, and an empty path still yields a pair of quotes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a.xml", "\"a.xml\""},
        {"", "\"\""},
        {"C:\\data\\x.txt", "\"C:\\\\data\\\\x.txt\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"中文/路径", "\"中文/路径\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(quotedPath(c.first), c.second);
    }
}

TEST(CommandLineUsage, WritesThreeLinesAndFails) {
    std::ostringstream err;
    EXPECT_EQ(runCommandLineUsage(err), 1);
    EXPECT_EQ(err.str(), kUsage);
}

TEST_F(DriverTest, RunParserWithoutDataWritesTheTemplate) {
    writeFile("model.xml", kModel);
    // A start value that no conversion would produce shows that a successful call leaves the
    // caller's error text alone. Callers must go by the returned flag and not by a change in the
    // string.
    std::string error = "untouched";
    // The vector type is spelled out because velkRunParser also has a form that takes a single
    // string, and bare braces could mean either.
    EXPECT_TRUE(velkRunParser("model.xml", std::vector<std::string>{}, {}, "out.xls", &error, ""));
    EXPECT_EQ(error, "untouched");
    EXPECT_TRUE(wellFormed(readFile("out.xls")));
    EXPECT_FALSE(fs::exists("final_sorted.xls"));
    // Empty data entries are skipped, an empty output path means final_sorted.xls in the working
    // folder, and a null error pointer is allowed. The earlier call named its own output, so the
    // default file must not have existed until now.
    EXPECT_TRUE(velkRunParser("model.xml", std::vector<std::string>{"", ""}, {}, "", nullptr, "cfg_stat_data"));
    const std::string workbook = readFile("final_sorted.xls");
    EXPECT_TRUE(wellFormed(workbook));
    // The front type cfg_stat_data leaves out the real-time sheets, whose names begin with this
    // text. With an empty front type they are present, as the example conversion further down
    // expects.
    EXPECT_EQ(workbook.find("星型实时"), std::string::npos);
}

TEST_F(DriverTest, RunParserFailures) {
    writeFile("model.xml", kModel);
    writeFile("bad.xml", "<SCL>");
    struct Case {
        std::string label;
        std::string model;
        std::vector<std::string> jsonFiles;
        std::vector<std::string> originFiles;
        std::string output;
        std::string error;
    };
    // Some systems let a folder be opened like a file and fail only on reading. The names carry
    // the usual extensions, so nothing but the kind of entry can cause the refusal, and the
    // message has to be the same as for a missing file.
    fs::create_directory("folder.xml");
    fs::create_directory("folder.txt");
    // The "missing origin" row puts an empty entry before the missing file: velkRunParser skips
    // the empty one and reports the next. The command line differs, as it refuses an empty origin
    // argument.
    const std::vector<Case> cases = {
        {"missing model", "none.xml", {}, {}, "", "Failed to open: none.xml"},
        {"broken model", "bad.xml", {}, {}, "", "Failed to parse xml: bad.xml"},
        {"missing data", "model.xml", {"none.txt"}, {}, "", "Failed to open: none.txt"},
        {"missing origin", "model.xml", {}, {"", "none.txt"}, "", "Failed to open: none.txt"},
        {"folder as model", "folder.xml", {}, {}, "", "Failed to open: folder.xml"},
        {"folder as data", "model.xml", {"folder.txt"}, {}, "", "Failed to open: folder.txt"},
        {"output folder missing", "model.xml", {}, {}, "no/such/out.xls",
         "Failed to open output file: no/such/out.xls"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string error;
        EXPECT_FALSE(velkRunParser(c.model, Files(c.jsonFiles), c.originFiles, c.output, &error, ""));
        EXPECT_EQ(error, c.error);
        // The same failure is run again without a place for the error text, since a null pointer
        // must not change the result or be written through.
        EXPECT_FALSE(velkRunParser(c.model, Files(c.jsonFiles), c.originFiles, c.output, nullptr, ""));
    }
}

TEST_F(DriverTest, RunParserSecondFormTakesOneDataFile) {
    writeFile("model.xml", kModel);
    writeFile("data.txt", kData);
    EXPECT_TRUE(velkRunParser("model.xml", std::string("data.txt"), {}, "one.xls", nullptr, ""));
    EXPECT_NE(readFile("one.xls").find(">220.5<"), std::string::npos);
    // An empty string means no data file at all, so the call succeeds with a plain template. It is
    // not treated as a path that cannot be opened.
    EXPECT_TRUE(velkRunParser("model.xml", std::string(), {}, "none.xls", nullptr, ""));
    EXPECT_EQ(readFile("none.xls").find(">220.5<"), std::string::npos);
    std::string error;
    EXPECT_FALSE(velkRunParser("model.xml", std::string("missing.txt"), {}, "x.xls", &error, ""));
    EXPECT_EQ(error, "Failed to open: missing.txt");
}

TEST_F(DriverTest, RunParserSkipsEmptyOriginEntriesButKeepsTheirPlace) {
    writeFile("model.xml", kModel);
    writeFile("data.txt", kData);
    // The first key matches Ua in kData. "Other$x" belongs to no item of the model, yet it must
    // still appear in the workbook, which shows that unmatched origin entries are listed and not
    // dropped.
    writeFile("b.txt", R"({"rpt_id":"RB","mms_json":{"MMXU1$MX$PhV$phsA$cVal$mag$f":220.5,"Other$x":1}})");
    EXPECT_TRUE(velkRunParser("model.xml", Files{"data.txt"}, {"", "b.txt"}, "o.xls", nullptr, ""));
    const std::string workbook = readFile("o.xls");
    EXPECT_NE(workbook.find(">Other$x<"), std::string::npos);
    EXPECT_NE(workbook.find("ss:StyleID=\"MatchGreen\""), std::string::npos);
    // A list holding nothing but an empty entry counts as no origin, so no cell is coloured
    // although data is present. The search is for ss:StyleID, a cell's use of the style, and not
    // for its definition.
    EXPECT_TRUE(velkRunParser("model.xml", Files{"data.txt"}, {""}, "p.xls", nullptr, ""));
    EXPECT_EQ(readFile("p.xls").find("ss:StyleID=\"MatchGreen\""), std::string::npos);
}

TEST_F(DriverTest, FileProblemsAreWhatTheConversionWouldFailWith) {
    writeFile("model.xml", kModel);
    writeFile("data.txt", kData);
    writeFile("roots.txt", std::string(kData) + "\n" + kData);
    writeFile("deep.txt", std::string(600, '[') + std::string(600, ']'));
    writeFile("plain.txt", "no json at all");
    writeFile("origin.txt", R"({"rpt_id":"R","mms_json":{"A$b":1}})");
    writeFile("array_root.txt", "[1]");
    struct Case {
        std::string file;
        bool asData;
    };
    // The same file may be good in one role and bad in the other, so plain.txt, deep.txt and
    // missing.txt appear in both. The 600 brackets of deep.txt exceed the limit of 512 nesting
    // levels.
    const std::vector<Case> cases = {
        {"data.txt", true},   {"roots.txt", true},   {"deep.txt", true},         {"plain.txt", true},
        {"missing.txt", true}, {"origin.txt", false}, {"array_root.txt", false}, {"plain.txt", false},
        {"deep.txt", false},   {"missing.txt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + (c.asData ? " as data" : " as origin"));
        std::string error;
        const bool converted = c.asData ? velkRunParser("model.xml", Files{c.file}, {}, "o.xls", &error, "")
                                        : velkRunParser("model.xml", Files{}, {c.file}, "o.xls", &error, "");
        const std::string problem = c.asData ? velkJsonDataFileProblem(c.file) : velkOriginFileProblem(c.file);
        // The separate file check must give exactly the text the conversion fails with, or nothing
        // when it converts. A message changed in one of the two paths alone breaks this.
        EXPECT_EQ(problem, converted ? "" : error);
        // Guards against the comparison above holding merely because both sides are empty: these
        // three files have to be refused in either role.
        if (c.file == "plain.txt" || c.file == "deep.txt" || c.file == "missing.txt") {
            EXPECT_NE(problem, "");
        }
    }
}

TEST_F(DriverTest, TemplateContextHoldsTheModel) {
    writeFile("model.xml", kModel);
    WorkbookContext context = createWorkbookTemplateFromXml("model.xml", "t.xls", "cfg_3s_data");
    EXPECT_EQ(context.xmlPath, fs::path("model.xml"));
    EXPECT_EQ(context.frontType, "cfg_3s_data");
    // The ranged item counts as one entry, and its name is kept with the range unexpanded.
    // Splitting it into members 2 and 3 happens later than this context.
    EXPECT_EQ(context.metas.size(), 2u);
    EXPECT_EQ(context.metaNames, (std::unordered_set<std::string>{"Ua", "HarmV_%2,3%"}));
    EXPECT_TRUE(context.jsonData.empty());
    EXPECT_FALSE(context.hasOrigin);
    EXPECT_TRUE(wellFormed(readFile("t.xls")));
}

TEST_F(DriverTest, EveryWorkbookMatchesAfresh) {
    writeFile("model.xml", kModel);
    writeFile("o.txt", R"({"rpt_id":"R","mms_json":{"MMXU1$MX$PhV$phsA$cVal$mag$f":220.5}})");
    WorkbookContext context = createWorkbookTemplateFromXml("model.xml", "w.xls", "cfg_stat_data");
    addOriginFileToContext(context, "o.txt", 0);
    // Plants a position that no origin entry has. writeWorkbookStage must start matching from an
    // empty set, so afterwards only position 0, the single entry of o.txt, is marked as used. Kept
    // marks would also make the second workbook differ from the first.
    context.origin.used.insert(12345);
    writeWorkbookStage(context, "w.xls");
    EXPECT_EQ(context.origin.used.positions(), (std::vector<size_t>{0}));
    const std::string first = readFile("w.xls");
    writeWorkbookStage(context, "w.xls");
    EXPECT_EQ(readFile("w.xls"), first);
}

TEST_F(DriverTest, ReadAll) {
    // The explicit length keeps the bytes after the embedded null, where the string would
    // otherwise end. The byte order mark, the carriage return and the null must all come back, so
    // the file has to be read in binary and not trimmed.
    const std::string bytes = std::string("\xEF\xBB\xBFline1\r\nline2\0end", 18);
    writeFile("bytes.bin", bytes);
    EXPECT_EQ(readAll("bytes.bin"), bytes);
    writeFile("empty.bin", "");
    EXPECT_EQ(readAll("empty.bin"), "");
    EXPECT_THROW_MSG(readAll("missing.bin"), std::exception, "Failed to open: missing.bin");
}

TEST_F(DriverTest, FailedOriginStageLeavesTheWorkbookOfTheDataStage) {
    writeFile("model.xml", kModel);
    writeFile("data.txt", kData);
    EXPECT_TRUE(velkRunParser("model.xml", Files{"data.txt"}, {}, "r.xls", nullptr, ""));
    const std::string dataStage = readFile("r.xls");
    // A record index beyond 32 bits is met only while the ranged item is matched.
    writeFile("huge.txt", R"({"rpt_id":"R","mms_json":{"MMXU1$MX$PhV$phsA$cVal$mag$f":220.5,)"
                          R"("MHAI1$MX$HphV$phsA$har[99999999999]":1}})");
    // The conversion rewrites r.xls in its template and data stages before the origin stage fails.
    // The comparison below therefore also relies on equal inputs giving equal bytes.
    writeFile("r.xls", dataStage);
    std::string error;
    EXPECT_FALSE(velkRunParser("model.xml", Files{"data.txt"}, {"huge.txt"}, "r.xls", &error, ""));
    // 99999999999 is beyond the largest 32-bit int, 2147483647, so std::stoi throws and its own
    // text reaches the caller. The bare "stoi" is the wording of the GNU library; another standard
    // library words it differently.
    EXPECT_EQ(error, "stoi");
    const std::string left = readFile("r.xls");
    EXPECT_EQ(left, dataStage);
    EXPECT_TRUE(wellFormed(left));
    // No file the failed stage began is left beside the workbook.
    for (const auto& entry : fs::directory_iterator(".")) {
        const std::string name = velkPathToUtf8(entry.path().filename());
        // Accepts the workbook itself and names that do not begin with "r.xls". A leftover such as
        // "r.xls.tmp" would be caught.
        EXPECT_TRUE(name == "r.xls" || name.rfind("r.xls", 0) != 0) << name;
    }
}

// The origin reports are read while the earlier stages run, yet a failing one
// still fails in its turn: after the files before it, with the data stage's
// workbook left in place.
TEST_F(DriverTest, FailingOriginFileFailsInItsTurn) {
    writeFile("model.xml", kModel);
    writeFile("data.txt", kData);
    writeFile("good.txt", R"({"rpt_id":"R1","mms_json":{"MMXU1$MX$PhV$phsA$cVal$mag$f":220.5}})");
    writeFile("array.txt", R"([1,2])");
    EXPECT_TRUE(velkRunParser("model.xml", Files{"data.txt"}, {}, "final_sorted.xls", nullptr, ""));
    // The expected workbook comes from a run without origin reports. It is then deleted, so the
    // file compared at the end must have been written by the failing run.
    const std::string dataStage = readFile("final_sorted.xls");
    fs::remove("final_sorted.xls");
    const Outcome outcome = run({"model.xml", "data.txt", "good.txt", "array.txt", "missing.txt"});
    EXPECT_EQ(outcome.code, 1);
    // good.txt is reported as loaded, array.txt stops the run, and missing.txt, which would fail
    // too, is never mentioned. The first failure in argument order wins, whichever file was read
    // first.
    EXPECT_EQ(outcome.out,
              "[INFO] XML: \"model.xml\"\n[OK] Template generated: \"final_sorted.xls\"\n[INFO] TXT: \"data.txt\"\n"
              "[OK] JSON data applied: \"final_sorted.xls\"\n"
              "[INFO] ORIGIN: \"good.txt\" \"array.txt\" \"missing.txt\"\n[OK] Origin loaded: \"good.txt\"\n");
    EXPECT_EQ(outcome.err,
              "[ERR] origin file does not contain an object mms_json: array.txt\n" + std::string(kUsage));
    EXPECT_EQ(readFile("final_sorted.xls"), dataStage);
}

// A template or data stage that fails on its input ends the conversion before
// any origin report is read, however large the reports are; a conversion
// that gets as far as the origin stage parses every root of them.
TEST_F(DriverTest, FailingEarlierStageReadsNoOriginReport) {
    writeFile("model.xml", kModel);
    writeFile("broken.xml", "<SCL><Topic>");
    writeFile("data.txt", kData);
    writeFile("bad.txt", R"({"DATA_TYPE":)");
    std::string report = R"({"rpt_id":"R1","mms_json":{"MMXU1$MX$PhV$phsA$cVal$mag$f":220.5}})";
    const uint64_t roots = 200000;
    // One real report is followed by 199999 empty objects, which makes 200000 roots. Reading the
    // file even in part before an earlier stage has failed would show in the count.
    for (uint64_t i = 1; i < roots; ++i) report += "{}";
    writeFile("large.txt", report);
    struct Case {
        std::string model;
        std::string data;
        bool converts;
    };
    const std::vector<Case> cases = {
        {"broken.xml", "data.txt", false},
        {"model.xml", "bad.txt", false},
        {"model.xml", "data.txt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model + " " + c.data);
        // The counter keeps running across the whole process, so only the difference between two
        // readings says anything about one conversion.
        const uint64_t before = originRootsParsed();
        std::string error;
        EXPECT_EQ(velkRunParser(c.model, Files{c.data}, {"large.txt", "large.txt"}, "r.xls", &error, ""), c.converts)
            << error;
        // The file is listed twice in this call, so a full conversion parses 400000 roots. The
        // command line run below names it once and parses 200000.
        EXPECT_EQ(originRootsParsed() - before, c.converts ? 2 * roots : 0);
        const uint64_t beforeCommandLine = originRootsParsed();
        EXPECT_EQ(run({c.model, c.data, "large.txt"}).code, c.converts ? 0 : 1);
        EXPECT_EQ(originRootsParsed() - beforeCommandLine, c.converts ? roots : 0);
    }
}

// Refused inputs are left out and named, each read once: the workbook is
// the one of the files that remain, the later origin reports keep their
// marks, and an origin file whose second root is no object adds nothing of
// its first. Read ahead (plain names) and in their turn (the output's
// neighbour "r.xls.txt" is read after the earlier stages) alike.
TEST_F(DriverTest, LeavingOutRefusedInputsConvertsTheRestAndNamesThem) {
    writeFile("model.xml", kModel);
    writeFile("data.txt", kData);
    writeFile("plain.txt", "no json at all");
    writeFile("deep.txt", std::string(600, '[') + std::string(600, ']'));
    writeFile("good.txt", R"({"rpt_id":"R1","mms_json":{"MMXU1$MX$PhV$phsA$cVal$mag$f":220.5}})");
    writeFile("later.txt", R"({"rpt_id":"R2","mms_json":{"MMXU1$MX$PhV$phsB$cVal$mag$f":221}})");
    writeFile("half.txt", R"({"rpt_id":"RH","mms_json":{"Half$x":1}})"
                          "\n[1]");
    for (const std::string& output : {std::string("o.xls"), std::string("r.xls")}) {
        SCOPED_TRACE(output);
        const std::string good = output == "r.xls" ? "r.xls.txt" : "good.txt";
        if (good != "good.txt") writeFile(good, readFile("good.txt"));
        std::string error;
        // Builds the reference from the acceptable files alone. The three empty entries stand
        // where half.txt, deep.txt and the empty entry stand in the call below, so later.txt keeps
        // index 4 in both lists. Without them its position would shift and the workbooks could
        // differ.
        ASSERT_TRUE(velkRunParser("model.xml", Files{"data.txt"}, {good, "", "", "", "later.txt"}, "want.xls", &error,
                                  "")) << error;
        // Starts with an entry that does not belong, because the call must replace the caller's
        // list and not append to it.
        std::vector<VelkRefusedInput> refused{{"stale", "entry"}};
        EXPECT_TRUE(velkRunParserLeavingOutRefused("model.xml", Files{"plain.txt", "data.txt", "missing.txt"},
                                                   {good, "half.txt", "deep.txt", "", "later.txt"},
                                                   output, &error, "", &refused))
            << error;
        EXPECT_EQ(readFile(output), readFile("want.xls"));
        // Refusals are listed with data files first and origin files after them, each group in the
        // order given. The empty origin entry is skipped and not reported. Each problem text
        // equals that of the separate file check.
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"plain.txt", velkJsonDataFileProblem("plain.txt")},   {"missing.txt", velkJsonDataFileProblem("missing.txt")},
            {"half.txt", velkOriginFileProblem("half.txt")},       {"deep.txt", velkOriginFileProblem("deep.txt")},
        };
        ASSERT_EQ(refused.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(refused[i].path, expected[i].first);
            EXPECT_EQ(refused[i].problem, expected[i].second);
            EXPECT_NE(refused[i].problem, "");
        }
        EXPECT_EQ(readFile(output).find("Half$x"), std::string::npos);
    }
}

// A failure that is no refusal of one file still fails the conversion.
TEST_F(DriverTest, LeavingOutRefusedInputsStillFailsWithoutTheModel) {
    writeFile("data.txt", kData);
    std::string error;
    std::vector<VelkRefusedInput> refused;
    EXPECT_FALSE(velkRunParserLeavingOutRefused("missing.xml", Files{"data.txt"}, {}, "o.xls", &error, "", &refused));
    std::string plainError;
    EXPECT_FALSE(velkRunParser("missing.xml", Files{"data.txt"}, {}, "o.xls", &plainError, ""));
    // The model cannot be left out, so the call fails with the same text as the strict form and
    // names nothing as refused.
    EXPECT_EQ(error, plainError);
    EXPECT_TRUE(refused.empty());
}

// An origin file that the earlier stages write is read as they left it.
TEST_F(DriverTest, OriginFileWrittenByTheEarlierStagesIsReadAfterThem) {
    writeFile("model.xml", kModel);
    writeFile("data.txt", kData);
    const std::string report = R"({"rpt_id":"R1","mms_json":{"MMXU1$MX$PhV$phsA$cVal$mag$f":220.5}})";
    // A file of a name beside the output is no stage's: it stays and is read as it is.
    writeFile("r.xls.tmp", report);
    std::string error;
    EXPECT_TRUE(velkRunParser("model.xml", Files{"data.txt"}, {"r.xls.tmp"}, "r.xls", &error, "")) << error;
    EXPECT_EQ(readFile("r.xls.tmp"), report);
    EXPECT_NE(readFile("r.xls").find("R1"), std::string::npos);
    // The output itself holds the data stage's workbook when it is read.
    fs::remove("r.xls");
    // r.xls was just removed, so it can be opened only because the earlier stages of this same
    // call write it. The error must then be about its content, a workbook and no JSON, which the
    // last check tells apart from a failure to open.
    EXPECT_FALSE(velkRunParser("model.xml", Files{"data.txt"}, {"r.xls"}, "r.xls", &error, ""));
    EXPECT_EQ(error, velkOriginFileProblem("r.xls"));
    EXPECT_NE(error, "Failed to open: r.xls");
}

// The example conversion of examples/: every colour occurs and the statistics add up.
TEST_F(DriverTest, ExamplesConvertIntoAConsistentWorkbook) {
    const fs::path examples = examplesFolder();
    const auto example = [&](const char* name) { return velkPathToUtf8(examples / name); };
    std::string error;
    ASSERT_TRUE(velkRunParser(example("LN_D001.xml"),
                              {example("jsondata_01.txt"), example("jsondata_02.txt"), example("jsondata_03.txt")},
                              {example("origin_1.txt"), example("origin_2.txt")}, "examples.xls", &error, ""))
        << error;
    const std::string text = readFile("examples.xls");
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    ASSERT_EQ(document.Parse(text.c_str(), text.size()), tinyxml2::XML_SUCCESS);

    std::vector<std::string> names;
    std::map<std::string, std::map<std::string, int>> styledItems;  // sheet -> style -> items
    std::vector<std::vector<std::string>> statRows;
    const tinyxml2::XMLElement* root = document.FirstChildElement("Workbook");
    for (const tinyxml2::XMLElement* ws = root->FirstChildElement("Worksheet"); ws; ws = ws->NextSiblingElement("Worksheet")) {
        const std::string name = ws->Attribute("ss:Name");
        names.push_back(name);
        for (const tinyxml2::XMLElement* row = ws->FirstChildElement("Table")->FirstChildElement("Row"); row;
             row = row->NextSiblingElement("Row")) {
            std::vector<std::string> cells;
            const tinyxml2::XMLElement* first = row->FirstChildElement("Cell");
            for (const tinyxml2::XMLElement* c = first; c; c = c->NextSiblingElement("Cell")) {
                const char* t = c->FirstChildElement("Data")->GetText();
                // tinyxml2 returns null for an element without text. Storing an empty string keeps
                // the cell count and the column positions right for the checks that follow.
                cells.push_back(t ? t : "");
            }
            if (name == "统计信息") statRows.push_back(cells);
            // A row counts as an item when it has 73 cells and the eighth reads "最终值". The style
            // of its first cell carries the verdict, and a cell without a style is counted under
            // the empty name so that it can be reported.
            if (cells.size() == 73 && cells[7] == "最终值") {
                const char* style = first->Attribute("ss:StyleID");
                ++styledItems[name][style ? style : ""];
            }
        }
    }
    const std::vector<std::string> expectedNames = {
        "星形接线", "角型接线", "星型闪变02", "角形闪变02", "星型闪变03", "角形闪变03", "星型实时", "角形实时",
        "星型实时闪变02", "角形实时闪变02", "星型实时闪变03", "角形实时闪变03", "统计信息", "已匹配的原始数据",
        "未匹配的原始数据"};
    EXPECT_EQ(names, expectedNames);

    int green = 0, orange = 0, red = 0;
    for (auto& sheet : styledItems) {
        // Asking the map for a style that a sheet lacks adds a zero, so sheets without matches
        // need no special case.
        green += sheet.second["MatchGreen"];
        orange += sheet.second["MatchOrange"];
        red += sheet.second["MatchRed"];
        EXPECT_EQ(sheet.second[""], 0) << sheet.first;
    }
    EXPECT_GT(green, 0);
    EXPECT_GT(orange, 0);
    EXPECT_GT(red, 0);

    // One heading row, one row for each of the twelve sheets before the statistics sheet, and the
    // total. The loop below starts at 1 and stops before the last row, so row 1 belongs to the
    // first sheet name and row 12 to the twelfth.
    ASSERT_EQ(statRows.size(), 1u + 12u + 1u);
    long sums[3] = {0, 0, 0};
    for (size_t i = 1; i + 1 < statRows.size(); ++i) {
        const std::vector<std::string>& row = statRows[i];
        SCOPED_TRACE(row[0]);
        EXPECT_EQ(row[0], expectedNames[i - 1]);
        const int normal = std::stoi(row[1]), abnormal = std::stoi(row[2]), missing = std::stoi(row[3]);
        EXPECT_EQ(std::stoi(row[4]), normal + abnormal + missing);
        // The columns follow the colours: normal is green, abnormal is orange and missing is red.
        // Each count is compared with the cells really styled that way, so the statistics cannot
        // drift from the sheets.
        EXPECT_EQ(normal, styledItems[row[0]]["MatchGreen"]);
        EXPECT_EQ(abnormal, styledItems[row[0]]["MatchOrange"]);
        EXPECT_EQ(missing, styledItems[row[0]]["MatchRed"]);
        sums[0] += normal;
        sums[1] += abnormal;
        sums[2] += missing;
    }
    const std::vector<std::string>& total = statRows.back();
    EXPECT_EQ(total[0], "合计");
    EXPECT_EQ(total[1], std::to_string(sums[0]));
    EXPECT_EQ(total[2], std::to_string(sums[1]));
    EXPECT_EQ(total[3], std::to_string(sums[2]));
    EXPECT_EQ(total[4], std::to_string(sums[0] + sums[1] + sums[2]));
    // The column sums must also equal the counts over all sheets. This would fail if a sheet
    // without a statistics row held coloured items.
    EXPECT_EQ(sums[0], green);
    EXPECT_EQ(sums[1], orange);
    EXPECT_EQ(sums[2], red);
}

}  // namespace

namespace {

// ---- input bounds -------------------------------------------------------------------

std::string numberedGroups(int groups, int highest) {
    Json record = {{"DATA_TYPE", "01"}};
    for (int g = 0; g < groups; ++g) {
        // Two keys are enough to span a whole range: with highest at 100000, a group covers
        // indices 1 to 100000 while the text stays tiny. Each group sits exactly at the limit for
        // one group, so only the limit for all groups together can refuse the file.
        record["G" + std::to_string(g) + "_1"] = 1;
        record["G" + std::to_string(g) + "_" + std::to_string(highest)] = 2;
    }
    return record.dump();
}

// `levels` nested members of 200-character names above `leaves` leaves.
std::string deepLongNames(int levels, int leaves) {
    Json node = Json::object();
    // The number at the end keeps each leaf name unique, whatever the repeated letters before it
    // are.
    for (int i = 0; i < leaves; ++i) node["leaf" + std::string(size_t(1 + i % 7), char('a' + i % 26)) + std::to_string(i)] = i;
    // Builds from the inside out: each pass wraps what exists in one more member, so the last
    // level made is the outermost. DATA_TYPE is added after the loop so that it lies at the top of
    // the record.
    for (int level = 0; level < levels; ++level) node = Json{{std::string(200, char('a' + level % 26)), node}};
    node["DATA_TYPE"] = "01";
    return node.dump();
}

// Bounds on the whole of one JSON data file (all numbered-key groups together,
// all key bytes together) fail with the file's path and the bound, before the
// memory they would take is taken; the template workbook stays.
TEST_F(DriverTest, InputBoundsNameTheFileAndTheBound) {
    struct Case {
        const char* name;
        std::string data;
        std::string bound;
    };
    const std::string groupsBound = "numbered keys of all groups together span more than 1000000 indices";
    // Eleven groups of 100000 make 1100000 indices, above the limit of 1000000. Two records of six
    // groups make 1200000, so the count must run across records. For the names, 40 levels of 200
    // characters put 8000 bytes before each of 5000 leaves, about 40000000 in all, above 33554432.
    const std::vector<Case> cases = {
        {"groups each within the span, together beyond", numberedGroups(11, 100000), groupsBound},
        {"records of one file together beyond",
         "[" + numberedGroups(6, 100000) + "," + numberedGroups(6, 100000) + "]", groupsBound},
        {"deep members with long names", deepLongNames(40, 5000),
         "flattened keys of all values together hold more than 33554432 bytes"},
    };
    writeFile(folder_ / "model.xml", kModel);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(folder_ / "data.txt", c.data);
        const std::string data = velkPathToUtf8(folder_ / "data.txt");
        std::string error;
        EXPECT_FALSE(velkRunParser("model.xml", Files{data}, {}, "out.xls", &error, ""));
        // The path stands in front of the bound just as the caller passed it, here the full path
        // and not the bare file name.
        EXPECT_EQ(error, data + ": " + c.bound);
        EXPECT_TRUE(wellFormed(readFile(folder_ / "out.xls")));
    }
    // Within the bounds the same shapes convert.
    writeFile(folder_ / "data.txt", numberedGroups(3, 1000));
    // Three groups of 1000 indices stay far below either limit, so numbered groups as such are
    // accepted.
    std::string error;
    EXPECT_TRUE(velkRunParser("model.xml", Files{"data.txt"}, {}, "out.xls", &error, "")) << error;
}

// The file size is known before anything is read; in the 32-bit program a larger
// file's parsed form would exhaust the address space.
TEST_F(DriverTest, InputFilesBeyondTheSizeLimitAreRefusedUnread) {
    writeFile(folder_ / "model.xml", kModel);
    writeFile(folder_ / "big.txt", "");
    // Sets the size to one byte above the limit without writing any content. The zero bytes this
    // gives are no JSON and no XML, so reading them would produce a different error from the one
    // expected.
    fs::resize_file(folder_ / "big.txt", kMaxInputFileBytes + 1);
    const std::string limit = "Input file larger than " + std::to_string(kMaxInputFileBytes >> 20) +
                              " MiB, the most this program reads: ";
    std::string error;
    // The same file is passed as data, as origin and as model, since all three must go through the
    // same size check and word it alike.
    EXPECT_FALSE(velkRunParser("model.xml", Files{"big.txt"}, {}, "out.xls", &error, ""));
    EXPECT_EQ(error, limit + "big.txt");
    EXPECT_FALSE(velkRunParser("model.xml", Files{}, {"big.txt"}, "out.xls", &error, ""));
    EXPECT_EQ(error, limit + "big.txt");
    EXPECT_FALSE(velkRunParser("big.txt", Files{}, {}, "out.xls", &error, ""));
    EXPECT_EQ(error, limit + "big.txt");
    // A file of exactly the limit is still accepted. It is read only in the 32-bit program, where
    // the question is whether a file of the largest size fits into the address space.
    if (sizeof(void*) == 4) {
        fs::resize_file(folder_ / "big.txt", kMaxInputFileBytes);
        EXPECT_EQ(failureOf([&] { readAll(folder_ / "big.txt"); }), "");
    }
}

#ifdef _WIN32
// An endless file has no size to ask; it is refused once the limit is read.
TEST_F(DriverTest, EndlessInputIsRefusedAtTheSizeLimit) {
    // Wine shows the Linux root as drive Z:; its endless device opens but has no size.
    const fs::path zero("Z:\\dev\\zero");
    const std::string failure = failureOf([&] { readAll(zero); });
    // Where the device cannot be opened, as on a Windows system without such a drive, the test has
    // nothing to examine and is skipped instead of failing.
    if (failure.rfind("Failed to open: ", 0) == 0) GTEST_SKIP() << "no endless device reachable";
    // The 32 MiB is written out here and not derived from kMaxInputFileBytes as in the test above,
    // so a change of that limit for Windows has to be made in this text too.
    EXPECT_EQ(failure, "Input file larger than 32 MiB, the most this program reads: " + velkPathToUtf8(zero));
}
#endif

}  // namespace

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Exhausted memory is said as such, with the input it happened on, instead of
// the library's bare "std::bad_alloc". The conversion runs in a child process
// whose address space is capped a little above what it already uses.
TEST_F(DriverTest, ExhaustedMemoryNamesTheInput) {
    writeFile(folder_ / "model.xml", kModel);
    Json record = {{"DATA_TYPE", "01"}};
    // Large enough to need more than the cap even with the room of an idle
    // allocation arena that an earlier conversion's thread left behind.
    for (int i = 0; i < 700000; ++i) record["member" + std::to_string(i) + "x"] = i;
    writeFile(folder_ / "data.txt", record.dump());
    const std::string error = textFromChildProcess([] {
        // The first number in this file is the total size of the process in memory pages.
        // Multiplied by the page size and raised by 64 MiB, it gives the cap.
        std::ifstream statm("/proc/self/statm");
        unsigned long pages = 0;
        statm >> pages;
        const rlim_t cap = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (64u << 20);
        // Soft and hard limit are set alike. An unprivileged process cannot raise its hard limit
        // again, which is why this must happen in the child and not in the test program itself.
        const rlimit limit = {cap, cap};
        // The start text survives only if the cap cannot be set, and "converted" means that memory
        // sufficed. Each wrong outcome thus shows its own text in the comparison, while a failed
        // conversion replaces the text with its error.
        std::string error = "no address space cap";
        if (setrlimit(RLIMIT_AS, &limit) == 0 &&
            velkRunParser("model.xml", Files{"data.txt"}, {}, "out.xls", &error, "")) {
            error = "converted";
        }
        return error;
    });
    EXPECT_EQ(error, "Memory ran out while converting data.txt");
}

}  // namespace
#endif

// Bounds met inside one file are reported with that file's path, by the
// conversion and by the file checks alike; the previous workbook stays.
TEST_F(DriverTest, BoundsPassedInsideAFileNameTheFile) {
    writeFile("model.xml", kModel);
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    writeFile("deep.txt", deep);
    writeFile("deep_object.txt", "{\"a\":" + deep + "}");
    // Only two keys, but they span indices 1 to 200000, twice what one group may cover. The
    // message names the group by its flattened key, Value_X, made of the enclosing member and the
    // name before the number.
    writeFile("span.txt", R"({"DATA_TYPE":"01","Value":{"X_1":1,"X_200000":2}})");
    writeFile("deep_origin.txt", R"({"rpt_id":"R","mms_json":)" + deep + "}");
    struct Case {
        std::string file;
        bool asData;
        std::string message;
    };
    const std::string depth = "JSON nesting deeper than 512 levels";
    const std::vector<Case> cases = {
        {"deep.txt", true, "deep.txt: " + depth},
        {"deep_object.txt", true, "deep_object.txt: " + depth},
        {"span.txt", true, "span.txt: numbered keys of Value_X span more than 100000 indices (1 to 200000)"},
        {"deep.txt", false, "deep.txt: " + depth},
        {"deep_origin.txt", false, "deep_origin.txt: " + depth},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + (c.asData ? " as data" : " as origin"));
        writeFile("o.xls", "previous");
        std::string error;
        EXPECT_FALSE(c.asData ? velkRunParser("model.xml", Files{c.file}, {}, "o.xls", &error, "")
                              : velkRunParser("model.xml", Files{}, {c.file}, "o.xls", &error, ""));
        EXPECT_EQ(error, c.message);
        // The file checks are compared for the nesting limit only. The numbered-key limit of
        // span.txt is tested through the conversion alone.
        if (c.file != "span.txt") {
            EXPECT_EQ(c.asData ? velkJsonDataFileProblem(c.file) : velkOriginFileProblem(c.file), c.message);
        }
    }
}

// Nothing but white space may follow a JSON text; the nesting bound holds for
// each of a file's texts.
TEST_F(DriverTest, WhatMayFollowAJsonTextAndHowDeepEachMayBe) {
    writeFile("model.xml", kModel);
    // Exactly 512 levels is the deepest nesting accepted. The last case below wraps this in one
    // more pair of brackets, which makes 513 and is refused.
    const std::string deepest = std::string(512, '[') + std::string(512, ']');
    struct Case {
        std::string content;
        std::string error;  // "" when the file converts
    };
    const std::string outside = "origin file contains unexpected content outside JSON object";
    // The null byte is built as a string of length one, because a literal holding it would append
    // nothing. It is not white space, so it is refused even at the very end. Several texts may
    // follow each other with or without a line break, and depth is counted afresh for each.
    const std::vector<Case> cases = {
        {std::string(kData) + std::string(1, '\0'), outside},
        {std::string(kData) + std::string(1, '\0') + "ignored", outside},
        {std::string(kData) + " \n" + std::string(1, '\0') + "{}", outside},
        {std::string(kData) + " \n\t", ""},
        {deepest, ""},
        {deepest + "\n" + deepest, ""},
        {deepest + deepest + "\n" + deepest, ""},
        {deepest + "\n[" + deepest + "]", "data.txt: JSON nesting deeper than 512 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.substr(0, 60));
        writeFile("data.txt", c.content);
        std::string error;
        // The call must succeed exactly when no error is expected. The string is new for each
        // case, so on success it also has to stay empty.
        EXPECT_EQ(velkRunParser("model.xml", Files{"data.txt"}, {}, "o.xls", &error, ""), c.error.empty());
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(velkJsonDataFileProblem("data.txt"), c.error);
    }
}

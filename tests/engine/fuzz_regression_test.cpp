// Every input a fuzz target once failed on, replayed through the same stage
// with the same rules: no crash, and either a completed workbook of legal
// characters that parses, or the previous workbook byte-identical with no
// temporary file left. The inputs lie in tests/fixtures/fuzz/<target>.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "../../fuzz/fuzz_support.h"
#include "engine.h"
#include "engine_test_support.h"
#include "platform.h"
#include "test_folders.h"
#include "velk_engine.h"

namespace fs = std::filesystem;

namespace {

// Has to stay above the constants that follow: objects at namespace scope in one file are
// initialised in the order they are written, and the next two are built from this one.
const std::string kSource = VELK_SOURCE_DIR;
const std::string kModel = kSource + "/fuzz/small_model.xml";
const std::vector<std::string> kJsonFiles = {kSource + "/fuzz/small_data.txt"};
// Parts an ICD import input into ICD text and workbook. The line breaks belong to it, so it is 7
// characters long: "A\n=====\nB" is cut at 1 and the workbook starts at 1 + 7, giving "B".
const std::string kSeparator = "\n=====\n";

// The target's saved inputs in name order. A missing or empty folder fails
// the test, which would otherwise pass having replayed nothing; the names
// replayed go to the test's output and its XML report ("replayed").
std::vector<fs::path> regressionInputs(const std::string& target) {
    std::vector<fs::path> inputs;
    std::error_code error;
    const fs::path folder = velkPathFromUtf8(kSource + "/tests/fixtures/fuzz/" + target);
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        if (entry->is_regular_file(error)) inputs.push_back(entry->path());
    }
    std::sort(inputs.begin(), inputs.end());
    EXPECT_FALSE(inputs.empty()) << "no input to replay in " << velkPathToUtf8(folder)
                                 << (error ? " (" + error.message() + ")" : std::string());
    std::string names;
    for (const fs::path& input : inputs) {
        names += (names.empty() ? "" : " ") + velkPathToUtf8(input.filename());
        std::cout << "[ replay   ] " << target << "/" << velkPathToUtf8(input.filename()) << "\n";
    }
    ::testing::Test::RecordProperty("replayed", names);
    return inputs;
}

// The characters are checked on the raw bytes, apart from the parse, because tinyxml2 accepts
// control characters that XML 1.0 forbids; a successful parse alone would not show them.
void expectCompletedWorkbook(const fs::path& path) {
    const std::string bytes = readFile(path);
    EXPECT_TRUE(fuzz::holdsOnlyXmlCharacters(bytes));
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    EXPECT_EQ(document.Parse(bytes.data(), bytes.size()), tinyxml2::XML_SUCCESS);
}

// The previous workbook, and no file the failed stage began beside it.
void expectPreviousWorkbook(const fs::path& path, const std::string& previous) {
    EXPECT_EQ(readFile(path), previous);
    const std::string name = velkPathToUtf8(path.filename());
    for (const auto& entry : fs::directory_iterator(path.parent_path())) {
        const std::string other = velkPathToUtf8(entry.path().filename());
        EXPECT_TRUE(other == name || other.rfind(name, 0) != 0) << other;
    }
}

class FuzzRegressions : public ::testing::Test {
protected:
    // Runs a conversion stage whose failure leaves the workbook `previous`.
    void replayConversion(const std::string& target, const std::vector<std::string>& jsonFiles, bool asOrigin) {
        for (const fs::path& input : regressionInputs(target)) {
            SCOPED_TRACE(velkPathToUtf8(input));
            const fs::path output = folder_.path() / "final_sorted.xls";
            std::string error;
            ASSERT_TRUE(velkRunParser(kModel, jsonFiles, {}, velkPathToUtf8(output), &error, "")) << error;
            const std::string previous = readFile(output);
            const std::vector<std::string> json = asOrigin ? jsonFiles : std::vector<std::string>{velkPathToUtf8(input)};
            const std::vector<std::string> origins = asOrigin ? std::vector<std::string>{velkPathToUtf8(input)}
                                                              : std::vector<std::string>{};
            if (velkRunParser(kModel, json, origins, velkPathToUtf8(output), &error, "")) {
                expectCompletedWorkbook(output);
            } else {
                expectPreviousWorkbook(output, previous);
            }
        }
    }
    ScratchFolder folder_;
};

TEST_F(FuzzRegressions, DeviceModels) {
    for (const fs::path& input : regressionInputs("device_model")) {
        SCOPED_TRACE(velkPathToUtf8(input));
        const fs::path output = folder_.path() / "final_sorted.xls";
        writeFile(output, "previous workbook");
        std::string error;
        if (velkRunParser(velkPathToUtf8(input), std::vector<std::string>{}, {}, velkPathToUtf8(output), &error, "")) {
            expectCompletedWorkbook(output);
        } else {
            expectPreviousWorkbook(output, "previous workbook");
        }
    }
}

TEST_F(FuzzRegressions, JsonDataFiles) { replayConversion("json_data", {}, false); }

TEST_F(FuzzRegressions, OriginReports) { replayConversion("origin", kJsonFiles, true); }

TEST_F(FuzzRegressions, IcdImports) {
    for (const fs::path& input : regressionInputs("icd_import")) {
        SCOPED_TRACE(velkPathToUtf8(input));
        const std::string text = readFile(input);
        const size_t cut = text.find(kSeparator);
        const std::string icd = cut == std::string::npos ? text : text.substr(0, cut);
        const std::string workbook = cut == std::string::npos ? readFile(kSource + "/fuzz/default_workbook.xls")
                                                              : text.substr(cut + kSeparator.size());
        const fs::path icdPath = folder_.path() / "model.icd";
        const fs::path workbookPath = folder_.path() / "final_sorted.xls";
        writeFile(icdPath, icd);
        writeFile(workbookPath, workbook);
        std::string message;
        if (velkApplyIcdDescriptionsToWorkbook(velkPathToUtf8(icdPath), velkPathToUtf8(workbookPath), &message)) {
            expectCompletedWorkbook(workbookPath);
        } else {
            expectPreviousWorkbook(workbookPath, workbook);
        }
    }
}

// The first input the ICD import failed on: text and stray end tags after the
// root element, which the parser passes over but its printed form exposes.
// Its head row carries no style, so it is no workbook of the engine's; with
// the engine's head style the same text reaches the check of the printed form.
TEST_F(FuzzRegressions, WorkbookWithTextAfterItsRootIsLeftAsItIs) {
    const std::string text = readFile(kSource + "/tests/fixtures/fuzz/icd_import/text_after_the_root_element.txt");
    const size_t cut = text.find(kSeparator);
    ASSERT_NE(cut, std::string::npos);
    const std::string found = text.substr(cut + kSeparator.size());
    const std::string plainHead = "<Row><Cell><Data ss:Type=\"String\">原始路径";
    ASSERT_NE(found.find(plainHead), std::string::npos);
    const std::string styled = std::string(found).replace(found.find(plainHead), plainHead.size(),
                                                          "<Row><Cell ss:StyleID=\"Head\"><Data ss:Type=\"String\">原始路径");
    writeFile(folder_.path() / "model.icd", text.substr(0, cut));
    const std::string workbook = velkPathToUtf8(folder_.path() / "w.xls");
    const std::pair<std::string, std::string> cases[] = {
        {found, velkForeignWorkbookText(workbook)},
        {styled, "表格文件解析失败: "},
    };
    for (const auto& [bytes, expected] : cases) {
        SCOPED_TRACE(expected);
        writeFile(folder_.path() / "w.xls", bytes);
        std::string message;
        EXPECT_FALSE(velkApplyIcdDescriptionsToWorkbook(velkPathToUtf8(folder_.path() / "model.icd"), workbook, &message));
        EXPECT_EQ(message.rfind(expected, 0), 0u) << message;
        EXPECT_EQ(readFile(folder_.path() / "w.xls"), bytes);
    }
}

}  // namespace

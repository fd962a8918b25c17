/*
 * Checks the helpers that the messaging code uses for its files: finding the application folder,
 * building runtime paths, writing and appending text, and making time stamps, event titles and
 * file name parts. The path helpers start from the running executable, and the writers create
 * missing folders before they open the file. The writer tests use a scratch folder and compare raw
 * bytes, so a changed line end or a leftover tail would show.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>

#include "expect_failure.h"
#include "ledger_test_support.h"
#include "messaging.h"
#include "platform.h"

namespace {

namespace fs = std::filesystem;
using ledger_test::readFileBytes;
using ledger_test::ScratchFolder;

// Builds an absolute path part by part, so no separator is written into the cases. An empty list
// gives the root itself.
fs::path rooted(std::initializer_list<const char*> parts) {
    fs::path path = fs::path("/");
    for (const char* part : parts) path /= part;
    return path;
}

TEST(RuntimeFiles, AppRootSkipsAFolderNamedBinInAnyLetterCase) {
    struct Case {
        const char* name;
        fs::path executable;
        fs::path root;
    };
    // The root is the executable's folder, or that folder's parent when the folder is named bin in
    // any case. The whole name has to match, so bins and binary stay part of the root.
    const std::vector<Case> cases = {
        {"BIN", rooted({"tools", "BIN", "velkon.exe"}), rooted({"tools"})},
        {"Bin", rooted({"tool", "Bin", "velkon.exe"}), rooted({"tool"})},
        {"bin at the top", rooted({"bin", "velkon.exe"}), rooted({})},
        {"directly in the root", rooted({"velkon.exe"}), rooted({})},
        {"bins", rooted({"bins", "velkon.exe"}), rooted({"bins"})},
        {"binary", rooted({"tools", "binary", "velkon.exe"}), rooted({"tools", "binary"})},
        {"plain folder", rooted({"tools", "velkon", "velkon.exe"}), rooted({"tools", "velkon"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(velkAppRootForExecutable(c.executable), c.root);
    }
}

TEST(RuntimeFiles, RuntimeFoldersLieBesideTheExecutable) {
    const std::string executable = velkExecutablePathUtf8();
    ASSERT_FALSE(executable.empty());
    // The expected paths are derived from the running test program, so the test holds wherever it
    // was built.
    const fs::path root = velkAppRootForExecutable(velkPathFromUtf8(executable));
    EXPECT_EQ(appRootDir(), velkPathToUtf8(root));
    EXPECT_EQ(runtimeDir(), velkPathToUtf8(root / "runtime"));
    EXPECT_EQ(runtimeLogsDir(), velkPathToUtf8(root / "runtime" / "logs"));
    EXPECT_EQ(runtimeLogPath("mq_messages.log"), velkPathToUtf8(root / "runtime" / "logs" / "mq_messages.log"));
    EXPECT_EQ(runtimeJsonPath("icd_response.json"), velkPathToUtf8(root / "runtime" / "json" / "icd_response.json"));
}

TEST(RuntimeFiles, WriteTextFileCreatesFoldersAndReplacesTheWholeFile) {
    ScratchFolder scratch;
    const std::string path = scratch.utf8("a/b/c/out.txt");
    writeTextFile(path, "first, longer text\r\n");
    EXPECT_EQ(readFileBytes(velkPathFromUtf8(path)), "first, longer text\r\n");
    // Shorter than the first text on purpose: without truncation the end of the old content would
    // remain behind it.
    writeTextFile(path, "short");
    EXPECT_EQ(readFileBytes(velkPathFromUtf8(path)), "short");
}

TEST(RuntimeFiles, WriteTextFileOnABareNameWritesIntoTheWorkingFolder) {
    ScratchFolder scratch;
    ledger_test::WorkingFolder inScratch(scratch.path());
    // A bare name has no parent folder, so there is nothing to create and the write must not fail
    // over that.
    writeTextFile("bare.txt", "x");
    EXPECT_EQ(readFileBytes(scratch.path() / "bare.txt"), "x");
}

TEST(RuntimeFiles, WriteTextFileKeepsUtf8NamesAndBytes) {
    ScratchFolder scratch;
    const std::string path = scratch.utf8("装置/数据.txt");
    const std::string text = std::string("\xEF\xBB\xBF") + "值\n\0end";
    writeTextFile(path, text);
    EXPECT_EQ(readFileBytes(velkPathFromUtf8(path)), text);
}

TEST(RuntimeFiles, AppendTextFileCreatesAndAddsWithNothingBetween) {
    ScratchFolder scratch;
    const std::string path = scratch.utf8("logs/new/log.txt");
    appendTextFile(path, "one\n");
    appendTextFile(path, "two");
    // No line end is added between calls, hence "twothree"; a caller that wants lines has to
    // supply them.
    appendTextFile(path, "three\n");
    EXPECT_EQ(readFileBytes(velkPathFromUtf8(path)), "one\ntwothree\n");
}

TEST(RuntimeFiles, WritersThatCannotOpenTheFileNameIt) {
    ScratchFolder scratch;
    const std::string folderPath = scratch.utf8("existing_folder");
    fs::create_directories(velkPathFromUtf8(folderPath));
    // Opening fails because the path is a folder. The message must carry the path exactly as it
    // was passed in.
    EXPECT_THROW_MSG(writeTextFile(folderPath, "x"), std::runtime_error, "无法写入文件: " + folderPath);
    EXPECT_THROW_MSG(appendTextFile(folderPath, "x"), std::runtime_error, "无法追加写入文件: " + folderPath);
}

TEST(RuntimeFiles, AFolderThatCannotBeCreatedThrowsTheFileSystemError) {
    ScratchFolder scratch;
    writeTextFile(scratch.utf8("plain_file"), "x");
    // Here the failure comes earlier, while the parent folder is being created, because plain_file
    // is no folder. filesystem_error derives from std::runtime_error, so a caller that catches the
    // latter gets both kinds.
    EXPECT_THROW(writeTextFile(scratch.utf8("plain_file/inner.txt"), "y"), fs::filesystem_error);
    EXPECT_THROW(appendTextFile(scratch.utf8("plain_file/inner.txt"), "y"), fs::filesystem_error);
}

// A device that accepts the open but not the bytes: the write must not pass
// as done.
TEST(RuntimeFiles, AWriteThatDoesNotReachTheFileIsAFailure) {
    const fs::path full("/dev/full");
    std::error_code error;
    if (!fs::exists(full, error)) GTEST_SKIP() << "no /dev/full here";
    EXPECT_THROW(writeTextFile("/dev/full", std::string(100000, 'x')), std::runtime_error);
    // A single byte fits into the stream's buffer, so the error appears only when the buffer is
    // flushed. The writer has to check the stream after that and not just after the write.
    EXPECT_THROW(appendTextFile("/dev/full", "x"), std::runtime_error);
}

TEST(RuntimeFiles, TimeStampsHaveMillisecondsOfThreeDigits) {
    using namespace std::chrono;
    const system_clock::time_point fullSecond{seconds(1741338302)};
    // Only the form of the date and time is checked, not their values. The 5 must be padded to
    // .005.
    const std::string stamp = isoMillisAt(fullSecond + milliseconds(5));
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.005)"))) << stamp;
    EXPECT_EQ(isoMillisAt(fullSecond + milliseconds(999)).substr(19), ".999");
    // The date and time take 19 characters, so substr(19) starts at the dot. 41900 microseconds
    // are 41.9 milliseconds and give .041: the rest is cut off, not rounded.
    EXPECT_EQ(isoMillisAt(fullSecond + microseconds(41900)).substr(19), ".041");
    EXPECT_TRUE(std::regex_match(nowIsoMillis(), std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3})")));
}

TEST(RuntimeFiles, EventTitleEndsWithTheFileName) {
    const std::regex stamp(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3})");
    const std::string path = velkPathToUtf8(fs::path("trace") / "ws" / "jsondata_01.txt");
    // The title is kept in a variable because std::smatch refers into it, and match[1] is read
    // afterwards.
    const std::string title = eventTitle("DATATopic", path);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(title, match, std::regex(R"(DATATopic (\S+) jsondata_01\.txt)")));
    EXPECT_TRUE(std::regex_match(match[1].str(), stamp));

    // Without a path the title ends with the time stamp and has no trailing blank.
    const std::string bare = eventTitle("Send", "");
    ASSERT_TRUE(std::regex_match(bare, match, std::regex(R"(Send (\S+))")));
    EXPECT_TRUE(std::regex_match(match[1].str(), stamp));

    EXPECT_NE(eventTitle("TraceTopic", "源数据.txt").find(" 源数据.txt"), std::string::npos);
}

TEST(RuntimeFiles, TrimCopyRemovesOnlyAsciiWhiteSpaceAtTheEnds) {
    struct Case {
        std::string text;
        std::string trimmed;
    };
    const std::string ideographicSpace = "\xE3\x80\x80";
    // The ideographic space is three bytes of UTF-8 and is kept, as only the six ASCII white space
    // characters are removed. Blanks between words stay too.
    const std::vector<Case> cases = {
        {" \t\n\v\f\r", ""},
        {"", ""},
        {"  a b  ", "a b"},
        {"\r\nTopic\t", "Topic"},
        {ideographicSpace + "x" + ideographicSpace, ideographicSpace + "x" + ideographicSpace},
        {"no-space", "no-space"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(trimCopy(c.text), c.trimmed);
    }
}

TEST(RuntimeFiles, SanitizeFilePartReplacesEveryOtherByteOneForOne) {
    struct Case {
        std::string text;
        std::string safe;
    };
    // Replacement goes by bytes, not characters: two Chinese characters of three bytes each plus
    // the blank give seven underscores before the A. Dots are kept, so ".." comes back unchanged,
    // and an empty text becomes unnamed so that the result is not empty.
    const std::vector<Case> cases = {
        {"", "unnamed"},
        {"设备 A", "_______A"},
        {"Abc-1.2_x", "Abc-1.2_x"},
        {"a/b\\c:d e", "a_b_c_d_e"},
        {"..", ".."},
        {"LN-01 (rev 2).icd", "LN-01__rev_2_.icd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(sanitizeFilePart(c.text), c.safe);
    }
}

}  // namespace

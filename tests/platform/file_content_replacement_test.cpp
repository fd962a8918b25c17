// New content for a file: the names tried for new files are skipped while
// anything has them, and what has them is never touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform.h"
#include "test_folders.h"

namespace fs = std::filesystem;

namespace {

std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(velkPathToUtf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

// Gives the names in order and notes each one asked for.
struct NameList {
    std::vector<std::string> names;
    std::vector<std::string> asked;
    VelkNameSource source() {
        return [this] {
            const std::string name = names[std::min(asked.size(), names.size() - 1)];
            asked.push_back(name);
            return name;
        };
    }
};

// Puts a link, a FIFO, a folder and a file at the first names; returns the
// names holding something (a kind this system cannot make is left out).
std::vector<std::string> plantTaken(const fs::path& folder, const fs::path& victim) {
    std::vector<std::string> taken;
    std::error_code error;
    fs::create_symlink(victim, folder / "taken-link", error);
    if (!error) taken.push_back("taken-link");
#ifndef _WIN32
    if (mkfifo(velkPathToUtf8(folder / "taken-fifo").c_str(), 0666) == 0) taken.push_back("taken-fifo");
#endif
    fs::create_directories(folder / "taken-folder" / "inside");
    taken.push_back("taken-folder");
    writeFile(folder / "taken-file", "their file");
    taken.push_back("taken-file");
    return taken;
}

void expectTakenUntouched(const fs::path& folder, const fs::path& victim) {
    EXPECT_EQ(contentOf(victim), "their words");
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(folder / "taken-link", error))) {
        EXPECT_EQ(fs::read_symlink(folder / "taken-link"), victim);
    }
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder / "taken-folder" / "inside")));
    EXPECT_EQ(contentOf(folder / "taken-file"), "their file");
#ifndef _WIN32
    if (fs::exists(fs::symlink_status(folder / "taken-fifo"))) {
        EXPECT_EQ(fs::symlink_status(folder / "taken-fifo").type(), fs::file_type::fifo);
    }
#endif
}

const VelkContentWriter kNewContent = [](std::ostream& out) { out << "new content"; };

// A scratch folder with another's file, whose sub-folder gets taken names.
class FileContentReplacement : public ::testing::Test {
protected:
    FileContentReplacement() { writeFile(victim, "their words"); }
    std::vector<std::string> plantIn(const fs::path& folder) {
        fs::create_directories(folder);
        return plantTaken(folder, victim);
    }
    ScratchFolder scratch;
    const fs::path victim = scratch.path() / "victim.txt";
};

TEST_F(FileContentReplacement, TakenNamesAreSkippedAndLeftAsTheyWere) {
    const fs::path work = scratch.path() / "work";
    std::vector<std::string> before = plantIn(work);
    const fs::path file = work / "w.xls";
    for (bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "existing file" : "new file");
        fs::remove(file);
        if (existing) writeFile(file, "previous");
        NameList names;
        names.names = before;
        names.names.push_back("free");
        EXPECT_EQ(velkWriteNewContent(file, kNewContent, names.source()), VelkReplaceOutcome::replaced);
        EXPECT_EQ(names.asked, names.names);
        EXPECT_EQ(contentOf(file), "new content");
        expectTakenUntouched(work, victim);
        std::vector<std::string> expected = before;
        expected.push_back("w.xls");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(entriesOf(work), expected);
    }
}

TEST_F(FileContentReplacement, WriterFailureRemovesOnlyTheFileMadeForIt) {
    const fs::path file = scratch.path() / "w.xls";
    writeFile(file, "previous");
    NameList names;
    names.names = {"mine"};
    EXPECT_THROW(velkWriteNewContent(
                     file,
                     [](std::ostream& out) {
                         out << "half";
                         throw std::runtime_error("stage failed");
                     },
                     names.source()),
                 std::runtime_error);
    EXPECT_EQ(contentOf(file), "previous");
    EXPECT_EQ(entriesOf(scratch.path()), (std::vector<std::string>{"victim.txt", "w.xls"}));
}

TEST_F(FileContentReplacement, WhatCannotBeWritten) {
    EXPECT_EQ(velkWriteNewContent(scratch.path() / "missing" / "w.xls", kNewContent),
              VelkReplaceOutcome::cannotWrite);
    EXPECT_EQ(velkWriteNewContent(scratch.path(), kNewContent), VelkReplaceOutcome::cannotWrite);
    EXPECT_EQ(entriesOf(scratch.path()), std::vector<std::string>{"victim.txt"});
}

#ifndef _WIN32

// Sets the system's temporary folder for the life of the object.
class TemporaryFolderSetting {
public:
    explicit TemporaryFolderSetting(const fs::path& folder) {
        const char* old = std::getenv("TMPDIR");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("TMPDIR", velkPathToUtf8(folder).c_str(), 1);
    }
    ~TemporaryFolderSetting() {
        if (had_) {
            setenv("TMPDIR", old_.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }

private:
    bool had_ = false;
    std::string old_;
};

// A file with another hard link is written in place; its content is made
// complete first in a scratch file of the temporary folder, whose taken
// names are skipped the same way and which leaves nothing behind.
TEST_F(FileContentReplacement, HardLinkedFileIsWrittenInPlace) {
    const fs::path temporary = scratch.path() / "temporary";
    const std::vector<std::string> before = plantIn(temporary);
    const fs::path file = scratch.path() / "w.xls";
    writeFile(file, "previous content that is longer than the new one");
    fs::create_hard_link(file, scratch.path() / "other.xls");
    NameList names;
    names.names = before;
    names.names.push_back("free");
    {
        const TemporaryFolderSetting setting(temporary);
        EXPECT_EQ(velkWriteNewContent(file, kNewContent, names.source()), VelkReplaceOutcome::writtenInPlace);
    }
    EXPECT_EQ(names.asked, names.names);
    EXPECT_EQ(contentOf(file), "new content");
    EXPECT_EQ(contentOf(scratch.path() / "other.xls"), "new content");
    EXPECT_EQ(fs::hard_link_count(file), 2u);
    expectTakenUntouched(temporary, victim);
    std::vector<std::string> expected = before;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entriesOf(temporary), expected);
}

#endif

}  // namespace

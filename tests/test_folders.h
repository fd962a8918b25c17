// Folders and files for tests of every area: a scratch folder per test, a
// scoped change of the working folder and the one file writer.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform.h"

// "Suite_Test" of the running test, usable as a file name.
inline std::string currentTestName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    return name;
}

// An empty folder of its own for the running test, removed afterwards. The
// prefix may hold non-ASCII text, so tests can run under such a folder.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& utf8Prefix = "velk_")
        : path_(std::filesystem::temp_directory_path() / velkPathFromUtf8(utf8Prefix + currentTestName())) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string utf8(const std::string& name = "") const {
        return velkPathToUtf8(name.empty() ? path_ : path_ / velkPathFromUtf8(name));
    }

private:
    std::filesystem::path path_;
};

// Makes the folder the working folder for the life of the object.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::filesystem::path& folder) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    explicit WorkingFolder(const std::string& utf8Folder) : WorkingFolder(velkPathFromUtf8(utf8Folder)) {}
    ~WorkingFolder() {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    std::filesystem::path previous_;
};

// Writes the whole file, replacing it, its folders created first. A text
// path is UTF-8.
inline void writeFile(const std::filesystem::path& path, const std::string& text) {
    if (!path.parent_path().empty()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(out) << velkPathToUtf8(path);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    ASSERT_TRUE(out) << velkPathToUtf8(path);
}
inline void writeFile(const std::string& utf8Path, const std::string& text) {
    writeFile(velkPathFromUtf8(utf8Path), text);
}
inline void writeFile(const char* utf8Path, const std::string& text) { writeFile(std::string(utf8Path), text); }

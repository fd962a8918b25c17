// Replacing the workbook safely: the file's own protection holds, links are
// written through, and a refused or failed stage leaves the file as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#ifndef _WIN32
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "engine.h"
#include "engine_test_support.h"
#include "platform.h"
#include "test_folders.h"
#include "velk_engine.h"

namespace fs = std::filesystem;

namespace {

const std::string kModel = std::string(VELK_SOURCE_DIR) + "/examples/LN_D001.xml";
const std::string kIcd = std::string(VELK_SOURCE_DIR) + "/tests/fixtures/icd/descriptions_utf8.icd";
const std::string kUnmatchedWorkbook = std::string(VELK_SOURCE_DIR) + "/tests/fixtures/icd/unmatched_workbook.xls";

#ifndef _WIN32
// Gives up root's power to pass over file modes, keeping its user, so the
// files and folders it owns stay reachable (a checkout may lie in a folder
// only root may enter) while a read-only mode binds it as any other user.
bool dropFileModeOverride() {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    const unsigned overrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    data[0].effective &= ~overrides;
    data[0].permitted &= ~overrides;
    data[0].inheritable &= ~overrides;
    return syscall(SYS_capset, &header, data) == 0;
}
#endif

// Runs `check` where a read-only mode binds: on Linux as root that is a child
// process that gave up root's power to pass over file modes; elsewhere this
// process. Returns what the check returned, "" for success.
std::string whereReadOnlyBinds(const std::function<std::string()>& check) {
#ifdef _WIN32
    return check();
#else
    if (geteuid() != 0) return check();
    return textFromChildProcess([&] {
        if (!dropFileModeOverride()) return std::string("could not give up the file mode override");
        return check();
    });
#endif
}

void makeReadOnly(const fs::path& path) {
    // On Windows this sets the file's read-only attribute.
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

// Whether a read-only file stops this process (or, as root, an unprivileged one) here.
bool readOnlyBindsHere(const fs::path& folder) {
    const fs::path probe = folder / "probe.txt";
    writeFile(probe, "x");
    makeReadOnly(probe);
    const std::string result = whereReadOnlyBinds([&] { return replacementTargetRefused(probe) ? "" : "writable"; });
    fs::permissions(probe, fs::perms::owner_write, fs::perm_options::add);
    fs::remove(probe);
    return result.empty();
}

struct Stage {
    const char* name;
    // Rewrites the workbook at the path; returns "" or the failure text.
    std::function<std::string(const std::string& workbook)> run;
    const char* failurePrefix;
    const char* temporarySuffix;
};

std::string convert(const std::string& workbook) {
    std::string error;
    return velkRunParser(kModel, std::vector<std::string>{}, {}, workbook, &error, "") ? "" : error;
}

std::string importDescriptions(const std::string& workbook) {
    std::string message;
    return velkApplyIcdDescriptionsToWorkbook(kIcd, workbook, &message) ? "" : message;
}

const Stage kStages[] = {
    {"conversion", convert, "Failed to open output file: ", ".tmp"},
    {"ICD import", importDescriptions, "Failed to write file: ", ".icd-import.tmp"},
};

class FileReplacement : public ::testing::Test {
protected:
    FileReplacement() {
        // The unprivileged child must be able to write beside the workbook.
        fs::permissions(folder_.path(), fs::perms::all, fs::perm_options::replace);
    }
    ScratchFolder folder_;
};

TEST_F(FileReplacement, ReadOnlyWorkbookIsRefusedAndStaysAsItWas) {
    if (!readOnlyBindsHere(folder_.path())) GTEST_SKIP() << "a read-only file does not stop this process here";
    const std::string previous = readFile(kUnmatchedWorkbook);
    for (const Stage& stage : kStages) {
        SCOPED_TRACE(stage.name);
        const fs::path workbook = folder_.path() / "final_sorted.xls";
        writeFile(workbook, previous);
        makeReadOnly(workbook);
        const std::string utf8 = velkPathToUtf8(workbook);
        EXPECT_EQ(whereReadOnlyBinds([&] { return stage.run(utf8); }), stage.failurePrefix + utf8);
        EXPECT_EQ(readFile(workbook), previous);
        EXPECT_EQ(fs::status(workbook).permissions() & fs::perms::owner_write, fs::perms::none);
        EXPECT_FALSE(fs::exists(fs::symlink_status(velkPathFromUtf8(utf8 + stage.temporarySuffix))));
        fs::permissions(workbook, fs::perms::owner_write, fs::perm_options::add);
        fs::remove(workbook);
    }
}

TEST_F(FileReplacement, WorkbookReachedThroughALinkIsWrittenThroughIt) {
    const fs::path real = folder_.path() / "real" / "workbook.xls";
    fs::create_directories(real.parent_path());
    for (const Stage& stage : kStages) {
        SCOPED_TRACE(stage.name);
        writeFile(real, readFile(kUnmatchedWorkbook));
        const fs::path link = folder_.path() / "final_sorted.xls";
        fs::remove(link);
        std::error_code error;
        fs::create_symlink(fs::path("real") / "workbook.xls", link, error);
        if (error) GTEST_SKIP() << "cannot create a symbolic link here";
        EXPECT_EQ(stage.run(velkPathToUtf8(link)), "");
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
        EXPECT_NE(readFile(real), readFile(kUnmatchedWorkbook));
        EXPECT_EQ(readFile(link), readFile(real));
        EXPECT_FALSE(fs::exists(fs::symlink_status(velkPathToUtf8(real) + stage.temporarySuffix)));
        EXPECT_FALSE(fs::exists(fs::symlink_status(velkPathToUtf8(link) + stage.temporarySuffix)));
    }
}

TEST_F(FileReplacement, ChainedLinksLeadToTheLastFile) {
    const fs::path real = folder_.path() / "w.xls";
    writeFile(real, "old");
    std::error_code error;
    fs::create_symlink("w.xls", folder_.path() / "one", error);
    if (error) GTEST_SKIP() << "cannot create a symbolic link here";
    fs::create_symlink(folder_.path() / "one", folder_.path() / "two");
    EXPECT_EQ(fileBehindLinks(folder_.path() / "two"), folder_.path() / "w.xls");
    replaceFileSafely(
        folder_.path() / "two", ".tmp", [](std::ostream& out) { out << "new"; }, "open", "write");
    EXPECT_EQ(readFile(real), "new");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder_.path() / "two")));
}

TEST_F(FileReplacement, WhatIsRefused) {
    const fs::path file = folder_.path() / "file.xls";
    writeFile(file, "x");
    EXPECT_FALSE(replacementTargetRefused(folder_.path() / "missing.xls"));
    EXPECT_FALSE(replacementTargetRefused(file));
    EXPECT_TRUE(replacementTargetRefused(folder_.path()));
    makeReadOnly(file);
    // Marked read-only, it stays even for a process allowed to write it (root, Wine as root).
    EXPECT_TRUE(replacementTargetRefused(file));
    EXPECT_EQ(whereReadOnlyBinds([&] { return replacementTargetRefused(file) ? "" : "not refused"; }), "");
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
    std::error_code error;
    fs::create_symlink("loop", folder_.path() / "loop", error);
    if (!error) {
        EXPECT_TRUE(replacementTargetRefused(fileBehindLinks(folder_.path() / "loop")));
    }
}

#ifndef _WIN32
// Writable by its owner but not by this process: opening it decides.
TEST_F(FileReplacement, FileWritableByItsOwnerOnlyIsRefusedToAnotherUser) {
    // Only root can give a file away and then run as another user.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file owned by another user";
    const fs::path file = folder_.path() / "file.xls";
    writeFile(file, "x");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    ASSERT_EQ(chown(velkPathToUtf8(file).c_str(), 65534, 65534), 0);  // owned by nobody
    EXPECT_EQ(whereReadOnlyBinds([&] { return replacementTargetRefused(file) ? "" : "not refused"; }), "");
}
#endif

TEST_F(FileReplacement, FailedContentLeavesThePreviousFileAndNoTemporaryFile) {
    const fs::path file = folder_.path() / "w.xls";
    writeFile(file, "previous");
    EXPECT_EQ(failureOf([&] {
                  replaceFileSafely(
                      file, ".tmp",
                      [](std::ostream& out) {
                          out << "half";
                          throw std::runtime_error("stage failed");
                      },
                      "open", "write");
              }),
              "stage failed");
    EXPECT_EQ(readFile(file), "previous");
    EXPECT_FALSE(fs::exists(folder_.path() / "w.xls.tmp"));
}

#ifndef _WIN32
TEST_F(FileReplacement, ReplacementKeepsTheFilesAccessRights) {
    const fs::path file = folder_.path() / "w.xls";
    writeFile(file, "previous");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    replaceFileSafely(
        file, ".tmp", [](std::ostream& out) { out << "new"; }, "open", "write");
    EXPECT_EQ(readFile(file), "new");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}
#endif

}  // namespace

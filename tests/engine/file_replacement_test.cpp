// Replacing the workbook safely: the file's own protection holds, links are
// written through, nothing at another name is touched, the file keeps what it
// had, and a refused or failed stage leaves the file as it was.
#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <sddl.h>
#else
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include "engine.h"
#include "engine_test_support.h"
#include "platform.h"
#include "test_folders.h"
#include "velk_engine.h"

namespace fs = std::filesystem;

namespace {

// The conversion reads kModel and the import reads kIcd. Many tests rewrite a copy of
// kUnmatchedWorkbook, which then serves as the "before" text: EXPECT_NE against it shows that a
// stage really wrote something, so the fixture must never equal what a stage produces.
const std::string kModel = std::string(VELK_SOURCE_DIR) + "/examples/LN_D001.xml";
const std::string kIcd = std::string(VELK_SOURCE_DIR) + "/tests/fixtures/icd/descriptions_utf8.icd";
const std::string kUnmatchedWorkbook = std::string(VELK_SOURCE_DIR) + "/tests/fixtures/icd/unmatched_workbook.xls";

#ifndef _WIN32
// Both capability numbers are below 32, so their bits fit the first 32-bit word of the sets that
// dropFileModeOverride edits. A value passed as `more` has to keep to that range too.
const unsigned kFileModeOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

// Gives up root's power to pass over file modes (and `more` of its powers),
// keeping its user, so the files and folders it owns stay reachable (a
// checkout may lie in a folder only root may enter) while a read-only mode
// binds it as any other user.
bool dropFileModeOverride(unsigned more = 0) {
    // Version 3 of this interface describes each set in two 32-bit words, which is why `data` is
    // an array, and pid 0 names the caller. Reading the current sets first lets capset change the
    // cleared bits and leave every other power as it was.
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    const unsigned overrides = kFileModeOverrides | more;
    // A power must leave the permitted set as well as the effective one, or the process could
    // simply raise it again. The loss lasts for the life of the process, so this is called in
    // forked children and not in the test process itself.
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
    // Without root the mode binds already and the check runs here. In the child, what the check
    // changes in memory is lost and only its returned text comes back, so checks passed in should
    // report by their return value and not by EXPECT macros.
    if (geteuid() != 0) return check();
    return textFromChildProcess([&] {
        if (!dropFileModeOverride()) return std::string("could not give up the file mode override");
        return check();
    });
#endif
}

// All three write bits go, so 0644 becomes 0444. Tests add the owner's bit again before they
// remove the file.
void makeReadOnly(const fs::path& path) {
    // On Windows this sets the file's read-only attribute.
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

// Whether a read-only file stops this process (or, as root, an unprivileged one) here.
bool readOnlyBindsHere(const fs::path& folder) {
    // Asks by experiment whether read-only has any effect, using the same refusal check that the
    // tests are about. The probe is removed again because callers later compare the folder's full
    // list of names.
    const fs::path probe = folder / "probe.txt";
    writeFile(probe, "x");
    makeReadOnly(probe);
    const std::string result = whereReadOnlyBinds([&] { return replacementTargetRefused(probe) ? "" : "writable"; });
    // The write bit comes back first because Windows does not delete a file that carries the
    // read-only attribute.
    fs::permissions(probe, fs::perms::owner_write, fs::perm_options::add);
    fs::remove(probe);
    return result.empty();
}

// One way of rewriting a workbook, so that a test body can loop over all of them. The expected
// message is a prefix followed by the UTF-8 path handed to `run`: failurePrefix when the workbook
// is refused before writing, writeFailurePrefix when the writing itself breaks.
struct Stage {
    const char* name;
    // Rewrites the workbook at the path; returns "" or the failure text.
    std::function<std::string(const std::string& workbook)> run;
    const char* failurePrefix;
    const char* writeFailurePrefix;
};

// Success is turned into "" without looking at `error`, so a caller needs just one comparison: ""
// for done, anything else for the failure text.
std::string convert(const std::string& workbook) {
    std::string error;
    return velkRunParser(kModel, std::vector<std::string>{}, {}, workbook, &error, "") ? "" : error;
}

// Has the same shape as convert, so both fit Stage::run. The message is passed on only when the
// import reports failure.
std::string importDescriptions(const std::string& workbook) {
    std::string message;
    return velkApplyIcdDescriptionsToWorkbook(kIcd, workbook, &message) ? "" : message;
}

// An entry added here runs through each test that loops over kStages. The import has one text for
// both kinds of failure, while the conversion tells opening from writing.
const Stage kStages[] = {
    {"conversion", convert, "Failed to open output file: ", "Failed to write output file: "},
    {"ICD import", importDescriptions, "Failed to write file: ", "Failed to write file: "},
};

// The names in a folder, sorted.
std::vector<std::string> entriesOf(const fs::path& folder) {
    // Directory iteration has no set order, hence the sort: callers compare with a literal list,
    // which must be sorted too. Links are listed under their own names, and subfolders are not
    // entered, so a stray temporary file is seen only in the folder that is asked about.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(velkPathToUtf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

// The names a stage or the import used to write to, and might be guessed to.
std::vector<std::string> guessableNames(const std::string& workbookName) {
    // For "final_sorted.xls" this gives "final_sorted.xls.tmp", ".final_sorted.xls.tmp",
    // "final_sorted.xls~" and so on. The result is used both to plant entries and to build the
    // expected folder listing, so a name added here is covered by both.
    return {workbookName + ".tmp", workbookName + ".icd-import.tmp", "." + workbookName + ".tmp",
            workbookName + "~", workbookName + ".new", workbookName + ".bak"};
}

// GoogleTest builds a new fixture object for each test, so every test has its own folder_. Members
// are initialised before the constructor body runs, so the folder can already be opened up there.
class FileReplacement : public ::testing::Test {
protected:
    FileReplacement() {
        // The unprivileged child must be able to write beside the workbook.
        fs::permissions(folder_.path(), fs::perms::all, fs::perm_options::replace);
    }
    ScratchFolder folder_;
};

// For each stage a read-only copy is put in place, the stage is run where the mode binds, and four
// things are checked: the exact message, the old bytes, the mode, and a folder that holds nothing
// else.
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
        // A stage that lifted the protection in order to write, or put a new writable file in its
        // place, would show here even if the bytes were the same.
        EXPECT_EQ(fs::status(workbook).permissions() & fs::perms::owner_write, fs::perms::none);
        EXPECT_EQ(entriesOf(folder_.path()), std::vector<std::string>{"final_sorted.xls"});
        fs::permissions(workbook, fs::perms::owner_write, fs::perm_options::add);
        fs::remove(workbook);
    }
}

// A stage that renamed a new file over the path it was given would turn the link into a regular
// file and leave the real workbook old. The checks cover both halves: the link is still a link,
// and the file behind it has changed.
TEST_F(FileReplacement, WorkbookReachedThroughALinkIsWrittenThroughIt) {
    const fs::path real = folder_.path() / "real" / "workbook.xls";
    fs::create_directories(real.parent_path());
    for (const Stage& stage : kStages) {
        SCOPED_TRACE(stage.name);
        writeFile(real, readFile(kUnmatchedWorkbook));
        const fs::path link = folder_.path() / "final_sorted.xls";
        // The link from the previous stage has to go, as create_symlink fails on a name that
        // exists. On the first pass there is nothing to remove, which fs::remove does not treat as
        // an error.
        fs::remove(link);
        std::error_code error;
        // The target is relative, and so counts from the folder holding the link and not from the
        // process's working directory. Code that follows the link has to join the two.
        fs::create_symlink(fs::path("real") / "workbook.xls", link, error);
        if (error) GTEST_SKIP() << "cannot create a symbolic link here";
        EXPECT_EQ(stage.run(velkPathToUtf8(link)), "");
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
        EXPECT_NE(readFile(real), readFile(kUnmatchedWorkbook));
        EXPECT_EQ(readFile(link), readFile(real));
        // Both folders are listed, since a temporary file could be left beside the link or beside
        // the real file.
        EXPECT_EQ(entriesOf(real.parent_path()), std::vector<std::string>{"workbook.xls"});
        EXPECT_EQ(entriesOf(folder_.path()), (std::vector<std::string>{"final_sorted.xls", "real"}));
    }
}

// "two" holds an absolute path to "one", and "one" holds the relative name "w.xls", so both forms
// are followed in one chain: folder/two, folder/one, folder/w.xls. The path comparison is by text,
// so fileBehindLinks has to return the folder part spelled just as folder_ spells it.
TEST_F(FileReplacement, ChainedLinksLeadToTheLastFile) {
    const fs::path real = folder_.path() / "w.xls";
    writeFile(real, "old");
    std::error_code error;
    fs::create_symlink("w.xls", folder_.path() / "one", error);
    if (error) GTEST_SKIP() << "cannot create a symbolic link here";
    fs::create_symlink(folder_.path() / "one", folder_.path() / "two");
    EXPECT_EQ(fileBehindLinks(folder_.path() / "two"), folder_.path() / "w.xls");
    replaceFileSafely(
        folder_.path() / "two", [](std::ostream& out) { out << "new"; }, "open", "write");
    EXPECT_EQ(readFile(real), "new");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder_.path() / "two")));
}

// A missing file is not refused, because a first run has to be able to create it. A folder is
// refused, as is a file with no write permission, even when the asking process could pass over the
// mode.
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
    // "loop" names itself, so following it never reaches a file. fileBehindLinks still has to come
    // to an end, and the path it returns has to be one that is refused.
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
    // The file has mode 0600 and belongs to 65534, so its owner's write bit is set and a look at
    // the mode bits alone would let it pass. The child is still user 0 but lacks the override, so
    // it counts as "others", for whom 0600 grants nothing.
    const fs::path file = folder_.path() / "file.xls";
    writeFile(file, "x");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    ASSERT_EQ(chown(velkPathToUtf8(file).c_str(), 65534, 65534), 0);  // owned by nobody
    EXPECT_EQ(whereReadOnlyBinds([&] { return replacementTargetRefused(file) ? "" : "not refused"; }), "");
}
#endif

// The content callback writes part of its text and then throws. The exception must come out with
// its own text, not replaced by the "open" or "write" message, and neither the half-written text
// nor a temporary file may remain.
TEST_F(FileReplacement, FailedContentLeavesThePreviousFileAndNoTemporaryFile) {
    const fs::path file = folder_.path() / "w.xls";
    writeFile(file, "previous");
    EXPECT_EQ(failureOf([&] {
                  replaceFileSafely(
                      file,
                      [](std::ostream& out) {
                          out << "half";
                          throw std::runtime_error("stage failed");
                      },
                      "open", "write");
              }),
              "stage failed");
    EXPECT_EQ(readFile(file), "previous");
    EXPECT_EQ(entriesOf(folder_.path()), std::vector<std::string>{"w.xls"});
}

#ifndef _WIN32
// Mode 0600 is narrower than the 0644 that a new file gets under the common umask 022, so a
// replacement made with default rights would fail the last check.
TEST_F(FileReplacement, ReplacementKeepsTheFilesAccessRights) {
    const fs::path file = folder_.path() / "w.xls";
    writeFile(file, "previous");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    replaceFileSafely(
        file, [](std::ostream& out) { out << "new"; }, "open", "write");
    EXPECT_EQ(readFile(file), "new");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}
#endif


// What a planted entry is, to see afterwards that it was not touched.
struct Planted {
    // The content is compared for regular files and links only; for a FIFO or a folder it stays ""
    // and the type alone is checked.
    fs::path path;
    fs::file_type type;
    std::string content;  // of a regular file, or of the file a link names
};

// The kinds of entry another may put at a name: a link to one of their
// files, a FIFO, an empty and a full folder, a regular file. Returns what
// was planted; kinds this system cannot make are left out.
std::vector<Planted> plantAt(const fs::path& path, int kind, const fs::path& victim) {
    // Each kind returns what expectUntouched needs later. An empty result means the kind could not
    // be made, and the caller then skips that round.
    std::error_code error;
    switch (kind) {
    case 0:
        fs::create_symlink(victim, path, error);
        if (error) return {};
        // readFile on a link would read the same bytes through it, so the victim's text is
        // recorded here: writing through the planted link changes that text while the link itself
        // stays in place.
        return {{path, fs::file_type::symlink, readFile(victim)}};
    case 1:
#ifdef _WIN32
        return {};
#else
        // Opening a FIFO for writing normally waits until someone reads from it, so a stage that
        // opened this name could hang. That is why the caller runs the stage through
        // boundedInTime.
        if (mkfifo(velkPathToUtf8(path).c_str(), 0666) != 0) return {};
        return {{path, fs::file_type::fifo, ""}};
#endif
    case 2:
        fs::create_directory(path);
        return {{path, fs::file_type::directory, ""}};
    case 3:
        // No call here creates the folder, so this relies on writeFile to make the missing parent.
        // Two entries are returned, so that the folder and the file in it are both checked
        // afterwards.
        writeFile(path / "inside.txt", "theirs");
        return {{path, fs::file_type::directory, ""}, {path / "inside.txt", fs::file_type::regular, "theirs"}};
    default:
        writeFile(path, "their file");
        return {{path, fs::file_type::regular, "their file"}};
    }
}
// The caller tries kinds 0 to 4. A new kind needs its own case as well as a higher count, because
// `default` takes every number that has none.
const int kPlantedKinds = 5;

void expectUntouched(const std::vector<Planted>& planted) {
    for (const Planted& entry : planted) {
        SCOPED_TRACE(velkPathToUtf8(entry.path));
        // symlink_status looks at the entry itself and not at what a link leads to. A FIFO is
        // never opened here, since reading one without a writer would block the test.
        EXPECT_EQ(fs::symlink_status(entry.path).type(), entry.type);
        if (entry.type == fs::file_type::regular || entry.type == fs::file_type::symlink) {
            EXPECT_EQ(readFile(entry.path), entry.content);
        }
    }
}

// Runs a stage where a hang or a crash shows as a failure: natively in a
// child process given a minute; on Windows here.
std::string boundedInTime(const std::function<std::string()>& check) {
#ifdef _WIN32
    return check();
#else
    // SIGALRM ends the child after a minute, and the parent then gets no text. As "" also means
    // success, the child puts "answer:" in front: "answer:" alone is a success, while no text at
    // all is a hang or a crash. The prefix has 7 characters, which substr(7) cuts off.
    const std::string answer = textFromChildProcess([&] {
        alarm(60);
        return "answer:" + check();
    });
    if (answer.rfind("answer:", 0) != 0) return "the stage never answered";
    return answer.substr(7);
#endif
}

TEST_F(FileReplacement, NothingAtANameAStageMightUseIsTouched) {
    // The victim lies outside `work`, so clearing that folder between rounds does not remove it
    // and it does not show up in the folder's listing.
    const fs::path theirs = folder_.path() / "theirs";
    fs::create_directories(theirs);
    const fs::path victim = theirs / "victim.txt";
    for (const Stage& stage : kStages) {
        for (int kind = 0; kind < kPlantedKinds; ++kind) {
            SCOPED_TRACE(std::string(stage.name) + ", kind " + std::to_string(kind));
            const fs::path work = folder_.path() / "work";
            fs::remove_all(work);
            fs::create_directories(work);
            writeFile(victim, "their words");
            const fs::path workbook = work / "final_sorted.xls";
            writeFile(workbook, readFile(kUnmatchedWorkbook));
            std::vector<Planted> planted;
            // Starts with the workbook and gains each guessable name, so the final listing must
            // hold the planted names and the workbook, with none missing and none added. A stage
            // that cleaned up a planted name would fail just as one that left its own file.
            std::set<std::string> expected = {"final_sorted.xls"};
            for (const std::string& name : guessableNames("final_sorted.xls")) {
                for (Planted& entry : plantAt(work / name, kind, victim)) planted.push_back(entry);
                expected.insert(name);
            }
            if (planted.empty()) continue;  // this kind cannot be made here
            EXPECT_EQ(boundedInTime([&] { return stage.run(velkPathToUtf8(workbook)); }), "");
            EXPECT_NE(readFile(workbook), readFile(kUnmatchedWorkbook));
            // Shows that the workbook now begins as an XML document, so the difference from the
            // fixture is not merely a truncated or emptied file.
            EXPECT_EQ(readFile(workbook).substr(0, 5), "<?xml");
            expectUntouched(planted);
            EXPECT_EQ(readFile(victim), "their words");
            const std::vector<std::string> names = entriesOf(work);
            EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
        }
    }
}

// Renaming a new file over the workbook would split the two names: `other` would keep the old
// bytes and the link count would drop to 1. To pass, a stage has to write into the existing file.
TEST_F(FileReplacement, HardLinkedWorkbookKeepsItsLinks) {
    for (const Stage& stage : kStages) {
        SCOPED_TRACE(stage.name);
        const fs::path workbook = folder_.path() / "final_sorted.xls";
        const fs::path other = folder_.path() / "other" / "kept.xls";
        // Both names are removed before each stage, since create_hard_link fails on an existing
        // name and a leftover link would carry the last stage's result into this one.
        fs::remove(workbook);
        fs::remove_all(other.parent_path());
        fs::create_directories(other.parent_path());
        writeFile(workbook, readFile(kUnmatchedWorkbook));
        std::error_code error;
        fs::create_hard_link(workbook, other, error);
        if (error) GTEST_SKIP() << "cannot make a hard link here";
        EXPECT_EQ(stage.run(velkPathToUtf8(workbook)), "");
#ifndef _WIN32
        // (The Windows runtime's stat reports every file as having one link.)
        EXPECT_EQ(fs::hard_link_count(workbook), 2u);
#endif
        EXPECT_TRUE(fs::equivalent(workbook, other));
        EXPECT_EQ(readFile(other), readFile(workbook));
        EXPECT_NE(readFile(workbook), readFile(kUnmatchedWorkbook));
        EXPECT_EQ(entriesOf(folder_.path()), (std::vector<std::string>{"final_sorted.xls", "other"}));
    }
}

#ifdef _WIN32

// Gives the file's access list as text, so that two states can be compared with ==. The first call
// passes no buffer and only learns the size needed; the second fills a buffer of that size.
std::string accessRightsText(const fs::path& file) {
    DWORD needed = 0;
    GetFileSecurityW(file.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    std::vector<unsigned char> descriptor(needed);
    if (needed == 0 || !GetFileSecurityW(file.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), needed, &needed)) {
        return "no security descriptor";
    }
    LPWSTR text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.data(), SDDL_REVISION_1,
                                                              DACL_SECURITY_INFORMATION, &text, nullptr)) {
        return "unreadable security descriptor";
    }
    // The text was allocated by the conversion call and must be released with LocalFree, so it is
    // copied into a std::string first.
    const std::string result = velkUtf16ToUtf8(text);
    LocalFree(text);
    return result;
}

TEST_F(FileReplacement, WorkbookKeepsItsAttributesAndAccessRights) {
    const fs::path workbook = folder_.path() / "final_sorted.xls";
    // The "P" marks the list as protected from inheritance, so a new file that merely took its
    // rights from the folder would differ. Everyone keeps full access, which lets the test go on
    // reading and rewriting the workbook.
    PSECURITY_DESCRIPTOR given = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;WD)(A;;FR;;;BU)", SDDL_REVISION_1,
                                                                     &given, nullptr));
    for (const Stage& stage : kStages) {
        SCOPED_TRACE(stage.name);
        writeFile(workbook, readFile(kUnmatchedWorkbook));
        ASSERT_TRUE(SetFileAttributesW(workbook.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
        ASSERT_TRUE(SetFileSecurityW(workbook.c_str(), DACL_SECURITY_INFORMATION, given));
        // Rights and attributes are read back after being set and compared in that form, so the
        // test does not depend on how Windows words or adjusts what it was given.
        const std::string rights = accessRightsText(workbook);
        const DWORD attributes = GetFileAttributesW(workbook.c_str());
        EXPECT_EQ(stage.run(velkPathToUtf8(workbook)), "");
        EXPECT_NE(readFile(workbook), readFile(kUnmatchedWorkbook));
        EXPECT_EQ(GetFileAttributesW(workbook.c_str()), attributes);
        EXPECT_EQ(accessRightsText(workbook), rights);
        EXPECT_EQ(entriesOf(folder_.path()), std::vector<std::string>{"final_sorted.xls"});
        // Windows refuses to create over an existing hidden file unless the caller asks for the
        // same attribute, so the hidden mark is cleared before the next stage's writeFile.
        SetFileAttributesW(workbook.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    LocalFree(given);
}

#else

const char kAclName[] = "system.posix_acl_access";

// A POSIX ACL in the kernel's form: the owner, the group and others with
// their rights, one more user `extraUser` with read and write, and the mask.
std::string aclGivingUser(unsigned extraUser) {
    // The layout is a 4-byte version followed by 8-byte entries: tag and rights in two bytes each,
    // the id in four, lowest byte first. User 65534 becomes FE FF 00 00. Five entries make 4 + 5 *
    // 8 = 44 bytes.
    std::string acl;
    auto put = [&](unsigned tag, unsigned perm, unsigned id) {
        const unsigned char entry[8] = {static_cast<unsigned char>(tag), static_cast<unsigned char>(tag >> 8),
                                        static_cast<unsigned char>(perm), static_cast<unsigned char>(perm >> 8),
                                        static_cast<unsigned char>(id), static_cast<unsigned char>(id >> 8),
                                        static_cast<unsigned char>(id >> 16), static_cast<unsigned char>(id >> 24)};
        acl.append(reinterpret_cast<const char*>(entry), sizeof entry);
    };
    // The length is given because the literal contains zero bytes, at the first of which a plain
    // append would stop.
    acl.append("\x02\x00\x00\x00", 4);  // version 2
    const unsigned none = 0xFFFFFFFFu;
    // The kernel accepts the entries only in this order: owner, named users, group, mask, others.
    // The mask caps what named users and the group get, so with 6 the extra user keeps both read
    // and write.
    put(0x01, 6, none);        // owner rw
    put(0x02, 6, extraUser);   // that user rw
    put(0x04, 4, none);        // group r
    put(0x10, 6, none);        // mask rw
    put(0x20, 0, none);        // others nothing
    return acl;
}

// A file without an ACL makes getxattr fail, which gives "". Tests use that as "has none", and
// compare the raw bytes otherwise.
std::string aclOf(const fs::path& file) {
    char buffer[512];
    const ssize_t size = getxattr(velkPathToUtf8(file).c_str(), kAclName, buffer, sizeof buffer);
    return size < 0 ? std::string() : std::string(buffer, static_cast<size_t>(size));
}

// The inode tells the two ways of writing apart: the same number means the existing file was
// written, a new one that another file took its name.
struct FileIdentity {
    uid_t owner;
    gid_t group;
    mode_t mode;
    ino_t inode;
};

FileIdentity identityOf(const fs::path& file) {
    struct stat status{};
    EXPECT_EQ(stat(velkPathToUtf8(file).c_str(), &status), 0);
    // The mask 07777 keeps the permission bits with the set-user, set-group and sticky bits, and
    // drops the file type.
    return {status.st_uid, status.st_gid, static_cast<mode_t>(status.st_mode & 07777), status.st_ino};
}

// Each case gives the workbook one trait that a freshly created file would not have by itself,
// runs the stage, and compares owner, group, mode and ACL with what they were before. Cases that
// this user or file system cannot set up are reported and passed over, while the others still run.
TEST_F(FileReplacement, WorkbookKeepsOwnerGroupModeAndAcl) {
    const bool root = geteuid() == 0;
    struct Case {
        const char* name;
        mode_t mode;
        bool otherOwner;  // owned by nobody (root only)
        bool acl;         // an ACL granting nobody read and write
        bool folderDefaultAcl;  // the folder gives new files an ACL the workbook does not have
    };
    const Case cases[] = {
        {"private mode", 0600, false, false, false},
        {"group and others read", 0644, false, false, false},
        {"set-group bit", 02664, false, false, false},
        {"owned by another account", 0664, true, false, false},
        {"ACL", 0660, false, true, false},
        {"folder's default ACL not gained", 0640, false, false, true},
    };
    for (const Stage& stage : kStages) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(stage.name) + ", " + c.name);
            if (c.otherOwner && !root) {
                std::printf("[ SKIPPED  ] %s: giving a file to another account needs root\n", c.name);
                continue;
            }
            const fs::path work = folder_.path() / "work";
            fs::remove_all(work);
            fs::create_directories(work);
            const fs::path workbook = work / "final_sorted.xls";
            writeFile(workbook, readFile(kUnmatchedWorkbook));
            const std::string path = velkPathToUtf8(workbook);
            if (c.otherOwner) {
                ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
            }
            // The mode is set after the owner because chown may clear the set-user and set-group
            // bits. The ACL follows last, since chmod on a file that has one changes its mask.
            ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
            if (c.acl || c.folderDefaultAcl) {
                const std::string acl = aclGivingUser(65534);
                // For the default-ACL case the list goes on the folder, after the workbook was
                // made there. The workbook therefore has no ACL, while any file created beside it
                // from now on would gain one.
                const std::string target = c.acl ? path : velkPathToUtf8(work);
                const char* name = c.acl ? kAclName : "system.posix_acl_default";
                if (setxattr(target.c_str(), name, acl.data(), acl.size(), 0) != 0) {
                    std::printf("[ SKIPPED  ] %s: this file system takes no POSIX ACL\n", c.name);
                    continue;
                }
            }
            const FileIdentity before = identityOf(workbook);
            const std::string aclBefore = aclOf(workbook);
            EXPECT_EQ(stage.run(path), "");
            const FileIdentity after = identityOf(workbook);
            EXPECT_NE(readFile(workbook), readFile(kUnmatchedWorkbook));
            EXPECT_EQ(after.owner, before.owner);
            EXPECT_EQ(after.group, before.group);
            EXPECT_EQ(after.mode, before.mode);
            EXPECT_EQ(aclOf(workbook), aclBefore);
            // Checks the set-up itself: only the ACL case may start with an ACL. Without this, an
            // ACL that never took hold would compare equal as "" on both sides.
            EXPECT_EQ(c.acl, !aclBefore.empty());
            EXPECT_EQ(entriesOf(work), std::vector<std::string>{"final_sorted.xls"});
        }
    }
}

// A process that may write the workbook but not give a new file its owner
// writes the workbook itself: it stays the other account's file.
TEST_F(FileReplacement, WorkbookWhoseOwnerCannotBeKeptIsWrittenInPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another account needs root";
    for (const Stage& stage : kStages) {
        SCOPED_TRACE(stage.name);
        const fs::path workbook = folder_.path() / "final_sorted.xls";
        writeFile(workbook, readFile(kUnmatchedWorkbook));
        const std::string path = velkPathToUtf8(workbook);
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        // Mode 0666 lets the child write the file as "others". Without CAP_CHOWN it cannot give a
        // new file to 65534, and without CAP_FOWNER it cannot change the mode of a file that is
        // not its own.
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);
        const FileIdentity before = identityOf(workbook);
        EXPECT_EQ(textFromChildProcess([&] {
                      if (!dropFileModeOverride((1u << CAP_CHOWN) | (1u << CAP_FOWNER))) return std::string("no drop");
                      return stage.run(path);
                  }),
                  "");
        const FileIdentity after = identityOf(workbook);
        EXPECT_NE(readFile(workbook), readFile(kUnmatchedWorkbook));
        EXPECT_EQ(after.owner, 65534u);
        EXPECT_EQ(after.group, 65534u);
        EXPECT_EQ(after.mode, before.mode);
        // The unchanged inode shows that the workbook was written in place. The owner alone would
        // not tell this from a replacement that had managed to hand the new file over.
        EXPECT_EQ(after.inode, before.inode);
        EXPECT_EQ(entriesOf(folder_.path()), std::vector<std::string>{"final_sorted.xls"});
        fs::remove(workbook);
    }
}

TEST_F(FileReplacement, WritableWorkbookInAReadOnlyFolderConverts) {
    for (const Stage& stage : kStages) {
        SCOPED_TRACE(stage.name);
        const fs::path locked = folder_.path() / "locked";
        fs::create_directories(locked);
        const fs::path workbook = locked / "final_sorted.xls";
        writeFile(workbook, readFile(kUnmatchedWorkbook));
        // No new name can be made in the locked folder, so the stage has to write the existing
        // file; the inode noted here is compared afterwards to show that.
        const ino_t inode = identityOf(workbook).inode;
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::replace);
        const std::string path = velkPathToUtf8(workbook);
        const std::string result = whereReadOnlyBinds([&] {
            // Only where the folder really takes no new file does this show anything.
            const std::string probe = velkPathToUtf8(locked / "probe");
            // Tried inside the child, with the same rights the stage will have. O_EXCL makes the
            // call succeed only by creating a new entry, which is exactly what the folder should
            // forbid.
            const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (fd >= 0) {
                close(fd);
                unlink(probe.c_str());
                return std::string("skip");
            }
            return stage.run(path);
        });
        // Done before the skip, which leaves the test at once, so that the folder can be emptied
        // on either path.
        fs::permissions(locked, fs::perms::owner_all, fs::perm_options::add);
        if (result == "skip") GTEST_SKIP() << "a read-only folder does not stop this process here";
        EXPECT_EQ(result, "");
        EXPECT_NE(readFile(workbook), readFile(kUnmatchedWorkbook));
        EXPECT_EQ(identityOf(workbook).inode, inode);
        EXPECT_EQ(entriesOf(locked), std::vector<std::string>{"final_sorted.xls"});
        fs::remove_all(locked);
    }
}

// A write that breaks (here: the file size limit is reached) fails the stage
// with its message and leaves the previous workbook byte for byte, in each
// way a workbook can be written.
TEST_F(FileReplacement, BrokenWriteLeavesThePreviousWorkbook) {
    // The three ways call for different writing: a plain workbook can be replaced by a new file, a
    // hard-linked one must keep its inode, and in a read-only folder no second file can be made.
    enum Way { replacing, hardLinked, readOnlyFolder };
    for (const Stage& stage : kStages) {
        for (Way way : {replacing, hardLinked, readOnlyFolder}) {
            SCOPED_TRACE(std::string(stage.name) + ", way " + std::to_string(way));
            const fs::path work = folder_.path() / "work";
            // Rights are opened up first so that remove_all can clear `work` whatever mode an
            // earlier round gave it.
            fs::permissions(folder_.path(), fs::perms::all, fs::perm_options::replace);
            if (fs::exists(work)) fs::permissions(work, fs::perms::all, fs::perm_options::replace);
            fs::remove_all(work);
            fs::create_directories(work);
            const fs::path workbook = work / "final_sorted.xls";
            const std::string previous = readFile(kUnmatchedWorkbook);
            writeFile(workbook, previous);
            std::vector<std::string> expected = {"final_sorted.xls"};
            if (way == hardLinked) {
                fs::create_hard_link(workbook, work / "link.xls");
                expected.push_back("link.xls");
            }
            if (way == readOnlyFolder) {
                // Comes after the workbook is in place, because mode 0500 allows no further names
                // in the folder.
                fs::permissions(work, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
            }
            const std::string path = velkPathToUtf8(workbook);
            // In a child process always: the limit stays with the process.
            const std::string result = textFromChildProcess([&] {
                if (geteuid() == 0 && !dropFileModeOverride()) return std::string("could not give up the override");
                // SIGXFSZ would by default end the process. Ignored, it lets the write past the
                // limit fail with an error instead, so the stage is still running and can report
                // it.
                signal(SIGXFSZ, SIG_IGN);
                // No file can be written beyond 4096 bytes, so the new workbook has to be larger
                // than that for the write to break. The limit applies equally to any attempt to
                // put old bytes back beyond that point.
                const rlimit limit = {4096, 4096};
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no file size limit");
                return stage.run(path);
            });
            fs::permissions(work, fs::perms::owner_all, fs::perm_options::add);
            EXPECT_EQ(result, stage.writeFailurePrefix + path);
            EXPECT_EQ(readFile(workbook), previous);
            // The expected names are already in sorted order, as entriesOf returns them:
            // "final_sorted.xls" comes before "link.xls".
            EXPECT_EQ(entriesOf(work), expected);
        }
    }
}

// Eight command lines converting into one folder at once, round after round:
// none fails, and the workbook is always one whole workbook (all of them
// write the same one). VELK_CONVERSION_ROUNDS=50 gives the longer run.
TEST_F(FileReplacement, ConcurrentConversionsIntoOneFolder) {
    const int processes = 8;
    const char* roundsText = std::getenv("VELK_CONVERSION_ROUNDS");
    // Unset gives 12 rounds, so 12 * 8 = 96 runs after the first one. Text that is not a number
    // reads as 0 and is raised to 1, so at least one round takes place.
    const int rounds = roundsText ? std::max(1, std::atoi(roundsText)) : 12;
    const fs::path work = folder_.path() / "work";
    // The runs' output is kept outside `work`, so that the last check can demand that `work` holds
    // just the inputs and the workbook.
    const fs::path outputs = folder_.path() / "outputs";
    fs::create_directories(outputs);
    const std::vector<std::string> inputs = {"LN_D001.xml", "jsondata.txt", "origin_1.txt", "origin_2.txt"};
    for (const std::string& name : inputs) {
        writeFile(work / name, readFile(std::string(VELK_SOURCE_DIR) + "/examples/" + name));
    }
    // Forks and runs the real program in `work`, where the bare input names resolve. Each process
    // number has its own output file, emptied at every start, so one run's text never mixes with
    // another's.
    auto start = [&](int process) {
        const pid_t pid = fork();
        if (pid == 0) {
            const std::string out = velkPathToUtf8(outputs / ("run" + std::to_string(process) + ".txt"));
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0 || chdir(velkPathToUtf8(work).c_str()) != 0) _exit(120);
            execl(VELK_PROGRAM_PATH, VELK_PROGRAM_PATH, inputs[0].c_str(), inputs[1].c_str(), inputs[2].c_str(),
                  inputs[3].c_str(), static_cast<char*>(nullptr));
            // Reached only if execl failed. Codes 120 and 121 tell a failed set-up from a failed
            // start, and _exit keeps the child from running the test program's own exit steps.
            _exit(121);
        }
        return pid;
    };
    // The one workbook every run writes.
    int status = 0;
    // One run alone supplies the yardstick for all later ones. A run ended by a signal counts as
    // -1, so it cannot be taken for exit code 0.
    ASSERT_EQ(waitpid(start(0), &status, 0) > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    const std::string expected = readFile(work / "final_sorted.xls");
    tinyxml2::XMLDocument document;
    // The yardstick must itself be a whole XML document, or the later byte comparisons would prove
    // only that the runs agree.
    ASSERT_EQ(document.Parse(expected.data(), expected.size()), tinyxml2::XML_SUCCESS);
    int failedRuns = 0;
    int brokenWorkbooks = 0;
    for (int round = 0; round < rounds; ++round) {
        std::vector<pid_t> running;
        // All eight are started before the first is waited for; waiting inside this loop would run
        // them one after another and test nothing shared.
        for (int process = 0; process < processes; ++process) running.push_back(start(process));
        for (int process = 0; process < processes; ++process) {
            const bool ok = waitpid(running[size_t(process)], &status, 0) > 0 && WIFEXITED(status) &&
                            WEXITSTATUS(status) == 0;
            const std::string said = readFile(outputs / ("run" + std::to_string(process) + ".txt"));
            // A run counts as good only if it exited with 0 and also said that it generated the
            // workbook. The text of a failed run goes into the message, as its output file is
            // overwritten in the next round.
            if (!ok || said.find("[OK] Generated: final_sorted.xls\n") == std::string::npos) {
                ++failedRuns;
                ADD_FAILURE() << "round " << round << ": " << said;
            }
        }
        // Read once all eight have ended, so the comparison sees the state the round left behind:
        // the bytes must be those of the single first run, whichever process wrote last.
        if (readFile(work / "final_sorted.xls") != expected) ++brokenWorkbooks;
    }
    EXPECT_EQ(failedRuns, 0);
    EXPECT_EQ(brokenWorkbooks, 0);
    std::vector<std::string> names = inputs;
    names.push_back("final_sorted.xls");
    // entriesOf sorts by byte value, so the expected names are sorted the same way, with the
    // capital "LN_D001.xml" ahead of the lower-case names.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(entriesOf(work), names);
}

#endif

}  // namespace

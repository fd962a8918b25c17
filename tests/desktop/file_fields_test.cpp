// The ledger page's file-field buttons with the file dialog answered by the
// test, and the dialogs' structure and working-folder rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <windows.h>
#include <commctrl.h>

#include "control_ids.h"
#include "controls.h"
#include "dialogs.h"
#include "platform.h"
#include "test_folders.h"
#include "window_test_support.h"

namespace {

// What the answered dialog saw, and what it answers.
struct DialogScript {
    // Taken in order, one for each dialog call that gets past the structure size check.
    std::vector<std::wstring> answers;  // an empty answer cancels
    // Counts the answers taken, so it can run past the end of the list. A test that replaces
    // answers halfway sets it back to 0.
    size_t next = 0;
    std::vector<std::wstring> titles;
    std::wstring filter;
    DWORD flags = 0;
    DWORD maxFile = 0;
    HWND owner = nullptr;
    bool hadInitialFolder = false;
    bool startedEmpty = true;
    // Borrowed from the caller's structure, not copied, so it is only good while the caller's
    // string lives. The tests pass literals.
    const wchar_t* defaultExtension = nullptr;
    std::wstring wanderTo;  // a folder the dialog moves the working folder to
};
// Global because the dialog hook is a plain function with no room for a context pointer. SetUp
// replaces it before each test.
DialogScript g_script;

// Turns the double-null-terminated filter list into one comparable string. "XML Files\0*.xml\0\0"
// becomes "XML Files|*.xml|", and a null filter gives an empty string.
std::wstring filterText(const wchar_t* filter) {
    std::wstring text;
    if (!filter) return text;
    while (*filter) {
        const std::wstring piece(filter);
        text += piece + L"|";
        // The extra 1 steps over the terminator, landing on the next piece or on the final null
        // that ends the loop.
        filter += piece.size() + 1;
    }
    return text;
}

// Stands in for both the open and the save dialog. It records the request first, so a cancelled
// call still leaves its flags, filter and title for the test to check.
BOOL WINAPI answeredDialog(OPENFILENAMEW* dialog) {
    g_script.titles.push_back(dialog->lpstrTitle ? dialog->lpstrTitle : L"");
    g_script.filter = filterText(dialog->lpstrFilter);
    g_script.flags = dialog->Flags;
    g_script.maxFile = dialog->nMaxFile;
    g_script.owner = dialog->hwndOwner;
    g_script.hadInitialFolder = dialog->lpstrInitialDir != nullptr;
    g_script.startedEmpty = dialog->lpstrFile && dialog->lpstrFile[0] == L'\0';
    g_script.defaultExtension = dialog->lpstrDefExt;
    // Imitates a user browsing to another folder. It comes before the returns below, so a
    // cancelled dialog moves the process-wide working folder as well.
    if (!g_script.wanderTo.empty()) SetCurrentDirectoryW(g_script.wanderTo.c_str());
    // A wrong structure size fails like a cancel and uses up no answer, so tests that expect a
    // path notice it.
    if (dialog->lStructSize != sizeof(OPENFILENAMEW)) return FALSE;
    // Once the answers are used up, further calls are cancelled instead of reading outside the
    // vector.
    const std::wstring answer = g_script.next < g_script.answers.size() ? g_script.answers[g_script.next] : L"";
    ++g_script.next;
    if (answer.empty()) return FALSE;
    wcsncpy(dialog->lpstrFile, answer.c_str(), dialog->nMaxFile - 1);
    return TRUE;
}

class FileFieldTest : public MainWindowTest {
protected:
    // The base SetUp has to run first, because the tab click needs the tab control held in state.
    void SetUp() override {
        MainWindowTest::SetUp();
        g_script = DialogScript();
        g_openFileNameCall = answeredDialog;
        g_saveFileNameCall = answeredDialog;
        clickTabToLedgerPage();
    }

    // Clicks the middle of the second tab (index 1) with mouse messages. Setting the selection
    // with TCM_SETCURSEL would not send the change notification that a click does.
    void clickTabToLedgerPage() {
        RECT item;
        SendMessageW(state.tabControl, TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&item));
        const LPARAM point = MAKELPARAM((item.left + item.right) / 2, (item.top + item.bottom) / 2);
        SendMessageW(state.tabControl, WM_LBUTTONDOWN, MK_LBUTTON, point);
        SendMessageW(state.tabControl, WM_LBUTTONUP, 0, point);
        pumpPending();
    }

    // The ASSERT macros only leave this helper, not the calling test, so a missing button shows up
    // as a failure here and the test runs on.
    void press(int id) {
        HWND button = control(id);
        ASSERT_NE(button, nullptr);
        // BM_CLICK would also reach a button on a hidden page, so this check proves that the tab
        // click really brought the page up.
        ASSERT_TRUE(shown(GetParent(button)));
        SendMessageW(button, BM_CLICK, 0, 0);
        pumpPending();
    }
};

TEST_F(FileFieldTest, ChooseXmlFillsTheDeviceModelField) {
    g_script.answers = {L"C:\\模型\\LN_D001.xml"};
    press(kIdChooseXmlButton);
    EXPECT_EQ(getText(window, kIdXmlPathField), "C:\\模型\\LN_D001.xml");
    ASSERT_EQ(g_script.titles.size(), 1u);
    EXPECT_EQ(g_script.titles[0], L"选择 XML 文件");
    EXPECT_EQ(g_script.filter, L"XML Files|*.xml|All Files|*.*|");
    EXPECT_EQ(g_script.owner, window);
}

TEST_F(FileFieldTest, CancelledDialogsLeaveEveryFieldUnchanged) {
    setText(window, kIdXmlPathField, "kept.xml");
    const std::string json = getText(window, kIdJsonDataField);
    const std::string origin = getText(window, kIdOriginField);
    g_script.answers = {L"", L"", L""};
    press(kIdChooseXmlButton);
    press(kIdAddJsonButton);
    press(kIdAddOriginButton);
    // Three recorded titles prove that each button opened a dialog, so the unchanged fields come
    // from the cancels and not from dead buttons.
    EXPECT_EQ(g_script.titles.size(), 3u);
    EXPECT_EQ(getText(window, kIdXmlPathField), "kept.xml");
    EXPECT_EQ(getText(window, kIdJsonDataField), json);
    EXPECT_EQ(getText(window, kIdOriginField), origin);
}

// Three presses leave two lines: the repeated jsondata01.txt is dropped, while the new
// jsondata02.json is appended.
TEST_F(FileFieldTest, AddingTheSameJsonDataFileTwiceLeavesOneLine) {
    setText(window, kIdJsonDataField, "");
    g_script.answers = {L"D:\\数据\\jsondata01.txt", L"D:\\数据\\jsondata01.txt", L"D:\\数据\\jsondata02.json"};
    press(kIdAddJsonButton);
    press(kIdAddJsonButton);
    press(kIdAddJsonButton);
    EXPECT_EQ(getText(window, kIdJsonDataField), "D:\\数据\\jsondata01.txt\r\nD:\\数据\\jsondata02.json");
    EXPECT_EQ(g_script.titles.back(), L"添加 jsondata 文件");
    EXPECT_EQ(g_script.filter, L"Text/JSON Files|*.txt;*.json|All Files|*.*|");
}

// Adding a file also rewrites the existing entries, so the semicolon list comes back with one path
// on each line.
TEST_F(FileFieldTest, SemicolonSeparatedJsonDataFieldBecomesLines) {
    setText(window, kIdJsonDataField, "a.txt;b.txt");
    g_script.answers = {L"c.txt"};
    press(kIdAddJsonButton);
    EXPECT_EQ(getText(window, kIdJsonDataField), "a.txt\r\nb.txt\r\nc.txt");
}

// Unlike the jsondata field, the origin field keeps duplicates. Its first line, origin.txt, is
// already there before either press.
TEST_F(FileFieldTest, AddingTheSameOriginFileTwiceLeavesTwoLines) {
    g_script.answers = {L"E:\\origin1.txt", L"E:\\origin1.txt"};
    press(kIdAddOriginButton);
    press(kIdAddOriginButton);
    EXPECT_EQ(getText(window, kIdOriginField), "origin.txt\r\nE:\\origin1.txt\r\nE:\\origin1.txt");
    EXPECT_EQ(g_script.titles.back(), L"选择 origin 文件");
    EXPECT_EQ(g_script.filter, L"Text/JSON Files|*.txt;*.json|All Files|*.*|");
}

TEST_F(FileFieldTest, OpenDialogAsksForExistingFilesAndKeepsTheWorkingFolder) {
    const std::filesystem::path before = std::filesystem::current_path();
    // Differs from the current folder, so a working folder that was not put back would fail the
    // comparisons below. It has to outlive both presses.
    const ScratchFolder elsewhere("velk_对话框_");
    g_script.wanderTo = elsewhere.path().wstring();
    g_script.answers = {L"C:\\a.xml", L""};
    press(kIdChooseXmlButton);
    EXPECT_EQ(std::filesystem::current_path(), before);
    press(kIdChooseXmlButton);  // a cancelled dialog too
    EXPECT_EQ(std::filesystem::current_path(), before);

    // The mask lets the code set further flags. The answered dialog ignores OFN_NOCHANGEDIR and
    // moves the folder anyway, so the checks above show that the folder is restored by the caller
    // and not through the flag.
    const DWORD wanted = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR;
    EXPECT_EQ(g_script.flags & wanted, wanted);
    EXPECT_EQ(g_script.maxFile, 4096u);
    EXPECT_FALSE(g_script.hadInitialFolder);
    EXPECT_TRUE(g_script.startedEmpty);
    EXPECT_EQ(g_script.defaultExtension, nullptr);
}

TEST_F(FileFieldTest, SaveDialogAsksBeforeOverwritingAndKeepsTheWorkingFolder) {
    const std::filesystem::path before = std::filesystem::current_path();
    g_script.wanderTo = std::filesystem::temp_directory_path().wstring();
    g_script.answers = {L"C:\\导出\\model.xml"};
    std::string path = "unchanged";
    ASSERT_TRUE(saveFileDialog(window, L"导出XML", kExportXmlFilter, L"xml", path));
    EXPECT_EQ(path, "C:\\导出\\model.xml");
    EXPECT_EQ(std::filesystem::current_path(), before);
    const DWORD wanted = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    EXPECT_EQ(g_script.flags & wanted, wanted);
    // A save may name a new file, so the must-exist flag of the open dialog has to be absent here.
    EXPECT_EQ(g_script.flags & OFN_FILEMUSTEXIST, 0u);
    EXPECT_STREQ(g_script.defaultExtension, L"xml");
    EXPECT_EQ(g_script.filter, L"XML Files|*.xml;*.icd|All Files|*.*|");

    g_script.answers = {L""};
    // Back to 0 so that the call takes the empty answer itself. After the cancel, path still holds
    // the earlier choice.
    g_script.next = 0;
    EXPECT_FALSE(saveFileDialog(window, L"导出XML", kExportXmlFilter, L"xml", path));
    EXPECT_EQ(path, "C:\\导出\\model.xml");
}

TEST_F(FileFieldTest, IcdFilterListsIcdAndXmlFiles) {
    g_script.answers = {L"C:\\a.icd"};
    std::string path;
    ASSERT_TRUE(openFileDialog(window, L"选择ICD文件", kIcdFileFilter, path));
    EXPECT_EQ(path, "C:\\a.icd");
    EXPECT_EQ(g_script.filter, L"ICD/XML Files|*.icd;*.xml|All Files|*.*|");
}

// Message boxes go through their own seam, with the texts converted.
struct MessageBoxSeen {
    HWND owner = nullptr;
    std::wstring text;
    std::wstring caption;
    UINT type = 0;
};
MessageBoxSeen g_messageBoxSeen;

// Copies both texts into strings, since the caller's buffers need only last for the call. Neither
// may be null, because a wstring cannot be built from a null pointer.
int WINAPI answeredMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    g_messageBoxSeen = {owner, text, caption, type};
    return IDOK;
}

// The UTF-8 arguments must arrive as the matching wide texts, and the seam's IDOK must come back
// as the result.
TEST_F(FileFieldTest, MessageBoxesReachTheirSeam) {
    g_messageBoxCall = answeredMessageBox;
    EXPECT_EQ(showMessageBox(window, "请先生成或选择一个表格文件。", "导入ICD", MB_ICONINFORMATION), IDOK);
    EXPECT_EQ(g_messageBoxSeen.owner, window);
    EXPECT_EQ(g_messageBoxSeen.text, L"请先生成或选择一个表格文件。");
    EXPECT_EQ(g_messageBoxSeen.caption, L"导入ICD");
    EXPECT_EQ(g_messageBoxSeen.type, static_cast<UINT>(MB_ICONINFORMATION));
}

}  // namespace

// A real window with a button and an edit: proves that window tests run
// (under Wine and Xvfb in CI) before the tool's own window is tested.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

// Registers a window class, creates a button and an edit in it, and clicks the button by message.
// The click reaches harnessProc as WM_COMMAND, which rewrites the edit. SendMessageW returns only
// after handling, so no message loop is needed.
constexpr int kButtonId = 101;
constexpr int kEditId = 102;

LRESULT CALLBACK harnessProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COMMAND && LOWORD(wParam) == kButtonId && HIWORD(wParam) == BN_CLICKED) {
        SetDlgItemTextW(hwnd, kEditId, L"已点击");
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// The reported length excludes the terminator: three characters need a buffer of four, cut back to
// three afterwards.
std::wstring windowText(HWND hwnd) {
    int length = GetWindowTextLengthW(hwnd);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    GetWindowTextW(hwnd, text.data(), length + 1);
    text.resize(static_cast<size_t>(length));
    return text;
}

}  // namespace

TEST(WindowHarness, ButtonClickChangesEditText) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = harnessProc;
    wc.hInstance = instance;
    wc.lpszClassName = L"VelkHarnessWindow";
    ASSERT_NE(RegisterClassW(&wc), 0);

    HWND main = CreateWindowW(L"VelkHarnessWindow", L"测试窗口", WS_OVERLAPPEDWINDOW, 0, 0, 400, 200,
                              nullptr, nullptr, instance, nullptr);
    ASSERT_NE(main, nullptr);
    // For a child window the menu parameter carries the control ID, which harnessProc compares.
    HWND button = CreateWindowW(L"BUTTON", L"按钮", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 10, 10, 80, 24, main,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(kButtonId)), instance, nullptr);
    HWND edit = CreateWindowW(L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_BORDER, 100, 10, 200, 24, main,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(kEditId)), instance, nullptr);
    ASSERT_NE(button, nullptr);
    ASSERT_NE(edit, nullptr);
    ShowWindow(main, SW_SHOW);

    SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"初始文本"));
    EXPECT_EQ(windowText(edit), L"初始文本");

    SendMessageW(button, BM_CLICK, 0, 0);
    EXPECT_EQ(windowText(edit), L"已点击");

    wchar_t className[32] = {};
    GetClassNameW(edit, className, 32);
    // Class names match regardless of case; the registered spelling comes back, not the "EDIT"
    // used above.
    EXPECT_EQ(std::wstring(className), L"Edit");

    // Destroys both children too, and must come first: a class with an open window cannot be
    // unregistered.
    DestroyWindow(main);
    UnregisterClassW(L"VelkHarnessWindow", instance);
}

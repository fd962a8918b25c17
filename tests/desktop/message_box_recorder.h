// A message-box seam for tests: every box the code under test shows is
// recorded and answered with IDOK.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct MessageBoxRecord {
    HWND owner = nullptr;
    std::wstring text;
    std::wstring caption;
    UINT type = 0;
};

inline std::vector<MessageBoxRecord>& shownMessageBoxes() {
    static std::vector<MessageBoxRecord> boxes;
    return boxes;
}

inline int WINAPI recordMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    shownMessageBoxes().push_back({owner, text ? text : L"", caption ? caption : L"", type});
    return IDOK;
}

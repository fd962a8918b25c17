// Opens the tool's real main window inside the test process and closes it
// again, with the dialog and message-box seams put back after each test.
#pragma once

#include <gtest/gtest.h>

#include "app_state.h"
#include "controls.h"
#include "dialogs.h"
#include "json_page.h"
#include "main_window.h"
#include "tracing.h"

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_app = &state;
        beginVelkInterface(state);
        window = createVelkMainWindow(state);
        ASSERT_NE(window, nullptr);
        // The window stays hidden: without a window manager, Wine waits two
        // seconds when a shown window is destroyed. Visibility of the panels
        // is read from their own style bit.
        pumpPending();
    }

    void TearDown() override {
        if (window && IsWindow(window)) {
            DestroyWindow(window);
            quitCode = runVelkMessageLoop();
        }
        endVelkInterface();
        g_app = nullptr;
        g_openFileNameCall = GetOpenFileNameW;
        g_saveFileNameCall = GetSaveFileNameW;
        g_messageBoxCall = MessageBoxW;
        g_mqEventHandler = storeJsonEvent;
    }

    // Handles every message already queued for this thread.
    static void pumpPending() {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(message.wParam));
                return;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

    // Runs the window's messages until every background conversion asked
    // for has been handled, or 60 s have passed; false then.
    bool finishConversions() {
        const DWORD start = GetTickCount();
        pumpPending();
        while (conversionsOutstanding(state)) {
            if (GetTickCount() - start > 60000) return false;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
            pumpPending();
        }
        return true;
    }

    // Closes the window the way the user does and runs the loop to its end.
    int closeAndRunLoop() {
        SendMessageW(window, WM_CLOSE, 0, 0);
        const int code = runVelkMessageLoop();
        window = nullptr;
        return code;
    }

    static bool shown(HWND hwnd) { return (GetWindowLongW(hwnd, GWL_STYLE) & WS_VISIBLE) != 0; }

    HWND control(int id) const { return findControl(window, id); }

    std::wstring windowText(HWND hwnd) const {
        const int length = GetWindowTextLengthW(hwnd);
        std::wstring text(static_cast<size_t>(length) + 1, L'\0');
        GetWindowTextW(hwnd, text.data(), length + 1);
        text.resize(static_cast<size_t>(length));
        return text;
    }

    // The control's rectangle in its parent's client coordinates.
    static RECT rectInParent(HWND hwnd) {
        RECT rect;
        GetWindowRect(hwnd, &rect);
        MapWindowPoints(HWND_DESKTOP, GetParent(hwnd), reinterpret_cast<POINT*>(&rect), 2);
        return rect;
    }

    static std::wstring className(HWND hwnd) {
        wchar_t name[64] = {};
        GetClassNameW(hwnd, name, 64);
        return name;
    }

    AppState state;
    HWND window = nullptr;
    int quitCode = -1;
};

// The window shell: the main window and its panels, the message loop and
// the private messages posted to the main window.
#pragma once

#include <windows.h>

#include <string>

#include "app_state.h"
#include "velk.h"
#include "velk_desktop.h"

// Private messages, both posted to the main window.
constexpr UINT WM_APP_MQ_EVENT = WM_APP + 0x65;   // lParam: heap copy of a VelkMqEvent, owned by the message
constexpr UINT WM_APP_EDIT_CELL = WM_APP + 0x66;  // wParam: list item, lParam: subitem

extern const wchar_t kMainWindowClass[];   // "VelkToolWindow"
extern const wchar_t kPanelWindowClass[];  // "VelkToolPanel"
extern const wchar_t kMainWindowTitle[];
constexpr int kMainWindowWidth = 1210;
constexpr int kMainWindowHeight = 820;

// Window shell (main_window.cpp).

// The start of runVelkGuiApp split at its seams, so a test can open the real
// window in its own process: module handle, COM, common controls, classes.
void beginVelkInterface(AppState& state);
HWND createVelkMainWindow(AppState& state);  // null when creation fails
int runVelkMessageLoop();                    // returns the quit message's wParam
void endVelkInterface();
LRESULT CALLBACK wndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK panelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Deletes the fonts the state owns; the stock font is never deleted.
void releaseOwnedFonts(AppState& state);
// Writes a failure caught at the edge of a window procedure into the log box.
void reportHandlerFailure(AppState& state, const std::string& message) noexcept;

// What the window does with a message event; replaceable so a test can
// watch the hand-over.
using MqEventHandler = void (*)(AppState& state, const VelkMqEvent& event);
extern MqEventHandler g_mqEventHandler;

// The window shell: start-up, the two window classes, the message loop and
// the main window procedure. Nothing thrown by an operation may pass through
// the system's message dispatch, so every handler runs under a catch here.
#include <objbase.h>

#include <exception>

#include <windows.h>
#include <commctrl.h>

#include "app_state.h"
#include "controls.h"
#include "dispatch.h"
#include "json_page.h"
#include "main_window.h"
#include "pages.h"
#include "preview_page.h"
#include "tracing.h"
#include "velk_desktop.h"

AppState* g_app = nullptr;
MqEventHandler g_mqEventHandler = storeJsonEvent;

const wchar_t kMainWindowClass[] = L"VelkToolWindow";
const wchar_t kPanelWindowClass[] = L"VelkToolPanel";
const wchar_t kMainWindowTitle[] = L"VELK 映射解析与追踪工具";

namespace {

constexpr DWORD kCommonControlClasses = 0x400B;  // standard, list view, tree view and tab classes

void registerWindowClass(HINSTANCE instance, const wchar_t* name, WNDPROC procedure) {
    WNDCLASSW windowClass;
    ZeroMemory(&windowClass, sizeof(windowClass));
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    windowClass.lpszClassName = name;
    RegisterClassW(&windowClass);
}

void deleteFont(HFONT& font) {
    if (font) DeleteObject(font);
    font = nullptr;
}

void handleMqEvent(AppState& state, LPARAM lParam) {
    std::unique_ptr<VelkMqEvent> event(reinterpret_cast<VelkMqEvent*>(lParam));
    if (event && g_mqEventHandler) g_mqEventHandler(state, *event);
}

void handleConversionDone(AppState& state, LPARAM lParam) {
    std::unique_ptr<ConversionOutcome> outcome(reinterpret_cast<ConversionOutcome*>(lParam));
    if (outcome) handleConversionOutcome(state, *outcome);
}

// Runs one message's handler; a failure is logged and the message answered
// with the fallback result.
template <typename Handler>
LRESULT guarded(AppState& state, LRESULT fallback, Handler handler) {
    try {
        return handler();
    } catch (const std::exception& failure) {
        reportHandlerFailure(state, failure.what());
    } catch (...) {
        reportHandlerFailure(state, "未知错误");
    }
    return fallback;
}

// Takes the event of this message and every event queued behind it as one
// batch, then refreshes the JSON page and asks for conversions once: a burst
// costs one refresh, and input waits for no more than one batch.
void handleMqEvents(AppState& state, HWND window, LPARAM first) {
    guarded(state, 0, [&]() -> LRESULT {
        handleMqEvent(state, first);
        return 0;
    });
    MSG next;
    while (PeekMessageW(&next, window, WM_APP_MQ_EVENT, WM_APP_MQ_EVENT, PM_REMOVE)) {
        guarded(state, 0, [&]() -> LRESULT {
            handleMqEvent(state, next.lParam);
            return 0;
        });
    }
    guarded(state, 0, [&]() -> LRESULT {
        finishJsonEventBatch(state);
        return 0;
    });
}

LRESULT handleCreate(AppState& state, HWND window) {
    try {
        state.mainWindow = window;
        buildMainWindowContent(state);
        return 0;
    } catch (...) {
        // A window without its pages is of no use: creation fails, and the
        // program ends with exit code 1.
        return -1;
    }
}

LRESULT handleCommand(AppState& state, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const int id = LOWORD(wParam);
    const int code = HIWORD(wParam);
    bool handled = true;  // stays so when an operation fails: it had its row
    guarded(state, 0, [&]() -> LRESULT {
        handled = dispatchCommand(state, id, code, reinterpret_cast<HWND>(lParam));
        return 0;
    });
    if (handled) return 0;
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT handleNotify(AppState& state, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
    if (!header) return DefWindowProcW(window, message, wParam, lParam);
    bool handled = true;  // stays so when an operation fails: it had its row
    LRESULT result = 0;
    guarded(state, 0, [&]() -> LRESULT {
        handled = dispatchNotify(state, *header, &result);
        return 0;
    });
    if (handled) return result;
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

void reportHandlerFailure(AppState& state, const std::string& message) noexcept {
    try {
        appendLog(state, "界面操作失败: " + message);
    } catch (...) {
        // Nothing more can be said; the message is still answered.
    }
}

void releaseOwnedFonts(AppState& state) {
    deleteFont(state.previewFont);
    deleteFont(state.xmlFont);
    if (state.ownsUiFont) {
        deleteFont(state.uiFont);
        state.ownsUiFont = false;
    }
}

LRESULT CALLBACK wndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    AppState* state = g_app;
    if (!state) {
        // No interface state: an event copy or outcome still belongs to this message.
        if (message == WM_APP_MQ_EVENT) delete reinterpret_cast<VelkMqEvent*>(lParam);
        if (message == WM_APP_CONVERSION_DONE) delete reinterpret_cast<ConversionOutcome*>(lParam);
        if (message == WM_APP_MQ_EVENT || message == WM_APP_EDIT_CELL || message == WM_APP_CONVERSION_DONE) return 0;
        if (message == WM_CREATE) return -1;
        return DefWindowProcW(window, message, wParam, lParam);
    }
    switch (message) {
        case WM_CREATE:
            return handleCreate(*state, window);
        case WM_COMMAND:
            return handleCommand(*state, window, message, wParam, lParam);
        case WM_NOTIFY:
            return handleNotify(*state, window, message, wParam, lParam);
        case WM_DESTROY:
            // Closing ends the program soon: what waits is not converted.
            dropWaitingConversions(*state);
            releaseOwnedFonts(*state);
            PostQuitMessage(0);
            return 0;
        case WM_APP_MQ_EVENT:
            handleMqEvents(*state, window, lParam);
            return 0;
        case WM_APP_CONVERSION_DONE:
            return guarded(*state, 0, [&]() -> LRESULT {
                handleConversionDone(*state, lParam);
                return 0;
            });
        case WM_APP_EDIT_CELL:
            return guarded(*state, 0, [&]() -> LRESULT {
                startRequestedPreviewEdit(*state, static_cast<int>(wParam), static_cast<int>(lParam));
                return 0;
            });
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

LRESULT CALLBACK panelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if ((message == WM_COMMAND || message == WM_NOTIFY) && g_app && g_app->mainWindow) {
        return SendMessageW(g_app->mainWindow, message, wParam, lParam);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void beginVelkInterface(AppState& state) {
    state.instance = GetModuleHandleW(nullptr);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    INITCOMMONCONTROLSEX controls;
    controls.dwSize = sizeof(controls);
    controls.dwICC = kCommonControlClasses;
    InitCommonControlsEx(&controls);
    registerWindowClass(state.instance, kMainWindowClass, wndProc);
    registerWindowClass(state.instance, kPanelWindowClass, panelProc);
}

HWND createVelkMainWindow(AppState& state) {
    return CreateWindowExW(0, kMainWindowClass, kMainWindowTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                           CW_USEDEFAULT, kMainWindowWidth, kMainWindowHeight, nullptr, nullptr, state.instance,
                           nullptr);
}

int runVelkMessageLoop() {
    MSG message;
    ZeroMemory(&message, sizeof(message));
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}

void endVelkInterface() { CoUninitialize(); }

int runVelkGuiApp() {
    AppState state;
    g_app = &state;
    beginVelkInterface(state);
    HWND window = createVelkMainWindow(state);
    if (!window) {
        endVelkInterface();
        g_app = nullptr;
        return 1;
    }
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    const int result = runVelkMessageLoop();
    endVelkInterface();
    g_app = nullptr;
    return result;
}

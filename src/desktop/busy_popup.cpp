// The small popup over the main window while arriving data is converted.
// The conversion keeps the thread busy, so the popup is painted at once.
#include "app_state.h"
#include "controls.h"
#include "tracing.h"

namespace {

constexpr int kBusyPopupWidth = 380;
constexpr int kBusyPopupHeight = 90;
const wchar_t kBusyPopupText[] = L"数据到达，正在写入表格...";

// Centred over the owner when it is larger than the popup, else at its
// top left corner.
POINT busyPopupPosition(HWND owner) {
    RECT rect = {};
    GetWindowRect(owner, &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    POINT position = {rect.left, rect.top};
    if (width > kBusyPopupWidth + 1) position.x = rect.left + (width - kBusyPopupWidth) / 2;
    if (height > kBusyPopupHeight + 1) position.y = rect.top + (height - kBusyPopupHeight) / 2;
    return position;
}

void showWithoutActivating(HWND popup) {
    ShowWindow(popup, SW_SHOWNOACTIVATE);
    UpdateWindow(popup);
}

}  // namespace

void showBusyPopup(AppState& state) {
    if (!state.mainWindow) return;
    if (state.busyPopup && IsWindow(state.busyPopup)) {
        SetWindowTextW(state.busyPopup, kBusyPopupText);
        showWithoutActivating(state.busyPopup);
        return;
    }
    const POINT position = busyPopupPosition(state.mainWindow);
    state.busyPopup = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, L"STATIC", kBusyPopupText,
                                      WS_POPUP | WS_BORDER | SS_CENTER | SS_CENTERIMAGE, position.x, position.y,
                                      kBusyPopupWidth, kBusyPopupHeight, state.mainWindow, nullptr, state.instance,
                                      nullptr);
    if (!state.busyPopup) return;
    setControlFont(state.busyPopup, state.uiFont);
    showWithoutActivating(state.busyPopup);
}

void closeBusyPopup(AppState& state) {
    if (state.busyPopup && IsWindow(state.busyPopup)) DestroyWindow(state.busyPopup);
    state.busyPopup = nullptr;
}

BusyPopupGuard::~BusyPopupGuard() { closeBusyPopup(state_); }

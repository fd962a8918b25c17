// The two callbacks the interface hands to the messaging side.
#include "app_state.h"
#include "background_conversions.h"
#include "controls.h"
#include "main_window.h"
#include "tracing.h"

LogCallback makeLogCallback(AppState& state) {
    return [&state](const std::string& line) { appendLog(state, line); };
}

// Events arrive on consumer threads while the messaging side holds its
// lock, so the callback touches nothing but its window handle: it posts a
// heap copy, which the window procedure then owns. A full queue holds the
// consumer back until the window has taken some, so no event is lost while
// the window lives.
MqEventCallback makeMqEventCallback(AppState& state) {
    const HWND window = state.mainWindow;
    return [window](const VelkMqEvent& event) {
        auto* copy = new VelkMqEvent{event.kind, event.title, event.body, event.path, event.monitorId, event.traceDir};
        if (!postWhileWindowLives(window, WM_APP_MQ_EVENT, reinterpret_cast<LPARAM>(copy))) delete copy;
    };
}

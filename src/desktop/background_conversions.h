// Conversions of trace workspaces on a thread of their own, so the window
// answers while a long workspace is converted. Events for a workspace whose
// conversion still waits join it (ConversionQueue); each finished conversion
// is posted back to the main window as WM_APP_CONVERSION_DONE.
#pragma once

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "conversion_queue.h"
#include "velk_engine.h"

// lParam: a heap ConversionOutcome, owned by the message.
constexpr UINT WM_APP_CONVERSION_DONE = WM_APP + 0x67;

struct ConversionOutcome {
    WorkspaceConversionJob job;
    bool ok = false;
    std::string errorText;
    // The workspace's files when the conversion started, refused ones included.
    std::vector<std::string> jsonFiles;
    std::vector<std::string> originFiles;
    std::vector<VelkRefusedInput> refused;
};

class BackgroundConversions {
public:
    BackgroundConversions() = default;
    // Drops what waits and lets a running conversion finish.
    ~BackgroundConversions();
    BackgroundConversions(const BackgroundConversions&) = delete;
    BackgroundConversions& operator=(const BackgroundConversions&) = delete;

    // Queues a conversion whose outcome goes to window, starting the thread
    // on first use; true when a new conversion was queued, false when the
    // job joined a waiting one of its workspace.
    bool request(HWND window, const WorkspaceConversionJob& job);
    ConversionQueue& queue() { return queue_; }

private:
    ConversionQueue queue_;
    std::thread worker_;
};

// Posts a message whose lParam it owns. A full queue is waited out while the
// window lives, so nothing posted is lost; false when the window is gone
// (the caller still owns lParam).
bool postWhileWindowLives(HWND window, UINT message, LPARAM lParam);

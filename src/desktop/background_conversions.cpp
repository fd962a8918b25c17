// The thread that converts trace workspaces one after another.
#include "background_conversions.h"

#include <exception>
#include <functional>
#include <memory>

#include "desktop_rules.h"

namespace {

constexpr DWORD kFullQueueRetryMs = 10;

void convert(ConversionOutcome& outcome) {
    const WorkspaceConversionJob& job = outcome.job;
    try {
        // The files present now: everything that arrived before this start is served.
        outcome.jsonFiles = collectJsonDataFiles(job.dir);
        outcome.originFiles = collectOriginFiles(job.dir);
    } catch (const std::exception& failure) {
        outcome.errorText = failure.what();
        return;
    }
    outcome.ok = velkRunParserLeavingOutRefused(job.deviceModel, outcome.jsonFiles, outcome.originFiles, job.output,
                                                &outcome.errorText, job.frontType, &outcome.refused);
}

void runConversions(ConversionQueue& queue, HWND window) {
    WorkspaceConversionJob job;
    while (queue.take(job)) {
        std::unique_ptr<ConversionOutcome> outcome;
        try {
            outcome = std::make_unique<ConversionOutcome>();
            outcome->job = job;
            convert(*outcome);
        } catch (...) {
            // Memory ran out around the conversion: it has no outcome to show.
            outcome.reset();
        }
        // Ended before the outcome is posted: a window waiting for this
        // workspace need not take its messages meanwhile.
        queue.finished();
        if (outcome && postWhileWindowLives(window, WM_APP_CONVERSION_DONE, reinterpret_cast<LPARAM>(outcome.get()))) {
            outcome.release();
        }
    }
}

}  // namespace

BackgroundConversions::~BackgroundConversions() {
    queue_.close();
    if (worker_.joinable()) worker_.join();
}

bool BackgroundConversions::request(HWND window, const WorkspaceConversionJob& job) {
    if (!worker_.joinable()) worker_ = std::thread(runConversions, std::ref(queue_), window);
    return queue_.request(job);
}

bool postWhileWindowLives(HWND window, UINT message, LPARAM lParam) {
    while (!PostMessageW(window, message, 0, lParam)) {
        if (GetLastError() != ERROR_NOT_ENOUGH_QUOTA || !IsWindow(window)) return false;
        Sleep(kFullQueueRetryMs);
    }
    return true;
}

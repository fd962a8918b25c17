// Not a check: scripts/screenshots runs this case to show each page of the
// real window in turn. For every page it writes "page-N.ready" (holding the
// window's screen rectangle) into the folder named by VELK_SHOT_DIR and
// waits until the script has taken its picture and removed the file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app_state.h"
#include "control_ids.h"
#include "main_window.h"
#include "pages.h"
#include "platform.h"

namespace {

struct ShotRun {
    std::filesystem::path folder;
    int page = -1;
    bool waiting = false;
    int ticksWaiting = 0;
};
ShotRun g_shots;

constexpr int kTickMs = 100;
constexpr int kGiveUpTicks = 600;  // a minute without the script ends the run

std::filesystem::path readyFile(int page) {
    return g_shots.folder / ("page-" + std::to_string(page) + ".ready");
}

void announcePage(HWND window, int page) {
    RECT rect;
    GetWindowRect(window, &rect);
    std::ofstream out(readyFile(page), std::ios::binary);
    out << (rect.right - rect.left) << "x" << (rect.bottom - rect.top) << "+" << rect.left << "+" << rect.top << "\n";
}

void CALLBACK stepThroughPages(HWND, UINT, UINT_PTR, DWORD) {
    if (!g_app || !g_app->mainWindow) return;
    std::error_code error;
    if (g_shots.waiting) {
        if (std::filesystem::exists(readyFile(g_shots.page), error) && ++g_shots.ticksWaiting < kGiveUpTicks) return;
        g_shots.waiting = false;
    }
    ++g_shots.page;
    if (g_shots.page >= kPageCount) {
        PostMessageW(g_app->mainWindow, WM_CLOSE, 0, 0);
        return;
    }
    selectTabAndShowPage(*g_app, g_shots.page);
    RedrawWindow(g_app->mainWindow, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    announcePage(g_app->mainWindow, g_shots.page);
    g_shots.waiting = true;
    g_shots.ticksWaiting = 0;
}

TEST(DesktopScreenshots, DISABLED_ShowEachPageOnRequest) {
    const char* folder = std::getenv("VELK_SHOT_DIR");
    ASSERT_NE(folder, nullptr) << "VELK_SHOT_DIR names the folder shared with scripts/screenshots";
    g_shots = ShotRun();
    g_shots.folder = velkPathFromUtf8(folder);
    const UINT_PTR timer = SetTimer(nullptr, 0, kTickMs, stepThroughPages);
    ASSERT_NE(timer, 0u);
    EXPECT_EQ(runVelkGuiApp(), 0);
    KillTimer(nullptr, timer);
    EXPECT_EQ(g_shots.page, kPageCount);
}

}  // namespace

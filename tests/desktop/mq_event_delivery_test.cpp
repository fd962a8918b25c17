// Message events posted to the window from another thread: handed on once,
// the copy deleted once, also when handling it fails.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <thread>

#include "app_state.h"
#include "control_ids.h"
#include "controls.h"
#include "main_window.h"
#include "window_test_support.h"

// Counts how often one watched allocation is freed, until its address is
// handed out again. Replacing the global allocation functions is the only
// way to see a delete of a plain record.
namespace {
std::atomic<void*> g_watchedAllocation{nullptr};
std::atomic<int> g_watchedDeletes{0};

void noteDelete(void* pointer) {
    if (pointer && pointer == g_watchedAllocation.load()) ++g_watchedDeletes;
}

void noteAllocation(void* pointer) {
    void* watched = pointer;
    g_watchedAllocation.compare_exchange_strong(watched, nullptr);
}
}  // namespace

void* operator new(std::size_t size) {
    void* pointer = std::malloc(size ? size : 1);
    if (!pointer) throw std::bad_alloc();
    noteAllocation(pointer);
    return pointer;
}

void operator delete(void* pointer) noexcept {
    noteDelete(pointer);
    std::free(pointer);
}

void operator delete(void* pointer, std::size_t) noexcept {
    noteDelete(pointer);
    std::free(pointer);
}

namespace {

struct HandedOn {
    int calls = 0;
    VelkMqEvent copy;
    const VelkMqEvent* address = nullptr;
};
HandedOn g_handedOn;

void recordEvent(AppState&, const VelkMqEvent& event) {
    ++g_handedOn.calls;
    g_handedOn.copy = event;
    g_handedOn.address = &event;
}

void failOnEvent(AppState&, const VelkMqEvent& event) {
    ++g_handedOn.calls;
    throw std::runtime_error("事件无法处理: " + event.kind);
}

void failWithoutStandardException(AppState&, const VelkMqEvent&) {
    ++g_handedOn.calls;
    throw 42;
}

class MqEventDeliveryTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        g_handedOn = HandedOn();
        g_watchedAllocation = nullptr;
        g_watchedDeletes = 0;
    }

    void TearDown() override {
        g_watchedAllocation = nullptr;
        MainWindowTest::TearDown();
    }

    // Posts one event copy from another thread, as the message-queue
    // callback does, and returns the copy's address.
    VelkMqEvent* postFromAnotherThread(bool withEvent) {
        VelkMqEvent* posted = nullptr;
        BOOL result = FALSE;
        HWND target = window;
        std::thread poster([&]() {
            if (withEvent) {
                posted = new VelkMqEvent{"data", "统计数据", "{\"DATA_TYPE\":\"01\"}", "C:\\trace\\jsondata_01.txt",
                                         "M-7", "C:\\trace"};
                g_watchedAllocation = posted;
            }
            result = PostMessageW(target, WM_APP_MQ_EVENT, 0, reinterpret_cast<LPARAM>(posted));
        });
        poster.join();
        EXPECT_TRUE(result);
        pumpPending();
        return posted;
    }
};

TEST_F(MqEventDeliveryTest, NullEventDoesNothing) {
    g_mqEventHandler = recordEvent;
    postFromAnotherThread(false);
    EXPECT_EQ(g_handedOn.calls, 0);
    EXPECT_EQ(SendMessageW(window, WM_APP_MQ_EVENT, 0, 0), 0);
    EXPECT_EQ(g_handedOn.calls, 0);
}

TEST_F(MqEventDeliveryTest, EventIsHandedOnOnceAndDeletedOnce) {
    g_mqEventHandler = recordEvent;
    VelkMqEvent* posted = postFromAnotherThread(true);
    EXPECT_EQ(g_handedOn.calls, 1);
    EXPECT_EQ(g_handedOn.address, posted);
    EXPECT_EQ(g_handedOn.copy.kind, "data");
    EXPECT_EQ(g_handedOn.copy.title, "统计数据");
    EXPECT_EQ(g_handedOn.copy.body, "{\"DATA_TYPE\":\"01\"}");
    EXPECT_EQ(g_handedOn.copy.path, "C:\\trace\\jsondata_01.txt");
    EXPECT_EQ(g_handedOn.copy.monitorId, "M-7");
    EXPECT_EQ(g_handedOn.copy.traceDir, "C:\\trace");
    EXPECT_EQ(g_watchedDeletes.load(), 1);
}

TEST_F(MqEventDeliveryTest, TheToolsOwnHandlerTakesTheEvent) {
    postFromAnotherThread(true);
    EXPECT_EQ(g_watchedDeletes.load(), 1);
    EXPECT_TRUE(IsWindow(window));
}

TEST_F(MqEventDeliveryTest, FailedHandlingIsLoggedAndTheEventStillDeleted) {
    g_mqEventHandler = failOnEvent;
    postFromAnotherThread(true);
    EXPECT_EQ(g_handedOn.calls, 1);
    EXPECT_EQ(g_watchedDeletes.load(), 1);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_EQ(getText(window, kIdLogEdit), "工具已启动。\r\n界面操作失败: 事件无法处理: data\r\n");
}

TEST_F(MqEventDeliveryTest, FailureOfAnyKindStaysInsideTheWindowProcedure) {
    g_mqEventHandler = failWithoutStandardException;
    postFromAnotherThread(true);
    EXPECT_EQ(g_handedOn.calls, 1);
    EXPECT_EQ(g_watchedDeletes.load(), 1);
    EXPECT_EQ(getText(window, kIdLogEdit), "工具已启动。\r\n界面操作失败: 未知错误\r\n");
}

TEST(MqEventWithoutWindow, PostingToAClosedWindowFails) {
    // The callback deletes its copy itself when posting fails; posting to a
    // window that no longer exists does fail.
    HWND gone = CreateWindowW(L"STATIC", L"", 0, 0, 0, 1, 1, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(gone, nullptr);
    DestroyWindow(gone);
    EXPECT_FALSE(PostMessageW(gone, WM_APP_MQ_EVENT, 0, 0));
}

}  // namespace

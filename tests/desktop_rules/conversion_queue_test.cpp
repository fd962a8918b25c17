// The waiting conversions of trace workspaces: events that arrive while a
// workspace's conversion waits join it, so at most one waits per workspace.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "conversion_queue.h"
#include "windows_path_forms.h"

namespace {

// Drives a queue of conversion jobs through request, take, finished, the two drop calls and close.
// Jobs from one helper differ in workspace, reason and model, and come out in the order their
// workspaces first asked. A successful take marks the queue as running until finished is called,
// so the tests pair the two. The last two tests add a second thread to check which calls block and
// what releases them.
WorkspaceConversionJob jobFor(const std::string& dir, const std::string& reason, const std::string& model = "m.xml") {
    WorkspaceConversionJob job;
    job.dir = dir;
    job.deviceModel = model;
    job.output = dir + "/final_sorted.xls";
    job.reason = reason;
    return job;
}

TEST(ConversionQueue, EventsForAWaitingWorkspaceJoinItsConversion) {
    ConversionQueue queue;
    EXPECT_TRUE(queue.request(jobFor("/t/a", "data")));
    EXPECT_TRUE(queue.request(jobFor("/t/b", "trace")));
    // False means the request joined a waiting job. The first request plus these 1000 make 1001
    // events, and the last one, i = 999, is odd, so "trace" and "new.xml" are what the merged job
    // keeps.
    for (int i = 0; i < 1000; ++i) EXPECT_FALSE(queue.request(jobFor("/t/a", i % 2 ? "trace" : "data", "new.xml")));
    WorkspaceConversionJob two = jobFor("/t/b", "data");
    // A joining job adds its own count rather than one: 1 + 2 gives the 3 events expected below.
    two.events = 2;
    EXPECT_FALSE(queue.request(two));
    EXPECT_EQ(queue.waitingCount(), 2u);

    WorkspaceConversionJob job;
    ASSERT_TRUE(queue.take(job));
    EXPECT_EQ(job.dir, "/t/a");
    EXPECT_EQ(job.events, 1001);
    EXPECT_EQ(job.reason, "trace");  // the latest event's kind
    EXPECT_EQ(job.deviceModel, "new.xml");
    EXPECT_TRUE(queue.running());
    // While a workspace is converted, its next event queues the next conversion.
    EXPECT_TRUE(queue.request(jobFor("/t/a", "trace")));
    // Joins the job queued just above, which stands behind /t/b, so the third take returns /t/a
    // with 2 events.
    EXPECT_FALSE(queue.request(jobFor("/t/a", "trace")));
    queue.finished();
    EXPECT_FALSE(queue.running());
    ASSERT_TRUE(queue.take(job));
    EXPECT_EQ(job.dir, "/t/b");
    EXPECT_EQ(job.events, 3);
    EXPECT_EQ(job.reason, "data");
    queue.finished();
    ASSERT_TRUE(queue.take(job));
    EXPECT_EQ(job.dir, "/t/a");
    EXPECT_EQ(job.events, 2);
    queue.finished();
    EXPECT_EQ(queue.waitingCount(), 0u);
}

TEST(ConversionQueue, OneWorkspaceSpelledTwoWaysWaitsOnce) {
    SKIP_WITHOUT_WINDOWS_PATH_FORMS();
    ConversionQueue queue;
    EXPECT_TRUE(queue.request(jobFor("C:\\trace\\monitor_a", "data")));
    EXPECT_FALSE(queue.request(jobFor("C:/trace/monitor_a", "trace")));
    // Separators are treated alike but letter case is not, so this spelling is a second workspace.
    EXPECT_TRUE(queue.request(jobFor("C:\\trace\\Monitor_A", "trace")));
    EXPECT_EQ(queue.waitingCount(), 2u);
}

TEST(ConversionQueue, DroppingAndClosingLeaveTheRunningConversion) {
    ConversionQueue queue;
    queue.request(jobFor("/t/a", "data"));
    queue.request(jobFor("/t/b", "data"));
    queue.request(jobFor("/t/c", "data"));
    WorkspaceConversionJob job;
    ASSERT_TRUE(queue.take(job));
    // /t/a has already been taken, so dropping /t/c leaves /t/b alone in the queue; with /t/d
    // added, dropWaiting then reports 2.
    EXPECT_EQ(queue.dropWaitingOf("/t/c"), 1u);
    EXPECT_EQ(queue.dropWaitingOf("/t/c"), 0u);
    EXPECT_EQ(queue.waitingCount(), 1u);
    EXPECT_TRUE(queue.request(jobFor("/t/d", "data")));
    EXPECT_EQ(queue.dropWaiting(), 2u);
    EXPECT_TRUE(queue.running());
    queue.request(jobFor("/t/e", "data"));
    EXPECT_EQ(queue.close(), 1u);
    EXPECT_FALSE(queue.request(jobFor("/t/f", "data")));
    EXPECT_EQ(queue.waitingCount(), 0u);
    queue.finished();
    // After close, take returns false instead of blocking for more work.
    EXPECT_FALSE(queue.take(job));
}

TEST(ConversionQueue, TakeWaitsForWorkAndCloseEndsIt) {
    ConversionQueue queue;
    std::vector<std::string> taken;
    std::thread worker([&] {
        WorkspaceConversionJob job;
        while (queue.take(job)) {
            taken.push_back(job.dir);
            queue.finished();
        }
    });
    queue.request(jobFor("/t/a", "data"));
    while (queue.waitingCount() != 0 || queue.running()) std::this_thread::yield();
    // Close discards waiting jobs, so it must come after the loop above has seen /t/a finished;
    // otherwise the worker might never take it.
    queue.close();
    worker.join();
    EXPECT_EQ(taken, std::vector<std::string>{"/t/a"});
}

TEST(ConversionQueue, WaitWhileRunningReturnsWhenThatWorkspaceIsDone) {
    ConversionQueue queue;
    queue.request(jobFor("/t/a", "data"));
    WorkspaceConversionJob job;
    ASSERT_TRUE(queue.take(job));
    // Another workspace is not waited for.
    queue.waitWhileRunning("/t/b");
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        queue.waitWhileRunning("/t/a");
        returned = true;
    });
    // Gives the waiter time to return too early before the flag is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned.load());
    queue.finished();
    waiter.join();
    EXPECT_TRUE(returned.load());
}

}  // namespace

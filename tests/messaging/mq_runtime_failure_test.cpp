#include <gtest/gtest.h>

#include "mq_scenario.h"

using namespace mqtest;

namespace {

// Logged after the line that names the cause and before the line that begins with kCause.
const std::string kNotActive = "RocketMQ runtime is not active; trace messages will be written to mq_outbox_*.jsonl.";
// Must not appear in the failing-step cases: there a library was found and loaded, so advice to
// supply one would mislead.
const std::string kAdvice =
    "RocketMQ source is present, but a 32-bit rocketmq-client-cpp.dll or rocketmq.dll is still required.";
// A prefix; the text of lastError follows it directly.
const std::string kCause = "RocketMQ client library was loaded, but the start failed: ";

// Gives the calls of a normal start up to and including the failing one, which is still made and
// recorded. It stops at the first match, so a call that occurs several times is taken to fail the
// first time. A name that is not among the steps returns the whole start, and the comparison then
// fails.
std::vector<std::string> startStepsThrough(const std::string& last) {
    std::vector<std::string> steps;
    for (const std::string& step : startSteps()) {
        steps.push_back(step);
        if (step == last) break;
    }
    return steps;
}

// Describes one way for a start to fail. The expected steps are put together from lastStep and
// teardown, so these two must agree on which handles exist at the moment of the failure.
struct FailureCase {
    std::string name;
    std::vector<std::string> setup;  // probe lines before the start
    std::string control;             // stand-in directive, or empty
    std::string lastStep;            // the last call of the start
    // Lists the calls that release the handles, in order; empty when nothing had been created.
    std::vector<std::string> teardown;
    // One text expected in four places: twice in the log, in the STATE line and as the reason a
    // later send gives.
    std::string lastError;
};

// For failures after the producer exists but before the consumer does.
const std::vector<std::string> kProducerTeardown = {"ShutdownProducer", "DestroyProducer"};
// The consumer goes first, the reverse of the order of creation.
const std::vector<std::string> kFullTeardown = {"ShutdownPushConsumer", "DestroyPushConsumer", "ShutdownProducer",
                                                "DestroyProducer"};

}  // namespace

TEST(MqRuntimeFailure, EveryFailingStepReleasesWhatWasCreatedAndReportsItsCause) {
    // A create call that returns null leaves no handle, so a failing CreateProducer needs no
    // teardown and a failing CreatePushConsumer just that of the producer. A handle that exists is
    // shut down and destroyed even if it was never started, as when SetProducerNameServerAddress
    // gives -3. Without topics no library call fails: the runtime itself ends the start after the
    // thread count, before any Subscribe.
    const std::vector<FailureCase> cases = {
        {"create_producer", {}, "fail CreateProducer", "CreateProducer", {}, "CreateProducer 返回空指针"},
        {"producer_name_server", {}, "fail SetProducerNameServerAddress -3", "SetProducerNameServerAddress",
         kProducerTeardown, "SetProducerNameServerAddress 返回错误码 -3"},
        {"start_producer", {}, "fail StartProducer 5", "StartProducer", kProducerTeardown,
         "StartProducer 返回错误码 5"},
        {"create_consumer", {}, "fail CreatePushConsumer", "CreatePushConsumer", kProducerTeardown,
         "CreatePushConsumer 返回空指针"},
        {"consumer_name_server", {}, "fail SetPushConsumerNameServerAddress -2", "SetPushConsumerNameServerAddress",
         kFullTeardown, "SetPushConsumerNameServerAddress 返回错误码 -2"},
        {"no_topics", {"set dataStatTopic", "set dataRealtimeTopic", "set traceTopic"}, "",
         "SetPushConsumerThreadCount", kFullTeardown, "DATATopic/TraceTopic 为空，未订阅任何 Topic"},
        {"subscribe", {}, "fail Subscribe -4", "Subscribe", kFullTeardown, "Subscribe Topic 返回错误码 -4"},
        {"register_callback", {}, "fail RegisterMessageCallback -6", "RegisterMessageCallback", kFullTeardown,
         "RegisterMessageCallback 返回错误码 -6"},
        {"start_consumer", {}, "fail StartPushConsumer -7", "StartPushConsumer", kFullTeardown,
         "StartPushConsumer 返回错误码 -7"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario scenario("failure_" + c.name);
        scenario.placeFullLibrary();
        if (!c.control.empty()) scenario.control(c.control);
        std::vector<std::string> script = c.setup;
        // The mark comes straight after init, so "library unloaded" ahead of it proves that the
        // release took place within the call. The send comes last, to show that a failed start
        // still gives its cause to later senders.
        for (const char* line : {"init", "mark init returned", "state", "send ask_log_Topic|t|k|{}"}) {
            script.push_back(line);
        }
        scenario.script(script);
        ScenarioRun run = scenario.run();
        ASSERT_EQ(run.exitCode, 0);

        // Released inside the call, consumer before producer before library;
        // nothing is left for the exit.
        std::vector<std::string> expected = {"library loaded"};
        // For start_producer this gives the load, the calls up to StartProducer, then
        // ShutdownProducer and DestroyProducer. The unload and the two marks follow.
        for (const std::string& step : startStepsThrough(c.lastStep)) expected.push_back(step);
        for (const std::string& step : c.teardown) expected.push_back(step);
        for (const char* step : {"library unloaded", "probe: init returned", "probe: script done"}) {
            expected.push_back(step);
        }
        EXPECT_EQ(run.steps, expected);

        std::vector<std::string> log = run.logLines();
        // Stepping back three places from the end is undefined for a shorter list, so the size is
        // checked first and ends the test.
        ASSERT_GE(log.size(), 4u);
        std::vector<std::string> tail(log.end() - 3, log.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"RocketMQ 初始化失败: " + c.lastError, kNotActive, kCause + c.lastError}));
        EXPECT_FALSE(contains(log, kAdvice));
        EXPECT_TRUE(contains(run.out, "RESULT true"));
        // Here failure=3 stands beside a library that was loaded but did not start; the test with
        // missing exports expects 2, and a connected runtime reports 0.
        EXPECT_TRUE(contains(run.out, "STATE connected=0 failure=3 lastError=" + c.lastError));
        EXPECT_TRUE(contains(run.out, "NOTSENT " + c.lastError));
    }
}

TEST(MqRuntimeFailure, IgnoresTheResultsOfCredentialsLogPathAndThreadCount) {
    Scenario scenario("failure_ignored_results");
    scenario.placeFullLibrary();
    // All five calls fail in the same run, and the start must still go through to a connected
    // state.
    for (const char* step : {"SetProducerSessionCredentials", "SetProducerLogPath", "SetPushConsumerSessionCredentials",
                             "SetPushConsumerLogPath", "SetPushConsumerThreadCount"}) {
        scenario.control(std::string("fail ") + step + " -1");
    }
    scenario.script({"init", "state"});
    ScenarioRun run = scenario.run();
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_TRUE(contains(run.out, "STATE connected=1 failure=0 lastError="));
    EXPECT_TRUE(contains(run.journal, "SetPushConsumerThreadCount(consumer#1, 2) -> -1"));
}

TEST(MqRuntimeFailure, StartsAfreshAfterAFailedStartWithoutTheRestartNotice) {
    Scenario scenario("failure_then_start");
    scenario.placeFullLibrary();
    scenario.control("fail StartProducer 5");
    // control-clear lifts the failure between the two init commands, so both starts happen in one
    // process and the second can succeed.
    scenario.script({"init", "control-clear", "mark second", "init", "state"});
    ScenarioRun run = scenario.run();
    ASSERT_EQ(run.exitCode, 0);
    // Comparing from the mark on shows a complete new start, including a new load, because the
    // failed one had unloaded the library. The teardown stands after "script done", since a
    // working runtime is released at exit.
    std::vector<std::string> expected = {"library loaded"};
    for (const std::string& step : startSteps()) expected.push_back(step);
    expected.push_back("probe: script done");
    for (const std::string& step : exitTeardownSteps()) expected.push_back(step);
    EXPECT_EQ(stepsAfter(run.steps, "probe: second"), expected);
    // The notice belongs to a start that finds handles of an earlier one. The failed start left
    // none, so it must stay silent.
    EXPECT_FALSE(contains(run.logLines(), "MQ 配置变更，正在重新初始化 RocketMQ..."));
    EXPECT_TRUE(contains(run.out, "STATE connected=1 failure=0 lastError="));
}

TEST(MqRuntimeFailure, ALibraryLackingExportsNamesThemInBindingOrderAndIsUnloaded) {
    Scenario scenario("failure_missing_exports");
    scenario.placeLibrary(VELK_MQ_STANDIN_PARTIAL_PATH, "rocketmq-client-cpp.dll");
    scenario.script({"init", "mark init returned", "state"});
    ScenarioRun run = scenario.run();
    ASSERT_EQ(run.exitCode, 0);
    // The two absent exports are joined into one message, so a single run names them both instead
    // of stopping at the first.
    const std::string lastError = "RocketMQ DLL 缺少 C 接口导出: SetProducerLogPath, GetMessageStoreTimestamp";
    std::vector<std::string> log = run.logLines();
    // An exact count, since the lines are then read by index; it also rules out further lines such
    // as kAdvice.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1], "RocketMQ DLL 未加载: " + lastError);
    EXPECT_EQ(log[2], kNotActive);
    EXPECT_EQ(log[3], kCause + lastError);
    // No Create call stands between load and unload: the exports are checked before any handle is
    // made.
    EXPECT_EQ(run.steps, (std::vector<std::string>{"library loaded", "library unloaded", "probe: init returned",
                                                   "probe: script done"}));
    EXPECT_TRUE(contains(run.out, "STATE connected=0 failure=2 lastError=" + lastError));
}

// A start that an exception ends leaves its handles behind; the next start
// shuts them down and unloads the library completely before it creates new
// handles of the same groups.
TEST(MqRuntimeFailure, StaleHandlesAreShutDownBeforeTheFreshStartBegins) {
    Scenario scenario("failure_stale_restart");
    scenario.placeFullLibrary();
    // A plain file takes the place of the folder runtime/logs, so the first start throws when it
    // gets to the log path. Removing the file lets the second init succeed.
    scenario.script({"make-file runtime/logs", "init", "state", "mark after exception", "remove runtime/logs", "init",
                     "mark second init returned", "state"});
    ScenarioRun run = scenario.run();
    ASSERT_EQ(run.exitCode, 0);

    ASSERT_LT(indexOf(run.out, "EXCEPTION "), run.out.size());
    // The exception leaves the runtime not connected, yet without a failure code or cause, unlike
    // a call that returns an error.
    EXPECT_TRUE(contains(run.out, "STATE connected=0 failure=0 lastError="));
    // The first start gets as far as the session credentials. The old producer is released after
    // the mark, so by the second init and not by the first. No consumer call appears, because none
    // had been created by then.
    std::vector<std::string> expected = {"library loaded", "CreateProducer", "SetProducerNameServerAddress",
                                         "SetProducerSessionCredentials", "probe: after exception",
                                         "ShutdownProducer", "DestroyProducer", "library unloaded",
                                         "library loaded"};
    for (const std::string& step : startSteps()) expected.push_back(step);
    expected.push_back("probe: second init returned");
    expected.push_back("probe: script done");
    for (const std::string& step : exitTeardownSteps()) expected.push_back(step);
    EXPECT_EQ(run.steps, expected);

    std::vector<std::string> log = run.logLines();
    size_t notice = indexOf(log, "MQ 配置变更，正在重新初始化 RocketMQ...");
    ASSERT_LT(notice, log.size());
    EXPECT_TRUE(contains(log, "RocketMQ 已连接，生产者和消费者初始化完成。"));
    EXPECT_TRUE(contains(run.out, "STATE connected=1 failure=0 lastError="));
}

// The consumer has begun delivering when its start fails; the callback waits
// for the runtime lock while the failed start shuts the consumer down, which
// waits for the callback. The shutdown runs after the lock is given up.
TEST(MqRuntimeFailure, AStartFailingAfterDeliveryBeganShutsDownWithoutDeadlock) {
    Scenario scenario("failure_after_delivery");
    scenario.placeFullLibrary();
    // The message is queued before the start so that the consumer has something to deliver at the
    // moment StartPushConsumer fails.
    scenario.injectMessage("Trace_Topic", "b81f5e09c37a4d62f0e8a5193bc7d04a", "k", "{\"reply\":1}", 1000);
    scenario.control("fail StartPushConsumer -9 after-delivery");
    scenario.script({"init", "mark init returned", "state"});
    ScenarioRun run = scenario.run();
    ASSERT_EQ(run.exitCode, 0) << "the probe's watchdog ends a hung start";
    EXPECT_FALSE(contains(run.out, "TIMEOUT watchdog"));

    size_t failed = indexOf(run.journal, "StartPushConsumer(consumer#1) -> -9 after delivery began");
    size_t shutdownBegins = indexOf(run.journal, "ShutdownPushConsumer(consumer#1) begins");
    size_t callback = indexOf(run.journal, "callback(consumer#1, delivery#1 ");
    size_t shutdownEnds = indexOf(run.journal, "ShutdownPushConsumer(consumer#1) -> 0");
    size_t unloaded = indexOf(run.journal, "library unloaded");
    size_t returned = indexOf(run.journal, "probe: init returned");
    // The callback is compared with the end of the shutdown and not with its beginning, because it
    // runs on its own and may come before or after that point. The library must be unloaded after
    // the shutdown has ended, or the callback could still be running in code that is gone.
    EXPECT_LT(failed, shutdownBegins);
    EXPECT_LT(callback, shutdownEnds);
    EXPECT_LT(shutdownEnds, unloaded);
    EXPECT_LT(unloaded, returned);
    // A line that is not found has the size of the journal as its index. This last check, with the
    // three before it, therefore also proves that the callback, the end of the shutdown and the
    // unload were recorded.
    EXPECT_LT(returned, run.journal.size());
    EXPECT_TRUE(contains(run.out, "STATE connected=0 failure=3 lastError=StartPushConsumer 返回错误码 -9"));
}

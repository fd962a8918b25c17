/*
 * Checks how the runtime starts, how it answers a second start, what it reports when no library
 * can be loaded, and how it is torn down at exit. Every test runs the probe in a fresh process, so
 * a connection or teardown from one test cannot reach the next. The journal steps prove the order
 * of library calls, the LOG lines prove what is reported, and the STATE line gives the outcome.
 * The expected call lists come from startSteps and exitTeardownSteps, so a change in the runtime's
 * call order has to be made there as well.
 */
#include <gtest/gtest.h>

#include "mq_runtime.h"
#include "mq_scenario.h"

using namespace mqtest;

namespace {

// No script sets this tag or the two topics below, so they must equal the values the probe starts
// out with.
const std::string kNodeId = "b81f5e09c37a4d62f0e8a5193bc7d04a";
const std::string kStatTopic = "MQ_INST_5038214967720135_Xq7RnoTe%LN_Topic";
const std::string kRealtimeTopic = "MQ_INST_5038214967720135_Xq7RnoTe%Real_Time_Data_Topic";

// Given as UTF-8 text because the tests compare it with whole log lines as well as open the file
// by it.
std::string settingsPath(const Scenario& scenario) {
    return velkPathToUtf8(scenario.folder() / "runtime" / "json" / "mq_runtime_config.json");
}

std::string logsPath(const Scenario& scenario) {
    return velkPathToUtf8(scenario.folder() / "runtime" / "logs");
}

}  // namespace

TEST(MqRuntimeStart, StartsProducerThenConsumerInOrderAndTearsDownAtExit) {
    Scenario scenario("start_order");
    scenario.placeFullLibrary();
    // The two set lines without a value empty the producer group and the name server, which brings
    // the fallbacks into play. The two secrets differ in their last letter, so a mix-up between
    // producer and consumer would show in the journal.
    scenario.script({"set producer", "set ipport", "set producerSecretKey s3cret-p", "set consumerSecretKey s3cret-c",
                     "set traceTag 追踪", "add-origin", "init", "state", "mark init returned"});
    ScenarioRun run = scenario.run();
    ASSERT_EQ(run.exitCode, 0);

    // The whole journal is compared: 1 load, 15 start calls, 2 probe marks and 5 teardown steps
    // make 23. The teardown comes after "script done", so it is the end of the process that sets
    // it off and not a script command.
    std::vector<std::string> expected = {"library loaded"};
    for (const std::string& step : startSteps()) expected.push_back(step);
    expected.push_back("probe: init returned");
    expected.push_back("probe: script done");
    for (const std::string& step : exitTeardownSteps()) expected.push_back(step);
    EXPECT_EQ(run.steps, expected);

    // Empty group and name server fall back to the built-in ones; empty keys pass as "".
    EXPECT_TRUE(contains(run.journal, "CreateProducer(\"TRACE_PRODUCER\") -> producer#1"));
    EXPECT_TRUE(contains(run.journal, "SetProducerNameServerAddress(producer#1, \"127.0.0.1:9876\") -> 0"));
    EXPECT_TRUE(contains(run.journal, "SetProducerSessionCredentials(producer#1, \"\", \"s3cret-p\", \"\") -> 0"));
    EXPECT_TRUE(contains(run.journal, "SetProducerLogPath(producer#1, \"" + logsPath(scenario) + "\") -> 0"));
    EXPECT_TRUE(contains(run.journal, "CreatePushConsumer(\"TRACE_CONSUMER\") -> consumer#1"));
    EXPECT_TRUE(contains(run.journal, "SetPushConsumerSessionCredentials(consumer#1, \"\", \"s3cret-c\", \"\") -> 0"));
    EXPECT_TRUE(contains(run.journal, "SetPushConsumerThreadCount(consumer#1, 2) -> 0"));
    EXPECT_TRUE(contains(run.journal, "RegisterMessageCallback(consumer#1, callback) -> 0"));
    // Subscriptions in byte order of their topics.
    EXPECT_LT(indexOf(run.journal, "Subscribe(consumer#1, \"" + kStatTopic + "\", \"" + kNodeId + "\")"),
              indexOf(run.journal, "Subscribe(consumer#1, \"" + kRealtimeTopic + "\", \"" + kNodeId + "\")"));
    EXPECT_LT(indexOf(run.journal, "Subscribe(consumer#1, \"" + kRealtimeTopic + "\""),
              indexOf(run.journal, "Subscribe(consumer#1, \"Trace_Topic\", \"追踪\")"));
    EXPECT_TRUE(fs::is_directory(scenario.folder() / "runtime" / "logs"));

    std::vector<std::string> log = run.logLines();
    // The full log is compared, so an extra or reordered line fails the test. The settings are
    // reported as saved before the first subscription is.
    std::vector<std::string> expectedLog = {
        "MQ config saved to " + settingsPath(scenario),
        "Subscribed Topic by Tag only: " + kStatTopic + " [" + kNodeId + "]",
        "Subscribed Topic by Tag only: " + kRealtimeTopic + " [" + kNodeId + "]",
        "Subscribed Topic by Tag only: Trace_Topic [追踪]",
        "RocketMQ 已连接，生产者和消费者初始化完成。",
        "DATATopic -> " + velkPathToUtf8(scenario.folder() / "runtime" / "json" / "jsondata.txt") +
            "，TraceTopic -> origin.txt",
    };
    EXPECT_EQ(log, expectedLog);
    EXPECT_TRUE(contains(run.out, "RESULT true"));
    EXPECT_TRUE(contains(run.out, "STATE connected=1 failure=0 lastError="));

    // The settings file: no secret keys, non-ASCII text as it is.
    std::string settings = readWhole(settingsPath(scenario));
    // Both secrets begin with this text, so one search covers the producer's and the consumer's.
    EXPECT_EQ(settings.find("s3cret"), std::string::npos);
    EXPECT_NE(settings.find("\"traceTag\": \"追踪\""), std::string::npos);
}

TEST(MqRuntimeStart, RefreshesARunningConnectionWithoutRestartingIt) {
    Scenario scenario("refresh");
    scenario.placeFullLibrary();
    // The second init finds the settings unchanged, the third finds a new name server and topic.
    // Neither may touch the running connection.
    scenario.script({"init", "mark first", "init", "mark unchanged", "set ipport 10.0.0.9:9876",
                     "set traceTopic Other_Trace", "init", "mark changed", "state"});
    ScenarioRun run = scenario.run();
    ASSERT_EQ(run.exitCode, 0);

    std::vector<std::string> afterFirst = stepsAfter(run.steps, "probe: first");
    // The marks follow each other with no library call between them. A restart would put shutdown
    // or create steps here.
    std::vector<std::string> expected = {"probe: unchanged", "probe: changed", "probe: script done"};
    for (const std::string& step : exitTeardownSteps()) expected.push_back(step);
    EXPECT_EQ(afterFirst, expected);

    std::vector<std::string> log = run.logLines();
    std::string saved = "MQ config saved to " + settingsPath(scenario);
    // The search starts at 1 because entry 0 is the save line of the first init. That leaves 0
    // free to mean that no second save was found.
    size_t second = 0;
    for (size_t i = 1; i < log.size(); ++i) {
        if (log[i] == saved) {
            second = i;
            break;
        }
    }
    ASSERT_GT(second, 0u);
    std::vector<std::string> tail(log.begin() + static_cast<long>(second), log.end());
    // The first two lines belong to the unchanged init, the last four to the changed one, which
    // also says that the new values need a restart of the program.
    std::vector<std::string> expectedTail = {
        saved,
        "RocketMQ 已初始化，已刷新界面回调和当前配置。",
        saved,
        "MQ 配置已保存；当前 RocketMQ 连接已运行。",
        "为避免 RocketMQ SDK 热关闭/重建导致程序崩溃，本次不在进程内重启底层连接。",
        "如果修改了 nameserver、生产者/消费者组、Topic 或订阅 Tag，请关闭工具后重新打开并初始化 MQ 后生效。",
    };
    EXPECT_EQ(tail, expectedTail);
    EXPECT_TRUE(contains(run.out, "STATE connected=1 failure=0 lastError="));
    // The file holds the newest settings even though the connection keeps the old ones.
    EXPECT_NE(readWhole(settingsPath(scenario)).find("\"ipport\": \"10.0.0.9:9876\""), std::string::npos);
}

TEST(MqRuntimeStart, WithoutAnyLibraryReportsAllNamesAndLeavesRequestsToTheOutbox) {
    Scenario scenario("no_library");
    scenario.script({"init", "state", "send ask_log_Topic|tag|key|{}"});
    ScenarioRun run = scenario.run();
    ASSERT_EQ(run.exitCode, 0);

    // Rebuilds the list in search order from the runtime's own names, so a name added there needs
    // no change here. Two names A and B give "A(not found), B(not found)", each in the platform's
    // form.
    std::string tried;
    for (const std::string& name : mqLibraryNames()) {
        if (!tried.empty()) tried += ", ";
        tried += velkPlatformLibraryName(name) + "(not found)";
    }
    std::vector<std::string> log = run.logLines();
    // Has to stop the test on failure, since the entries are indexed below.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], "MQ config saved to " + settingsPath(scenario));
    // The error number that follows depends on the system, so the line is checked in three parts:
    // this fixed head, at least one digit, and the fixed rest.
    const std::string head = "RocketMQ DLL 未加载: No loadable RocketMQ DLL. Tried: " + tried + ". LastError=";
    ASSERT_EQ(log[1].rfind(head, 0), 0u) << log[1];
    std::string rest = log[1].substr(head.size());
    // The index of the first non-digit is also the count of digits. For "126. Error" it is 3, and
    // the text from there on starts with ". Error".
    size_t digits = rest.find_first_not_of("0123456789");
    ASSERT_GT(digits, 0u);
    EXPECT_EQ(rest.substr(digits),
              ". Error 126 means the DLL itself or one of its dependent DLLs is missing. "
              "This velkon.exe is 32-bit, so RocketMQ must be built as x86.");
    EXPECT_EQ(log[2], "RocketMQ runtime is not active; trace messages will be written to mq_outbox_*.jsonl.");
    EXPECT_EQ(log[3], "RocketMQ source is present, but a 32-bit rocketmq-client-cpp.dll or rocketmq.dll is still required.");
    // init answers true even without a library; the failure shows in the STATE line instead.
    EXPECT_TRUE(contains(run.out, "RESULT true"));

    // lastError is the logged text without its prefix. size() counts bytes, the multi-byte
    // characters included, which is the unit substr cuts by.
    std::string lastError = log[1].substr(std::string("RocketMQ DLL 未加载: ").size());
    EXPECT_TRUE(contains(run.out, "STATE connected=0 failure=1 lastError=" + lastError));
    // Not connected: a trace request is not sent, and the cause is at hand.
    EXPECT_TRUE(contains(run.out, "NOTSENT " + lastError));
    // Neither "library loaded" nor "library unloaded" may appear, so exit has nothing to tear
    // down.
    EXPECT_EQ(run.steps, std::vector<std::string>{"probe: script done"});
}

TEST(MqRuntimeStart, ReportsAFileThatIsNoLibraryAsALoadError) {
    Scenario scenario("not_a_library");
    // The file lies under the second name searched. It exists but cannot be loaded, and the report
    // must keep that apart from "not found".
    writeFile(scenario.folder() / velkPathFromUtf8(velkPlatformLibraryName("rocketmq.dll")), "not a library");
    scenario.script({"init"});
    ScenarioRun run = scenario.run();
    ASSERT_EQ(run.exitCode, 0);
    std::vector<std::string> log = run.logLines();
    ASSERT_GE(log.size(), 2u);
    std::string second = velkPlatformLibraryName("rocketmq.dll");
    // The text stops after "load error=" because the number behind it depends on the system.
    EXPECT_NE(log[1].find(velkPlatformLibraryName("rocketmq-client-cpp.dll") + "(not found), " + second + "(load error="),
              std::string::npos)
        << log[1];
}

TEST(MqRuntimeStart, FindsTheLibraryUnderALaterNameInTheWorkingFolder) {
    Scenario scenario("later_name");
    // This name has a folder in it, so the search must go past the plain names to reach it.
    // placeLibrary creates the folder.
    scenario.placeLibrary(VELK_MQ_STANDIN_PATH, "bin\\rocketmq-client-cpp.dll");
    scenario.script({"init", "state"});
    ScenarioRun run = scenario.run();
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_TRUE(contains(run.out, "STATE connected=1 failure=0 lastError="));
    EXPECT_EQ(stepsAfter(run.steps, "probe: script done"), exitTeardownSteps());
}

TEST(MqRuntimeStart, ExitWithoutAnyStartShutsNothingDown) {
    Scenario scenario("exit_without_start");
    scenario.placeFullLibrary();
    // The library is in place but init is not called, so the journal must not even show it being
    // loaded.
    scenario.script({"state"});
    ScenarioRun run = scenario.run();
    ASSERT_EQ(run.exitCode, 0);
    // failure=0 tells a start that was never tried from one that failed, which gives failure=1.
    EXPECT_TRUE(contains(run.out, "STATE connected=0 failure=0 lastError="));
    EXPECT_EQ(run.steps, std::vector<std::string>{"probe: script done"});
}

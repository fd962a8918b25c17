/*
 * Pins the settings a VelkToolConfig starts with, in two states: freshly constructed, where the
 * folder paths are relative, and returned by velkDefaultConfig(), where they lie under
 * runtimeDir(). Further tests hold velkDefaultConfig() to giving the same paths from another
 * working folder, leaving the trace folder uncreated and making the statistics topic the active
 * one; the last covers assignment. Each test builds its own configs, so they share only the
 * constants and the path helper, but one of them deletes the trace folder on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ledger_test_support.h"
#include "messaging.h"
#include "platform.h"
#include "velk_messaging.h"

namespace {

// Expected for frontInst and for all five tags alike, so a change here moves six rows of the
// table.
const std::string kNode = "b81f5e09c37a4d62f0e8a5193bc7d04a";
const std::string kStatTopic = "MQ_INST_5038214967720135_Xq7RnoTe%LN_Topic";
const std::string kRealtimeTopic = "MQ_INST_5038214967720135_Xq7RnoTe%Real_Time_Data_Topic";

// Joining through path gives the platform's own separator: {"runtime", "trace_data"} becomes
// runtime/trace_data on Linux and runtime\trace_data on Windows. An absolute part would discard
// the parts before it.
std::string relative(std::initializer_list<const char*> parts) {
    std::filesystem::path path;
    for (const char* part : parts) path /= part;
    return velkPathToUtf8(path);
}

TEST(ConfigDefaults, ConstructorHoldsTheBuiltInTexts) {
    const VelkToolConfig config;
    // The host is read from the object under test, so the table checks that the addresses share it
    // and have the right ports and paths, not which host it is.
    const std::string host = config.frontIp;
    // With an empty host, the expected texts would shrink to forms like ":9876" and could still
    // match, so the test stops here.
    ASSERT_FALSE(host.empty());

    struct Case {
        const char* member;
        std::string actual;
        std::string expected;
    };
    // Texts are compared exactly: traceKey ends in "Key", the other keys in "Keys".
    const std::vector<Case> cases = {
        {"frontInst", config.frontInst, kNode},
        {"terminalStatus", config.terminalStatus, "[0]"},
        {"monitorStatus", config.monitorStatus, "[1,2]"},
        {"icdFlag", config.icdFlag, "0"},
        {"webDevice", config.webDevice, "http://" + host + ":10202/nodeDevice/nodeDeviceList"},
        {"webIcd", config.webIcd, "http://" + host + ":10202/icd/icdPathList"},
        {"webFileDownload", config.webFileDownload, "http://" + host + ":10207/file/download"},
        {"xmlDir", config.xmlDir, relative({"runtime", "downloaded_xml"})},
        {"producer", config.producer, "TRACE_PRODUCER"},
        {"ipport", config.ipport, host + ":9876"},
        {"producerAccessKey", config.producerAccessKey, ""},
        {"producerSecretKey", config.producerSecretKey, ""},
        {"topicLOG", config.topicLOG, "ask_log_Topic"},
        {"tagLOG", config.tagLOG, kNode},
        {"keyLOG", config.keyLOG, "Test_Keys"},
        {"consumer", config.consumer, "TRACE_CONSUMER"},
        {"consumerIpport", config.consumerIpport, host + ":9876"},
        {"consumerAccessKey", config.consumerAccessKey, ""},
        {"consumerSecretKey", config.consumerSecretKey, ""},
        {"dataStatTopic", config.dataStatTopic, kStatTopic},
        {"dataRealtimeTopic", config.dataRealtimeTopic, kRealtimeTopic},
        {"activeDataTopic", config.activeDataTopic, kStatTopic},
        {"dataStatTag", config.dataStatTag, kNode},
        {"dataStatKey", config.dataStatKey, "Test_Keys"},
        {"dataRealtimeTag", config.dataRealtimeTag, kNode},
        {"dataRealtimeKey", config.dataRealtimeKey, "Test_Keys"},
        {"dataTag", config.dataTag, kNode},
        {"dataKey", config.dataKey, "Test_Keys"},
        {"traceTopic", config.traceTopic, "Trace_Topic"},
        {"traceTag", config.traceTag, kNode},
        {"traceKey", config.traceKey, "Test_Key"},
        {"xmlPath", config.xmlPath, ""},
        {"jsonDataPath", config.jsonDataPath, relative({"runtime", "json", "jsondata.txt"})},
        {"outputPath", config.outputPath, relative({"runtime", "final_sorted.xls"})},
        {"traceRoot", config.traceRoot, relative({"runtime", "trace_data"})},
    };
    for (const Case& c : cases) {
        // All rows fail at the same line, so the trace names the member concerned.
        SCOPED_TRACE(c.member);
        EXPECT_EQ(c.actual, c.expected);
    }
    EXPECT_TRUE(config.jsonDataPaths.empty());
    EXPECT_TRUE(config.originPaths.empty());
}

TEST(ConfigDefaults, DefaultConfigPutsTheFoldersUnderTheRuntimeDirectory) {
    const VelkToolConfig config = velkDefaultConfig();
    const std::filesystem::path runtime = velkPathFromUtf8(runtimeDir());
    EXPECT_TRUE(runtime.is_absolute());
    EXPECT_EQ(config.xmlDir, velkPathToUtf8(runtime / "downloaded_xml"));
    EXPECT_EQ(config.traceRoot, velkPathToUtf8(runtime / "trace_data"));
    EXPECT_EQ(config.jsonDataPath, velkPathToUtf8(runtime / "json" / "jsondata.txt"));
    EXPECT_EQ(config.outputPath, velkPathToUtf8(runtime / "final_sorted.xls"));
}

TEST(ConfigDefaults, DefaultConfigDoesNotDependOnTheWorkingFolder) {
    const VelkToolConfig before = velkDefaultConfig();
    ledger_test::ScratchFolder scratch;
    VelkToolConfig elsewhere;
    {
        // The block ends inScratch before scratch is destroyed; elsewhere is declared outside it
        // to outlive both steps.
        ledger_test::WorkingFolder inScratch(scratch.path());
        elsewhere = velkDefaultConfig();
    }
    EXPECT_EQ(elsewhere.xmlDir, before.xmlDir);
    EXPECT_EQ(elsewhere.traceRoot, before.traceRoot);
    EXPECT_EQ(elsewhere.jsonDataPath, before.jsonDataPath);
    EXPECT_EQ(elsewhere.outputPath, before.outputPath);
}

TEST(ConfigDefaults, DefaultConfigCreatesNoFolder) {
    std::error_code ignored;
    const std::filesystem::path trace = velkPathFromUtf8(velkDefaultConfig().traceRoot);
    // A trace folder left by an earlier run would fail the expectation below, so it is removed
    // first, with all it holds. The path comes from a first velkDefaultConfig() call; the second
    // call is the one being tested.
    std::filesystem::remove_all(trace, ignored);
    velkDefaultConfig();
    EXPECT_FALSE(std::filesystem::exists(trace));
}

TEST(ConfigDefaults, DefaultConfigActivatesTheStatisticsFrontType) {
    const VelkToolConfig config = velkDefaultConfig();
    EXPECT_EQ(config.activeDataTopic, config.dataStatTopic);
    EXPECT_EQ(config.dataTag, config.dataStatTag);
    EXPECT_EQ(config.dataKey, config.dataStatKey);
    EXPECT_EQ(config.producerAccessKey, "");
    EXPECT_EQ(config.producerSecretKey, "");
    EXPECT_EQ(config.consumerAccessKey, "");
    EXPECT_EQ(config.consumerSecretKey, "");
}

TEST(ConfigDefaults, AssignmentCopiesTextsAndLists) {
    VelkToolConfig source;
    source.traceRoot = "somewhere";
    source.traceKey = "k";
    source.jsonDataPaths = {"a.txt", "b.txt"};
    source.originPaths = {"o1.txt"};
    // Constructed first and assigned afterwards, so that operator= runs; "VelkToolConfig target =
    // source" would use the copy constructor.
    VelkToolConfig target;
    target = source;
    EXPECT_EQ(target.traceRoot, "somewhere");
    EXPECT_EQ(target.traceKey, "k");
    EXPECT_EQ(target.jsonDataPaths, source.jsonDataPaths);
    EXPECT_EQ(target.originPaths, source.originPaths);
    EXPECT_EQ(target.frontInst, source.frontInst);
}

}  // namespace

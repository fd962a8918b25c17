#include <gtest/gtest.h>

#include "mq_scenario.h"

using namespace mqtest;

TEST(MqRuntimeSend, SendsThroughTheProducerAndTheConsumerReceivesWhatMatches) {
    Scenario scenario("send");
    scenario.placeFullLibrary();
    scenario.script({"init", "mark sending",
                     "send ask_log_Topic|b81f5e09c37a4d62f0e8a5193bc7d04a|Test_Keys|{\"key\":\"g1\"}",
                     "send Trace_Topic|b81f5e09c37a4d62f0e8a5193bc7d04a|g2|{\"reply\":1}",
                     "wait-journal callback(consumer#1, delivery#1 ",
                     "control fail SendMessageSync 3", "send ask_log_Topic|t|k|{}",
                     "control-clear", "control fail CreateMessage", "send ask_log_Topic|t|k|{}"});
    ScenarioRun run = scenario.run();
    ASSERT_EQ(run.exitCode, 0);

    std::vector<std::string> sendSteps = {"CreateMessage", "SetMessageTags", "SetMessageKeys", "SetMessageBody",
                                          "SendMessageSync", "DestroyMessage"};
    std::vector<std::string> expected;
    // Three sends go through all six steps. The third is among them although SendMessageSync
    // answers 3, so a message has to be destroyed after a failed send too.
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), sendSteps.begin(), sendSteps.end());
    // The fourth send gets a null message from CreateMessage, so there is nothing to fill, send or
    // destroy.
    expected.push_back("CreateMessage");
    expected.push_back("probe: script done");
    for (const std::string& step : exitTeardownSteps()) expected.push_back(step);
    // The delivery may land anywhere between these calls. journalSteps drops callback and getter
    // lines, which keeps the list the same from run to run.
    EXPECT_EQ(stepsAfter(run.steps, "probe: sending"), expected);

    // The message id comes back from the send record, under the lock first.
    EXPECT_TRUE(contains(run.out, "SENT-LOCKED STANDIN-1"));
    // contains compares whole lines, so the SENT-LOCKED line above cannot satisfy this one.
    EXPECT_TRUE(contains(run.out, "SENT STANDIN-1"));
    EXPECT_TRUE(contains(run.out, "SENT STANDIN-2"));
    EXPECT_TRUE(contains(run.out, "NOTSENT SendMessageSync 返回错误码 3"));
    EXPECT_TRUE(contains(run.out, "NOTSENT CreateMessage 返回空指针"));
    EXPECT_TRUE(contains(run.journal, "SetMessageBody(message#1, \"{\"key\":\"g1\"}\") -> 0"));

    std::vector<std::string> outbox = readLines(scenario.standinFolder() / "outbox.jsonl");
    // Four sends leave two records, as the two failed ones write none.
    ASSERT_EQ(outbox.size(), 2u);
    nlohmann::json first = nlohmann::json::parse(outbox[0]);
    EXPECT_EQ(first["topic"], "ask_log_Topic");
    EXPECT_EQ(first["keys"], "Test_Keys");
    EXPECT_EQ(first["body"], "{\"key\":\"g1\"}");

    // Only the trace reply is on a subscribed topic; the callback read all five fields.
    EXPECT_TRUE(contains(run.journal, "callback(consumer#1, delivery#1 topic=\"Trace_Topic\" "
                                      "tags=\"b81f5e09c37a4d62f0e8a5193bc7d04a\" attempt=1) -> 0"));
    for (const char* getter : {"GetMessageTopic", "GetMessageTags", "GetMessageKeys", "GetMessageBody",
                               "GetMessageStoreTimestamp"}) {
        EXPECT_TRUE(contains(run.journal, std::string(getter) + "(delivery#1)")) << getter;
    }
    // indexOf answers the journal's size when no line has the prefix, so equality means there was
    // no second delivery.
    EXPECT_EQ(indexOf(run.journal, "callback(consumer#1, delivery#2 "), run.journal.size());
}

TEST(MqRuntimeSend, DeliversInjectedMessagesOnSubscribedTopicsWithMatchingTags) {
    Scenario scenario("inbox");
    scenario.placeFullLibrary();
    // One message misses on the topic, one on the tag, and the third matches once the blanks
    // around its tag are trimmed. Only the match takes a delivery number, so m3 becomes
    // delivery#1.
    scenario.injectMessage("Other_Topic", "b81f5e09c37a4d62f0e8a5193bc7d04a", "k", "{}", 1);
    scenario.injectMessage("Trace_Topic", "another-node", "k", "{}", 2);
    scenario.injectMessage("Trace_Topic", " A ", "k", "{\"n\":3}", 3);
    scenario.script({"set traceTag B || A", "init", "wait-journal callback(consumer#1, delivery#1 "});
    ScenarioRun run = scenario.run();
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_TRUE(contains(run.journal, "Subscribe(consumer#1, \"Trace_Topic\", \"B || A\") -> 0"));
    EXPECT_TRUE(contains(run.journal, "inbox m1.json topic=\"Other_Topic\" tags=\"b81f5e09c37a4d62f0e8a5193bc7d04a\" receivers=0"));
    EXPECT_TRUE(contains(run.journal, "inbox m2.json topic=\"Trace_Topic\" tags=\"another-node\" receivers=0"));
    EXPECT_TRUE(contains(run.journal, "inbox m3.json topic=\"Trace_Topic\" tags=\" A \" receivers=1"));
    EXPECT_TRUE(contains(run.journal, "callback(consumer#1, delivery#1 topic=\"Trace_Topic\" tags=\" A \" attempt=1) -> 0"));
}

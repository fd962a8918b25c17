/*
 * Checks the rules for tags, for merging subscriptions and for the settings text by calling the
 * functions directly, with no client library or probe process. The tag and subscription tests walk
 * tables of cases, and the trace text names the case that failed. The rules depend on each other:
 * a merged expression such as "A || B" is also a form that tagMatches has to take apart again.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mq_runtime.h"

TEST(MqTagRules, WildcardAndExpression) {
    struct Case {
        std::string tag;
        bool wildcard;
        std::string expression;
    };
    // Blanks and tabs at the ends are trimmed before the test for a wildcard, so "  " and " * "
    // both become "*". "**" is an ordinary tag.
    const std::vector<Case> cases = {
        {"", true, "*"},          {"  ", true, "*"},      {" * ", true, "*"},
        {"A", false, "A"},        {" A\t", false, "A"},   {"A || B", false, "A || B"},
        {"**", false, "**"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("[" + c.tag + "]");
        EXPECT_EQ(isWildcardTag(c.tag), c.wildcard);
        EXPECT_EQ(subscribeTagExpression(c.tag), c.expression);
    }
}

TEST(MqTagRules, TagMatches) {
    struct Case {
        std::string expected;
        std::string actual;
        bool matches;
    };
    // The expected text is split at "||" and each piece is trimmed. "A||" therefore gives "A" and
    // an empty piece, which matches an empty tag but not "B", whereas a wholly empty text matches
    // everything. A "*" piece also matches everything, a single "|" does not split, and case
    // counts.
    const std::vector<Case> cases = {
        {"A||B", " B ", true},   {"A||B", "C", false},    {"A||", "", true},
        {"A||", "B", false},     {"", "anything", true},  {"*", "", true},
        {"a", "A", false},       {"A || * ", "Z", true},  {" A ", "A", true},
        {"A|B", "A", false},     {"A||B||C", "C", true},  {"||A", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("[" + c.expected + "] [" + c.actual + "]");
        EXPECT_EQ(tagMatches(c.expected, c.actual), c.matches);
    }
}

TEST(MqTagRules, SubscriptionsMergePerTopic) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> added;
        MqSubscriptions expected;
    };
    // Tags are trimmed and joined in the order added, and a repeated tag is dropped. A wildcard
    // swallows the others whether it comes first or last. Topics are not trimmed, so " T" and "T"
    // stay apart.
    const std::vector<Case> cases = {
        {"different tags", {{"T", "A"}, {"T", " B "}}, {{"T", "A || B"}}},
        {"equal tags", {{"T", "A"}, {"T", "A"}}, {{"T", "A"}}},
        {"empty tag", {{"T", "A"}, {"T", ""}}, {{"T", "*"}}},
        {"star first", {{"T", "*"}, {"T", "B"}}, {{"T", "*"}}},
        {"empty topic skipped", {{"", "A"}, {"U", "B"}}, {{"U", "B"}}},
        {"topic untrimmed", {{" T", "A"}, {"T", "B"}}, {{" T", "A"}, {"T", "B"}}},
        {"three on one", {{"T", "A"}, {"T", "B"}, {"T", "C"}}, {{"T", "A || B || C"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MqSubscriptions subscriptions;
        for (const auto& [topic, tag] : c.added) addSubscription(subscriptions, topic, tag);
        EXPECT_EQ(subscriptions, c.expected);
    }
}

TEST(MqSettingsFile, HoldsTheTwentyOneSettingsInByteOrderWithoutSecrets) {
    VelkToolConfig config;
    config.producerSecretKey = "p-secret";
    config.consumerSecretKey = "c-secret";
    config.producerAccessKey = "p-access";
    config.traceTag = "追踪";
    std::string text = mqRuntimeSettingsJson(config);

    nlohmann::json settings = nlohmann::json::parse(text);
    std::vector<std::string> keys;
    for (const auto& item : settings.items()) {
        keys.push_back(item.key());
        EXPECT_TRUE(item.value().is_string()) << item.key();
    }
    // Byte order puts dataStatTopic before dataTag, since S sorts before T, and consumer before
    // the longer names that begin with it.
    const std::vector<std::string> expected = {
        "activeDataTopic", "consumer",    "consumerAccessKey", "consumerIpport",    "dataKey",
        "dataRealtimeKey", "dataRealtimeTag", "dataRealtimeTopic", "dataStatKey", "dataStatTag",
        "dataStatTopic",   "dataTag",     "ipport",            "keyLOG",            "producer",
        "producerAccessKey", "tagLOG",    "topicLOG",          "traceKey",          "traceTag",
        "traceTopic"};
    EXPECT_EQ(keys, expected);
    // Lower case finds the two values set above; the list of keys already rules out a member for
    // them. The access key is not held back and must be written.
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_EQ(settings["producerAccessKey"], "p-access");
    EXPECT_EQ(settings["traceKey"], "Test_Key");
    // Indented by two blanks, non-ASCII text unescaped, members in that order.
    EXPECT_EQ(text.rfind("{\n  \"activeDataTopic\": ", 0), 0u);
    // The trailing comma and line break pin traceTag as a member that is not the last, with
    // traceTopic after it.
    EXPECT_NE(text.find("\n  \"traceTag\": \"追踪\",\n"), std::string::npos);
}

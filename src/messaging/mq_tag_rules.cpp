/*
 * Decides which message tags a subscription accepts and merges the tags wanted for one topic into
 * a single expression. A blank tag and "*" both mean every tag, and subscribeTagExpression turns
 * either into "*" before addSubscription stores it. tagMatches reads the same "||" form that
 * addSubscription writes.
 */
#include "messaging.h"
#include "mq_runtime.h"

bool isWildcardTag(const std::string& tag) {
    std::string trimmed = trimCopy(tag);
    return trimmed.empty() || trimmed == "*";
}

std::string subscribeTagExpression(const std::string& tag) {
    return isWildcardTag(tag) ? "*" : trimCopy(tag);
}

// Pieces are trimmed before comparing, so "TagA || TagB" accepts " TagB "; a "*" in any piece
// accepts every tag.
bool tagMatches(const std::string& expected, const std::string& actual) {
    if (isWildcardTag(expected)) return true;
    const std::string wanted = trimCopy(actual);
    size_t start = 0;
    while (true) {
        size_t bar = expected.find("||", start);
        size_t length = bar == std::string::npos ? std::string::npos : bar - start;
        std::string piece = trimCopy(expected.substr(start, length));
        if (piece == "*" || piece == wanted) return true;
        if (bar == std::string::npos) return false;
        start = bar + 2;
    }
}

void addSubscription(MqSubscriptions& subscriptions, const std::string& topic, const std::string& tag) {
    if (topic.empty()) return;
    auto existing = subscriptions.find(topic);
    if (existing == subscriptions.end()) {
        subscriptions.emplace(topic, subscribeTagExpression(tag));
        return;
    }
    std::string a = subscribeTagExpression(existing->second);
    std::string b = subscribeTagExpression(tag);
    if (a == "*" || b == "*") {
        existing->second = "*";
    } else if (a == b) {
        existing->second = a;
    } else {
        existing->second = a + " || " + b;
    }
}

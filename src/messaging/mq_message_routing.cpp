// Received messages: read on the consumer thread, then handled under the
// runtime lock. Routing into the trace workspaces is not built yet; every
// message counts as handled.
#include "mq_runtime.h"

namespace {

struct ReceivedMessage {
    std::string topic;
    std::string tags;
    std::string keys;
    std::string body;
    std::int64_t storeTimestamp = 0;
};

std::string textOf(const char* (VELK_MQ_CALL* getter)(CMessageExt*), CMessageExt* message) {
    if (!getter) return {};
    const char* text = getter(message);
    return text ? text : "";
}

ReceivedMessage readReceivedMessage(const MqClientFunctions& f, CMessageExt* message) {
    ReceivedMessage received;
    received.topic = textOf(f.GetMessageTopic, message);
    received.tags = textOf(f.GetMessageTags, message);
    received.keys = textOf(f.GetMessageKeys, message);
    received.body = textOf(f.GetMessageBody, message);
    received.storeTimestamp = f.GetMessageStoreTimestamp ? f.GetMessageStoreTimestamp(message) : 0;
    return received;
}

}  // namespace

int RocketMqRuntime::onMessage(CMessageExt* message) {
    ReceivedMessage received = readReceivedMessage(functions, message);
    std::lock_guard<std::mutex> lock(mutex);
    (void)received;
    return 0;
}

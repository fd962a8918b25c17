// The message-queue runtime: the one process-wide object that loads the
// client library, runs the producer and the push consumer, and holds what
// trace requests and received messages share, all under one lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "mq_client_api.h"
#include "velk.h"

// ---- client library ---------------------------------------------------------

// The client library's file names in search order, in their Windows form.
const std::vector<std::string>& mqLibraryNames();

struct MqLibrarySearch {
    void* library = nullptr;        // the first name that loaded, or null
    std::string tried;              // "name(not found), name(load error=N), ..."
    unsigned long lastErrorCode = 0;  // of the last failed attempt
};
// Tries every name in order until one loads. Throws what reading a file
// status throws.
MqLibrarySearch searchMqLibrary();

// Binds the 28 functions anew (every member is reset first) and returns the
// names that are missing, in binding order.
std::vector<std::string> bindMqClientFunctions(void* library, MqClientFunctions& functions);

// ---- settings file and tag rules --------------------------------------------

// The text of "mq_runtime_config.json": the connection, topic, tag and key
// settings, never the two secret keys.
std::string mqRuntimeSettingsJson(const VelkToolConfig& config);

// An empty or "*" tag (after trimming) takes every message tag.
bool isWildcardTag(const std::string& tag);
std::string subscribeTagExpression(const std::string& tag);
// expected: empty or "*", or tags joined by "||"; letter case counts.
bool tagMatches(const std::string& expected, const std::string& actual);

// Topic to tag expression, topics in byte order.
using MqSubscriptions = std::map<std::string, std::string>;
// Adds a topic with its tag; a topic already present gets the expressions merged.
void addSubscription(MqSubscriptions& subscriptions, const std::string& topic, const std::string& tag);

// ---- runtime ----------------------------------------------------------------

// One traced monitor.
struct TraceSession {
    std::string monitorId;
    std::string traceDir;
    std::string frontType;
    std::string guid;
    std::set<std::string> writtenDataTypes;
    std::int64_t lastDataTimestamp = 0;
    std::int32_t originCounter = 0;
};

// What a shutdown of client handles needs, taken out of the runtime at once.
struct DetachedHandles {
    CProducer* producerHandle = nullptr;
    CPushConsumer* consumerHandle = nullptr;
    void* library = nullptr;
    ShutdownProducerFn ShutdownProducer = nullptr;
    DestroyProducerFn DestroyProducer = nullptr;
    ShutdownPushConsumerFn ShutdownPushConsumer = nullptr;
    DestroyPushConsumerFn DestroyPushConsumer = nullptr;

    bool any() const { return producerHandle || consumerHandle || library; }
};

// Why the last fresh start failed.
enum class MqStartFailure {
    none,
    libraryNotFound,  // no name loaded
    exportsMissing,   // a library loaded but lacks functions
    stepFailed,       // a create returned null or a step returned non-zero
};

// The five fields of a received message, read from the library before the
// runtime lock is taken.
struct ReceivedMessage {
    std::string topic;
    std::string tags;
    std::string keys;
    std::string body;
    std::int64_t storeTimestamp = 0;
};

struct MqSendOutcome {
    bool sent = false;
    std::string messageId;  // when sent
    std::string failure;    // when not sent
};

class RocketMqRuntime {
public:
    static RocketMqRuntime& instance();

    RocketMqRuntime(const RocketMqRuntime&) = delete;
    RocketMqRuntime& operator=(const RocketMqRuntime&) = delete;
    // The exit teardown: consumer, then producer, then the library.
    ~RocketMqRuntime();

    // Starts the runtime, or refreshes the configuration and event callback of
    // a connected one. True when connected on return.
    bool initialize(const VelkToolConfig& config, LogCallback log, MqEventCallback onEvent);

    // Connected: a completed start; trace requests go out through the producer.
    // Otherwise they go to the outbox file.
    bool isConnected();
    std::string lastErrorText();
    MqStartFailure lastStartFailure();

    // Sends one message through the producer when connected. onSentLocked gets
    // the message id of a sent message while the runtime lock is still held.
    MqSendOutcome sendMessage(const std::string& topic, const std::string& tags, const std::string& keys,
                              const std::string& body, const std::function<void(const std::string&)>& onSentLocked);

    // Makes a monitor a trace target (defined with the trace targets).
    void setTraceTarget(const VelkToolConfig& config, const VelkLedgerDevice& device,
                        const VelkLedgerMonitor& monitor, const std::string& frontType, const std::string& guid);

    // Handles one received message on a consumer thread: 0 handled, 1 deliver
    // again later (defined with the routing of received messages).
    int onMessage(CMessageExt* message);
    // The same for a message whose fields were read already: routes it into
    // its monitor's trace workspace under the runtime lock.
    int handleReceivedMessage(const ReceivedMessage& received);

private:
    RocketMqRuntime() = default;

    bool connectedLocked() const;
    void refreshLocked(const VelkToolConfig& config, MqEventCallback onEvent, const LogCallback& log);
    bool freshStartLocked(const VelkToolConfig& config, MqEventCallback onEvent, const LogCallback& log);
    bool startProducerLocked(const std::string& logsDir, const LogCallback& log);
    bool startConsumerLocked(const std::string& logsDir, const LogCallback& log);
    bool okLocked(int result, const std::string& step, const LogCallback& log);
    void failLocked(const std::string& message, const LogCallback& log);
    DetachedHandles takeHandlesLocked();
    // Routing of a received message (with the runtime lock held).
    void routeReceivedLocked(const ReceivedMessage& received);
    TraceSession* findTraceSessionLocked(const ReceivedMessage& received, std::string& reason);
    void routeDataMessageLocked(const ReceivedMessage& received, const std::string& frontType, TraceSession& session);
    void routeTraceReplyLocked(const ReceivedMessage& received, TraceSession& session);
    void reportLocked(const VelkMqEvent& event);

    std::mutex mutex;
    VelkToolConfig configCopy;
    MqEventCallback eventCallback;
    void* library = nullptr;
    std::string lastError;
    std::unordered_map<std::string, TraceSession> traceSessions;
    std::unordered_map<std::string, std::string> guidSessionKeys;
    // Trace-reply file names: workspace path + stem -> the number at which
    // the next search for a free name starts, and per workspace the folder's
    // change time right after the last reply written there.
    std::unordered_map<std::string, int> nextReplyNumbers;
    std::unordered_map<std::string, long long> replyFolderTimes;
    bool active = false;
    CProducer* producerHandle = nullptr;
    CPushConsumer* consumerHandle = nullptr;
    MqClientFunctions functions;
    MqStartFailure startFailure = MqStartFailure::none;
    // Handles of a start that failed at a step; released by initialize once
    // it has given up the lock, so a consumer thread waiting for the lock
    // inside the callback can finish while the consumer shuts down.
    DetachedHandles failedStart;
};

#include "mq_runtime.h"

#include <cstring>
#include <filesystem>

#include "messaging.h"
#include "platform.h"
#include "velk_messaging.h"

namespace fs = std::filesystem;

namespace {

const char* const kDefaultNameServer = "127.0.0.1:9876";
const int kConsumerThreads = 2;

// An empty std::function throws when called, hence the test. Most callers hold the runtime lock,
// so a log callback must not call back into runtime methods that take it.
void logLine(const LogCallback& log, const std::string& line) {
    if (log) log(line);
}

// The result may point into value's own buffer, so it is good only while that string lives
// unchanged. The callers pass members of configCopy, which stay put while the lock is held.
const char* orDefault(const std::string& value, const char* fallback) {
    return value.empty() ? fallback : value.c_str();
}

// The settings a running connection was made with; the others are read
// anew for every send and every message.
bool sameConnectionSettings(const VelkToolConfig& a, const VelkToolConfig& b) {
    // Decides only which text refreshLocked logs. A setting that takes effect just at connect time
    // belongs in this list, otherwise changing it would be reported as already refreshed.
    return a.producer == b.producer && a.ipport == b.ipport && a.producerAccessKey == b.producerAccessKey &&
           a.producerSecretKey == b.producerSecretKey && a.consumer == b.consumer &&
           a.consumerIpport == b.consumerIpport && a.consumerAccessKey == b.consumerAccessKey &&
           a.consumerSecretKey == b.consumerSecretKey && a.dataStatTopic == b.dataStatTopic &&
           a.dataRealtimeTopic == b.dataRealtimeTopic && a.dataStatTag == b.dataStatTag &&
           a.dataRealtimeTag == b.dataRealtimeTag && a.traceTopic == b.traceTopic && a.traceTag == b.traceTag;
}

std::string joinNames(const std::vector<std::string>& names) {
    std::string joined;
    for (const std::string& name : names) {
        if (!joined.empty()) joined += ", ";
        joined += name;
    }
    return joined;
}

// The id is read from the raw result bytes, from its offset up to the first zero byte or the end
// of the array, so an unterminated id cannot run past the buffer. sendMessage zeroes the result
// first, so an id the library left unwritten reads as empty.
std::string messageIdOf(const MqSendResult& result) {
    const char* id = reinterpret_cast<const char*>(result.bytes + kMqSendResultIdOffset);
    size_t room = sizeof result.bytes - kMqSendResultIdOffset;
    size_t length = 0;
    while (length < room && id[length] != '\0') ++length;
    return std::string(id, length);
}

// Consumer first, then producer, then the library; runs without the runtime
// lock so a consumer thread inside the callback can finish its message.
void releaseHandles(const DetachedHandles& handles) {
    // A start can stop halfway, so each handle is tested by itself: a failed producer start, for
    // example, arrives here with a library and a producer but no consumer.
    if (handles.consumerHandle) {
        if (handles.ShutdownPushConsumer) handles.ShutdownPushConsumer(handles.consumerHandle);
        if (handles.DestroyPushConsumer) handles.DestroyPushConsumer(handles.consumerHandle);
    }
    if (handles.producerHandle) {
        if (handles.ShutdownProducer) handles.ShutdownProducer(handles.producerHandle);
        if (handles.DestroyProducer) handles.DestroyProducer(handles.producerHandle);
    }
    // Unloading comes last because the shutdown and destroy pointers used above lead into the
    // library's code.
    if (handles.library) velkUnloadLibrary(handles.library);
}

// Registered with the library: a plain function that reaches the runtime
// through instance(); nothing may leave it.
int VELK_MQ_CALL messageCallback(CPushConsumer*, CMessageExt* message) {
    // handleReceivedMessage catches its own exceptions, but reading the fields in onMessage
    // happens before that and can throw, for instance when a string allocation fails. Returning 1
    // then asks for the message again.
    try {
        return RocketMqRuntime::instance().onMessage(message);
    } catch (...) {
        return 1;
    }
}

}  // namespace

RocketMqRuntime& RocketMqRuntime::instance() {
    static RocketMqRuntime runtime;
    return runtime;
}

RocketMqRuntime::~RocketMqRuntime() {
    DetachedHandles handles;
    {
        // The inner scope ends the lock before the handles are released.
        std::lock_guard<std::mutex> lock(mutex);
        handles = takeHandlesLocked();
    }
    releaseHandles(handles);
}

bool RocketMqRuntime::connectedLocked() const {
    return active && producerHandle && consumerHandle;
}

// Moves ownership out: the members are nulled as they are copied, so no second caller can release
// the same handles. The shutdown functions travel along because a later start rebinds functions
// while the old handles may still be shutting down.
DetachedHandles RocketMqRuntime::takeHandlesLocked() {
    DetachedHandles handles;
    handles.producerHandle = producerHandle;
    handles.consumerHandle = consumerHandle;
    handles.library = library;
    handles.ShutdownProducer = functions.ShutdownProducer;
    handles.DestroyProducer = functions.DestroyProducer;
    handles.ShutdownPushConsumer = functions.ShutdownPushConsumer;
    handles.DestroyPushConsumer = functions.DestroyPushConsumer;
    active = false;
    producerHandle = nullptr;
    consumerHandle = nullptr;
    library = nullptr;
    return handles;
}

bool RocketMqRuntime::initialize(const VelkToolConfig& config, LogCallback log, MqEventCallback onEvent) {
    std::unique_lock<std::mutex> lock(mutex);
    // Handles left by a start that an exception ended are shut down before
    // the fresh start creates new ones of the same groups in the same
    // library, so the two never overlap; the loop also covers another thread
    // starting the runtime while the lock was given up.
    while (!connectedLocked()) {
        // With nothing stale the loop is left with the lock still held, so no other thread can
        // slip in before the fresh start below.
        DetachedHandles stale = takeHandlesLocked();
        if (!stale.any()) break;
        lock.unlock();
        logLine(log, "MQ 配置变更，正在重新初始化 RocketMQ...");
        releaseHandles(stale);
        lock.lock();
    }
    if (connectedLocked()) {
        refreshLocked(config, std::move(onEvent), log);
        return true;
    }
    bool started = freshStartLocked(config, std::move(onEvent), log);
    // Taken under the lock and emptied, so that just this call releases it. After a successful
    // start it holds nothing and releaseHandles does nothing.
    DetachedHandles failed = failedStart;
    failedStart = DetachedHandles{};
    lock.unlock();
    releaseHandles(failed);
    return started;
}

void RocketMqRuntime::refreshLocked(const VelkToolConfig& config, MqEventCallback onEvent, const LogCallback& log) {
    // Compared before configCopy is overwritten; afterwards the two would always be equal.
    bool unchanged = sameConnectionSettings(config, configCopy);
    configCopy = config;
    eventCallback = std::move(onEvent);
    if (unchanged) {
        logLine(log, "RocketMQ 已初始化，已刷新界面回调和当前配置。");
        return;
    }
    logLine(log, "MQ 配置已保存；当前 RocketMQ 连接已运行。");
    logLine(log, "为避免 RocketMQ SDK 热关闭/重建导致程序崩溃，本次不在进程内重启底层连接。");
    logLine(log, "如果修改了 nameserver、生产者/消费者组、Topic 或订阅 Tag，请关闭工具后重新打开并初始化 MQ 后生效。");
}

bool RocketMqRuntime::freshStartLocked(const VelkToolConfig& config, MqEventCallback onEvent,
                                       const LogCallback& log) {
    configCopy = config;
    eventCallback = std::move(onEvent);
    // The guid map holds keys into traceSessions, so both are cleared together. nextReplyNumbers
    // may stay, since the search for a free reply name checks the files themselves.
    traceSessions.clear();
    guidSessionKeys.clear();
    lastError.clear();
    startFailure = MqStartFailure::none;

    MqLibrarySearch search = searchMqLibrary();
    if (!search.library) {
        lastError = "No loadable RocketMQ DLL. Tried: " + search.tried +
                    ". LastError=" + std::to_string(search.lastErrorCode) +
                    ". Error 126 means the DLL itself or one of its dependent DLLs is missing. "
                    "This velkon.exe is 32-bit, so RocketMQ must be built as x86.";
        startFailure = MqStartFailure::libraryNotFound;
        logLine(log, "RocketMQ DLL 未加载: " + lastError);
        return false;
    }
    library = search.library;
    std::vector<std::string> missing = bindMqClientFunctions(library, functions);
    if (!missing.empty()) {
        lastError = "RocketMQ DLL 缺少 C 接口导出: " + joinNames(missing);
        startFailure = MqStartFailure::exportsMissing;
        // Set aside by hand instead of through failLocked, which would change the reason to
        // stepFailed. initialize unloads the library once the lock is free.
        failedStart.library = library;
        library = nullptr;
        logLine(log, "RocketMQ DLL 未加载: " + lastError);
        return false;
    }

    // The producer goes first: it creates the log folder that the consumer is also given. On
    // failure either step has already recorded the error and moved the handles to failedStart.
    std::string logsDir = runtimeLogsDir();
    if (!startProducerLocked(logsDir, log)) return false;
    if (!startConsumerLocked(logsDir, log)) return false;

    // Set only once both sides run. A message that arrives earlier, right after StartPushConsumer,
    // waits for the lock until initialize gives it up.
    active = true;
    logLine(log, "RocketMQ 已连接，生产者和消费者初始化完成。");
    std::string dataFile = configCopy.jsonDataPath.empty() ? "jsondata.txt" : configCopy.jsonDataPath;
    std::string originFile = configCopy.originPaths.empty() || configCopy.originPaths.front().empty()
                                 ? "origin.txt"
                                 : configCopy.originPaths.front();
    logLine(log, "DATATopic -> " + dataFile + "，TraceTopic -> " + originFile);
    return true;
}

bool RocketMqRuntime::startProducerLocked(const std::string& logsDir, const LogCallback& log) {
    const VelkToolConfig& c = configCopy;
    producerHandle = functions.CreateProducer(orDefault(c.producer, "TRACE_PRODUCER"));
    if (!producerHandle) {
        failLocked("CreateProducer 返回空指针", log);
        return false;
    }
    int result = functions.SetProducerNameServerAddress(producerHandle, orDefault(c.ipport, kDefaultNameServer));
    if (!okLocked(result, "SetProducerNameServerAddress", log)) return false;
    functions.SetProducerSessionCredentials(producerHandle, c.producerAccessKey.c_str(),
                                            c.producerSecretKey.c_str(), "");
    // This throws if the folder cannot be created. The producer and library then stay in the
    // members with active false, and the next initialize releases them as stale.
    fs::create_directories(velkPathFromUtf8(logsDir));
    functions.SetProducerLogPath(producerHandle, logsDir.c_str());
    return okLocked(functions.StartProducer(producerHandle), "StartProducer", log);
}

bool RocketMqRuntime::startConsumerLocked(const std::string& logsDir, const LogCallback& log) {
    const VelkToolConfig& c = configCopy;
    consumerHandle = functions.CreatePushConsumer(orDefault(c.consumer, "TRACE_CONSUMER"));
    if (!consumerHandle) {
        failLocked("CreatePushConsumer 返回空指针", log);
        return false;
    }
    int result =
        functions.SetPushConsumerNameServerAddress(consumerHandle, orDefault(c.consumerIpport, kDefaultNameServer));
    if (!okLocked(result, "SetPushConsumerNameServerAddress", log)) return false;
    functions.SetPushConsumerSessionCredentials(consumerHandle, c.consumerAccessKey.c_str(),
                                                c.consumerSecretKey.c_str(), "");
    functions.SetPushConsumerLogPath(consumerHandle, logsDir.c_str());
    functions.SetPushConsumerThreadCount(consumerHandle, kConsumerThreads);

    // Keyed by topic, so settings that name the same topic twice lead to one Subscribe call with a
    // merged tag expression.
    MqSubscriptions subscriptions;
    addSubscription(subscriptions, c.dataStatTopic, c.dataStatTag);
    addSubscription(subscriptions, c.dataRealtimeTopic, c.dataRealtimeTag);
    addSubscription(subscriptions, c.traceTopic, c.traceTag);
    if (subscriptions.empty()) {
        failLocked("DATATopic/TraceTopic 为空，未订阅任何 Topic", log);
        return false;
    }
    for (const auto& [topic, expression] : subscriptions) {
        // The loop must end here, because failLocked has already nulled consumerHandle.
        if (!okLocked(functions.Subscribe(consumerHandle, topic.c_str(), expression.c_str()), "Subscribe Topic", log)) {
            return false;
        }
        logLine(log, "Subscribed Topic by Tag only: " + topic + " [" + expression + "]");
    }
    // Registered before the consumer starts, so no message can arrive without a handler.
    if (!okLocked(functions.RegisterMessageCallback(consumerHandle, messageCallback), "RegisterMessageCallback", log)) {
        return false;
    }
    return okLocked(functions.StartPushConsumer(consumerHandle), "StartPushConsumer", log);
}

bool RocketMqRuntime::okLocked(int result, const std::string& step, const LogCallback& log) {
    if (result == 0) return true;
    failLocked(step + " 返回错误码 " + std::to_string(result), log);
    return false;
}

void RocketMqRuntime::failLocked(const std::string& message, const LogCallback& log) {
    lastError = message;
    startFailure = MqStartFailure::stepFailed;
    // Released by initialize after the lock is given up: shutting the
    // consumer down waits for its callbacks, which wait for this lock.
    failedStart = takeHandlesLocked();
    logLine(log, "RocketMQ 初始化失败: " + lastError);
}

bool RocketMqRuntime::isConnected() {
    std::lock_guard<std::mutex> lock(mutex);
    return connectedLocked();
}

std::string RocketMqRuntime::lastErrorText() {
    std::lock_guard<std::mutex> lock(mutex);
    return lastError;
}

MqStartFailure RocketMqRuntime::lastStartFailure() {
    std::lock_guard<std::mutex> lock(mutex);
    return startFailure;
}

// The lock is held for the whole send, so the producer cannot be taken away meanwhile and received
// messages wait. onSentLocked therefore finishes before a reply can be routed, but it must not
// call methods that take the lock, such as isConnected, as the mutex is not recursive.
MqSendOutcome RocketMqRuntime::sendMessage(const std::string& topic, const std::string& tags,
                                           const std::string& keys, const std::string& body,
                                           const std::function<void(const std::string&)>& onSentLocked) {
    MqSendOutcome outcome;
    std::lock_guard<std::mutex> lock(mutex);
    if (!connectedLocked()) {
        outcome.failure = lastError.empty() ? "RocketMQ 未初始化" : lastError;
        return outcome;
    }
    CMessage* message = functions.CreateMessage(topic.c_str());
    if (!message) {
        outcome.failure = "CreateMessage 返回空指针";
        return outcome;
    }
    functions.SetMessageTags(message, tags.c_str());
    functions.SetMessageKeys(message, keys.c_str());
    functions.SetMessageBody(message, body.c_str());
    MqSendResult result;
    std::memset(&result, 0, sizeof result);
    int code = functions.SendMessageSync(producerHandle, message, &result);
    // Destroyed before the code is looked at, so both outcomes free the message.
    functions.DestroyMessage(message);
    if (code != 0) {
        outcome.failure = "SendMessageSync 返回错误码 " + std::to_string(code);
        return outcome;
    }
    outcome.sent = true;
    outcome.messageId = messageIdOf(result);
    if (onSentLocked) onSentLocked(outcome.messageId);
    return outcome;
}

// Returns true even when the start failed, so true does not mean connected; isConnected tells
// that. The settings file is written first and thus stays after a failed start.
bool velkInitializeMq(const VelkToolConfig& config, const LogCallback& log, const MqEventCallback& onEvent) {
    const std::string settingsPath = runtimeJsonPath("mq_runtime_config.json");
    writeTextFile(settingsPath, mqRuntimeSettingsJson(config));
    logLine(log, "MQ config saved to " + settingsPath);
    RocketMqRuntime& runtime = RocketMqRuntime::instance();
    if (runtime.initialize(config, log, onEvent)) return true;
    logLine(log, "RocketMQ runtime is not active; trace messages will be written to mq_outbox_*.jsonl.");
    // The advice about the library file only fits when no file loaded.
    if (runtime.lastStartFailure() == MqStartFailure::libraryNotFound) {
        logLine(log, "RocketMQ source is present, but a 32-bit rocketmq-client-cpp.dll or rocketmq.dll is still required.");
    } else {
        logLine(log, "RocketMQ client library was loaded, but the start failed: " + runtime.lastErrorText());
    }
    return true;
}

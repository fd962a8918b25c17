// Trace requests: the request message, its two copies on disk, the "sent"
// event, and the direct send or, when that is not made, the outbox file.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "messaging.h"
#include "mq_runtime.h"
#include "platform.h"
#include "trace_routing.h"
#include "velk_messaging.h"

namespace fs = std::filesystem;

namespace {

void logLine(const LogCallback& log, const std::string& line) {
    if (log) log(line);
}

// Bytes of multi-byte UTF-8 characters lie above 'Z' or are negative as char, so they pass through
// unchanged whatever the locale.
std::string asciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The request parsed and written again, indented; its text unchanged when it
// is no JSON.
std::string indentedRequest(const std::string& request) {
    // Only the outer object is spread over lines: "messageBody" is a string holding JSON, so its
    // content stays on one line with escaped quotes.
    try {
        return nlohmann::json::parse(request).dump(2);
    } catch (const std::exception&) {
        return request;
    }
}

std::string outboxPath(const VelkToolConfig& config) {
    // An empty topic still gives the file name a topic part, "TopicLOG".
    const std::string topic = config.topicLOG.empty() ? "TopicLOG" : config.topicLOG;
    return runtimeJsonPath("mq_outbox_" + sanitizeFilePart(topic) + ".jsonl");
}

// The body is the compact request as it is sent, while the path leads to the indented copy on
// disk.
VelkMqEvent sentEvent(const std::string& request, const std::string& sentPath, const VelkLedgerMonitor& monitor,
                      const std::string& workspace) {
    VelkMqEvent event;
    event.kind = "sent";
    event.title = eventTitle("Send", sentPath);
    event.body = request;
    event.path = sentPath;
    event.monitorId = monitor.id;
    event.traceDir = workspace;
    return event;
}

std::string monitorLabel(const VelkLedgerMonitor& monitor) { return monitor.name + "(" + monitor.id + ")"; }

// A request that was not sent directly goes to the outbox file, never read
// back by this program.
void queueInOutbox(const VelkToolConfig& config, const VelkLedgerMonitor& monitor, const std::string& frontType,
                   const std::string& request, const std::string& indented, bool sendFailedWhileConnected,
                   const std::string& cause, const LogCallback& log) {
    const std::string file = outboxPath(config);
    // Append mode keeps requests queued earlier, and binary mode keeps the line end a single '\n'
    // on Windows too.
    std::ofstream out(velkPathFromUtf8(file), std::ios::binary | std::ios::app);
    if (!out.is_open()) throw std::runtime_error("无法写入 MQ outbox: " + file);
    // One request per line: the compact dump() escapes line breaks inside strings, so the newline
    // added here is the only one.
    out << request << '\n';
    writeTextFile(runtimeJsonPath("last_trace_request.json"), indented);
    logLine(log, "已构造数据追踪消息，TopicLOG=" + config.topicLOG + ", TagLOG=" + config.tagLOG +
                     ", KeyLOG=" + config.keyLOG);
    logLine(log, "测点=" + monitorLabel(monitor) + ", frontType=" + frontType);
    // A failed send on a live connection says why, instead of claiming there
    // is no connection.
    if (sendFailedWhileConnected) {
        logLine(log, "RocketMQ 数据追踪消息发送失败: " + cause + "，消息已写入 " + file);
    } else {
        logLine(log, "当前未直连 RocketMQ，消息已写入 " + file);
    }
    out.close();
}

}  // namespace

std::string newTraceGuid() {
    std::string registryText;
    if (velkNewGuidText(registryText)) {
        std::string guid;
        for (char c : registryText) {
            // Only the braces go, the hyphens stay: "{AB-12}" becomes "ab-12".
            if (c != '{' && c != '}') guid += c;
        }
        return asciiLower(guid);
    }
    auto count = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    return "guid_" + std::to_string(static_cast<long long>(count));
}

// Reads like atoi, but with a defined result on overflow: " 12abc" gives 12, "-5" gives -5, and
// "abc" or "+-3" gives 0.
int traceProcessNumber(const std::string& processNo) {
    size_t i = 0;
    while (i < processNo.size() && (processNo[i] == ' ' || (processNo[i] >= '\t' && processNo[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < processNo.size() && (processNo[i] == '+' || processNo[i] == '-')) {
        negative = processNo[i] == '-';
        ++i;
    }
    if (i >= processNo.size() || processNo[i] < '0' || processNo[i] > '9') return 0;
    long long value = 0;
    // One more than the largest int, 2147483648, because the sign is applied only after the loop:
    // "-2147483648" must get through it, while the same digits without a sign are turned down by
    // the range check below.
    const long long limit = static_cast<long long>(std::numeric_limits<int>::max()) + 1;
    for (; i < processNo.size() && processNo[i] >= '0' && processNo[i] <= '9'; ++i) {
        value = value * 10 + (processNo[i] - '0');
        // Checked after each digit, so value is at most 2147483648 before the next multiplication
        // and long long cannot overflow, however long the text is.
        if (value > limit) return 0;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min()) return 0;
    return static_cast<int>(value);
}

std::string velkBuildTracePayload(const VelkToolConfig& config, const VelkLedgerDevice& device,
                                  const VelkLedgerMonitor& monitor, const std::string& frontType) {
    // One guid serves both levels, as "guid" in the inner object and as "key" in the outer one.
    const std::string guid = newTraceGuid();
    nlohmann::json inner = {
        {"code", "set_log"},      {"frontType", frontType},  {"grade", "TRACE"},
        {"guid", guid},           {"id", monitor.id},        {"level", "measurepoint"},
        {"logtype", 1},           {"nodeId", config.frontInst}, {"processNo", traceProcessNumber(device.processNo)},
    };
    // The inner object goes in as text, not as a nested object, so a reader has to parse
    // "messageBody" a second time. dump() throws on strings that are not valid UTF-8, which ends
    // the request before anything is registered or written.
    nlohmann::json request = {
        {"key", guid}, {"messageBody", inner.dump()}, {"retryTimes", 0}, {"sendTime", nowIsoMillis()}, {"source", "WEB"},
    };
    return request.dump();
}

// Registers the trace target, stores the request, reports it, then tries the direct send and falls
// back to the outbox. True means sent or queued; a failure such as an outbox that cannot be opened
// leaves as an exception.
bool velkSendTraceRequest(const VelkToolConfig& config, const VelkLedgerDevice& device,
                          const VelkLedgerMonitor& monitor, const std::string& frontType, const LogCallback& log,
                          const MqEventCallback& onEvent) {
    const std::string request = velkBuildTracePayload(config, device, monitor, frontType);
    // Read back from the finished request, so the session is registered under the very guid that
    // goes out.
    const std::string guid = guidFromJsonText(request);
    RocketMqRuntime& runtime = RocketMqRuntime::instance();
    // Has to come before the send, so that a quick answer finds its session, and before the files
    // below are written, because it clears the workspace's text records and would delete
    // sent_trace_request.json.
    runtime.setTraceTarget(config, device, monitor, frontType, guid);

    const std::string workspace = velkTraceDirectoryFor(config, device, monitor);
    fs::create_directories(velkPathFromUtf8(workspace));
    const std::string indented = indentedRequest(request);
    const std::string sentPath = joinUtf8Path(workspace, "sent_trace_request.json");
    writeTextFile(sentPath, indented);
    writeTextFile(runtimeJsonPath("last_trace_request.json"), indented);
    // Raised before the send is tried, so a request that ends up in the outbox has its "sent"
    // event as well.
    if (onEvent) onEvent(sentEvent(request, sentPath, monitor, workspace));

    const LogCallback logCopy = log;
    // The callback captures this call's parameters and locals by reference, so it may run only
    // while this function has not returned.
    MqSendOutcome outcome =
        runtime.sendMessage(config.topicLOG, config.tagLOG, config.keyLOG, request, [&](const std::string& messageId) {
            logLine(logCopy, "RocketMQ 数据追踪消息已发送，TopicLOG=" + config.topicLOG + "，MsgId=" + messageId);
        });
    if (outcome.sent) {
        logLine(logCopy, "Trace target monitor=" + monitorLabel(monitor) + ", frontType=" + frontType);
        return true;
    }
    // Only this thread starts the runtime, and a started runtime stays
    // connected, so a connection seen now was there for the send.
    const bool connected = runtime.isConnected();
    // The failure text is logged only when connected is true; otherwise the log speaks of a
    // missing connection.
    queueInOutbox(config, monitor, frontType, request, indented, connected, outcome.failure, logCopy);
    return true;
}

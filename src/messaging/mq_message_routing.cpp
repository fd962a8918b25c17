// Received messages: read on the consumer thread, then handled under the
// runtime lock: noted in the message log, classified by topic and tag,
// matched to a traced monitor and written into its trace workspace.
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>

#include "messaging.h"
#include "mq_runtime.h"
#include "platform.h"
#include "trace_routing.h"

namespace fs = std::filesystem;

namespace {

const char* const kFrontTypeStat = "cfg_stat_data";
const char* const kFrontTypeRealtime = "cfg_3s_data";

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

// The message log is a diagnostic: a line that cannot be written is left
// out, and the message is still routed and its data written.
void noteInMessageLog(const std::string& line) {
    try {
        appendTextFile(runtimeLogPath("mq_messages.log"), nowIsoMillis() + " " + line + "\n");
    } catch (const std::exception&) {
    }
}

std::string topicAndTag(const ReceivedMessage& received) {
    return " topic=" + received.topic + " tag=" + received.tags;
}

// "cfg_stat_data" or "cfg_3s_data" for a data message, else empty.
std::string messageFrontType(const VelkToolConfig& config, const ReceivedMessage& received) {
    if (received.topic == config.dataStatTopic && tagMatches(config.dataStatTag, received.tags)) {
        return kFrontTypeStat;
    }
    if (received.topic == config.dataRealtimeTopic && tagMatches(config.dataRealtimeTag, received.tags)) {
        return kFrontTypeRealtime;
    }
    return {};
}

bool isTraceReply(const VelkToolConfig& config, const ReceivedMessage& received) {
    return received.topic == config.traceTopic && tagMatches(config.traceTag, received.tags);
}

std::string monitorIdOfBody(const std::string& body) {
    nlohmann::json root;
    std::string id;
    if (!parseMessageJson(body, root) || !findMonitorIdValue(root, id)) return {};
    return id;
}

std::string dataTypeOfBody(const std::string& body) {
    nlohmann::json root;
    std::string dataType;
    if (!parseMessageJson(body, root) || !findDataTypeValue(root, dataType)) dataType = "unknown";
    return normalizeDataType(dataType);
}

std::string reportNameOfBody(const std::string& body) {
    nlohmann::json root;
    std::string name;
    if (!parseMessageJson(body, root) || !findReportNameValue(root, name)) return {};
    return name;
}

bool nameIsTaken(const fs::path& file) {
    return fs::symlink_status(file).type() != fs::file_type::not_found;
}

std::string numberedReplyPath(const std::string& folder, const std::string& stem, int n) {
    return joinUtf8Path(folder, stem + "_" + std::to_string(n) + ".txt");
}

// The folder's change time, or none when it cannot be had.
std::optional<long long> folderChangeTime(const std::string& folder) {
    long long stamp = 0;
    if (!velkFolderChangeTime(folder, stamp)) return std::nullopt;
    return stamp;
}

// stem + ".txt", else stem + "_2.txt", "_3.txt", ...: the first free name; a
// reply never replaces a file. Replies of one report name would probe every
// number from 2 each time, so the search goes on where the last one for that
// stem ended (nextNumber) while the folder is as the last reply written there
// left it (`folderUnchanged`): nothing was made or removed since, and the
// last file of the stem is still there (a change within the time stamps'
// granularity shows no new time). Otherwise a name may have come free
// anywhere, and the search starts again at 2.
std::string firstFreeReplyPath(const std::string& folder, const std::string& stem, int& nextNumber,
                               bool folderUnchanged) {
    const std::string plain = joinUtf8Path(folder, stem + ".txt");
    if (!nameIsTaken(velkPathFromUtf8(plain))) {
        nextNumber = 2;
        return plain;
    }
    int n = std::max(nextNumber, 2);
    if (!folderUnchanged || (n > 2 && !nameIsTaken(velkPathFromUtf8(numberedReplyPath(folder, stem, n - 1))))) n = 2;
    std::string path = numberedReplyPath(folder, stem, n);
    while (nameIsTaken(velkPathFromUtf8(path))) path = numberedReplyPath(folder, stem, ++n);
    nextNumber = n + 1;
    return path;
}

VelkMqEvent messageEvent(const char* kind, const char* label, const ReceivedMessage& received,
                         const std::string& path, const TraceSession& session) {
    VelkMqEvent event;
    event.kind = kind;
    event.title = eventTitle(label, path);
    event.body = received.body;
    event.path = path;
    event.monitorId = session.monitorId;
    event.traceDir = session.traceDir;
    return event;
}

}  // namespace

int RocketMqRuntime::onMessage(CMessageExt* message) {
    return handleReceivedMessage(readReceivedMessage(functions, message));
}

int RocketMqRuntime::handleReceivedMessage(const ReceivedMessage& received) {
    std::lock_guard<std::mutex> lock(mutex);
    try {
        routeReceivedLocked(received);
        return 0;
    } catch (...) {
        // Delivered again later; what was written so far stays.
        return 1;
    }
}

void RocketMqRuntime::routeReceivedLocked(const ReceivedMessage& received) {
    noteInMessageLog("received" + topicAndTag(received) + " key=" + received.keys +
                     " bodyLen=" + std::to_string(received.body.size()));
    const std::string frontType = messageFrontType(configCopy, received);
    const bool dataMessage = !frontType.empty();
    if (!dataMessage && !isTraceReply(configCopy, received)) {
        noteInMessageLog("skipped" + topicAndTag(received));
        return;
    }
    std::string reason;
    TraceSession* session = findTraceSessionLocked(received, reason);
    if (!session) {
        noteInMessageLog(std::string("skipped ") + (dataMessage ? "DATATopic" : "TraceTopic") +
                         " by monitor router: " + reason + topicAndTag(received));
        return;
    }
    if (dataMessage) {
        routeDataMessageLocked(received, frontType, *session);
    } else {
        routeTraceReplyLocked(received, *session);
    }
}

// By the monitor id in the body; else by the guid in the body or, without
// one, in the message keys. A monitor id that is not traced does not stop
// the search, but its reason is the one reported.
TraceSession* RocketMqRuntime::findTraceSessionLocked(const ReceivedMessage& received, std::string& reason) {
    const std::string monitorId = monitorIdOfBody(received.body);
    const std::string monitorKey = normalizeMonitorId(monitorId);
    if (!monitorKey.empty()) {
        auto session = traceSessions.find(monitorKey);
        if (session != traceSessions.end()) return &session->second;
        reason = "monitor not being traced, actual=" + monitorId;
    }
    std::string guid = guidFromJsonText(received.body);
    if (guid.empty()) guid = trimCopy(received.keys);
    const std::string guidKey = normalizeMonitorId(guid);
    if (!guidKey.empty()) {
        auto mapped = guidSessionKeys.find(guidKey);
        if (mapped != guidSessionKeys.end()) {
            auto session = traceSessions.find(mapped->second);
            if (session != traceSessions.end()) return &session->second;
        }
        if (reason.empty()) reason = "guid not being traced, actual=" + guid;
    }
    if (reason.empty()) reason = "missing monitor id/guid";
    return nullptr;
}

void RocketMqRuntime::routeDataMessageLocked(const ReceivedMessage& received, const std::string& frontType,
                                             TraceSession& session) {
    if (!session.frontType.empty() && session.frontType != frontType) {
        noteInMessageLog("skipped DATATopic by frontType router: session=" + session.frontType +
                         ", message=" + frontType + topicAndTag(received));
        return;
    }
    const std::string dataType = dataTypeOfBody(received.body);
    if (session.writtenDataTypes.count(dataType) != 0) {
        noteInMessageLog("skipped DATATopic duplicate DATA_TYPE=" + dataType + " monitor=" + session.monitorId +
                         topicAndTag(received));
        return;
    }
    const std::string path = joinUtf8Path(session.traceDir, "jsondata_" + safePathPart(dataType, "unknown") + ".txt");
    writeTextFile(path, received.body);
    // Counted as written only once its file is: a message whose write failed
    // is written when it is delivered again.
    session.writtenDataTypes.insert(dataType);
    // The body's own time stamp, the only kind a trace reply is compared by;
    // the broker's store time is of another origin and unit.
    session.lastDataTimestamp = timestampFromJsonText(received.body);
    noteInMessageLog("DATATopic DATA_TYPE=" + dataType + " tag=" + received.tags + " -> " + path);
    reportLocked(messageEvent("data", "DATATopic", received, path, session));
}

void RocketMqRuntime::routeTraceReplyLocked(const ReceivedMessage& received, TraceSession& session) {
    const std::int64_t replyTime = timestampFromJsonText(received.body);
    if (replyTime != 0 && session.lastDataTimestamp > 0 && replyTime < session.lastDataTimestamp) {
        noteInMessageLog("TraceTopic tag=" + received.tags + " skipped by timestamp");
        return;
    }
    const std::string reportName = reportNameOfBody(received.body);
    const std::string stem = reportName.empty() ? "origin" + std::to_string(++session.originCounter)
                                                : "origin_" + safePathPart(reportName, "report");
    const std::optional<long long> folderTime = folderChangeTime(session.traceDir);
    const auto lastTime = replyFolderTimes.find(session.traceDir);
    const bool folderUnchanged = folderTime && lastTime != replyFolderTimes.end() && lastTime->second == *folderTime;
    const std::string path = firstFreeReplyPath(
        session.traceDir, stem, nextReplyNumbers[joinUtf8Path(session.traceDir, stem)], folderUnchanged);
    writeTextFile(path, received.body);
    if (const std::optional<long long> writtenTime = folderChangeTime(session.traceDir)) {
        replyFolderTimes[session.traceDir] = *writtenTime;
    } else {
        replyFolderTimes.erase(session.traceDir);
    }
    noteInMessageLog("TraceTopic tag=" + received.tags + " -> " + path);
    reportLocked(messageEvent("trace", "TraceTopic", received, path, session));
}

void RocketMqRuntime::reportLocked(const VelkMqEvent& event) {
    if (eventCallback) eventCallback(event);
}

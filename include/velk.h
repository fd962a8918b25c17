// What crosses velkon's subsystems: the shared records, the two callbacks
// and the entry points of the workbook engine, the messaging side and the window.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

// The whole tool configuration. Every member is UTF-8 text; numbers, lists
// and flags inside a text are read by whoever uses them.
struct VelkToolConfig {
    VelkToolConfig();

    std::string frontInst;
    std::string frontIp;
    std::string terminalStatus;
    std::string monitorStatus;
    std::string icdFlag;
    std::string webDevice;
    std::string webIcd;
    std::string webFileDownload;
    std::string xmlDir;
    std::string producer;
    std::string ipport;
    std::string producerAccessKey;
    std::string producerSecretKey;
    std::string topicLOG;
    std::string tagLOG;
    std::string keyLOG;
    std::string consumer;
    std::string consumerIpport;
    std::string consumerAccessKey;
    std::string consumerSecretKey;
    std::string dataStatTopic;
    std::string dataRealtimeTopic;
    std::string activeDataTopic;
    std::string dataStatTag;
    std::string dataStatKey;
    std::string dataRealtimeTag;
    std::string dataRealtimeKey;
    std::string dataTag;
    std::string dataKey;
    std::string traceTopic;
    std::string traceTag;
    std::string traceKey;
    std::string xmlPath;
    std::string jsonDataPath;
    std::vector<std::string> jsonDataPaths;
    std::vector<std::string> originPaths;
    std::string outputPath;
    std::string traceRoot;
};

using VelkFields = std::vector<std::pair<std::string, std::string>>;

struct VelkLedgerMonitor {
    std::string id;
    std::string name;
    std::string lineNo;
    std::string voltageLevel;
    std::string ptType;
    std::string status;
    VelkFields fields;
};

struct VelkLedgerDevice {
    std::string id;
    std::string name;
    std::string ip;
    std::string status;
    std::string devType;
    std::string devKey;
    std::string org_name;
    std::string stationName;
    std::string subName;
    std::string manufacturer;
    std::string port;
    std::string series;
    std::string updateTime;
    std::string processNo;
    std::string maxProcessNum;
    std::string xmlPath;
    VelkFields fields;
    std::vector<VelkLedgerMonitor> monitorData;
};

struct VelkMqEvent {
    std::string kind;
    std::string title;
    std::string body;
    std::string path;
    std::string monitorId;
    std::string traceDir;
};

using LogCallback = std::function<void(const std::string&)>;
using MqEventCallback = std::function<void(const VelkMqEvent&)>;

// Deepest nesting of JSON objects and arrays that any part of the system
// reads (1 for the outermost container); a deeper text counts as no JSON.
constexpr int kVelkMaxJsonDepth = 512;

// Workbook engine.
bool velkRunParser(const std::string& deviceModel, const std::vector<std::string>& jsonFiles,
                   const std::vector<std::string>& originFiles, const std::string& outputPath,
                   std::string* errorText, const std::string& frontType);
bool velkRunParser(const std::string& deviceModel, const std::string& jsonFile,
                   const std::vector<std::string>& originFiles, const std::string& outputPath,
                   std::string* errorText, const std::string& frontType);
bool velkApplyIcdDescriptionsToWorkbook(const std::string& deviceModel, const std::string& workbookPath,
                                        std::string* message);
// Why velkRunParser would refuse the file as a JSON data file or as an
// origin report file when reading it; "" when it reads it.
std::string velkJsonDataFileProblem(const std::string& path);
std::string velkOriginFileProblem(const std::string& path);

// Ledger and trace messaging.
VelkToolConfig velkDefaultConfig();
void velkFetchLedgerAndIcd(const VelkToolConfig& config, std::vector<VelkLedgerDevice>& devices,
                           std::string& firstXmlPath, const LogCallback& log);
std::string velkFindDeviceXmlPath(const VelkToolConfig& config, const VelkLedgerDevice& device);
std::string velkTraceDirectoryFor(const VelkToolConfig& config, const VelkLedgerDevice& device,
                                  const VelkLedgerMonitor& monitor);
void velkClearTraceRecords(const VelkToolConfig& config, const VelkLedgerDevice& device,
                           const VelkLedgerMonitor& monitor);
bool velkInitializeMq(const VelkToolConfig& config, const LogCallback& log, const MqEventCallback& onEvent);
bool velkSendTraceRequest(const VelkToolConfig& config, const VelkLedgerDevice& device,
                          const VelkLedgerMonitor& monitor, const std::string& frontType,
                          const LogCallback& log, const MqEventCallback& onEvent);

// Desktop interface (Windows build only).
int runVelkGuiApp();

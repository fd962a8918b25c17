// The records every subsystem shares: the tool configuration, the ledger's
// devices and monitors, the message event and the two callbacks. The entry
// points live beside this folder, one header per subsystem (velk_engine.h,
// velk_messaging.h, velk_desktop.h), each seen only by the libraries that
// may call it.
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

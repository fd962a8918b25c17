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

// Workbook engine. Paths are UTF-8 text.

// Converts one device model with its inputs into the result workbook. Reads
// the device model, then the JSON data files in list order (empty entries
// skipped) and the origin report files (each marked by its position in the
// list, empty entries keeping theirs). Writes the whole workbook at
// outputPath ("final_sorted.xls" in the working folder when it is empty)
// after the device model, after each JSON data file and once more when
// originFiles is not empty; an earlier stage's workbook stays when a later
// stage fails. frontType is "cfg_stat_data", "cfg_3s_data" or empty. Keeps
// nothing between calls. Returns true when every stage succeeded; on any
// standard exception returns false with its message stored through
// errorText when that is not null. Never throws.
bool velkRunParser(const std::string& deviceModel, const std::vector<std::string>& jsonFiles,
                   const std::vector<std::string>& originFiles, const std::string& outputPath,
                   std::string* errorText, const std::string& frontType);
// The same with at most one JSON data file: none when jsonFile is empty.
bool velkRunParser(const std::string& deviceModel, const std::string& jsonFile,
                   const std::vector<std::string>& originFiles, const std::string& outputPath,
                   std::string* errorText, const std::string& frontType);
// One input file a conversion left out, and the message the engine refused
// it with (the text velkJsonDataFileProblem or velkOriginFileProblem gives).
struct VelkRefusedInput {
    std::string path;
    std::string problem;
};
// velkRunParser, except that a JSON data file or origin report file that
// cannot be read as such (missing, too large, no JSON, an origin root that is
// no object) is left out and named in refused, in list order, JSON data files
// first, instead of failing the conversion; each file is read once. An origin
// file left out keeps its position, so the later ones keep their marks; what
// is written is what velkRunParser writes for the files not left out.
bool velkRunParserLeavingOutRefused(const std::string& deviceModel, const std::vector<std::string>& jsonFiles,
                                    const std::vector<std::string>& originFiles, const std::string& outputPath,
                                    std::string* errorText, const std::string& frontType,
                                    std::vector<VelkRefusedInput>* refused);
// Writes the LN/DOI descriptions of an ICD file (deviceModel: its path;
// UTF-8 or code page 936) into the sheet "未匹配的原始数据" of the result
// workbook at workbookPath, rewriting the workbook in place only when every
// check passed. Returns true on success; stores the summary, or the error
// text on failure, through message when that is not null. Never throws.
bool velkApplyIcdDescriptionsToWorkbook(const std::string& deviceModel, const std::string& workbookPath,
                                        std::string* message);
// The word for a workbook at workbookPath that is not in the layout the
// engine writes (one saved again by a spreadsheet program, whose styles and
// cell positions are its own): the ICD import fails with it and the preview
// shows it.
std::string velkForeignWorkbookText(const std::string& workbookPath);
// Why velkRunParser would refuse the file as a JSON data file or as an
// origin report file when reading it (the message it would fail with); ""
// when it reads it. Reads the file; never throws.
std::string velkJsonDataFileProblem(const std::string& path);
std::string velkOriginFileProblem(const std::string& path);

// Ledger and trace messaging. Every entry point runs synchronously on the
// caller's thread (the window's); log lines go to the LogCallback, used only
// during the call and skipped when empty.

// The built-in configuration, its four folder members made absolute under
// the runtime directory (computed afresh from the executable's location).
// Reads and writes no file; never fails.
VelkToolConfig velkDefaultConfig();
// Fetches the device ledger and the ICD list over HTTP and downloads the
// listed device models. Reads config only; empties devices and firstXmlPath
// first, then fills devices with the kept devices in ledger order (with
// their monitors and device-model paths) and firstXmlPath with the first
// device model saved ("" when none). Writes the raw responses and the
// device models under the runtime directory. Throws on any failure: a
// runtime error with a message text for HTTP, file and response-shape
// failures, the JSON library's parse error when a response is no JSON;
// devices then holds those appended so far, and earlier indexes into it are
// no longer valid.
void velkFetchLedgerAndIcd(const VelkToolConfig& config, std::vector<VelkLedgerDevice>& devices,
                           std::string& firstXmlPath, const LogCallback& log);
// The path of an existing device model for the device: its own xmlPath,
// else one named by the saved ICD list or by its type, key or id in the
// device-model folder, else config.xmlPath; "" when none exists. Reads both
// records and the saved list only, writes nothing and uses no network; a
// missing or broken list counts as empty. Throws the file-system error when
// the existence of a candidate cannot be checked.
std::string velkFindDeviceXmlPath(const VelkToolConfig& config, const VelkLedgerDevice& device);
// The monitoring point's trace workspace path, the one definition of it
// (also the key of a monitoring point on the window's pages). Reads only
// config.traceRoot, the device's processNo, name and id and the monitor's
// name and id; touches no file; raises no error of its own.
std::string velkTraceDirectoryFor(const VelkToolConfig& config, const VelkLedgerDevice& device,
                                  const VelkLedgerMonitor& monitor);
// Creates the monitoring point's trace workspace with its missing parents
// and removes the text records in it. Throws the file-system error when the
// folder cannot be made or a record removed.
void velkClearTraceRecords(const VelkToolConfig& config, const VelkLedgerDevice& device,
                           const VelkLedgerMonitor& monitor);
// Starts the message-queue runtime (or refreshes a running connection):
// writes "mq_runtime_config.json" in the runtime folder "json", loads the
// client library, starts a producer and a push consumer on the data and trace
// topics. Keeps a copy of onEvent, which is then called on the consumer
// threads for every message filed. Always returns true: a failed start is
// reported only through log lines. Throws what the settings file writer
// throws and what an exception inside a start lets through.
bool velkInitializeMq(const VelkToolConfig& config, const LogCallback& log, const MqEventCallback& onEvent);
// Sends a trace request for one monitoring point: makes the monitor a trace
// target, writes the request into its trace workspace and the runtime folder
// "json", reports a "sent" event through onEvent (at most once, on the
// calling thread, not kept), then sends it through the producer or, without
// a connection, appends it to the outbox file. Always returns true; throws a
// runtime error when a file cannot be written.
bool velkSendTraceRequest(const VelkToolConfig& config, const VelkLedgerDevice& device,
                          const VelkLedgerMonitor& monitor, const std::string& frontType,
                          const LogCallback& log, const MqEventCallback& onEvent);

// Desktop interface (Windows build only). Opens the main window and runs its
// message loop until the window is closed; returns the quit message's code,
// or 1 when the window cannot be created. No failure leaves it.
int runVelkGuiApp();

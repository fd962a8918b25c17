/*
 * Supplies the settings the program starts from. The constructor fills a VelkToolConfig from the
 * constants below, deriving the service addresses, data topics and tags from one host, one
 * instance and one node id, and gives its files relative paths under "runtime".
 * velkDefaultConfig() begins with such an object and then moves those paths under whatever
 * runtimeDir() returns, so the two ways of making a configuration can differ in where files go.
 */
#include <string>

#include "messaging.h"
#include "velk_messaging.h"

namespace {

// Deployment values. The server host serves the ledger web service, the file
// service and the message-queue name server; a deployment sets it here (or
// on the configuration page at run time).
const char* const kDefaultServerHost = "127.0.0.1";
const char* const kNodeId = "b81f5e09c37a4d62f0e8a5193bc7d04a";
const char* const kMqInstance = "5038214967720135_Xq7RnoTe";

std::string serverHost() { return kDefaultServerHost; }

std::string statTopic() { return std::string("MQ_INST_") + kMqInstance + "%LN_Topic"; }

std::string realtimeTopic() { return std::string("MQ_INST_") + kMqInstance + "%Real_Time_Data_Topic"; }

}  // namespace

// Members are initialized in the order the class declares them, not the order written here, so no
// initializer may rely on another member; these use only constants and free functions.
VelkToolConfig::VelkToolConfig()
    : frontInst(kNodeId),
      frontIp(serverHost()),
      terminalStatus("[0]"),
      monitorStatus("[1,2]"),
      icdFlag("0"),
      webDevice("http://" + serverHost() + ":10202/nodeDevice/nodeDeviceList"),
      webIcd("http://" + serverHost() + ":10202/icd/icdPathList"),
      webFileDownload("http://" + serverHost() + ":10207/file/download"),
      xmlDir(joinUtf8Path("runtime", "downloaded_xml")),
      producer("TRACE_PRODUCER"),
      ipport(serverHost() + ":9876"),
      topicLOG("ask_log_Topic"),
      tagLOG(kNodeId),
      keyLOG("Test_Keys"),
      consumer("TRACE_CONSUMER"),
      consumerIpport(serverHost() + ":9876"),
      dataStatTopic(statTopic()),
      dataRealtimeTopic(realtimeTopic()),
      activeDataTopic(statTopic()),
      dataStatTag(kNodeId),
      dataStatKey("Test_Keys"),
      dataRealtimeTag(kNodeId),
      dataRealtimeKey("Test_Keys"),
      dataTag(kNodeId),
      dataKey("Test_Keys"),
      traceTopic("Trace_Topic"),
      traceTag(kNodeId),
      traceKey("Test_Key"),
      jsonDataPath(joinUtf8Path(joinUtf8Path("runtime", "json"), "jsondata.txt")),
      outputPath(joinUtf8Path("runtime", "final_sorted.xls")),
      traceRoot(joinUtf8Path("runtime", "trace_data")) {}

VelkToolConfig velkDefaultConfig() {
    VelkToolConfig config;
    // The constructor already gives both sides equal values; the copies keep the active set on the
    // stat values should one of those defaults change alone.
    config.activeDataTopic = config.dataStatTopic;
    config.dataTag = config.dataStatTag;
    config.dataKey = config.dataStatKey;

    const std::string runtime = runtimeDir();
    config.xmlDir = joinUtf8Path(runtime, "downloaded_xml");
    config.traceRoot = joinUtf8Path(runtime, "trace_data");
    config.jsonDataPath = runtimeJsonPath("jsondata.txt");
    config.outputPath = joinUtf8Path(runtime, "final_sorted.xls");
    return config;
}

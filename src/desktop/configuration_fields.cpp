// The configuration page's fields: one row per edit box, which the page is
// built from and the configuration read back through.
#include "configuration_fields.h"

#include "control_ids.h"

const std::vector<ConfigField>& configurationFields() {
    static const std::vector<ConfigField> fields = {
        {"FrontInst", kIdFrontInst, 38, 74, 118, 330, &VelkToolConfig::frontInst},
        {"FrontIP", kIdFrontIp, 520, 74, 90, 180, &VelkToolConfig::frontIp},
        {"TerminalStatus", kIdTerminalStatus, 38, 168, 118, 140, &VelkToolConfig::terminalStatus},
        {"MonitorStatus", kIdMonitorStatus, 520, 168, 118, 140, &VelkToolConfig::monitorStatus},
        {"IcdFlag", kIdIcdFlag, 810, 168, 70, 80, &VelkToolConfig::icdFlag},
        {"WebDevice", kIdWebDevice, 38, 262, 118, 520, &VelkToolConfig::webDevice},
        {"WebIcd", kIdWebIcd, 810, 262, 90, 225, &VelkToolConfig::webIcd},
        {"WebFiledownload", kIdWebFileDownload, 38, 296, 118, 520, &VelkToolConfig::webFileDownload},
        {"XML目录", kIdXmlDir, 810, 296, 90, 225, &VelkToolConfig::xmlDir},
        {"producer", kIdProducer, 160, 398, 90, 300, &VelkToolConfig::producer},
        {"Ipport", kIdIpport, 575, 398, 80, 260, &VelkToolConfig::ipport},
        {"AccessKey", kIdProducerAccessKey, 160, 430, 90, 300, &VelkToolConfig::producerAccessKey},
        {"SecretKey", kIdProducerSecretKey, 575, 430, 80, 260, &VelkToolConfig::producerSecretKey},
        {"TopicLOG", kIdTopicLog, 160, 462, 90, 310, &VelkToolConfig::topicLOG},
        {"TagLOG", kIdTagLog, 575, 462, 75, 250, &VelkToolConfig::tagLOG},
        {"KeyLOG", kIdKeyLog, 930, 462, 70, 120, &VelkToolConfig::keyLOG},
        {"consumer", kIdConsumer, 160, 512, 90, 300, &VelkToolConfig::consumer},
        {"Ipport", kIdConsumerIpport, 575, 512, 80, 260, &VelkToolConfig::consumerIpport},
        {"AccessKey", kIdConsumerAccessKey, 160, 544, 90, 300, &VelkToolConfig::consumerAccessKey},
        {"SecretKey", kIdConsumerSecretKey, 575, 544, 80, 260, &VelkToolConfig::consumerSecretKey},
        {"统计Topic", kIdDataStatTopic, 160, 576, 90, 310, &VelkToolConfig::dataStatTopic},
        {"DATATag", kIdDataStatTag, 575, 576, 75, 250, &VelkToolConfig::dataStatTag},
        {"DATAKey", kIdDataStatKey, 930, 576, 70, 120, &VelkToolConfig::dataStatKey},
        {"实时Topic", kIdDataRealtimeTopic, 160, 608, 90, 310, &VelkToolConfig::dataRealtimeTopic},
        {"DATATag", kIdDataRealtimeTag, 575, 608, 75, 250, &VelkToolConfig::dataRealtimeTag},
        {"DATAKey", kIdDataRealtimeKey, 930, 608, 70, 120, &VelkToolConfig::dataRealtimeKey},
        {"TraceTopic", kIdTraceTopic, 160, 640, 90, 310, &VelkToolConfig::traceTopic},
        {"TraceTag", kIdTraceTag, 575, 640, 75, 250, &VelkToolConfig::traceTag},
        {"TraceKey", kIdTraceKey, 930, 640, 70, 120, &VelkToolConfig::traceKey},
    };
    return fields;
}

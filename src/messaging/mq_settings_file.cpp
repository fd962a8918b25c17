#include <nlohmann/json.hpp>

#include "mq_runtime.h"

std::string mqRuntimeSettingsJson(const VelkToolConfig& config) {
    // The secret keys stay out of the file; the object keeps its members in
    // byte order of their names.
    nlohmann::json settings = {
        {"activeDataTopic", config.activeDataTopic},
        {"consumer", config.consumer},
        {"consumerAccessKey", config.consumerAccessKey},
        {"consumerIpport", config.consumerIpport},
        {"dataKey", config.dataKey},
        {"dataRealtimeKey", config.dataRealtimeKey},
        {"dataRealtimeTag", config.dataRealtimeTag},
        {"dataRealtimeTopic", config.dataRealtimeTopic},
        {"dataStatKey", config.dataStatKey},
        {"dataStatTag", config.dataStatTag},
        {"dataStatTopic", config.dataStatTopic},
        {"dataTag", config.dataTag},
        {"ipport", config.ipport},
        {"keyLOG", config.keyLOG},
        {"producer", config.producer},
        {"producerAccessKey", config.producerAccessKey},
        {"tagLOG", config.tagLOG},
        {"topicLOG", config.topicLOG},
        {"traceKey", config.traceKey},
        {"traceTag", config.traceTag},
        {"traceTopic", config.traceTopic},
    };
    // Bytes that are not UTF-8 become U+FFFD instead of failing the save.
    return settings.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

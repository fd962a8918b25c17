// The routing of received messages into a traced monitor's workspace. The
// first byte picks the topic, the text up to the first line feed is the
// message keys, the rest is the body. Whatever the message, every file it
// leads to stays inside the trace root.
#include "fuzz_support.h"
#include "messaging.h"
#include "mq_runtime.h"
#include "velk_messaging.h"

namespace {

// Holds what lasts across inputs: a configuration with one device and one monitor, built once by
// bench(), and the trace root, emptied for each input. Each run builds a message from the input,
// sets the monitor as trace target before handing the message over, and finally walks the root,
// testing its entries with inside().
struct Bench {
    VelkToolConfig config = velkDefaultConfig();
    VelkLedgerDevice device;
    VelkLedgerMonitor monitor;
    fuzz::fs::path root;
};

// Starts the messaging side on the first call only; the folders are set before velkInitializeMq
// because it receives the configuration, and the event callback does nothing.
Bench& bench() {
    static Bench b = [] {
        Bench made;
        made.root = fuzz::fs::temp_directory_path() / ("velk_fuzz_trace_" + std::to_string(getpid()));
        made.config.traceRoot = made.root.string();
        made.config.xmlDir = (made.root / "models").string();
        velkInitializeMq(made.config, nullptr, [](const VelkMqEvent&) {});
        made.device.id = "D01";
        made.device.name = "dev";
        made.device.processNo = "1";
        made.monitor.id = "MP-01";
        made.monitor.name = "m1";
        return made;
    }();
    return b;
}

bool inside(const fuzz::fs::path& path, const fuzz::fs::path& root) {
    const std::string p = fuzz::fs::weakly_canonical(path).string();
    // The closing slash keeps siblings out: with root /tmp/r, the path /tmp/r2/x does not start
    // with /tmp/r/. The root itself does not count as inside either.
    const std::string r = fuzz::fs::weakly_canonical(root).string() + "/";
    return p.compare(0, r.size(), r) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bench& b = bench();
    std::error_code ignored;
    fuzz::fs::remove_all(b.root, ignored);
    fuzz::fs::create_directories(b.root);
    const std::string input = fuzz::text(data, size);
    // Separate bits steer separate choices: 0x61 gives topics[1] (0x61 % 4), the tag
    // "another-node" (0x40) and "cfg_3s_data" (0x20), and keeps the non-zero timestamp because
    // 0x10 is clear. Empty input acts as 0.
    const unsigned char pick = input.empty() ? 0 : static_cast<unsigned char>(input[0]);
    const std::string rest = input.empty() ? "" : input.substr(1);
    const size_t lineEnd = rest.find('\n');
    ReceivedMessage message;
    const std::string topics[] = {b.config.dataStatTopic, b.config.dataRealtimeTopic, b.config.traceTopic,
                                  b.config.activeDataTopic};
    message.topic = topics[pick % 4];
    message.tags = pick & 0x40 ? "another-node" : b.config.frontInst;
    message.keys = lineEnd == std::string::npos ? "" : rest.substr(0, lineEnd);
    message.body = lineEnd == std::string::npos ? rest : rest.substr(lineEnd + 1);
    message.storeTimestamp = pick & 0x10 ? 0 : 1700000000000LL;
    RocketMqRuntime::instance().setTraceTarget(b.config, b.device, b.monitor,
                                               pick & 0x20 ? "cfg_3s_data" : "cfg_stat_data", "g-1");
    RocketMqRuntime::instance().handleReceivedMessage(message);
    for (const auto& entry : fuzz::fs::recursive_directory_iterator(b.root)) {
        if (!inside(entry.path(), b.root)) fuzz::broken("routing wrote outside the trace root");
    }
    return 0;
}

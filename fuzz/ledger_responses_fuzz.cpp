// The ledger client's handling of service responses: the input is a ledger
// response and an ICD list response separated by a line "=====", served by
// the ledger double; then the model lookup reads the saved ICD list. Nothing
// is written outside the model folder and the runtime folder.
#include "fuzz_support.h"
#include "ledger_double.h"
#include "messaging.h"
#include "velk_messaging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static LedgerDouble server;
    const fuzz::fs::path folder = fuzz::freshFolder();
    const std::string input = fuzz::text(data, size);
    const std::string separator = "\n=====\n";
    const size_t cut = input.find(separator);
    const std::string ledger = cut == std::string::npos ? input : input.substr(0, cut);
    const std::string icdList = cut == std::string::npos ? "{\"data\":[]}" : input.substr(cut + separator.size());
    server.setReply(LedgerDouble::ledgerPath(), {200, ledger, 0});
    server.setReply(LedgerDouble::icdPath(), {200, icdList, 0});
    server.setFile("/m.icd", {200, "<SCL/>", 0});

    VelkToolConfig config = velkDefaultConfig();
    config.webDevice = server.baseUrl() + LedgerDouble::ledgerPath();
    config.webIcd = server.baseUrl() + LedgerDouble::icdPath();
    config.webFileDownload = server.baseUrl() + LedgerDouble::downloadPath();
    config.xmlDir = (folder / "models").string();
    config.icdFlag = "1";
    std::vector<VelkLedgerDevice> devices;
    std::string first;
    try {
        velkFetchLedgerAndIcd(config, devices, first, nullptr);
    } catch (const std::exception&) {
        // Every malformed response is a failure with a message, never more.
    }
    // Only the response of the ICD list step is saved when the ledger fails.
    writeTextFile(runtimeJsonPath("icd_response.json"), icdList);
    VelkLedgerDevice probe;
    probe.devType = "T";
    for (const VelkLedgerDevice& device : devices) {
        const std::string found = velkFindDeviceXmlPath(config, device);
        if (!found.empty() && found.rfind(config.xmlDir, 0) != 0) fuzz::broken("lookup left the model folder");
    }
    velkFindDeviceXmlPath(config, probe);
    std::error_code ignored;
    if (fuzz::fs::exists(folder / "models", ignored)) {
        for (const auto& entry : fuzz::fs::recursive_directory_iterator(folder / "models")) {
            if (entry.path().parent_path() != folder / "models") fuzz::broken("a model was saved outside its folder");
        }
    }
    return 0;
}

// The JSON data reader, the record search, flattening and the merge of
// numbered keys, as the JSON stage of a conversion of a small model.
#include "engine.h"
#include "fuzz_support.h"
#include "velk_engine.h"

namespace {

const std::string kModel = std::string(VELK_SOURCE_DIR) + "/fuzz/small_model.xml";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::fs::path folder = fuzz::freshFolder();
    const fuzz::fs::path output = folder / "final_sorted.xls";
    const fuzz::fs::path json = folder / "jsondata.txt";
    // The workbook a failed JSON stage leaves: the template stage's.
    static const std::string templateWorkbook = [&] {
        std::string error;
        if (!velkRunParser(kModel, std::vector<std::string>{}, {}, output.string(), &error, "")) {
            fuzz::broken("template of the small model failed: " + error);
        }
        return fuzz::readFile(output);
    }();
    fuzz::writeFile(json, fuzz::text(data, size));
    std::string error;
    if (velkRunParser(kModel, std::vector<std::string>{json.string()}, {}, output.string(), &error, "")) {
        fuzz::checkWorkbook(output);
    } else {
        fuzz::checkFailedStage(output, templateWorkbook, ".tmp");
    }
    return 0;
}

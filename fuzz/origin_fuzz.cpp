// The origin report reader, the range index and the matcher, as the origin
// stage of a conversion of a small model and data file.
#include "engine.h"
#include "fuzz_support.h"
#include "velk_engine.h"

namespace {

const std::string kModel = std::string(VELK_SOURCE_DIR) + "/fuzz/small_model.xml";
const std::vector<std::string> kJsonFiles = {std::string(VELK_SOURCE_DIR) + "/fuzz/small_data.txt"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::fs::path folder = fuzz::freshFolder();
    const fuzz::fs::path output = folder / "final_sorted.xls";
    const fuzz::fs::path origin = folder / "origin.txt";
    // The workbook a failed origin stage leaves: the JSON stage's.
    static const std::string dataWorkbook = [&] {
        std::string error;
        if (!velkRunParser(kModel, kJsonFiles, {}, output.string(), &error, "")) {
            fuzz::broken("conversion of the small data failed: " + error);
        }
        return fuzz::readFile(output);
    }();
    fuzz::writeFile(origin, fuzz::text(data, size));
    std::string error;
    if (velkRunParser(kModel, kJsonFiles, {origin.string()}, output.string(), &error, "")) {
        fuzz::checkWorkbook(output);
    } else {
        fuzz::checkFailedStage(output, dataWorkbook, ".tmp");
    }
    return 0;
}

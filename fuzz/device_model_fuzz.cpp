// The device-model reader and the template workbook written from it.
#include "engine.h"
#include "fuzz_support.h"
#include "velk_engine.h"

// Runs one conversion with the input as device model, without data or origin files, over an
// existing output, then checks whichever outcome the engine reports.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::fs::path folder = fuzz::freshFolder();
    const fuzz::fs::path model = folder / "model.xml";
    const fuzz::fs::path output = folder / "final_sorted.xls";
    fuzz::writeFile(model, fuzz::text(data, size));
    // Not XML with a Workbook root, so a reported success that wrote nothing fails checkWorkbook.
    const std::string previous = "previous workbook";
    fuzz::writeFile(output, previous);
    std::string error;
    if (velkRunParser(model.string(), std::vector<std::string>{}, {}, output.string(), &error, "")) {
        fuzz::checkWorkbook(output);
    } else {
        fuzz::checkFailedStage(output, previous, ".tmp");
    }
    return 0;
}

// The ICD description import: the input is an ICD text, or an ICD text and a
// workbook separated by a line "=====".
#include "engine.h"
#include "fuzz_support.h"
#include "velk_engine.h"

// Writes the two parts into a fresh folder, runs the import on them and checks the workbook it
// rewrote or, on failure, must have left alone.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::fs::path folder = fuzz::freshFolder();
    const std::string input = fuzz::text(data, size);
    const std::string separator = "\n=====\n";
    // Only the first separator cuts, and it needs a line feed on both sides: "a\n=====\nb" gives
    // "a" and "b", while "=====" at the very start does not count.
    const size_t cut = input.find(separator);
    std::string icd = input;
    std::string workbook = fuzz::readFile(std::string(VELK_SOURCE_DIR) + "/fuzz/default_workbook.xls");
    if (cut != std::string::npos) {
        icd = input.substr(0, cut);
        workbook = input.substr(cut + separator.size());
    }
    const fuzz::fs::path icdPath = folder / "model.icd";
    const fuzz::fs::path workbookPath = folder / "final_sorted.xls";
    fuzz::writeFile(icdPath, icd);
    fuzz::writeFile(workbookPath, workbook);
    std::string message;
    if (velkApplyIcdDescriptionsToWorkbook(icdPath.string(), workbookPath.string(), &message)) {
        fuzz::checkWorkbook(workbookPath);
    } else {
        // The workbook text written above serves as the previous file, whether it was well-formed
        // or not.
        fuzz::checkFailedStage(workbookPath, workbook, ".icd-import.tmp");
    }
    return 0;
}

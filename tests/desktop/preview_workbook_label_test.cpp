// The label of a workbook in the preview page's workbook box.
#include <gtest/gtest.h>

#include <string>

#include "preview_page.h"

namespace {

// Each case pins one rule: the nearest "monitor_" folder gives the label without that prefix, 120
// characters are cut to 90 plus "...", a path without such a folder shows its parent folder
// relative to root, or in full outside root, and a bare file name shows itself.
TEST(PreviewRules, WorkbookLabels) {
    const std::string root = "C:\\velk\\runtime\\trace_data";
    const std::string longName(120, 'n');
    struct Case {
        std::string path;
        std::string label;
    };
    const Case cases[] = {
        {root + "\\process_1\\device_D_1\\monitor_测点一_M1\\final_sorted.xls", "测点一_M1"},
        {root + "\\process_1\\monitor_" + longName + "\\final_sorted.xls", std::string(90, 'n') + "..."},
        {root + "\\process_1\\device_D_1\\final_sorted.xls", "process_1\\device_D_1"},
        {"C:\\velk\\runtime\\final_sorted.xls", "C:\\velk\\runtime"},
        {"C:\\other\\final_sorted.xls", "C:\\other"},
        {"final_sorted.xls", "final_sorted.xls"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(previewWorkbookLabel(c.path, root), c.label);
    }
}

}  // namespace

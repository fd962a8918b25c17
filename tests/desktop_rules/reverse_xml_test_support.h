// Helpers of the reverse generation and XML page tests: scratch folders,
// files, a workbook converted from the example device model, preview rows
// built by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "platform.h"
#include "test_folders.h"
#include "utf8_test_files.h"
#include "reverse_xml.h"
#include "velk_engine.h"

namespace reverse_xml_test {

using ::examplePath;
using ::exists;
using ::joined;
using ::removeAll;
using ::writeFile;

// The example model converted with its statistics data and both origin
// reports, read back as the preview reads it: every item row is coloured.
inline std::vector<PreviewSheet> convertedExampleSheets(const std::string& scratch) {
    const std::string output = joined(scratch, "final_sorted.xls");
    std::string error;
    EXPECT_TRUE(velkRunParser(examplePath("LN_D001.xml"), {examplePath("jsondata_01.txt")},
                              {examplePath("origin_1.txt"), examplePath("origin_2.txt")}, output, &error,
                              "cfg_stat_data"))
        << error;
    std::vector<PreviewSheet> sheets;
    EXPECT_TRUE(parsePreviewWorkbook(readAllText(output), sheets));
    return sheets;
}

inline const PreviewSheet* sheetNamed(const std::vector<PreviewSheet>& sheets, const std::string& name) {
    for (const PreviewSheet& sheet : sheets) {
        if (sheet.name == name) return &sheet;
    }
    return nullptr;
}

inline int sheetIndexNamed(const std::vector<PreviewSheet>& sheets, const std::string& name) {
    for (size_t i = 0; i < sheets.size(); ++i) {
        if (sheets[i].name == name) return static_cast<int>(i);
    }
    return -1;
}

// The first row whose first cell is exactly label.
inline int rowLabelled(const PreviewSheet& sheet, const std::string& label) {
    for (size_t i = 0; i < sheet.rows.size(); ++i) {
        if (!sheet.rows[i].values.empty() && sheet.rows[i].values[0] == label) return static_cast<int>(i);
    }
    return -1;
}

// An item row of the workbook as read: columns 1 to 9 and one value.
inline PreviewRow itemRow(const std::string& label, const std::string& arrayBase, const std::string& valueOffset,
                          const std::string& finalOffset, const std::string& paths, const std::string& key,
                          int type = 1) {
    PreviewRow row;
    row.values = {label, arrayBase, valueOffset, finalOffset, paths, "", "", "最终值", key, "1.0"};
    row.savedValues = row.values;
    row.styles.assign(row.values.size(), "MatchGreen");
    row.type = type;
    return row;
}

inline std::string paths(const std::string& DO, const std::string& DA) {
    return "DO=\"" + DO + "\" DA=\"" + DA + "\"";
}

// The Value elements of a model text with their attributes, in document order.
struct ValueAttributes {
    std::string name, desc, DO, DA, offset;
    bool hasOffset = false;
};

inline std::vector<ValueAttributes> valuesOf(const std::string& modelText) {
    tinyxml2::XMLDocument document;
    EXPECT_EQ(document.Parse(modelText.c_str(), modelText.size()), tinyxml2::XML_SUCCESS);
    std::vector<ValueNodeRef> nodes;
    collectValueNodes(document.RootElement(), "", "", "common", nodes);
    std::vector<ValueAttributes> values;
    for (const ValueNodeRef& node : nodes) {
        auto text = [&](const char* name) {
            const char* value = node.element->Attribute(name);
            return value ? std::string(value) : std::string();
        };
        values.push_back({text("name"), text("desc"), text("DO"), text("DA"), text("Offset"),
                          node.element->Attribute("Offset") != nullptr});
    }
    return values;
}

inline const ValueAttributes* valueWithDesc(const std::vector<ValueAttributes>& values, const std::string& desc,
                                            size_t occurrence = 0) {
    for (const ValueAttributes& value : values) {
        if (value.desc == desc && occurrence-- == 0) return &value;
    }
    return nullptr;
}

}  // namespace reverse_xml_test

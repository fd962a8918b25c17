// The workbook engine's entry points, for the window (and the program entry).
#pragma once

#include <string>
#include <vector>

// Paths are UTF-8 text.

// Converts one device model with its inputs into the result workbook. Reads
// the device model, then the JSON data files in list order (empty entries
// skipped) and the origin report files (each marked by its position in the
// list, empty entries keeping theirs). Writes the whole workbook at
// outputPath ("final_sorted.xls" in the working folder when it is empty)
// after the device model, after each JSON data file and once more when
// originFiles is not empty; an earlier stage's workbook stays when a later
// stage fails. frontType is "cfg_stat_data", "cfg_3s_data" or empty. Keeps
// nothing between calls. Returns true when every stage succeeded; on any
// standard exception returns false with its message stored through
// errorText when that is not null. Never throws.
bool velkRunParser(const std::string& deviceModel, const std::vector<std::string>& jsonFiles,
                   const std::vector<std::string>& originFiles, const std::string& outputPath,
                   std::string* errorText, const std::string& frontType);
// The same with at most one JSON data file: none when jsonFile is empty.
bool velkRunParser(const std::string& deviceModel, const std::string& jsonFile,
                   const std::vector<std::string>& originFiles, const std::string& outputPath,
                   std::string* errorText, const std::string& frontType);
// One input file a conversion left out, and the message the engine refused
// it with (the text velkJsonDataFileProblem or velkOriginFileProblem gives).
struct VelkRefusedInput {
    std::string path;
    std::string problem;
};
// velkRunParser, except that a JSON data file or origin report file that
// cannot be read as such (missing, too large, no JSON, an origin root that is
// no object) is left out and named in refused, in list order, JSON data files
// first, instead of failing the conversion; each file is read once. An origin
// file left out keeps its position, so the later ones keep their marks; what
// is written is what velkRunParser writes for the files not left out.
bool velkRunParserLeavingOutRefused(const std::string& deviceModel, const std::vector<std::string>& jsonFiles,
                                    const std::vector<std::string>& originFiles, const std::string& outputPath,
                                    std::string* errorText, const std::string& frontType,
                                    std::vector<VelkRefusedInput>* refused);
// Writes the LN/DOI descriptions of an ICD file (deviceModel: its path;
// UTF-8 or code page 936) into the sheet "未匹配的原始数据" of the result
// workbook at workbookPath, rewriting the workbook in place only when every
// check passed. Returns true on success; stores the summary, or the error
// text on failure, through message when that is not null. Never throws.
bool velkApplyIcdDescriptionsToWorkbook(const std::string& deviceModel, const std::string& workbookPath,
                                        std::string* message);
// The word for a workbook at workbookPath that is not in the layout the
// engine writes (one saved again by a spreadsheet program, whose styles and
// cell positions are its own): the ICD import fails with it and the preview
// shows it.
std::string velkForeignWorkbookText(const std::string& workbookPath);
// Why velkRunParser would refuse the file as a JSON data file or as an
// origin report file when reading it (the message it would fail with); ""
// when it reads it. Reads the file; never throws.
std::string velkJsonDataFileProblem(const std::string& path);
std::string velkOriginFileProblem(const std::string& path);

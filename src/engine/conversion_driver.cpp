// The stages of one conversion, its entry points and the command line.
#include <exception>
#include <fstream>
#include <iterator>
#include <new>
#include <ostream>
#include <stdexcept>

#include "engine.h"
#include "json_limits.h"
#include "memory_reserve.h"
#include "platform.h"
#include "velk_engine.h"

namespace {

// Relative, so it lands in the working folder. runConversionSteps spells the same name out in its
// last message, which has to change along with this one.
const char* const kDefaultOutput = "final_sorted.xls";

// The first regular file of the working folder, in listing order, whose
// extension is exactly `extension` and whose name is not `excludedName`.
fs::path firstFileInWorkingFolder(const std::string& extension, const std::string& excludedName) {
    // The listing order is unspecified, so when several files match, which one is taken depends on
    // the file system.
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path("."))) {
        if (!entry.is_regular_file()) continue;
        const fs::path name = entry.path().filename();
        // A file called just ".xml" has an empty extension by the rules of std::filesystem and is
        // not matched.
        if (name.extension() != velkPathFromUtf8(extension)) continue;
        if (!excludedName.empty() && name == velkPathFromUtf8(excludedName)) continue;
        return name;
    }
    // An empty path means that nothing matched; both callers turn it into an exception.
    return fs::path();
}

fs::path lookUpDeviceModel() {
    fs::path found = firstFileInWorkingFolder(".xml", "");
    if (found.empty()) throw std::runtime_error("No file found with extension: .xml in current folder");
    return found;
}

fs::path lookUpJsonDataFile() {
    fs::path found = firstFileInWorkingFolder(".txt", "final_sorted.txt");
    if (found.empty()) throw std::runtime_error("No input .txt found in current folder");
    return found;
}

// A failure's text, or a short one that needs no memory when even the copy
// of the text cannot be made. Memory that ran out before any stage took up a
// file is reported with `input`, the file the call was made for.
std::string failureText(const std::exception& error, const std::string& input) {
    try {
        // Building this text can itself run out of memory, which is why it stands inside the try.
        // The fallback below has 14 characters, few enough for the buffer that common std::string
        // implementations keep inside the object.
        if (dynamic_cast<const std::bad_alloc*>(&error)) return "Memory ran out while converting " + input;
        return error.what();
    } catch (const std::bad_alloc&) {
        return "Memory ran out";
    }
}

void setFailureText(std::string* errorText, const std::exception& error, const std::string& input) {
    // Without a place for the text the caller learns of the failure only from the returned false.
    if (!errorText) return;
    try {
        *errorText = failureText(error, input);
    } catch (const std::bad_alloc&) {
        errorText->assign("Memory ran out");
    }
}

std::string quoted(const fs::path& path) {
    return quotedPath(velkPathToUtf8(path));
}

// A JSON data stage on a document read, applyJsonDataToWorkbook with the
// origin reports read ahead once the file's values are taken and its parsed
// form is freed.
void applyJsonDataDocument(WorkbookContext& context, Json& document, const fs::path& output,
                           OriginReportPreload& preload) {
    {
        // The document is given back without allocating (see JsonRelease),
        // also when the stage fails.
        const JsonRelease released(document);
        // Everything needed later has to be copied into the context here, because the document is
        // emptied at the end of this block.
        fillJsonDataBuckets(context, document);
    }
    // A conversion reaches start() more than once: after each JSON file that was read, and again
    // in the callers before the reports are added.
    preload.start();
    writeWorkbookStage(context, output);
}

void applyJsonDataFile(WorkbookContext& context, const fs::path& path, const fs::path& output,
                       OriginReportPreload& preload) {
    Json document = readJsonDataFile(path);
    applyJsonDataDocument(context, document, output, preload);
}

// The arguments are the model, the JSON data file and then the origin reports. A missing or empty
// second argument leads to a search of the working folder, while an empty first one is used as
// given.
void runConversionSteps(const std::vector<std::string>& args, bool emptyArgumentVector, std::ostream& out) {
    const fs::path output(kDefaultOutput);
    const fs::path model = (emptyArgumentVector || args.empty()) ? lookUpDeviceModel() : velkPathFromUtf8(args[0]);
    out << "[INFO] XML: " << quoted(model) << "\n";
    std::vector<OriginReportFile> originFiles;
    // Reports are numbered from 0 although they start at the third argument: with {m.xml, d.txt,
    // a.txt, b.txt}, a.txt gets 0 and b.txt gets 1.
    for (size_t i = 2; i < args.size(); ++i) originFiles.push_back(OriginReportFile{args[i], static_cast<int32_t>(i - 2)});
    OriginReportPreload preload(originFiles, output);
    WorkbookContext context;
    runStageOn(model, [&] { context = createWorkbookTemplateFromXml(model, output, ""); });
    out << "[OK] Template generated: " << quoted(output) << "\n";

    fs::path jsonPath;
    if (args.size() >= 2 && !args[1].empty()) jsonPath = velkPathFromUtf8(args[1]);
    if (jsonPath.empty()) jsonPath = lookUpJsonDataFile();
    out << "[INFO] TXT: " << quoted(jsonPath) << "\n";
    runStageOn(jsonPath, [&] { applyJsonDataFile(context, jsonPath, output, preload); });
    out << "[OK] JSON data applied: " << quoted(output) << "\n";

    if (args.size() >= 3) {
        std::vector<fs::path> originPaths;
        for (size_t i = 2; i < args.size(); ++i) originPaths.push_back(velkPathFromUtf8(args[i]));
        out << "[INFO] ORIGIN:";
        for (const fs::path& path : originPaths) out << " " << quoted(path);
        out << "\n";
        preload.start();
        for (size_t i = 0; i < originPaths.size(); ++i) {
            // addNext is not told which report to take, so this loop must run in the same order as
            // the list handed to the preload; otherwise a failure would be reported under the
            // wrong file.
            runStageOn(originPaths[i], [&] { preload.addNext(context); });
            out << "[OK] Origin loaded: " << quoted(originPaths[i]) << "\n";
        }
        // The reports are gathered in the context first and the workbook is then written once for
        // all of them.
        writeOriginStage(context, output, originPaths, model);
        out << "[OK] Origin data applied: " << quoted(output) << "\n";
    }
    out << "[OK] Generated: final_sorted.xls\n";
}

// Gives a failure the name of the input it belongs to. Only a broken bound and exhausted memory
// are reworded; other exceptions pass unchanged and must name their file themselves, as those of
// readAll do. If building the new text runs out of memory, that bad_alloc goes on to the entry
// point.
void runStageOnText(const std::string& input, const std::function<void()>& stage) {
    try {
        stage();
    } catch (const InputBoundError& error) {
        throw std::runtime_error(input + ": " + error.what());
    } catch (const std::bad_alloc&) {
        throw std::runtime_error("Memory ran out while converting " + input);
    }
}

}  // namespace

void runStageOn(const fs::path& input, const std::function<void()>& stage) {
    runStageOnText(velkPathToUtf8(input), stage);
}

// This stage has no single input, so a failure names every report, as in "a.txt, b.txt". When no
// report remains, because all were blank or left out, it names the device model instead.
void writeOriginStage(WorkbookContext& context, const fs::path& outputPath, const std::vector<fs::path>& reports,
                      const fs::path& deviceModel) {
    std::string inputs;
    for (const fs::path& report : reports) inputs += (inputs.empty() ? "" : ", ") + velkPathToUtf8(report);
    if (inputs.empty()) inputs = velkPathToUtf8(deviceModel);
    runStageOnText(inputs, [&] { writeWorkbookStage(context, outputPath); });
}

std::string readAll(const fs::path& path) {
    // A folder opens as a stream on Linux and only fails, inside the library, once read.
    std::error_code ignored;
    std::ifstream in;
    // A folder is never opened, so it ends in the same "Failed to open" as a missing file.
    if (!fs::is_directory(path, ignored)) in.open(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) throw std::runtime_error("Failed to open: " + velkPathToUtf8(path));
    const auto tooLarge = [&] {
        return std::runtime_error("Input file larger than " + std::to_string(kMaxInputFileBytes >> 20) +
                                  " MiB, the most this program reads: " + velkPathToUtf8(path));
    };
    std::error_code sizeError;
    const uintmax_t size = fs::file_size(path, sizeError);
    // A file of exactly the largest size is still accepted. The check comes before the reserve
    // below, so an oversized file is refused before memory is set aside for it.
    if (!sizeError && size > kMaxInputFileBytes) throw tooLarge();
    // A device or pipe has no size to ask, so the bound also holds while reading.
    // Exhausted memory passes on, to be reported as such with the input's path.
    std::string content;
    if (!sizeError) content.reserve(static_cast<size_t>(size));
    char buffer[65536];
    // The last piece usually fills only part of the buffer, which makes read() fail although bytes
    // arrived, so gcount() has to be asked as well. A file of 70000 bytes gives 65536, then 4464
    // with a failed read, then 0, which ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        content.append(buffer, static_cast<size_t>(in.gcount()));
        // Checked after each piece, so the content exceeds the bound by at most one buffer before
        // reading stops.
        if (content.size() > kMaxInputFileBytes) throw tooLarge();
    }
    // Reaching the end also sets the fail bit, so only the bad bit tells a real read error from a
    // normal end.
    if (in.bad()) throw std::runtime_error("Failed to read: " + velkPathToUtf8(path));
    return content;
}

const std::vector<std::string>& statBlocks() {
    static const std::vector<std::string> blocks = {"95值", "平均值", "最大值", "最小值"};
    return blocks;
}

WorkbookContext createWorkbookTemplateFromXml(const fs::path& xmlPath, const fs::path& outputPath,
                                              const std::string& frontType) {
    WorkbookContext context;
    context.xmlPath = xmlPath;
    context.frontType = frontType;
    context.metas = loadValueMetas(xmlPath);
    context.metaNames.reserve(context.metas.size());
    // The names repeat the keys of metas and are gathered only here, so code that changes metas
    // later must keep both in step.
    for (const auto& entry : context.metas) context.metaNames.insert(entry.first);
    // The template is an ordinary workbook write, made before any JSON values or reports have been
    // added to the context.
    writeWorkbookStage(context, outputPath);
    return context;
}

// Writes the whole workbook from what the context holds at that moment. Each stage calls it for
// the same output path: a model, two JSON files and some reports make 1 + 2 + 1 = 4 writes. When a
// later stage fails, the output path may therefore already hold the workbook of an earlier one.
void writeWorkbookStage(WorkbookContext& context, const fs::path& outputPath) {
    // Stays null until the context has origin data, which tells the writer that there are no
    // records to match.
    OriginData* origin = nullptr;
    if (context.hasOrigin) {
        // Every workbook matches all items against all records afresh.
        context.origin.used.clear();
        // Room for every record, so neither the marks nor their copies grow step by step.
        context.origin.used.reserve(context.origin.store.recordCount());
        origin = &context.origin;
    }
    writeExcelWorkbook(outputPath, statBlocks(), context.metas, context.jsonData, origin, context.frontType,
                       &context.sheetItems);
}

namespace {

// Reads one input through read(); when refused is not null, a failure other
// than exhausted memory leaves the file out: it is noted there, in the words
// velkJsonDataFileProblem and velkOriginFileProblem use, and true is returned.
template <class Read>
bool leftOutOnRefusal(const std::string& file, std::vector<VelkRefusedInput>* refused, Read read) {
    // Without a list to note refusals in, the exception passes through and ends the conversion.
    if (!refused) {
        read();
        return false;
    }
    try {
        read();
        return false;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const InputBoundError& refusal) {
        // The text of a broken bound does not name the file. As the exception ends here,
        // runStageOnText never gets to add the path, so it is put in front here in the same form.
        refused->push_back(VelkRefusedInput{file, velkPathToUtf8(velkPathFromUtf8(file)) + ": " + refusal.what()});
        return true;
    } catch (const std::exception& refusal) {
        refused->push_back(VelkRefusedInput{file, refusal.what()});
        return true;
    }
}

bool runParser(const std::string& deviceModel, const std::vector<std::string>& jsonFiles,
               const std::vector<std::string>& originFiles, const std::string& outputPath, std::string* errorText,
               const std::string& frontType, std::vector<VelkRefusedInput>* refused) {
    // Declared outside the try, so it still exists while the handler below composes the failure
    // text.
    MemoryReserveScope reserve;
    try {
        const fs::path model = velkPathFromUtf8(deviceModel);
        const fs::path output = outputPath.empty() ? fs::path(kDefaultOutput) : velkPathFromUtf8(outputPath);
        std::vector<OriginReportFile> origins;
        for (size_t i = 0; i < originFiles.size(); ++i) {
            // The index is the position in the caller's list, blanks included: {"", "a.txt"} gives
            // a.txt the index 1. The loop that adds the reports skips the same blanks, which keeps
            // it in step with the preload.
            if (!originFiles[i].empty()) origins.push_back(OriginReportFile{originFiles[i], static_cast<int32_t>(i)});
        }
        OriginReportPreload preload(origins, output, refused != nullptr);
        WorkbookContext context;
        runStageOn(model, [&] { context = createWorkbookTemplateFromXml(model, output, frontType); });
        for (const std::string& jsonFile : jsonFiles) {
            if (jsonFile.empty()) continue;
            const fs::path jsonPath = velkPathFromUtf8(jsonFile);
            runStageOn(jsonPath, [&] {
                Json document;
                // Only reading the file can be forgiven. A refused file leaves the stage before
                // its values are taken or the workbook is rewritten, whereas a failure in
                // applyJsonDataDocument ends the conversion even when refusals are noted.
                if (leftOutOnRefusal(jsonFile, refused, [&] { document = readJsonDataFile(jsonPath); })) return;
                applyJsonDataDocument(context, document, output, preload);
            });
        }
        // Needed for the case that no JSON file got as far as applyJsonDataDocument, because none
        // was given or all were refused.
        preload.start();
        std::vector<fs::path> originPaths;
        for (size_t i = 0; i < originFiles.size(); ++i) {
            if (originFiles[i].empty()) continue;
            const fs::path originPath = velkPathFromUtf8(originFiles[i]);
            bool leftOut = false;
            runStageOn(originPath, [&] {
                leftOut = leftOutOnRefusal(originFiles[i], refused, [&] { preload.addNext(context); });
            });
            // A report left out is not among the inputs that writeOriginStage names if the final
            // write fails.
            if (!leftOut) originPaths.push_back(originPath);
        }
        // The test is on the list as given, so the workbook is written once more even when every
        // report was blank or refused.
        if (!originFiles.empty()) writeOriginStage(context, output, originPaths, model);
        return true;
    } catch (const std::exception& e) {
        setFailureText(errorText, e, deviceModel);
        return false;
    }
}

}  // namespace

bool velkRunParser(const std::string& deviceModel, const std::vector<std::string>& jsonFiles,
                   const std::vector<std::string>& originFiles, const std::string& outputPath,
                   std::string* errorText, const std::string& frontType) {
    // The null list makes the first refused file end the conversion with false.
    return runParser(deviceModel, jsonFiles, originFiles, outputPath, errorText, frontType, nullptr);
}

bool velkRunParserLeavingOutRefused(const std::string& deviceModel, const std::vector<std::string>& jsonFiles,
                                    const std::vector<std::string>& originFiles, const std::string& outputPath,
                                    std::string* errorText, const std::string& frontType,
                                    std::vector<VelkRefusedInput>* refused) {
    std::vector<VelkRefusedInput> noted;
    const bool ok = runParser(deviceModel, jsonFiles, originFiles, outputPath, errorText, frontType, &noted);
    // The caller's list is replaced, not extended, and also when the conversion failed, so it can
    // hold refusals alongside a false result. Passing null still leaves refused files out; they
    // just go unreported.
    if (refused) *refused = std::move(noted);
    return ok;
}

// An empty result means the file can be read. The check uses the same reader and the same
// runStageOn wrapping as a conversion, so both describe a problem in the same words.
std::string velkJsonDataFileProblem(const std::string& path) {
    MemoryReserveScope reserve;
    try {
        const fs::path input = velkPathFromUtf8(path);
        runStageOn(input, [&] {
            Json document = readJsonDataFile(input);
            const JsonRelease released(document);
        });
        return "";
    } catch (const std::exception& e) {
        return failureText(e, path);
    }
}

std::string velkOriginFileProblem(const std::string& path) {
    MemoryReserveScope reserve;
    try {
        const fs::path input = velkPathFromUtf8(path);
        runStageOn(input, [&] {
            // The report is loaded into a context of its own that is dropped afterwards; only
            // whether loading throws matters, so the index 0 has no further use.
            WorkbookContext scratch;
            addOriginFileToContext(scratch, input, 0);
        });
        return "";
    } catch (const std::exception& e) {
        return failureText(e, path);
    }
}

bool velkRunParser(const std::string& deviceModel, const std::string& jsonFile,
                   const std::vector<std::string>& originFiles, const std::string& outputPath,
                   std::string* errorText, const std::string& frontType) {
    std::vector<std::string> jsonFiles;
    // An empty name gives an empty list, so the conversion runs without a JSON stage.
    if (!jsonFile.empty()) jsonFiles.push_back(jsonFile);
    return velkRunParser(deviceModel, jsonFiles, originFiles, outputPath, errorText, frontType);
}

int runCommandLine(const std::vector<std::string>& args, bool emptyArgumentVector, std::ostream& out,
                   std::ostream& err) {
    MemoryReserveScope reserve;
    try {
        runConversionSteps(args, emptyArgumentVector, out);
        return 0;
    } catch (const std::exception& e) {
        // Pushes out the progress lines first, so that they appear before the error when both
        // streams go to the same terminal.
        out.flush();
        err << "[ERR] " << e.what() << "\n";
        return runCommandLineUsage(err);
    }
}

// Returns the exit code 1 itself, so a caller can print the usage and return in one step.
int runCommandLineUsage(std::ostream& err) {
    err << "Usage:\n"
        << "  velkon <LN_D001.xml> [data.txt] [origin1.txt origin2.txt ...]\n"
        << "Or put one .xml and one .txt in current folder and run without args.\n";
    return 1;
}

std::string quotedPath(const std::string& utf8Path) {
    std::string text = "\"";
    for (const char c : utf8Path) {
        // Backslashes and quotes get a backslash in front, so C:\a is shown as "C:\\a". Going byte
        // by byte is fine for UTF-8, where no byte of a multi-byte character equals either of the
        // two.
        if (c == '\\' || c == '"') text += '\\';
        text += c;
    }
    text += '"';
    return text;
}

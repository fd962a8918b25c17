// The workbook box of the preview page: the workbook shown, the configured
// output and every result workbook of a trace workspace, each once.
#include <filesystem>
#include <system_error>

#include "app_state.h"
#include "ledger_page.h"
#include "platform.h"
#include "preview_page.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned kWorkbookLabelLimit = 90;
const char kWorkbookFileName[] = "final_sorted.xls";
const char kMonitorFolderPrefix[] = "monitor_";

bool pathExists(const std::string& path) {
    std::error_code error;
    return fs::exists(velkPathFromUtf8(path), error);
}

// An empty setting falls back to a relative folder, which resolves against the process's current
// directory. The walk and the labels both take their root from here, so they agree.
std::string traceRootOf(const VelkToolConfig& config) {
    return config.traceRoot.empty() ? std::string("runtime\\trace_data") : config.traceRoot;
}

// The workspace workbooks in the order the walk yields them. Folders that
// may not be read are skipped; the first other error ends the walk.
std::vector<std::string> traceWorkbooks(const std::string& root) {
    std::vector<std::string> found;
    std::error_code error;
    const fs::path rootPath = velkPathFromUtf8(root);
    if (!fs::exists(rootPath, error) || error) return found;
    fs::recursive_directory_iterator walk(rootPath, fs::directory_options::skip_permission_denied, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        // A separate error code, so that a failed type query drops only this entry; the loop
        // condition tests the other one and would end the walk.
        std::error_code typeError;
        if (walk->path().filename() == velkPathFromUtf8(kWorkbookFileName) && walk->is_regular_file(typeError)) {
            found.push_back(velkPathToUtf8(walk->path()));
        }
    }
    return found;
}

// Returns an index into choices, or -1 when there are none. Paths are compared in the normalized
// form that also removes duplicates, so another spelling of a listed file still matches; an
// unlisted path selects the first entry.
int selectionFor(const std::vector<PreviewWorkbookChoice>& choices, const std::string& preferredPath) {
    if (choices.empty()) return -1;
    if (preferredPath.empty()) return 0;
    const std::string preferred = normalizedPathPrefix(preferredPath);
    for (size_t i = 0; i < choices.size(); ++i) {
        if (normalizedPathPrefix(choices[i].path) == preferred) return static_cast<int>(i);
    }
    return 0;
}

// The selection counts rows in vector order. CB_ADDSTRING keeps that order only in a box without
// CBS_SORT.
void fillWorkbookBox(HWND box, const std::vector<PreviewWorkbookChoice>& choices, int selection) {
    SendMessageW(box, CB_RESETCONTENT, 0, 0);
    for (const PreviewWorkbookChoice& choice : choices) {
        const std::wstring label = u8w(choice.label);
        SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(label.c_str()));
    }
    if (selection >= 0) SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(selection), 0);
}

}  // namespace

std::string previewWorkbookLabel(const std::string& path, const std::string& traceRoot) {
    const fs::path file = velkPathFromUtf8(path);
    const fs::path folder = file.parent_path();
    const std::string folderName = velkPathToUtf8(folder.filename());
    // sizeof counts the terminating NUL, so minus 1 gives the prefix's 8 characters: folder
    // "monitor_12" is labelled "12".
    if (folderName.compare(0, sizeof(kMonitorFolderPrefix) - 1, kMonitorFolderPrefix) == 0) {
        return truncateText(folderName.substr(sizeof(kMonitorFolderPrefix) - 1), kWorkbookLabelLimit);
    }
    std::error_code error;
    const fs::path relative = fs::relative(folder, velkPathFromUtf8(traceRoot), error);
    if (!error) {
        const std::string text = velkPathToUtf8(relative);
        // A folder below the root is named by its relative path, "a\b" for root\a\b. An empty
        // result or a leading ".." means it lies elsewhere, and the whole folder path is used.
        if (!text.empty() && text.compare(0, 2, "..") != 0) return text;
    }
    if (!folder.empty()) return velkPathToUtf8(folder);
    return velkPathToUtf8(file.filename());
}

void addPreviewWorkbookChoice(AppState& /*state*/, std::vector<PreviewWorkbookChoice>& choices,
                              std::set<std::string>& seen, const std::string& path, const VelkToolConfig& config) {
    if (path.empty() || !pathExists(path)) return;
    // The normalized path serves only as the key; the choice keeps the spelling it came with, so
    // the first caller's spelling wins.
    if (!seen.insert(normalizedPathPrefix(path)).second) return;
    choices.push_back(PreviewWorkbookChoice{previewWorkbookLabel(path, traceRootOf(config)), path});
}

void refreshPreviewWorkbookChoices(AppState& state, const std::string& preferredPath) {
    if (!state.workbookCombo || !state.mainWindow) return;
    const VelkToolConfig config = readConfig(state.mainWindow);
    std::vector<PreviewWorkbookChoice> choices;
    std::set<std::string> seen;
    // The order of the calls is the order in the box: preferred path, configured output, then the
    // walk's finds. An existing preferred path therefore comes first, and the walk meeting it
    // again adds nothing.
    addPreviewWorkbookChoice(state, choices, seen, preferredPath, config);
    addPreviewWorkbookChoice(state, choices, seen, config.outputPath, config);
    for (const std::string& workbook : traceWorkbooks(traceRootOf(config))) {
        addPreviewWorkbookChoice(state, choices, seen, workbook, config);
    }
    fillWorkbookBox(state.workbookCombo, choices, selectionFor(choices, preferredPath));
    // The move comes last because filling the box and finding the selection still read the local
    // list.
    state.workbookChoices = std::move(choices);
}

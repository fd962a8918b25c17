// Rules behind the pages' choice boxes and file fields that need no window.
#include <algorithm>

#include "desktop_rules.h"

// Turns box positions and file field texts into the values the pages work with, from the arguments
// alone. A position outside a box, such as -1 for no selection, gives no filter or keeps the
// current zoom. Adding a JSON path rewrites the whole field, so "a;b" plus "b" becomes two lines,
// while adding an origin path leaves the existing text as it stands.
std::string jsonDataFieldWith(const std::string& fieldText, const std::string& path) {
    std::vector<std::string> list = splitPathList(fieldText);
    if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
    return joinPaths(list);
}

std::string originFieldWith(const std::string& fieldText, const std::string& path) {
    std::string text = fieldText;
    if (!text.empty() && text.back() != '\n' && text.back() != '\r') text += "\r\n";
    return text + path;
}

int typeFilterForSelection(int selection) {
    // The result -1 lets every row type through, while 0 at position 4 is a real type to match.
    static const int kTypes[] = {-1, 1, 2, 3, 0};
    if (selection < 0 || selection >= 5) return -1;
    return kTypes[selection];
}

std::string phaseFilterForSelection(int selection) {
    static const char* const kPhases[] = {"", "A", "B", "C", "T"};
    if (selection < 0 || selection >= 5) return "";
    return kPhases[selection];
}

int zoomPercentForSelection(int selection, int current) {
    static const int kZooms[] = {80, 100, 125, 150};
    if (selection < 0 || selection >= 4) return current;
    return kZooms[selection];
}

std::string monitorKeyAfterCloseUp(const std::string& currentKey, const std::string& pendingKey) {
    return currentKey.empty() ? pendingKey : currentKey;
}

std::string preferredPreviewWorkbook(const std::string& currentWorkbookPath, const std::string& outputPath) {
    return currentWorkbookPath.empty() ? outputPath : currentWorkbookPath;
}

bool previewNeedsLoading(bool sheetsEmpty, const std::string& preferredPath, bool preferredExists) {
    // Sheets already loaded stay, even when a different workbook is now preferred.
    return sheetsEmpty && !preferredPath.empty() && preferredExists;
}

bool xmlNeedsRegenerating(bool xmlStale, const std::string& generatedXml) {
    return xmlStale || generatedXml.empty();
}

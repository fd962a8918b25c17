// The multi-line file fields hold one path a line; these read and write them.
#include <fstream>
#include <iterator>

#include "desktop_rules.h"
#include "platform.h"

// Converts between the text of a file field and a list of paths, and reads whole files. Semicolons
// and line breaks both end a path, and empty pieces are dropped, so CR LF adds no entry of its
// own.
std::vector<std::string> splitPathList(const std::string& text) {
    std::vector<std::string> list;
    std::string line;
    auto takeLine = [&]() {
        std::string path = trimCopy(line);
        if (!path.empty()) list.push_back(path);
        line.clear();
    };
    for (char c : text) {
        if (c == ';' || c == '\r' || c == '\n') {
            takeLine();
        } else {
            line += c;
        }
    }
    takeLine();
    return list;
}

std::string joinPaths(const std::vector<std::string>& list) {
    std::string text;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0 && !text.empty()) text += "\r\n";
        text += list[i];
    }
    return text;
}

std::string readAllText(const std::string& path) {
    std::ifstream in(velkPathFromUtf8(path), std::ios::binary);
    // A file that cannot be opened gives the same result as an empty one.
    if (!in) return std::string();
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

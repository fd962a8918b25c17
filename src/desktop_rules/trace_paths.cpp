// Recognising a trace workspace by its path, listing its input files and
// reading single members of its trace_context.json. No window is involved.
#include <algorithm>
#include <filesystem>

#include "desktop_rules.h"
#include "json_records.h"
#include "platform.h"

namespace {

// The extension is compared exactly, so "jsondata_1.json" passes while "jsondata_1.TXT" and
// "jsondata_1.csv" do not.
bool isJsonDataName(const std::string& name, const std::string& extension) {
    return startsWith(name, "jsondata") && (extension == ".txt" || extension == ".json");
}

bool isOriginName(const std::string& name, const std::string& extension) {
    return startsWith(name, "origin") && extension == ".txt";
}

// The regular files directly in dir whose name and extension pass the
// test, sorted by the bytes of their full path. A symbolic link counts when
// it leads to a regular file.
template <typename NameTest>
std::vector<std::string> collectWorkspaceFiles(const std::string& dir, NameTest accepts) {
    std::vector<std::string> files;
    const std::filesystem::path folder = velkPathFromUtf8(dir);
    // A folder that does not exist gives an empty list rather than an exception.
    if (!std::filesystem::is_directory(folder)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // With an error code, an entry whose type cannot be read is skipped; the overload without
        // one would throw and end the whole listing.
        std::error_code error;
        if (!entry.is_regular_file(error)) continue;
        const std::filesystem::path& path = entry.path();
        if (!accepts(velkPathToUtf8(path.filename()), velkPathToUtf8(path.extension()))) continue;
        files.push_back(velkPathToUtf8(path));
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

// An empty path equals nothing here, not even another empty path.
bool sameTraceDir(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    return normalizedPathPrefix(a) == normalizedPathPrefix(b);
}

// An empty path or folder sets no restriction and counts as a match, the reverse of sameTraceDir.
bool pathIsUnderDir(const std::string& path, const std::string& dir) {
    if (path.empty() || dir.empty()) return true;
    const std::string normalPath = normalizedPathPrefix(path);
    const std::string normalDir = normalizedPathPrefix(dir);
    if (normalPath == normalDir) return true;
    // The comparison must end at a separator, or "d:\run10" would pass as lying under "d:\run1". A
    // folder that already ends in one, such as a drive root, must not get a second.
    if (endsWith(normalDir, "\\")) return startsWith(normalPath, normalDir);
    return startsWith(normalPath, normalDir + "\\");
}

std::vector<std::string> collectJsonDataFiles(const std::string& dir) {
    return collectWorkspaceFiles(dir, isJsonDataName);
}

std::vector<std::string> collectOriginFiles(const std::string& dir) {
    return collectWorkspaceFiles(dir, isOriginName);
}

// The result has one text per name, in the order asked for, and a member that is absent leaves its
// text empty. The values are all or nothing on failure: if the third member throws, the two
// already read are dropped too.
std::vector<std::string> contextStringValues(const std::string& path, const std::vector<std::string>& names) {
    std::vector<std::string> texts(names.size());
    try {
        if (!std::filesystem::exists(velkPathFromUtf8(path))) return texts;
        const nlohmann::json root = parseJsonWithinDepth(readAllText(path));
        if (!root.is_object()) return texts;
        for (size_t i = 0; i < names.size(); ++i) {
            const auto member = root.find(names[i]);
            if (member != root.end()) texts[i] = jsonScalarString(*member);
        }
        return texts;
    } catch (const std::exception&) {
        return std::vector<std::string>(names.size());
    }
}

std::string contextStringValue(const std::string& path, const std::string& name) {
    // One name always gives a list of one text, on failure as well, so front() has an element to
    // return.
    return contextStringValues(path, {name}).front();
}

// Two text rules the pages share: the normal form in which paths of trace
// workspaces and workbooks are compared, and the cutting of long labels.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "desktop_rules.h"
#include "platform.h"

namespace {

std::string withBackslashes(std::string text) {
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

// Length of the UTF-8 character that begins with this byte; 1 for a byte
// that begins none, so broken text is still cut somewhere.
size_t utf8SequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF7) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

}  // namespace

std::string normalizedPathPrefix(const std::string& path) {
    try {
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(velkPathFromUtf8(path), error);
        if (error) return withBackslashes(path);
        return withBackslashes(velkPathToUtf8(absolute.lexically_normal()));
    } catch (const std::exception&) {
        return withBackslashes(path);
    }
}

std::string truncateText(const std::string& text, unsigned limit) {
    if (text.size() <= limit) return text;
    size_t kept = 0;
    while (kept < text.size()) {
        const size_t next = kept + utf8SequenceLength(static_cast<unsigned char>(text[kept]));
        if (next > limit) break;
        kept = next;
    }
    return text.substr(0, kept) + "...";
}

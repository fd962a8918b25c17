// Replacing a file safely: the file behind the links gets its new content
// only once that is complete, so a failed write leaves the previous file as it
// was; a file marked read-only, or one this process may not write, stays.
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "engine.h"
#include "platform.h"

namespace {

// Links longer than this chain (or looping) are left unresolved and then refused.
const int kMaxLinkHops = 40;

}  // namespace

fs::path fileBehindLinks(const fs::path& path) {
    fs::path current = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(current, error)) || error) return current;
        const fs::path next = fs::read_symlink(current, error);
        if (error) return current;
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return current;
}

bool replacementTargetRefused(const fs::path& target) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(target, error);
    if (status.type() == fs::file_type::not_found) return false;
    if (error || !fs::is_regular_file(status)) return true;
    // A file marked read-only (no write permission for its owner; on Windows
    // its read-only attribute) stays, even for a process that could write it
    // anyway (root, or Wine run as root).
    if ((status.permissions() & fs::perms::owner_write) == fs::perms::none) return true;
    // Renaming over a file needs no right to the file itself; opening it does.
    // Appending nothing leaves it unchanged while honouring its mode, its
    // attributes or its immutable flag.
    std::ofstream probe(target, std::ios::out | std::ios::app | std::ios::binary);
    return !probe.is_open();
}

void replaceFileSafely(const fs::path& target, const std::function<void(std::ostream&)>& writeContent,
                       const std::string& openFailure, const std::string& writeFailure) {
    // A link stays a link: the file it names gets the new content.
    const fs::path file = fileBehindLinks(target);
    if (replacementTargetRefused(file)) throw std::runtime_error(openFailure);
    switch (velkWriteNewContent(file, writeContent)) {
    case VelkReplaceOutcome::replaced:
    case VelkReplaceOutcome::writtenInPlace:
        return;
    case VelkReplaceOutcome::cannotWrite:
        throw std::runtime_error(openFailure);
    case VelkReplaceOutcome::writeFailed:
        break;
    }
    throw std::runtime_error(writeFailure);
}

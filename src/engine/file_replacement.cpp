// Replacing a file safely: new content is written beside the file and moved
// over it only once complete, so a failed write leaves the previous file as it was.
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "engine.h"

namespace {

// Links longer than this chain (or looping) are left unresolved and then refused.
const int kMaxLinkHops = 40;

// Removes the half-written file unless it was put in place.
struct TemporaryFile {
    fs::path path;
    bool committed = false;
    ~TemporaryFile() {
        if (committed) return;
        std::error_code ignored;
        fs::remove(path, ignored);
    }
};

bool isRegularFileItself(const fs::path& path) {
    std::error_code ignored;
    return fs::is_regular_file(fs::symlink_status(path, ignored));
}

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

void replaceFileSafely(const fs::path& target, const std::string& temporarySuffix,
                       const std::function<void(std::ostream&)>& writeContent, const std::string& openFailure,
                       const std::string& writeFailure) {
    // A link stays a link: the file it names gets the new content.
    const fs::path file = fileBehindLinks(target);
    if (replacementTargetRefused(file)) throw std::runtime_error(openFailure);
    // The name is complete before the clean-up owns it: a name left half made
    // (memory ran out) would be the file itself.
    fs::path temporaryName = file;
    temporaryName += temporarySuffix;
    TemporaryFile temporary;
    temporary.path = std::move(temporaryName);
    {
        std::ofstream out(temporary.path, std::ios::out | std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error(openFailure);
        writeContent(out);
        out.flush();
        if (!out) throw std::runtime_error(writeFailure);
        out.close();
        if (!out) throw std::runtime_error(writeFailure);
    }
    std::error_code error;
    if (isRegularFileItself(temporary.path) && isRegularFileItself(file)) {
        // The replacement keeps the access rights the file had.
        const fs::perms rights = fs::status(file, error).permissions();
        if (!error) fs::permissions(temporary.path, rights, fs::perm_options::replace, error);
    }
    fs::rename(temporary.path, file, error);
    if (error) throw std::runtime_error(openFailure);
    temporary.committed = true;
}

// Giving a file new content without touching anything of another's name: the
// content goes to a file made fresh beside it under a random name (made only
// if no entry of that name exists, so no link is followed and no FIFO
// opened), takes on what the file had, and is renamed over it once complete.
// A file with other hard links, or one whose folder takes no new file (or
// whose owner, group, mode or ACL a new file could not keep), gets the
// completed content written into it in place instead.
#include <cctype>
#include <ostream>
#include <streambuf>
#include <system_error>
#include <vector>

#include "platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace fs = std::filesystem;

namespace {

// Tries with names that turn out to be taken before giving up on the folder;
// with random names only a test ever sees a second try.
const int kNameAttempts = 64;

#ifdef _WIN32
using NativeFile = HANDLE;
const NativeFile kNoFile = INVALID_HANDLE_VALUE;

bool writeAll(NativeFile file, const char* data, size_t size) {
    while (size > 0) {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(file, data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}
#else
using NativeFile = int;
const NativeFile kNoFile = -1;

bool writeAll(NativeFile file, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(file, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}
#endif

// An output stream's buffer over a file the caller opened; a failed write
// breaks the stream and every later one.
class FileBuffer : public std::streambuf {
public:
    explicit FileBuffer(NativeFile file) : file_(file), buffer_(1 << 16) {
        setp(buffer_.data(), buffer_.data() + buffer_.size());
    }
    bool failed() const { return failed_; }

protected:
    int_type overflow(int_type c) override {
        if (!drain()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return drain() ? 0 : -1; }

private:
    bool drain() {
        if (!failed_ && !writeAll(file_, pbase(), static_cast<size_t>(pptr() - pbase()))) failed_ = true;
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        return !failed_;
    }
    NativeFile file_;
    std::vector<char> buffer_;
    bool failed_ = false;
};

// Runs the content writer into the file; false when any write failed.
bool writeContentInto(NativeFile file, const VelkContentWriter& write) {
    FileBuffer buffer(file);
    std::ostream out(&buffer);
    write(out);
    out.flush();
    return out.good() && !buffer.failed();
}

std::string randomName(const std::string& base) {
    std::string guid;
    if (!velkNewGuidText(guid)) return std::string();
    std::string name = base + ".";
    for (char c : guid) {
        if (std::isxdigit(static_cast<unsigned char>(c))) name += c;
    }
    return name + ".tmp";
}

// A file this process made; closed, and removed unless kept, on every way out.
struct MadeFile {
    NativeFile handle = kNoFile;
    fs::path path;  // empty for a file that has no name
    bool keep = false;
#ifndef _WIN32
    dev_t device = 0;  // what it is, so that only this file is ever removed
    ino_t inode = 0;
#endif
    MadeFile() = default;
    MadeFile(const MadeFile&) = delete;
    MadeFile& operator=(const MadeFile&) = delete;
    bool close();
    ~MadeFile();
};

#ifdef _WIN32

bool MadeFile::close() {
    const bool closed = handle == kNoFile || CloseHandle(handle);
    handle = kNoFile;
    return closed;
}

MadeFile::~MadeFile() {
    close();
    if (!keep && !path.empty()) DeleteFileW(path.c_str());
}

#else

bool MadeFile::close() {
    const bool closed = handle == kNoFile || ::close(handle) == 0;
    handle = kNoFile;
    return closed;
}

MadeFile::~MadeFile() {
    close();
    if (keep || path.empty()) return;
    // Only the file made here goes: should another have put something at its
    // name meanwhile, that stays.
    struct stat now{};
    if (lstat(path.c_str(), &now) == 0 && now.st_dev == device && now.st_ino == inode) ::unlink(path.c_str());
}

#endif

// Makes a new file in `folder` under the first name from `names` that nothing
// has; false when the folder takes no new file.
bool makeExclusively(MadeFile& made, const fs::path& folder, const std::string& base, const VelkNameSource& names,
                     bool temporary) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string name = names ? names() : randomName(base);
        if (name.empty()) return false;
        const fs::path path = folder / velkPathFromUtf8(name);
#ifdef _WIN32
        const DWORD flags = temporary ? FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE : FILE_ATTRIBUTE_NORMAL;
        made.handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC, 0, nullptr,
                                  CREATE_NEW, flags, nullptr);
        if (made.handle != kNoFile) {
            made.path = temporary ? fs::path() : path;
            return true;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return false;
#else
        made.handle = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, temporary ? 0600 : 0666);
        if (made.handle != kNoFile) {
            struct stat madeStatus{};
            if (fstat(made.handle, &madeStatus) != 0) {
                ::unlink(path.c_str());
                made.close();
                return false;
            }
            made.path = path;
            made.device = madeStatus.st_dev;
            made.inode = madeStatus.st_ino;
            if (temporary && ::unlink(path.c_str()) == 0) made.path.clear();
            return true;
        }
        if (errno != EEXIST && errno != EINTR) return false;
#endif
    }
    return false;
}

// The completed content in a scratch file of the system's temporary folder
// that has no name (or loses it at once), so nothing of it is left behind.
VelkReplaceOutcome writeScratch(MadeFile& scratch, const std::string& base, const VelkContentWriter& write,
                                const VelkNameSource& names) {
    std::error_code error;
    const fs::path folder = fs::temp_directory_path(error);
    if (error) return VelkReplaceOutcome::cannotWrite;
#if defined(O_TMPFILE)
    if (!names) scratch.handle = ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_EXCL | O_CLOEXEC, 0600);
#endif
    if (scratch.handle == kNoFile && !makeExclusively(scratch, folder, base, names, true)) {
        return VelkReplaceOutcome::cannotWrite;
    }
    return writeContentInto(scratch.handle, write) ? VelkReplaceOutcome::writtenInPlace
                                                   : VelkReplaceOutcome::writeFailed;
}

#ifdef _WIN32

struct Handle {
    HANDLE value;
    explicit Handle(HANDLE h) : value(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (value != INVALID_HANDLE_VALUE) CloseHandle(value);
    }
};

// What the file was before the new content.
struct FileState {
    bool exists = false;
    DWORD attributes = 0;
};

// ReplaceFileW refuses a relative name (Wine's, at least).
fs::path usableName(const fs::path& given) {
    std::error_code error;
    const fs::path absolute = fs::absolute(given, error);
    return error ? given : absolute;
}

bool readState(const fs::path& file, FileState& state) {
    state.attributes = GetFileAttributesW(file.c_str());
    state.exists = state.attributes != INVALID_FILE_ATTRIBUTES;
    return !state.exists || (state.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// Copies the complete scratch content into the file itself and cuts it there.
VelkReplaceOutcome copyIntoFile(const fs::path& file, const FileState&, MadeFile& scratch) {
    Handle target(CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (target.value == INVALID_HANDLE_VALUE) return VelkReplaceOutcome::cannotWrite;
    if (SetFilePointer(scratch.handle, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
        return VelkReplaceOutcome::writeFailed;
    }
    std::vector<char> chunk(1 << 16);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(scratch.handle, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr)) {
            return VelkReplaceOutcome::writeFailed;
        }
        if (got == 0) break;
        if (!writeAll(target.value, chunk.data(), got)) return VelkReplaceOutcome::writeFailed;
    }
    if (!SetEndOfFile(target.value) || !FlushFileBuffers(target.value)) return VelkReplaceOutcome::writeFailed;
    return VelkReplaceOutcome::writtenInPlace;
}

// The file's access rights for the new file; ReplaceFileW keeps them too
// where it can, this holds where it does not.
bool takeOnWhatTheFileHad(MadeFile& fresh, const fs::path& file, const FileState&) {
    const SECURITY_INFORMATION parts = DACL_SECURITY_INFORMATION;
    DWORD needed = 0;
    GetFileSecurityW(file.c_str(), parts, nullptr, 0, &needed);
    if (needed == 0) return false;
    std::vector<unsigned char> descriptor(needed);
    if (!GetFileSecurityW(file.c_str(), parts, descriptor.data(), needed, &needed)) return false;
    return SetKernelObjectSecurity(fresh.handle, parts, descriptor.data()) != 0;
}

bool hasOtherLinks(const fs::path& file, const FileState&) {
    Handle handle(CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (handle.value == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle.value, &info)) return false;
    return info.nNumberOfLinks > 1;
}

bool finishWriting(MadeFile& fresh) { return FlushFileBuffers(fresh.handle) && fresh.close(); }

bool putInItsPlace(MadeFile& fresh, const fs::path& file, const FileState& state) {
    if (!state.exists) return MoveFileExW(fresh.path.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    // ReplaceFileW keeps them on Windows; Wine's does not.
    const DWORD kept = state.attributes & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                           FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    if (kept != 0 && !SetFileAttributesW(fresh.path.c_str(), kept)) return false;
    return ReplaceFileW(file.c_str(), fresh.path.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                        nullptr) != 0;
}

#else

// What the file was before the new content.
struct FileState {
    bool exists = false;
    struct stat status {};
};

fs::path usableName(const fs::path& given) { return given; }

bool readState(const fs::path& file, FileState& state) {
    state.exists = lstat(file.c_str(), &state.status) == 0;
    if (!state.exists) return errno == ENOENT;
    return S_ISREG(state.status.st_mode);
}

bool hasOtherLinks(const fs::path&, const FileState& state) { return state.status.st_nlink > 1; }

bool finishWriting(MadeFile& fresh) { return fsync(fresh.handle) == 0 && fresh.close(); }

bool putInItsPlace(MadeFile& fresh, const fs::path& file, const FileState&) {
    return ::rename(fresh.path.c_str(), file.c_str()) == 0;
}

// Gives the new file the owner, group, mode and ACL of the file; false when
// one of them cannot be had.
bool takeOnWhatTheFileHad(MadeFile& made, const fs::path& file, const FileState& state) {
    const int fresh = made.handle;
    const struct stat& old = state.status;
    struct stat now{};
    if (fstat(fresh, &now) != 0) return false;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && fchown(fresh, old.st_uid, old.st_gid) != 0 &&
        (now.st_uid != old.st_uid || fchown(fresh, static_cast<uid_t>(-1), old.st_gid) != 0)) {
        return false;
    }
    // After the owner: a change of owner clears the set-user and set-group bits.
    if (fchmod(fresh, old.st_mode & 07777) != 0) return false;
    static const char kAcl[] = "system.posix_acl_access";
    const ssize_t size = getxattr(file.c_str(), kAcl, nullptr, 0);
    if (size > 0) {
        std::vector<char> acl(static_cast<size_t>(size));
        const ssize_t got = getxattr(file.c_str(), kAcl, acl.data(), acl.size());
        if (got <= 0 || fsetxattr(fresh, kAcl, acl.data(), static_cast<size_t>(got), 0) != 0) return false;
    } else if (errno == ENODATA) {
        // The folder's default ACL gave the new file one the file did not have.
        if (fremovexattr(fresh, kAcl) != 0 && errno != ENODATA && errno != ENOTSUP) return false;
    } else if (errno != ENOTSUP) {
        return false;
    }
    struct stat taken{};
    return fstat(fresh, &taken) == 0 && taken.st_uid == old.st_uid && taken.st_gid == old.st_gid &&
           (taken.st_mode & 07777) == (old.st_mode & 07777);
}

// Copies the complete scratch content into the file itself, the same file
// still, and cuts it there.
VelkReplaceOutcome copyIntoFile(const fs::path& file, const FileState& state, MadeFile& scratch) {
    const struct stat& old = state.status;
    struct Fd {
        int value;
        ~Fd() {
            if (value >= 0) ::close(value);
        }
    } target{::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    struct stat opened{};
    if (target.value < 0 || fstat(target.value, &opened) != 0 || !S_ISREG(opened.st_mode) ||
        opened.st_dev != old.st_dev || opened.st_ino != old.st_ino) {
        return VelkReplaceOutcome::cannotWrite;
    }
    const off_t size = lseek(scratch.handle, 0, SEEK_END);
    if (size < 0) return VelkReplaceOutcome::writeFailed;
#ifdef FALLOC_FL_KEEP_SIZE
    // Room for all of it before the first byte changes, where the file system can promise it.
    if (size > 0 && fallocate(target.value, FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
        (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
        return VelkReplaceOutcome::writeFailed;
    }
#endif
    std::vector<char> chunk(1 << 16);
    for (off_t at = 0; at < size;) {
        const ssize_t got = pread(scratch.handle, chunk.data(), chunk.size(), at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return VelkReplaceOutcome::writeFailed;
        if (!writeAll(target.value, chunk.data(), static_cast<size_t>(got))) return VelkReplaceOutcome::writeFailed;
        at += got;
    }
    if (ftruncate(target.value, size) != 0 || fsync(target.value) != 0) return VelkReplaceOutcome::writeFailed;
    const int fd = target.value;
    target.value = -1;
    return ::close(fd) == 0 ? VelkReplaceOutcome::writtenInPlace : VelkReplaceOutcome::writeFailed;
}

#endif

}  // namespace

VelkReplaceOutcome velkWriteNewContent(const fs::path& given, const VelkContentWriter& write,
                                       const VelkNameSource& names) {
    const fs::path file = usableName(given);
    FileState state;
    if (!readState(file, state)) return VelkReplaceOutcome::cannotWrite;
    const std::string base = velkPathToUtf8(file.filename());
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    if (!state.exists || !hasOtherLinks(file, state)) {
        MadeFile fresh;
        if (makeExclusively(fresh, folder, base, names, false) &&
            (!state.exists || takeOnWhatTheFileHad(fresh, file, state))) {
            if (!writeContentInto(fresh.handle, write) || !finishWriting(fresh)) return VelkReplaceOutcome::writeFailed;
            if (!putInItsPlace(fresh, file, state)) return VelkReplaceOutcome::cannotWrite;
            fresh.keep = true;
            return VelkReplaceOutcome::replaced;
        }
        if (!state.exists) return VelkReplaceOutcome::cannotWrite;
    }
    // Written in place: the content is completed first where it has no name.
    MadeFile scratch;
    const VelkReplaceOutcome written = writeScratch(scratch, base, write, names);
    if (written != VelkReplaceOutcome::writtenInPlace) return written;
    return copyIntoFile(file, state, scratch);
}

// The origin reports of a conversion, read ahead on a thread of their own.
#include <new>
#include <stdexcept>
#include <system_error>

#include "engine.h"
#include "velk_text.h"
#include "platform.h"

namespace {

bool sameAsciiNamePrefix(const std::string& name, const std::string& prefix) {
    if (name.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (asciiLower(name[i]) != asciiLower(prefix[i])) return false;
    }
    return true;
}

// Whether reading `input` before the stages write `output` could read other
// bytes than reading it afterwards: when it is, or may be, the output (a
// name of it, or one of the new files made beside it, whose names start
// with its name). Unsure answers say yes.
bool mayBeWrittenByStages(const fs::path& input, const fs::path& output) {
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(input, error))) return true;
    const fs::file_status outputStatus = fs::symlink_status(output, error);
    if (fs::is_symlink(outputStatus)) return true;
    if (fs::exists(outputStatus) && fs::equivalent(input, output, error)) return true;
    const fs::path inputName = fs::weakly_canonical(input, error).filename();
    if (error) return true;
    return sameAsciiNamePrefix(velkPathToUtf8(inputName), velkPathToUtf8(output.filename()));
}

bool ranOutOfMemory(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

OriginReportPreload::OriginReportPreload(std::vector<OriginReportFile> files, const fs::path& output,
                                         bool leaveOutRefused)
    : files_(std::move(files)), leaveOutRefused_(leaveOutRefused), refusals_(files_.size()) {
    if (sizeof(void*) == 4 || files_.empty()) return;
    try {
        for (const OriginReportFile& file : files_) {
            const fs::path path = velkPathFromUtf8(file.name);
            if (mayBeWrittenByStages(path, output)) return;
            paths_.push_back(path);
        }
    } catch (const std::exception&) {
        return;  // the same failure comes again in its turn
    }
    mayReadAhead_ = true;
}

void OriginReportPreload::start() {
    if (!mayReadAhead_ || ahead_ || taken_ > 0) return;
    try {
        worker_ = std::thread([this] { loadAll(); });
        ahead_ = true;
    } catch (const std::system_error&) {
        mayReadAhead_ = false;  // no thread to be had: each file is loaded in its turn
    }
}

OriginReportPreload::~OriginReportPreload() {
    stop_ = true;
    if (worker_.joinable()) worker_.join();
}

void OriginReportPreload::addNext(WorkbookContext& context) {
    if (taken_ == files_.size()) throw std::logic_error("every origin report has been added");
    const size_t next = taken_++;
    if (!ahead_) {
        loadOriginFile(context, velkPathFromUtf8(files_[next].name), files_[next].originIndex, nullptr, leaveOutRefused_);
        return;
    }
    if (worker_.joinable()) worker_.join();
    if (refusals_[next]) std::rethrow_exception(refusals_[next]);
    if (next == loadedCount_) {
        if (!ranOutOfMemory(failure_)) std::rethrow_exception(failure_);
        // Memory that ran out beside the earlier stages may suffice now: the
        // files are loaded again, each in its turn and named in its own failure.
        ahead_ = false;
        loaded_ = WorkbookContext();
        for (size_t i = 0; i <= next; ++i) {
            if (i < next && refusals_[i]) continue;  // left out already
            runStageOn(paths_[i], [&] {
                loadOriginFile(context, paths_[i], files_[i].originIndex, nullptr, leaveOutRefused_);
            });
        }
        return;
    }
    if (taken_ == files_.size()) {
        context.origin = std::move(loaded_.origin);
        context.hasOrigin = loaded_.hasOrigin;
    }
}

void OriginReportPreload::loadAll() {
    for (; loadedCount_ < files_.size() && !stop_; ++loadedCount_) {
        try {
            loadOriginFile(loaded_, paths_[loadedCount_], files_[loadedCount_].originIndex, &stop_, leaveOutRefused_);
        } catch (const OriginLoadStopped&) {
            return;
        } catch (const std::exception& refusal) {
            // A refused file left out adds nothing; the loading goes on with the next.
            if (leaveOutRefused_ && !dynamic_cast<const std::bad_alloc*>(&refusal)) {
                refusals_[loadedCount_] = std::current_exception();
                continue;
            }
            failure_ = std::current_exception();
            return;
        } catch (...) {
            failure_ = std::current_exception();
            return;
        }
    }
}

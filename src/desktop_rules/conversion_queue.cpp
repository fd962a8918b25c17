// The waiting conversions of trace workspaces, one per workspace at most.
#include "conversion_queue.h"

#include <algorithm>

#include "desktop_rules.h"

namespace {

// Two texts for one workspace (slashes against backslashes) share one key.
std::string workspaceKey(const std::string& dir) { return dir.empty() ? std::string() : normalizedPathPrefix(dir); }

}  // namespace

bool ConversionQueue::request(const WorkspaceConversionJob& job) {
    const std::string key = workspaceKey(job.dir);
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    for (WorkspaceConversionJob& waiting : waiting_) {
        if (workspaceKey(waiting.dir) != key) continue;
        // Summed before the overwrite below, which would lose the earlier count: 2 events waiting
        // and 1 arriving give 3.
        const int served = waiting.events + job.events;
        // Replaced in place, so the workspace keeps its turn in the queue.
        waiting = job;
        waiting.events = served;
        return false;
    }
    waiting_.push_back(job);
    // Wakes all, because take() and waitWhileRunning() wait on the same condition variable and a
    // single wake-up could reach the wrong one.
    changed_.notify_all();
    return true;
}

bool ConversionQueue::take(WorkspaceConversionJob& job) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return closed_ || !waiting_.empty(); });
    if (closed_) return false;
    job = std::move(waiting_.front());
    waiting_.pop_front();
    // Set under the same lock as the pop, so a job is never seen as neither waiting nor running;
    // dropWaitingOf() followed by waitWhileRunning() relies on this.
    running_ = true;
    runningKey_ = workspaceKey(job.dir);
    return true;
}

// Must follow each successful take(), or waitWhileRunning() for that workspace keeps blocking.
void ConversionQueue::finished() {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    runningKey_.clear();
    changed_.notify_all();
}

size_t ConversionQueue::dropWaiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t dropped = waiting_.size();
    waiting_.clear();
    return dropped;
}

size_t ConversionQueue::dropWaitingOf(const std::string& dir) {
    const std::string key = workspaceKey(dir);
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t before = waiting_.size();
    waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(),
                                  [&](const WorkspaceConversionJob& job) { return workspaceKey(job.dir) == key; }),
                   waiting_.end());
    // Callers subtract this from their count of outstanding conversions, since a dropped job
    // yields no outcome.
    return before - waiting_.size();
}

void ConversionQueue::waitWhileRunning(const std::string& dir) {
    const std::string key = workspaceKey(dir);
    std::unique_lock<std::mutex> lock(mutex_);
    // A running conversion of another workspace does not hold the caller up.
    changed_.wait(lock, [&] { return !running_ || runningKey_ != key; });
}

// Leaves the running state alone, so a conversion already taken still ends through finished().
size_t ConversionQueue::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    const size_t dropped = waiting_.size();
    waiting_.clear();
    changed_.notify_all();
    return dropped;
}

// A snapshot: the count may change once the lock is released.
size_t ConversionQueue::waitingCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_.size();
}

bool ConversionQueue::running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

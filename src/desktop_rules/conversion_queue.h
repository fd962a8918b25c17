// Conversions of trace workspaces waiting for the one thread that runs them.
// An event that arrives while its workspace's conversion is still waiting
// joins that conversion, which then reads every file present when it starts:
// at most one conversion per workspace waits, however long the stream.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

struct WorkspaceConversionJob {
    std::string dir;  // the trace workspace
    std::string deviceModel;
    std::string output;
    std::string frontType;
    std::string reason;  // the kind of the latest event it serves
    int events = 1;      // how many events it serves
};

class ConversionQueue {
public:
    // Queues a conversion of job.dir; when one of that workspace is waiting,
    // it takes job's settings and reason and serves job.events more instead.
    // Returns true when a new conversion was queued; false when it joined a
    // waiting one or the queue is closed.
    bool request(const WorkspaceConversionJob& job);
    // Waits for the next conversion and marks it running; false once closed.
    bool take(WorkspaceConversionJob& job);
    // The running conversion has ended.
    void finished();
    // Drops the waiting conversions (all of them, or those of one
    // workspace); returns how many were dropped. A running one goes on.
    size_t dropWaiting();
    size_t dropWaitingOf(const std::string& dir);
    // Returns once no conversion of dir is running.
    void waitWhileRunning(const std::string& dir);
    // Drops what waits and lets take() return false from now on.
    size_t close();
    size_t waitingCount() const;
    bool running() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<WorkspaceConversionJob> waiting_;
    std::string runningKey_;
    bool running_ = false;
    bool closed_ = false;
};

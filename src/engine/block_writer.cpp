// Handing workbook text to its stream on a thread of its own.
#include <condition_variable>
#include <exception>
#include <mutex>
#include <ostream>
#include <system_error>
#include <thread>

#include "engine.h"

// The mutex guards the slot, the flags and failure. One condition variable serves both directions,
// so each wait rechecks its own condition.
struct BlockWriter::Shared {
    std::ostream& out;
    std::mutex mutex;
    std::condition_variable changed;
    std::string pending;  // handed over, not yet taken up by the thread
    // A flag of its own is needed because an empty block may be handed over too, so the length of
    // pending does not tell whether the slot is taken.
    bool hasPending = false;
    // Covers the time when the slot is free again but the stream does not yet have the text;
    // finish waits for this as well.
    bool writing = false;
    bool stop = false;
    // Once set it is not cleared, so each later write or finish on the threaded path raises it
    // again.
    std::exception_ptr failure;
    std::thread thread;

    explicit Shared(std::ostream& stream) : out(stream) {}

    void writeNow(const std::string& block) { out.write(block.data(), static_cast<std::streamsize>(block.size())); }

    void run() {
        std::string block;
        std::unique_lock<std::mutex> lock(mutex);
        while (true) {
            changed.wait(lock, [&] { return hasPending || stop; });
            // Stop wins over a waiting block, which is then not written. A caller who needs all
            // text in the stream calls finish before destroying the writer.
            if (stop) return;
            block.swap(pending);
            hasPending = false;
            writing = true;
            changed.notify_all();
            // The stream is written without the lock, so write can fill the slot meanwhile: at
            // most one block is being written and one is waiting.
            lock.unlock();
            try {
                writeNow(block);
            } catch (...) {
                lock.lock();
                failure = std::current_exception();
                writing = false;
                changed.notify_all();
                // The thread ends here but stays joinable, so later calls still take the threaded
                // path and find failure there.
                return;
            }
            block.clear();
            lock.lock();
            writing = false;
            changed.notify_all();
        }
    }
};

BlockWriter::BlockWriter(std::ostream& out) : shared_(new Shared(out)) {
    try {
        shared_->thread = std::thread([state = shared_.get()] { state->run(); });
    } catch (const std::system_error&) {
        // No thread: every block is written when handed over.
    }
}

BlockWriter::~BlockWriter() {
    if (!shared_->thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        // Set under the mutex so that the thread cannot miss it between testing its condition and
        // going to sleep.
        shared_->stop = true;
    }
    shared_->changed.notify_all();
    shared_->thread.join();
}

// Takes the text by swapping buffers and hands back an empty block. It blocks while the slot is
// still taken, which bounds the memory used.
void BlockWriter::write(std::string& block) {
    Shared& state = *shared_;
    if (!state.thread.joinable()) {
        state.writeNow(block);
        block.clear();
        return;
    }
    std::unique_lock<std::mutex> lock(state.mutex);
    state.changed.wait(lock, [&] { return !state.hasPending || state.failure; });
    // Raised before the swap, so the caller's block keeps its text.
    if (state.failure) std::rethrow_exception(state.failure);
    // The slot holds the buffer the thread last emptied, so buffers go round.
    state.pending.swap(block);
    block.clear();
    state.hasPending = true;
    lock.unlock();
    state.changed.notify_all();
}

// Waits until the slot is empty and the last write has returned. It neither flushes the stream nor
// ends the thread, so more blocks may follow.
void BlockWriter::finish() {
    Shared& state = *shared_;
    if (!state.thread.joinable()) return;
    std::unique_lock<std::mutex> lock(state.mutex);
    state.changed.wait(lock, [&] { return (!state.hasPending && !state.writing) || state.failure; });
    if (state.failure) std::rethrow_exception(state.failure);
}

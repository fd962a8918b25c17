// A stand-in for the message-queue client library: the same 28 C functions,
// with no network. It is driven and observed through its control folder,
// VELK_MQ_STANDIN_DIR when that is set, else "mq_standin" in the working folder:
//
//   journal.txt   one line per call with its arguments and result, plus the
//                 library's own events (load, deliveries, redeliveries, unload)
//   outbox.jsonl  one JSON object per message sent: topic, tags, keys, body, msgId
//   inbox/*.json  one JSON object per message to deliver: topic, tags, keys,
//                 body, storeTimestamp; picked up in name order and removed
//                 (write it under another name first and rename it into place)
//   control.txt   read at every call, one directive per line:
//                   fail <Function> [result]   a create returns null, any other
//                                              call returns result (default -1)
//                   fail StartPushConsumer <result> after-delivery
//                                              the consumer starts, a callback
//                                              is entered, then the start fails
//                   max-redeliveries <n>       default 3
//                   redelivery-delay-ms <n>    default 50
//
// Messages sent and injected go to every started push consumer subscribed to
// their topic with an expression that matches their tags, on that consumer's
// own threads (at most its thread count at a time), never inside the call
// that sent them. A callback result other than 0 delivers the message again
// after the delay, up to the redelivery bound.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "mq_client_api.h"

#ifdef _WIN32
#define STANDIN_EXPORT extern "C" __declspec(dllexport)
#else
// Default visibility keeps the functions findable by name even when the library is built with
// hidden symbols.
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The handle is owned by the caller from CreateProducer to DestroyProducer. SendMessageSync
// refuses it with -1 while started is false, unless control.txt sets the result.
struct CProducer {
    int id = 0;
    std::string group;
    bool started = false;
};

// An outgoing message as the caller builds it. SendMessageSync copies its fields into a
// CMessageExt, so the caller may change or destroy it as soon as the send returns.
struct CMessage {
    int id = 0;
    std::string topic;
    std::string tags;
    std::string keys;
    std::string body;
};

// One delivery to one consumer. It is moved from the queue into a worker's local variable and back
// again for a redelivery, so the pointer a callback gets, and the strings read through it, hold
// only until that callback returns.
struct CMessageExt {
    int id = 0;
    int attempt = 1;
    std::string topic;
    std::string tags;
    std::string keys;
    std::string body;
    std::string msgId;
    std::int64_t storeTimestamp = 0;
    // Earliest time a worker may take the message. It is on the steady clock, so a change of the
    // system time neither hurries nor holds up a redelivery.
    Clock::time_point notBefore;
};

// queueMutex guards queue, stopping and callbacksEntered. The callback and the subscriptions are
// read during delivery without that mutex, so they have to be settled before StartPushConsumer.
struct CPushConsumer {
    int id = 0;
    std::string group;
    int threadCount = 1;
    std::map<std::string, std::string> subscriptions;
    MqMessageCallback callback = nullptr;
    bool started = false;

    std::mutex queueMutex;
    // Shared by workers waiting for messages and by a start waiting for its first callback.
    // Signals therefore use notify_all, as notify_one could wake the wrong kind of waiter.
    std::condition_variable queueChanged;
    std::deque<CMessageExt> queue;
    bool stopping = false;
    int callbacksEntered = 0;
    std::vector<std::thread> workers;
};

namespace {

// ---- control folder -------------------------------------------------------

fs::path controlFolder() {
    // Looked up on every use, so nothing is remembered between calls. A variable that is set but
    // empty counts as unset.
    const char* configured = std::getenv("VELK_MQ_STANDIN_DIR");
    if (configured && *configured) return fs::u8path(configured);
    std::error_code error;
    return fs::current_path(error) / "mq_standin";
}

// Constant-initialised, so it outlives every other part of the library.
std::mutex g_fileMutex;

std::mutex& fileMutex() {
    return g_fileMutex;
}

// The file is opened and closed for each line, so a test can read the line once the call returns.
// The lock keeps lines from different threads whole. Errors are not reported: if the folder cannot
// be made, the line is lost and the caller goes on.
void appendLine(const fs::path& file, const std::string& line) {
    std::lock_guard<std::mutex> lock(fileMutex());
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << line << '\n';
}

void journal(const std::string& line) {
    appendLine(controlFolder() / "journal.txt", line);
}

// Line breaks are escaped so that one call stays one line in the journal. Null is written without
// quotes, which tells it apart from an empty string, shown as a pair of quotes. Quotes and
// backslashes in the text are left as they are.
std::string shown(const char* text) {
    if (!text) return "null";
    std::string out = "\"";
    for (const char* p = text; *p; ++p) {
        if (*p == '\n') {
            out += "\\n";
        } else if (*p == '\r') {
            out += "\\r";
        } else {
            out += *p;
        }
    }
    return out + "\"";
}

std::string shown(const std::string& text) {
    return shown(text.c_str());
}

struct Control {
    std::map<std::string, std::pair<int, bool>> failures;  // result, after delivery
    int maxRedeliveries = 3;
    int redeliveryDelayMs = 50;
};

// A missing file leaves the defaults. When two lines name the same function, the later one wins.
// The file is read under the same lock as the journal, which must not be held by the caller.
Control readControl() {
    Control control;
    std::lock_guard<std::mutex> lock(fileMutex());
    std::ifstream in(controlFolder() / "control.txt", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string directive;
        words >> directive;
        if (directive == "fail") {
            std::string function;
            int result = -1;
            std::string mode;
            words >> function;
            // A failed number extraction stores 0, so -1 has to be put back. It also leaves the
            // stream failed, so the mode after it stays empty: "fail StartPushConsumer
            // after-delivery" without a number is a plain failure with -1.
            if (!(words >> result)) result = -1;
            words >> mode;
            control.failures[function] = {result, mode == "after-delivery"};
        } else if (directive == "max-redeliveries") {
            words >> control.maxRedeliveries;
        } else if (directive == "redelivery-delay-ms") {
            words >> control.redeliveryDelayMs;
        }
    }
    return control;
}

// Writes result and afterDelivery only when control.txt names the function, so callers set their
// own defaults first.
bool told(const char* function, int& result, bool* afterDelivery = nullptr) {
    Control control = readControl();
    auto found = control.failures.find(function);
    if (found == control.failures.end()) return false;
    result = found->second.first;
    if (afterDelivery) *afterDelivery = found->second.second;
    return true;
}

// For the create functions, which report failure as a null pointer and have no use for the number.
bool toldToFail(const char* function) {
    int ignored = 0;
    return told(function, ignored);
}

// Journals "Function(args) -> result" and returns the result: 0, or the
// failure that control.txt asks for.
int step(const char* function, const std::string& arguments) {
    int result = 0;
    // The return value is not needed, because result stays 0 when there is no directive. Control
    // is read anew here, so a test can change the outcome between two calls.
    told(function, result);
    journal(std::string(function) + "(" + arguments + ") -> " + std::to_string(result));
    return result;
}

// ---- the library's shared state --------------------------------------------

std::int64_t wallClockMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r\n\f\v";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// A subscription expression: "*" or empty takes every tag; otherwise tags
// separated by "||".
bool expressionTakes(const std::string& expression, const std::string& tags) {
    std::string whole = trimmed(expression);
    if (whole.empty() || whole == "*") return true;
    size_t start = 0;
    while (true) {
        size_t bar = whole.find("||", start);
        // For "TagA || TagB" and the tag "TagB", the bar is found at 5 and the first piece trims
        // to "TagA". The search resumes at 7, finds no further bar, and the rest trims to "TagB",
        // which matches. The message's tags are compared as one whole string.
        std::string piece = trimmed(whole.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (piece == "*" || piece == trimmed(tags)) return true;
        if (bar == std::string::npos) return false;
        start = bar + 2;
    }
}

// State shared by all handles: id counters, the started consumers and the thread that polls the
// inbox. Locks are taken in the order inboxMutex_, mutex_, then a consumer's queueMutex or the
// file mutex. Workers hold no queueMutex while they journal or run a callback, which keeps that
// order free of cycles.
class Library {
public:
    Library() { journal("library loaded"); }
    ~Library() {
        // The poller uses this object's members, so it must be joined before they go. Destroying a
        // std::thread that is still joinable would also end the process.
        stopPoller();
        journal("library unloaded");
    }

    int nextId(const char* kind) {
        std::lock_guard<std::mutex> lock(mutex_);
        // A new kind starts from 0 in the map and is incremented before use, so each kind counts
        // 1, 2, 3 on its own.
        return ++counters_[kind];
    }

    void startConsumer(CPushConsumer* consumer) {
        std::lock_guard<std::mutex> lock(mutex_);
        started_.push_back(consumer);
        if (!pollerRunning_) {
            pollerRunning_ = true;
            // Cleared before the thread is created. Otherwise a poller started after an earlier
            // stop would see the old flag and end at once.
            pollerStop_ = false;
            poller_ = std::thread([this] { pollInbox(); });
        }
    }

    // Takes the consumer out of delivery; the last one also ends the inbox poller.
    void forgetConsumer(CPushConsumer* consumer) {
        bool lastOne = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            started_.erase(std::remove(started_.begin(), started_.end(), consumer), started_.end());
            lastOne = started_.empty();
        }
        // Called after mutex_ is released: stopPoller locks it again, and the poller it joins may
        // be waiting for it inside dispatch.
        if (lastOne) stopPoller();
    }

    // Queues the message on every matching started consumer; returns how many.
    int dispatch(const CMessageExt& message) {
        // Held for the whole loop, so a consumer cannot leave started_ and be destroyed while its
        // pointer is in use here. Once forgetConsumer has returned, no dispatch touches that
        // consumer.
        std::lock_guard<std::mutex> lock(mutex_);
        int receivers = 0;
        for (CPushConsumer* consumer : started_) {
            auto subscription = consumer->subscriptions.find(message.topic);
            if (subscription == consumer->subscriptions.end()) continue;
            if (!expressionTakes(subscription->second, message.tags)) continue;
            // Each receiver gets its own copy, with its own delivery id, attempt count and time,
            // so a failure in one consumer does not affect the others.
            CMessageExt copy = message;
            // Counts directly instead of through nextId, which would lock mutex_ a second time and
            // deadlock.
            copy.id = ++counters_["delivery"];
            copy.notBefore = Clock::now();
            // Written before the message is queued, so this line comes ahead of the callback's
            // line in the journal.
            journal("queue delivery#" + std::to_string(copy.id) + " to consumer#" + std::to_string(consumer->id) +
                    " topic=" + shown(copy.topic) + " tags=" + shown(copy.tags));
            {
                std::lock_guard<std::mutex> queueLock(consumer->queueMutex);
                consumer->queue.push_back(std::move(copy));
            }
            consumer->queueChanged.notify_all();
            ++receivers;
        }
        return receivers;
    }

    void pollInboxOnce() {
        std::lock_guard<std::mutex> lock(inboxMutex_);
        fs::path inbox = controlFolder() / "inbox";
        std::error_code error;
        // A missing inbox folder is normal and means there is nothing to deliver.
        if (!fs::is_directory(inbox, error)) return;
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(inbox, error)) {
            if (entry.path().extension() == ".json") files.push_back(entry.path());
        }
        // Directory iteration has no set order, so sorting is what gives the order of delivery.
        // Names compare as text: "10.json" comes before "2.json", so numbered names need leading
        // zeros.
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) deliverInboxFile(file);
    }

private:
    void deliverInboxFile(const fs::path& file) {
        std::string text;
        {
            // The inner block closes the file before it is removed, since Windows does not
            // normally delete a file that is open.
            std::ifstream in(file, std::ios::binary);
            std::ostringstream all;
            all << in.rdbuf();
            text = all.str();
        }
        std::error_code error;
        // Removed before parsing, so a malformed file is journaled once and not picked up again on
        // the next pass.
        fs::remove(file, error);
        CMessageExt message;
        try {
            nlohmann::json object = nlohmann::json::parse(text);
            // A missing key takes the default. A value of the wrong type, or JSON that is not an
            // object, throws and ends in the "unreadable" line below.
            message.topic = object.value("topic", "");
            message.tags = object.value("tags", "");
            message.keys = object.value("keys", "");
            message.body = object.value("body", "");
            message.storeTimestamp = object.value("storeTimestamp", std::int64_t{0});
        } catch (const std::exception& e) {
            journal("inbox " + file.filename().u8string() + " unreadable: " + e.what());
            return;
        }
        message.msgId = "INBOX-" + std::to_string(nextId("inbox"));
        // With no matching consumer the count is 0 and the message is gone, as nothing keeps it
        // for consumers that start later.
        int receivers = dispatch(message);
        journal("inbox " + file.filename().u8string() + " topic=" + shown(message.topic) +
                " tags=" + shown(message.tags) + " receivers=" + std::to_string(receivers));
    }

    void pollInbox() {
        std::unique_lock<std::mutex> lock(pollerMutex_);
        while (!pollerStop_) {
            // pollerMutex_ guards only the stop flag. Releasing it during a pass lets stopPoller
            // set the flag without waiting for the pass to finish.
            lock.unlock();
            pollInboxOnce();
            lock.lock();
            // Looks at the inbox again after about 20 ms, or ends the wait at once when stopPoller
            // signals.
            pollerWake_.wait_for(lock, std::chrono::milliseconds(20), [this] { return pollerStop_; });
        }
    }

    void stopPoller() {
        std::thread poller;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!pollerRunning_) return;
            pollerRunning_ = false;
            // Moving the thread out under the lock, with pollerRunning_ cleared, leaves a single
            // caller to join it. A second caller returns early.
            poller = std::move(poller_);
        }
        {
            std::lock_guard<std::mutex> lock(pollerMutex_);
            // Set under pollerMutex_ so that the signal cannot fall between the poller's check of
            // the flag and its wait.
            pollerStop_ = true;
        }
        pollerWake_.notify_all();
        if (poller.joinable()) poller.join();
    }

    std::mutex mutex_;
    std::mutex inboxMutex_;
    std::map<std::string, int> counters_;
    // Not owned. A consumer is in this list from startConsumer until forgetConsumer, both called
    // on its way through start and stop.
    std::vector<CPushConsumer*> started_;
    bool pollerRunning_ = false;
    std::thread poller_;
    std::mutex pollerMutex_;
    std::condition_variable pollerWake_;
    bool pollerStop_ = false;
};

// Made when the library is loaded and ended when it is unloaded, not among
// the process's exit handlers: a program may still call in from its own exit
// handlers, before the library goes.
Library* g_library = nullptr;

// g_library starts as a constant null, so no later initialisation of this library can overwrite
// the pointer set here. Journaling this early works because the file mutex is constant-initialised
// too.
__attribute__((constructor)) void onLibraryLoad() {
    g_library = new Library;
}

__attribute__((destructor)) void onLibraryUnload() {
    delete g_library;
    g_library = nullptr;
}

Library& library() {
    return *g_library;
}

std::string name(const CProducer* p) { return p ? "producer#" + std::to_string(p->id) : "null"; }
std::string name(const CPushConsumer* c) { return c ? "consumer#" + std::to_string(c->id) : "null"; }
std::string name(const CMessage* m) { return m ? "message#" + std::to_string(m->id) : "null"; }
std::string name(const CMessageExt* m) { return m ? "delivery#" + std::to_string(m->id) : "null"; }

// Building a std::string from a null pointer is undefined, so null arguments are stored as empty
// text.
std::string text(const char* value) {
    return value ? value : "";
}

// ---- delivery --------------------------------------------------------------

bool takeReady(CPushConsumer* consumer, std::unique_lock<std::mutex>& lock, CMessageExt& out) {
    // The caller holds queueMutex, and holds it again on return; only the waits release it. The
    // stop flag is checked before the queue, so messages still queued at a stop are not taken.
    while (!consumer->stopping) {
        auto now = Clock::now();
        // Takes the first message that is due, not simply the front one. If a redelivery at the
        // front has 50 ms to wait and a new message stands behind it, the new one goes first.
        auto ready = std::find_if(consumer->queue.begin(), consumer->queue.end(),
                                  [&](const CMessageExt& m) { return m.notBefore <= now; });
        if (ready != consumer->queue.end()) {
            out = std::move(*ready);
            consumer->queue.erase(ready);
            ++consumer->callbacksEntered;
            // Lets waitForFirstCallback see the raised count. The callback itself begins only
            // after the worker has released the lock.
            consumer->queueChanged.notify_all();
            return true;
        }
        if (consumer->queue.empty()) {
            consumer->queueChanged.wait(lock);
        } else {
            auto earliest = std::min_element(consumer->queue.begin(), consumer->queue.end(),
                                             [](const CMessageExt& a, const CMessageExt& b) {
                                                 return a.notBefore < b.notBefore;
                                             });
            // Sleeps until the next redelivery is due. A new message or a stop wakes it sooner,
            // and the loop checks everything again after any wake-up.
            consumer->queueChanged.wait_until(lock, earliest->notBefore);
        }
    }
    return false;
}

void deliverOne(CPushConsumer* consumer, CMessageExt& message) {
    // Runs without any of the library's locks, so the callback may call the getters or send
    // messages. A consumer with no callback registered counts as having accepted the message.
    int result = consumer->callback ? consumer->callback(consumer, &message) : 0;
    journal("callback(" + name(consumer) + ", " + name(&message) + " topic=" + shown(message.topic) +
            " tags=" + shown(message.tags) + " attempt=" + std::to_string(message.attempt) + ") -> " +
            std::to_string(result));
    if (result == 0) return;
    Control control = readControl();
    // With the default of 3, failures of attempts 1, 2 and 3 are each queued again and a failure
    // of attempt 4 is dropped: one delivery plus three redeliveries.
    if (message.attempt > control.maxRedeliveries) {
        journal("dropped " + name(&message) + " after " + std::to_string(message.attempt) + " attempts");
        return;
    }
    message.attempt += 1;
    message.notBefore = Clock::now() + std::chrono::milliseconds(control.redeliveryDelayMs);
    // Journaled before the message goes back, since it is moved into the queue below and another
    // worker may take it at once.
    journal("redeliver " + name(&message) + " attempt=" + std::to_string(message.attempt));
    std::lock_guard<std::mutex> lock(consumer->queueMutex);
    consumer->queue.push_back(std::move(message));
    consumer->queueChanged.notify_all();
}

void consumerWorker(CPushConsumer* consumer) {
    std::unique_lock<std::mutex> lock(consumer->queueMutex);
    CMessageExt message;
    while (takeReady(consumer, lock, message)) {
        // Released during the callback so that other workers can take messages and dispatch can
        // add them. takeReady needs it locked again.
        lock.unlock();
        deliverOne(consumer, message);
        lock.lock();
    }
}

void stopConsumer(CPushConsumer* consumer) {
    if (!consumer->started) return;
    // Leaving the list comes first, so nothing new is queued while the workers end. The early
    // return above makes a second stop harmless, as when a shutdown is followed by a destroy. This
    // must not run on one of the consumer's own workers, which could not join itself.
    library().forgetConsumer(consumer);
    {
        std::lock_guard<std::mutex> lock(consumer->queueMutex);
        // Set under the lock so that a worker about to wait cannot miss the signal.
        consumer->stopping = true;
    }
    consumer->queueChanged.notify_all();
    // Waits for callbacks in progress, as the client library does.
    for (std::thread& worker : consumer->workers) worker.join();
    consumer->workers.clear();
    consumer->started = false;
}

// Waits until one of the consumer's callbacks has begun (bounded, so a start
// without any pending message does not hang).
void waitForFirstCallback(CPushConsumer* consumer) {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    std::unique_lock<std::mutex> lock(consumer->queueMutex);
    // The condition is checked before waiting, so a callback that has already begun is not missed.
    consumer->queueChanged.wait_until(lock, deadline, [&] { return consumer->callbacksEntered > 0; });
}

}  // namespace

// ---- producer ---------------------------------------------------------------

STANDIN_EXPORT CProducer* VELK_MQ_CALL CreateProducer(const char* groupName) {
    // Checked before anything is allocated, so a create that is told to fail uses up no id.
    if (toldToFail("CreateProducer")) {
        journal("CreateProducer(" + shown(groupName) + ") -> null");
        return nullptr;
    }
    auto* producer = new CProducer;
    producer->id = library().nextId("producer");
    producer->group = text(groupName);
    journal("CreateProducer(" + shown(groupName) + ") -> " + name(producer));
    return producer;
}

STANDIN_EXPORT int VELK_MQ_CALL DestroyProducer(CProducer* producer) {
    int result = step("DestroyProducer", name(producer));
    // Freed whatever result control.txt asks for, so the handle is gone even when the call reports
    // a failure. The journal line is written first because it reads the id.
    delete producer;
    return result;
}

STANDIN_EXPORT int VELK_MQ_CALL StartProducer(CProducer* producer) {
    int result = step("StartProducer", name(producer));
    // Only a successful start counts. A shutdown clears the flag even when it reports a failure.
    if (result == 0 && producer) producer->started = true;
    return result;
}

STANDIN_EXPORT int VELK_MQ_CALL ShutdownProducer(CProducer* producer) {
    int result = step("ShutdownProducer", name(producer));
    if (producer) producer->started = false;
    return result;
}

STANDIN_EXPORT int VELK_MQ_CALL SetProducerNameServerAddress(CProducer* producer, const char* hostAndPort) {
    return step("SetProducerNameServerAddress", name(producer) + ", " + shown(hostAndPort));
}

STANDIN_EXPORT int VELK_MQ_CALL SetProducerSessionCredentials(CProducer* producer, const char* accessKey,
                                                              const char* secretKey, const char* channel) {
    return step("SetProducerSessionCredentials",
                name(producer) + ", " + shown(accessKey) + ", " + shown(secretKey) + ", " + shown(channel));
}

#ifndef VELK_STANDIN_PARTIAL
// This function and GetMessageStoreTimestamp are left out when VELK_STANDIN_PARTIAL is defined,
// which gives a library that lacks two of the exports.
STANDIN_EXPORT int VELK_MQ_CALL SetProducerLogPath(CProducer* producer, const char* directory) {
    return step("SetProducerLogPath", name(producer) + ", " + shown(directory));
}
#endif

// ---- messages ---------------------------------------------------------------

STANDIN_EXPORT CMessage* VELK_MQ_CALL CreateMessage(const char* topic) {
    if (toldToFail("CreateMessage")) {
        journal("CreateMessage(" + shown(topic) + ") -> null");
        return nullptr;
    }
    auto* message = new CMessage;
    message->id = library().nextId("message");
    message->topic = text(topic);
    journal("CreateMessage(" + shown(topic) + ") -> " + name(message));
    return message;
}

STANDIN_EXPORT int VELK_MQ_CALL DestroyMessage(CMessage* message) {
    int result = step("DestroyMessage", name(message));
    delete message;
    return result;
}

STANDIN_EXPORT int VELK_MQ_CALL SetMessageTags(CMessage* message, const char* tags) {
    int result = step("SetMessageTags", name(message) + ", " + shown(tags));
    // The three message setters store the value even when control.txt makes them report a failure,
    // unlike the consumer's setters, which store only on success.
    if (message) message->tags = text(tags);
    return result;
}

STANDIN_EXPORT int VELK_MQ_CALL SetMessageKeys(CMessage* message, const char* keys) {
    int result = step("SetMessageKeys", name(message) + ", " + shown(keys));
    if (message) message->keys = text(keys);
    return result;
}

STANDIN_EXPORT int VELK_MQ_CALL SetMessageBody(CMessage* message, const char* body) {
    int result = step("SetMessageBody", name(message) + ", " + shown(body));
    if (message) message->body = text(body);
    return result;
}

STANDIN_EXPORT int VELK_MQ_CALL SendMessageSync(CProducer* producer, CMessage* message, MqSendResult* result) {
    std::string arguments = name(producer) + ", " + name(message);
    int code = 0;
    // A result from control.txt takes precedence. Without one, a null argument or a producer that
    // is not started gives -1, and nothing is written to the outbox or delivered.
    if (!told("SendMessageSync", code) && (!producer || !producer->started || !message || !result)) code = -1;
    if (code != 0) {
        journal("SendMessageSync(" + arguments + ") -> " + std::to_string(code));
        return code;
    }
    CMessageExt sent;
    sent.topic = message->topic;
    sent.tags = message->tags;
    sent.keys = message->keys;
    sent.body = message->body;
    sent.storeTimestamp = wallClockMillis();
    sent.msgId = "STANDIN-" + std::to_string(library().nextId("sent"));
    std::memset(result->bytes, 0, sizeof result->bytes);
    // Copies the id with its terminating zero to where the header places it in the result.
    // "STANDIN-1" takes 10 bytes, and the rest stays zero from the line above.
    std::memcpy(result->bytes + kMqSendResultIdOffset, sent.msgId.c_str(), sent.msgId.size() + 1);
    nlohmann::json line = {{"topic", sent.topic}, {"tags", sent.tags}, {"keys", sent.keys},
                           {"body", sent.body},   {"msgId", sent.msgId}};
    // Invalid UTF-8 is replaced in the outbox line; by default dump would throw, and the exception
    // would leave a C function. The copy that is delivered keeps the original bytes. Without
    // indentation the object stays on one line.
    appendLine(controlFolder() / "outbox.jsonl", line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    journal("SendMessageSync(" + arguments + ") -> 0 msgId=" + sent.msgId);
    // Comes after the outbox and journal lines, so a send is on record before its deliveries.
    // Having no receiver is still a success.
    library().dispatch(sent);
    return 0;
}

// ---- push consumer ----------------------------------------------------------

STANDIN_EXPORT CPushConsumer* VELK_MQ_CALL CreatePushConsumer(const char* groupName) {
    if (toldToFail("CreatePushConsumer")) {
        journal("CreatePushConsumer(" + shown(groupName) + ") -> null");
        return nullptr;
    }
    auto* consumer = new CPushConsumer;
    consumer->id = library().nextId("consumer");
    consumer->group = text(groupName);
    journal("CreatePushConsumer(" + shown(groupName) + ") -> " + name(consumer));
    return consumer;
}

STANDIN_EXPORT int VELK_MQ_CALL DestroyPushConsumer(CPushConsumer* consumer) {
    int result = step("DestroyPushConsumer", name(consumer));
    // Joins the workers before the delete, as they use the consumer until they end. A consumer
    // that was never started passes straight through.
    if (consumer) stopConsumer(consumer);
    delete consumer;
    return result;
}

STANDIN_EXPORT int VELK_MQ_CALL StartPushConsumer(CPushConsumer* consumer) {
    int result = 0;
    bool afterDelivery = false;
    bool failing = told("StartPushConsumer", result, &afterDelivery);
    // A null or already started consumer is refused in either case. A directive with
    // "after-delivery" passes this check, so the start really happens before its failure is
    // returned.
    if (!consumer || consumer->started || (failing && !afterDelivery)) {
        if (!failing) result = -1;
        journal("StartPushConsumer(" + name(consumer) + ") -> " + std::to_string(result));
        return result;
    }
    consumer->started = true;
    // A shutdown leaves the flag set, so without this the workers of a second start would end at
    // once.
    consumer->stopping = false;
    // A count of 0 or less gives one worker and 200 gives 64. The count is read here only, so a
    // later change applies from the next start.
    int threads = std::clamp(consumer->threadCount, 1, 64);
    for (int i = 0; i < threads; ++i) consumer->workers.emplace_back(consumerWorker, consumer);
    library().startConsumer(consumer);
    // The consumer stays started with its workers running although a failure is returned, so the
    // caller still has to shut it down or destroy it.
    if (failing) waitForFirstCallback(consumer);
    journal("StartPushConsumer(" + name(consumer) + ") -> " + std::to_string(result) +
            (failing ? " after delivery began" : ""));
    return result;
}

STANDIN_EXPORT int VELK_MQ_CALL ShutdownPushConsumer(CPushConsumer* consumer) {
    // Two lines mark the shutdown: this one, and the result once the workers are joined. Callbacks
    // that were still in progress are journaled between them.
    journal("ShutdownPushConsumer(" + name(consumer) + ") begins");
    if (consumer) stopConsumer(consumer);
    return step("ShutdownPushConsumer", name(consumer));
}

STANDIN_EXPORT int VELK_MQ_CALL SetPushConsumerNameServerAddress(CPushConsumer* consumer, const char* hostAndPort) {
    return step("SetPushConsumerNameServerAddress", name(consumer) + ", " + shown(hostAndPort));
}

STANDIN_EXPORT int VELK_MQ_CALL SetPushConsumerSessionCredentials(CPushConsumer* consumer, const char* accessKey,
                                                                  const char* secretKey, const char* channel) {
    return step("SetPushConsumerSessionCredentials",
                name(consumer) + ", " + shown(accessKey) + ", " + shown(secretKey) + ", " + shown(channel));
}

STANDIN_EXPORT int VELK_MQ_CALL SetPushConsumerLogPath(CPushConsumer* consumer, const char* directory) {
    return step("SetPushConsumerLogPath", name(consumer) + ", " + shown(directory));
}

STANDIN_EXPORT int VELK_MQ_CALL SetPushConsumerThreadCount(CPushConsumer* consumer, int threadCount) {
    int result = step("SetPushConsumerThreadCount", name(consumer) + ", " + std::to_string(threadCount));
    if (result == 0 && consumer) consumer->threadCount = threadCount;
    return result;
}

STANDIN_EXPORT int VELK_MQ_CALL Subscribe(CPushConsumer* consumer, const char* topic, const char* expression) {
    int result = step("Subscribe", name(consumer) + ", " + shown(topic) + ", " + shown(expression));
    // Subscribing to a topic again replaces its expression. A null expression is stored as empty,
    // which takes every tag.
    if (result == 0 && consumer) consumer->subscriptions[text(topic)] = text(expression);
    return result;
}

STANDIN_EXPORT int VELK_MQ_CALL RegisterMessageCallback(CPushConsumer* consumer, MqMessageCallback callback) {
    int result = step("RegisterMessageCallback", name(consumer) + ", " + (callback ? "callback" : "null"));
    if (result == 0 && consumer) consumer->callback = callback;
    return result;
}

// ---- received messages --------------------------------------------------------

STANDIN_EXPORT const char* VELK_MQ_CALL GetMessageTopic(CMessageExt* message) {
    journal("GetMessageTopic(" + name(message) + ")");
    // Points into the delivery itself, so a callback that needs the text after it returns must
    // copy it. The other string getters work the same way.
    return message ? message->topic.c_str() : nullptr;
}

STANDIN_EXPORT const char* VELK_MQ_CALL GetMessageTags(CMessageExt* message) {
    journal("GetMessageTags(" + name(message) + ")");
    return message ? message->tags.c_str() : nullptr;
}

STANDIN_EXPORT const char* VELK_MQ_CALL GetMessageKeys(CMessageExt* message) {
    journal("GetMessageKeys(" + name(message) + ")");
    return message ? message->keys.c_str() : nullptr;
}

STANDIN_EXPORT const char* VELK_MQ_CALL GetMessageBody(CMessageExt* message) {
    journal("GetMessageBody(" + name(message) + ")");
    return message ? message->body.c_str() : nullptr;
}

#ifndef VELK_STANDIN_PARTIAL
STANDIN_EXPORT std::int64_t VELK_MQ_CALL GetMessageStoreTimestamp(CMessageExt* message) {
    journal("GetMessageStoreTimestamp(" + name(message) + ")");
    // For a sent message this is the time of the send in milliseconds since the epoch. For an
    // inbox message it is the file's storeTimestamp, or 0 when it has none.
    return message ? message->storeTimestamp : 0;
}
#endif

// The exports keep the shapes the program binds them with.
static_assert(std::is_same_v<decltype(&CreateProducer), CreateProducerFn>);
// If an export's parameters or return type drift from the header's pointer type, the build stops
// here instead of the mismatch showing up in a call at run time.
static_assert(std::is_same_v<decltype(&SendMessageSync), SendMessageSyncFn>);
static_assert(std::is_same_v<decltype(&RegisterMessageCallback), RegisterMessageCallbackFn>);
static_assert(std::is_same_v<decltype(&SetPushConsumerSessionCredentials), SetPushConsumerSessionCredentialsFn>);
static_assert(std::is_same_v<decltype(&GetMessageBody), GetMessageBodyFn>);

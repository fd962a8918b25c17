// The client stand-in itself, loaded into the test program: delivery on its
// own threads, the thread-count bound and redelivery.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "mq_runtime.h"
#include "mq_scenario.h"

using namespace mqtest;

namespace {

struct Deliveries {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    int failuresLeft = 0;  // the first calls answer 1
    int running = 0;
    int mostAtOnce = 0;
    bool onCallerThread = false;
    std::thread::id caller;
};

// Global because the callback is a plain function whose two arguments offer no place for test
// state.
Deliveries g_deliveries;

int VELK_MQ_CALL countingCallback(CPushConsumer*, CMessageExt*) {
    int result = 0;
    {
        std::lock_guard<std::mutex> lock(g_deliveries.mutex);
        ++g_deliveries.running;
        g_deliveries.mostAtOnce = std::max(g_deliveries.mostAtOnce, g_deliveries.running);
        if (std::this_thread::get_id() == g_deliveries.caller) g_deliveries.onCallerThread = true;
        if (g_deliveries.failuresLeft > 0) {
            --g_deliveries.failuresLeft;
            result = 1;
        }
    }
    // Long enough for deliveries to overlap when the bound allows it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        std::lock_guard<std::mutex> lock(g_deliveries.mutex);
        --g_deliveries.running;
        ++g_deliveries.calls;
    }
    g_deliveries.changed.notify_all();
    return result;
}

class MqStandin : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::absolute(fs::path(VELK_MQ_SCENARIO_ROOT)) / "standin_in_process";
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        pointStandinAt(folder_);
        {
            std::lock_guard<std::mutex> lock(g_deliveries.mutex);
            g_deliveries.calls = 0;
            g_deliveries.failuresLeft = 0;
            g_deliveries.running = 0;
            g_deliveries.mostAtOnce = 0;
            g_deliveries.onCallerThread = false;
            g_deliveries.caller = std::this_thread::get_id();
        }
    }

    // The consumer goes first so that its callbacks end before the producer is taken down. The
    // library goes last because the pointers in api_ lead into it. The null checks cover tests
    // that load a library without starting anything.
    void TearDown() override {
        if (consumer_) {
            api_.ShutdownPushConsumer(consumer_);
            api_.DestroyPushConsumer(consumer_);
        }
        if (producer_) {
            api_.ShutdownProducer(producer_);
            api_.DestroyProducer(producer_);
        }
        velkUnloadLibrary(library_);
    }

    // Returns the names of the exports that could not be bound, empty when all were found. A
    // failed load gives a one-entry list, so it cannot pass for a full library.
    std::vector<std::string> load(const char* path) {
        library_ = velkLoadLibrary(velkPathToUtf8(fs::absolute(path))).handle;
        if (!library_) return {"not loaded"};
        return bindMqClientFunctions(library_, api_);
    }

    // Threads, subscription and callback are set before the consumer starts, and the consumer runs
    // before the producer exists, so the first send already finds a subscriber.
    void startConsumerAndProducer(int threads) {
        ASSERT_TRUE(load(VELK_MQ_STANDIN_PATH).empty());
        consumer_ = api_.CreatePushConsumer("G");
        api_.SetPushConsumerThreadCount(consumer_, threads);
        api_.Subscribe(consumer_, "T", "A || B");
        api_.RegisterMessageCallback(consumer_, countingCallback);
        ASSERT_EQ(api_.StartPushConsumer(consumer_), 0);
        producer_ = api_.CreateProducer("P");
        ASSERT_EQ(api_.StartProducer(producer_), 0);
    }

    void send(const char* topic, const char* tags) {
        CMessage* message = api_.CreateMessage(topic);
        api_.SetMessageTags(message, tags);
        api_.SetMessageBody(message, "{}");
        MqSendResult result{};
        EXPECT_EQ(api_.SendMessageSync(producer_, message, &result), 0);
        api_.DestroyMessage(message);
    }

    // Bounded so a lost delivery fails the test instead of hanging it.
    bool waitForCalls(int calls) {
        std::unique_lock<std::mutex> lock(g_deliveries.mutex);
        // The predicate is tested before waiting, so calls that finished earlier are not missed.
        // The result is false when the 30 seconds run out.
        return g_deliveries.changed.wait_for(lock, std::chrono::seconds(30),
                                             [&] { return g_deliveries.calls >= calls; });
    }

    std::vector<std::string> journal() const { return readLines(folder_ / "journal.txt"); }

    void waitForJournal(const std::string& prefix) {
        for (int i = 0; i < 3000; ++i) {
            std::vector<std::string> lines = journal();
            if (indexOf(lines, prefix) < lines.size()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    fs::path folder_;
    void* library_ = nullptr;
    MqClientFunctions api_;
    CPushConsumer* consumer_ = nullptr;
    CProducer* producer_ = nullptr;
};

}  // namespace

TEST_F(MqStandin, PartialBuildLacksExactlyTwoExports) {
    EXPECT_EQ(load(VELK_MQ_STANDIN_PARTIAL_PATH),
              (std::vector<std::string>{"SetProducerLogPath", "GetMessageStoreTimestamp"}));
}

TEST_F(MqStandin, DeliversOnItsOwnThreadsAtMostTheThreadCountAtOnce) {
    startConsumerAndProducer(2);
    // Six messages match. The next two miss, one on the tag and one on the topic, so the outbox
    // holds 8 lines but only 6 deliveries are queued.
    for (int i = 0; i < 6; ++i) send("T", "B");
    send("T", "C");
    send("U", "A");
    ASSERT_TRUE(waitForCalls(6));
    std::lock_guard<std::mutex> lock(g_deliveries.mutex);
    EXPECT_LE(g_deliveries.mostAtOnce, 2);
    // The lower bound is 1 and not 2, since whether two deliveries really overlap is up to the
    // scheduler.
    EXPECT_GE(g_deliveries.mostAtOnce, 1);
    EXPECT_FALSE(g_deliveries.onCallerThread);
    EXPECT_EQ(readLines(folder_ / "outbox.jsonl").size(), 8u);
    int queued = 0;
    for (const std::string& line : journal()) {
        if (line.rfind("queue delivery#", 0) == 0) ++queued;
    }
    EXPECT_EQ(queued, 6);
}

TEST_F(MqStandin, RedeliversAFailedMessageUntilItIsConsumed) {
    startConsumerAndProducer(1);
    {
        std::lock_guard<std::mutex> lock(g_deliveries.mutex);
        // Attempts 1 and 2 answer 1 and attempt 3 answers 0, which makes three calls for one
        // message.
        g_deliveries.failuresLeft = 2;
    }
    send("T", "A");
    ASSERT_TRUE(waitForCalls(3));
    waitForJournal("callback(consumer#1, delivery#1 topic=\"T\" tags=\"A\" attempt=3) -> 0");
    std::vector<std::string> lines = journal();
    EXPECT_LT(indexOf(lines, "redeliver delivery#1 attempt=2"), indexOf(lines, "redeliver delivery#1 attempt=3"));
    EXPECT_TRUE(contains(lines, "callback(consumer#1, delivery#1 topic=\"T\" tags=\"A\" attempt=3) -> 0"));
}

TEST_F(MqStandin, GivesUpAfterTheRedeliveryBound) {
    // Written before the library is loaded. Two redeliveries on top of the first delivery make 3
    // attempts.
    writeFile(folder_ / "control.txt", "max-redeliveries 2\nredelivery-delay-ms 5\n");
    startConsumerAndProducer(1);
    {
        std::lock_guard<std::mutex> lock(g_deliveries.mutex);
        // Far more than the 3 attempts, so the message is never consumed and only the bound can
        // end it.
        g_deliveries.failuresLeft = 100;
    }
    send("T", "A");
    ASSERT_TRUE(waitForCalls(3));
    waitForJournal("dropped delivery#1 after 3 attempts");
    std::vector<std::string> lines = journal();
    EXPECT_TRUE(contains(lines, "dropped delivery#1 after 3 attempts"));
    EXPECT_EQ(indexOf(lines, "redeliver delivery#1 attempt=4"), lines.size());
}

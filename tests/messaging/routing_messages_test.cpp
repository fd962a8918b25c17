// Routing of received messages into the trace workspace of their monitor:
// classification, the monitor router, data messages, trace replies, the
// message log, the events, and what a failed write leaves behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "trace_routing.h"
#include "trace_test_support.h"
#include "velk_messaging.h"

namespace {

namespace fs = std::filesystem;
using namespace tracetest;

// Tests start a session with trace(), which returns the workspace folder of monitor MP-01 with
// guid G-1, then push messages through data(), reply() or handle(). A result of 0 means the
// message is dealt with, even if it was skipped; 1 asks for it to be delivered again. What
// happened is read from three places: the files in the workspace, the captured events and the
// lines MessageLogTail saw added to the message log.
class Routing : public RoutingBench {
protected:
    // Begins with a blank so that it can be appended directly to the fixed part of an expected log
    // line.
    std::string topicTag(const std::string& topic) const { return " topic=" + topic + " tag=" + kNode; }
    std::string statTopicTag() const { return topicTag(config.dataStatTopic); }
    std::string traceTopicTag() const { return topicTag(config.traceTopic); }
};

TEST_F(Routing, AMessageOnNoRoutedTopicIsNotedAndSkipped) {
    trace();
    MessageLogTail log;
    // The topic is a routed one and the monitor is traced, but the tag belongs to another node,
    // which is enough to skip the message. It still returns 0, so it is not asked for again.
    EXPECT_EQ(handle(config.dataStatTopic, R"({"DATA_TYPE":"01","monitor":"MP-01"})", "", 0, "another-node"), 0);
    EXPECT_EQ(handle("Other_Topic", "{}", "k"), 0);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "received topic=" + config.dataStatTopic + " tag=another-node key= bodyLen=36",
                               "skipped topic=" + config.dataStatTopic + " tag=another-node",
                               "received topic=Other_Topic tag=" + kNode + " key=k bodyLen=2",
                               "skipped topic=Other_Topic tag=" + kNode,
                           }));
    EXPECT_TRUE(events().empty());
}

TEST_F(Routing, DataMessageIsWrittenUnchangedLoggedAndReported) {
    const std::string workspace = trace();
    MessageLogTail log;
    // Padding around the id, a line break and a three-byte UTF-8 character would each show if the
    // body were parsed and written out again. The file must match byte for byte, while the event
    // carries the trimmed id MP-01.
    const std::string body = "{\"DATA_TYPE\":\"01\", \"monitorId\":\"  MP-01 \",\n \"v\":\"\xE4\xB8\xAD\"}";
    EXPECT_EQ(data(body, "keys"), 0);
    const std::string path = joinUtf8Path(workspace, "jsondata_01.txt");
    EXPECT_EQ(readWhole(velkPathFromUtf8(path)), body);
    // bodyLen counts bytes, so the one Chinese character adds three.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "received" + statTopicTag() + " key=keys bodyLen=" + std::to_string(body.size()),
                               "DATATopic DATA_TYPE=01 tag=" + kNode + " -> " + path,
                           }));
    // ASSERT stops the test here when there is no event; the reference below would otherwise point
    // into an empty list.
    ASSERT_EQ(events().size(), 1u);
    const VelkMqEvent& event = events()[0];
    EXPECT_EQ(event.kind, "data");
    EXPECT_EQ(event.title.rfind("DATATopic ", 0), 0u);
    // A blank and the 15 characters of jsondata_01.txt make 16. The part of the title between the
    // prefix and the file name is left unchecked.
    EXPECT_EQ(event.title.substr(event.title.size() - 16), " jsondata_01.txt");
    EXPECT_EQ(event.body, body);
    EXPECT_EQ(event.path, path);
    EXPECT_EQ(event.monitorId, "MP-01");
    EXPECT_EQ(event.traceDir, workspace);
}

TEST_F(Routing, TheTraceTopicEqualToTheStatisticsTopicCarriesDataMessages) {
    // Set before trace() so that session and routing see the same topics. With both names equal, a
    // message is classed as data and not as a reply.
    config.traceTopic = config.dataStatTopic;
    const fs::path workspace = velkPathFromUtf8(trace());
    EXPECT_EQ(data(R"({"DATA_TYPE":"02","monitor":"MP-01"})"), 0);
    EXPECT_TRUE(fs::exists(workspace / "jsondata_02.txt"));
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].kind, "data");
}

TEST_F(Routing, MonitorRouterFindsTheSessionOrSaysWhyNot) {
    struct Case {
        const char* name;
        bool dataMessage;
        std::string body;
        std::string keys;
        std::string reason;  // empty: routed to the traced monitor
    };
    // The monitor id is tried first, then a guid from the body or the keys, and case and outer
    // blanks do not matter: "  g-1 " finds G-1. An untraced monitor does not end the search, since
    // a traced guid still routes the message. When nothing matches, the reason names the monitor
    // if there was one, otherwise the guid, trimmed as in actual=k9.
    const std::vector<Case> cases = {
        {"monitor id after normalising", true, R"({"DATA_TYPE":"01","monitorId":"  mp-01 "})", "", ""},
        {"guid inside a nested messageBody text", false, R"({"messageBody":"{\"guid\":\"G-1\"}"})", "", ""},
        {"guid in the message keys", false, R"({"rpt_name":"a"})", "  g-1 ", ""},
        {"untraced monitor, traced guid", false, R"({"monitor":"X","guid":"G-1"})", "", ""},
        {"untraced monitor and guid", false, R"({"monitor":"X","guid":"NOPE"})", "",
         "monitor not being traced, actual=X"},
        {"untraced monitor, keys not traced", true, R"({"DATA_TYPE":"01","mp_id":" Y "})", "zzz",
         "monitor not being traced, actual=Y"},
        {"untraced guid", false, R"({"trace_guid":"NOPE"})", "", "guid not being traced, actual=NOPE"},
        {"untraced keys", true, R"({"DATA_TYPE":"01"})", " k9 ", "guid not being traced, actual=k9"},
        {"no JSON and no keys", false, "not json", "", "missing monitor id/guid"},
        {"nothing to route by", true, R"({"DATA_TYPE":"01"})", "  ", "missing monitor id/guid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new trace for each case forgets the data types already written; without it, the second
        // routed message of type 01 would be dropped as a duplicate.
        trace();
        events().clear();
        MessageLogTail log;
        EXPECT_EQ(c.dataMessage ? data(c.body, c.keys) : reply(c.body, c.keys), 0);
        std::vector<std::string> lines = log.lines();
        // One line for the receipt and one for the outcome, which is why the reason is looked for
        // in lines[1].
        ASSERT_EQ(lines.size(), 2u);
        if (c.reason.empty()) {
            ASSERT_EQ(events().size(), 1u);
            EXPECT_EQ(events()[0].monitorId, "MP-01");
        } else {
            EXPECT_TRUE(events().empty());
            EXPECT_EQ(lines[1], std::string("skipped ") + (c.dataMessage ? "DATATopic" : "TraceTopic") +
                                    " by monitor router: " + c.reason +
                                    (c.dataMessage ? statTopicTag() : traceTopicTag()));
        }
    }
}

TEST_F(Routing, ABodyThatIsNoJsonIsRoutedByItsKeysAndWrittenUnchanged) {
    const fs::path workspace = velkPathFromUtf8(trace());
    // Without JSON there is no data type and no report name, so the files get the fallback names
    // jsondata_unknown.txt and origin1.txt.
    EXPECT_EQ(data("plain text, no JSON", "G-1"), 0);
    EXPECT_EQ(reply("<xml/>", "G-1"), 0);
    EXPECT_EQ(readWhole(workspace / "jsondata_unknown.txt"), "plain text, no JSON");
    EXPECT_EQ(readWhole(workspace / "origin1.txt"), "<xml/>");
}

TEST_F(Routing, EachDataTypeIsWrittenOncePerTrace) {
    const fs::path workspace = velkPathFromUtf8(trace());
    MessageLogTail log;
    // The number 1 and the text "01" normalise to the same type, so the second message is a
    // duplicate and the first body stays in the file.
    EXPECT_EQ(data(R"({"DATA_TYPE":1,"n":"first"})", "G-1"), 0);
    EXPECT_EQ(data(R"({"DATA_TYPE":"01","n":"second"})", "G-1"), 0);
    EXPECT_EQ(readWhole(workspace / "jsondata_01.txt"), R"({"DATA_TYPE":1,"n":"first"})");
    // Two lines per message: 0 and 1 belong to the first, 2 is the second one's receipt and 3 its
    // skip.
    EXPECT_EQ(log.lines()[3], "skipped DATATopic duplicate DATA_TYPE=01 monitor=MP-01" + statTopicTag());
    EXPECT_EQ(events().size(), 1u);

    // Starting a trace again resets the written types, so type 01 is accepted once more in the
    // same workspace path.
    trace();
    EXPECT_EQ(data(R"({"DATA_TYPE":"01","n":"third"})", "G-1"), 0);
    EXPECT_EQ(readWhole(workspace / "jsondata_01.txt"), R"({"DATA_TYPE":"01","n":"third"})");
}

TEST_F(Routing, DataFileNamesFollowTheNormalisedDataType) {
    const fs::path workspace = velkPathFromUtf8(trace());
    // Blanks inside the value go too, so " 0 2 " becomes 02. The type is also found below the top
    // level, where 3 is padded to 03.
    EXPECT_EQ(data(R"({"DATA_TYPE":" 0 2 "})", "G-1"), 0);
    EXPECT_EQ(data(R"({"other":1})", "G-1"), 0);
    EXPECT_EQ(data(R"({"wrapped":{"DATA_TYPE":3}})", "G-1"), 0);
    // trace_context.json is put there by trace() itself, so it shows up in listings of a traced
    // workspace.
    EXPECT_EQ(listing(workspace), (std::vector<std::string>{"jsondata_02.txt", "jsondata_03.txt",
                                                            "jsondata_unknown.txt", "trace_context.json"}));
}

TEST_F(Routing, DataOfAnotherFrontTypeIsSkipped) {
    const fs::path workspace = velkPathFromUtf8(trace("cfg_stat_data"));
    MessageLogTail log;
    // G-1 does find the session; the message is turned down afterwards, because its topic stands
    // for cfg_3s_data and the session takes cfg_stat_data.
    EXPECT_EQ(handle(config.dataRealtimeTopic, R"({"DATA_TYPE":"01"})", "G-1"), 0);
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[1], "skipped DATATopic by frontType router: session=cfg_stat_data, message=cfg_3s_data" +
                                  topicTag(config.dataRealtimeTopic));
    EXPECT_FALSE(fs::exists(workspace / "jsondata_01.txt"));

    trace("");  // an empty front type takes both
    EXPECT_EQ(handle(config.dataRealtimeTopic, R"({"DATA_TYPE":"01"})", "G-1"), 0);
    EXPECT_EQ(data(R"({"DATA_TYPE":"02"})", "G-1"), 0);
    EXPECT_TRUE(fs::exists(workspace / "jsondata_01.txt"));
    EXPECT_TRUE(fs::exists(workspace / "jsondata_02.txt"));
}

TEST_F(Routing, RepliesNeverReplaceAFile) {
    const fs::path workspace = velkPathFromUtf8(trace());
    // The slash becomes an underscore, and repeats are numbered from 2: origin_RPT_1.txt, then _2
    // and _3, the last holding n=2.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(reply(R"({"rpt_name":"RPT/1","n":)" + std::to_string(i) + "}", "G-1"), 0);
    EXPECT_EQ(reply(R"({"x":1})", "G-1"), 0);
    EXPECT_EQ(reply(R"({"x":2})", "G-1"), 0);
    // An empty rpt_id does not count as a name, so rpt_name is used.
    EXPECT_EQ(reply(R"({"rpt_id":"","rpt_name":"A"})", "G-1"), 0);
    EXPECT_EQ(listing(workspace),
              (std::vector<std::string>{"origin1.txt", "origin2.txt", "origin_A.txt", "origin_RPT_1.txt",
                                        "origin_RPT_1_2.txt", "origin_RPT_1_3.txt", "trace_context.json"}));
    EXPECT_EQ(readWhole(workspace / "origin_RPT_1_3.txt"), R"({"rpt_name":"RPT/1","n":2})");
    // Three replies of RPT/1, two without a name and one of A give six events, so the last is the
    // one for origin_A.txt.
    ASSERT_EQ(events().size(), 6u);
    EXPECT_EQ(events()[5].kind, "trace");
    EXPECT_EQ(events()[5].title.rfind("TraceTopic ", 0), 0u);
    EXPECT_EQ(events()[5].path, joinUtf8Path(velkPathToUtf8(workspace), "origin_A.txt"));

    // A file of the next number that is already there is stepped around; a new trace numbers afresh.
    trace();
    // The count for nameless replies is back at 1, but origin1.txt is taken. The suffix is added
    // to that name, giving origin1_2.txt, instead of moving on to origin2.txt.
    writeFile(workspace / "origin1.txt", "left by someone");
    EXPECT_EQ(reply(R"({"x":3})", "G-1"), 0);
    EXPECT_EQ(readWhole(workspace / "origin1_2.txt"), R"({"x":3})");
}

// Each reply of one name continues the search where the previous one ended;
// the names are still the first free ones whenever files went away.
TEST_F(Routing, RepliesOfOneNameTakeTheNextFreeNumber) {
    const fs::path workspace = velkPathFromUtf8(trace());
    // The number in the body tells which reply ended up in which file.
    const auto replyR = [&](int n) { return reply(R"({"rpt_name":"R","n":)" + std::to_string(n) + "}", "G-1"); };
    for (int i = 0; i < 40; ++i) ASSERT_EQ(replyR(i), 0);
    EXPECT_EQ(readWhole(workspace / "origin_R.txt"), R"({"rpt_name":"R","n":0})");
    // The first reply takes the plain name and the second _2, so the fortieth, with n=39, takes
    // _40.
    EXPECT_EQ(readWhole(workspace / "origin_R_40.txt"), R"({"rpt_name":"R","n":39})");
    EXPECT_FALSE(fs::exists(workspace / "origin_R_41.txt"));

    struct Case {
        const char* what;
        std::vector<std::string> removed;
        std::vector<std::string> made;
        std::string expected;
    };
    // The cases build on each other and must stay in this order. After the first, the numbers up
    // to 42 are taken, 41 by a foreign file. Removing 42 and 41 gives 41; the gap at 7 is filled
    // next, and then the search must go on to 42 instead of stopping at the gap just closed. A
    // remembered position may therefore be used only while nothing below it has been freed.
    const std::vector<Case> cases = {
        {"the next number made by someone else is stepped around", {}, {"origin_R_41.txt"}, "origin_R_42.txt"},
        {"the last one removed: the first free number again", {"origin_R_42.txt", "origin_R_41.txt"}, {},
         "origin_R_41.txt"},
        {"a gap left below the last one: the first free number", {"origin_R_7.txt"}, {}, "origin_R_7.txt"},
        {"then on after the last one", {}, {}, "origin_R_42.txt"},
        {"two gaps: the lower one first", {"origin_R_30.txt", "origin_R_12.txt"}, {}, "origin_R_12.txt"},
        {"then the other one", {}, {}, "origin_R_30.txt"},
        {"a gap and a file made by someone else", {"origin_R_3.txt"}, {"origin_R_43.txt"}, "origin_R_3.txt"},
        {"beyond the other's file", {}, {}, "origin_R_44.txt"},
        {"the plain name free again: numbering starts afresh", {"origin_R.txt"}, {}, "origin_R.txt"},
    };
    // Starts above the 0 to 39 already written, so an older file cannot pass for the new reply.
    int n = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A change of the folder shows as a new time stamp only once the file
        // system's clock, which moves in steps of a few milliseconds, has
        // moved on from the last reply's write.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (const std::string& name : c.removed) fs::remove(workspace / name);
        for (const std::string& name : c.made) writeFile(workspace / name, "left by someone");
        ASSERT_EQ(replyR(n), 0);
        EXPECT_EQ(readWhole(workspace / c.expected), R"({"rpt_name":"R","n":)" + std::to_string(n) + "}");
        ++n;
    }

    // A cleared workspace numbers from the plain name again.
    velkClearTraceRecords(config, device, monitor);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(replyR(i), 0);
    // trace_context.json is gone as well, yet the replies were routed: clearing removes the files
    // but leaves the session in place.
    EXPECT_EQ(listing(workspace), (std::vector<std::string>{"origin_R.txt", "origin_R_2.txt", "origin_R_3.txt"}));
}

TEST_F(Routing, RepliesOlderThanTheLastDataAreSkipped) {
    const fs::path workspace = velkPathFromUtf8(trace());
    // The time in the data body becomes the bar for later replies: 1999 is below 2000 and skipped,
    // while an equal time passes, and so does a reply with no time.
    EXPECT_EQ(data(R"({"DATA_TYPE":"01","time":2000})", "G-1"), 0);
    MessageLogTail log;
    EXPECT_EQ(reply(R"({"rpt_name":"late","time":1999})", "G-1"), 0);
    EXPECT_EQ(reply(R"({"rpt_name":"equal","time":2000})", "G-1"), 0);
    EXPECT_EQ(reply(R"({"rpt_name":"none"})", "G-1"), 0);
    EXPECT_EQ(reply(R"({"rpt_name":"text","timestamp":"2001"})", "G-1"), 0);
    // The leading number of a text counts, so "1500 ms" is read as 1500 and lies below the bar.
    EXPECT_EQ(reply(R"({"rpt_name":"late text","timestamp":"1500 ms"})", "G-1"), 0);
    std::vector<std::string> lines = log.lines();
    // Five replies with two lines each, so the outcomes are at the odd indexes: 1 for the first
    // reply, 3 for the second and 9 for the fifth.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[1], "TraceTopic tag=" + kNode + " skipped by timestamp");
    EXPECT_EQ(lines[9], "TraceTopic tag=" + kNode + " skipped by timestamp");
    EXPECT_EQ(lines[3], "TraceTopic tag=" + kNode + " -> " + joinUtf8Path(velkPathToUtf8(workspace), "origin_equal.txt"));
    EXPECT_EQ(listing(workspace), (std::vector<std::string>{"jsondata_01.txt", "origin_equal.txt", "origin_none.txt",
                                                            "origin_text.txt", "trace_context.json"}));
    // A reply does not move the session's time stamp.
    EXPECT_EQ(reply(R"({"rpt_name":"after","time":1999})", "G-1"), 0);
    EXPECT_FALSE(fs::exists(workspace / "origin_after.txt"));
}

// The broker's store time (milliseconds since 1970) is never compared with a
// reply's own time stamp, which the front end may give in another unit.
TEST_F(Routing, StoreTimeOfDataDoesNotHoldBackReplies) {
    const fs::path workspace = velkPathFromUtf8(trace());
    EXPECT_EQ(data(R"({"DATA_TYPE":"01"})", "G-1", 1700000000000LL), 0);
    // The same moment in seconds is a thousand times smaller than the store time in milliseconds.
    // Compared directly, this reply would look far too old and be skipped.
    EXPECT_EQ(reply(R"({"rpt_name":"seconds","time":1700000000})", "G-1"), 0);
    EXPECT_TRUE(fs::exists(workspace / "origin_seconds.txt"));

    // A later data message with a body time stamp sets the bar again.
    EXPECT_EQ(data(R"({"DATA_TYPE":"02","time":1700000100})", "G-1", 1700000000000LL), 0);
    // 1700000050 is below the 1700000100 set by the data message, so this reply is dropped, though
    // it still returns 0.
    EXPECT_EQ(reply(R"({"rpt_name":"older","time":1700000050})", "G-1"), 0);
    EXPECT_FALSE(fs::exists(workspace / "origin_older.txt"));
    // ... and one without lifts it.
    EXPECT_EQ(data(R"({"DATA_TYPE":"03"})", "G-1", 1700000200000LL), 0);
    EXPECT_EQ(reply(R"({"rpt_name":"older","time":1700000050})", "G-1"), 0);
    EXPECT_TRUE(fs::exists(workspace / "origin_older.txt"));
}

// A data message whose file could not be written is answered for delivery
// again, and written when it comes again: its type counts as written only
// once its file is.
TEST_F(Routing, ADataMessageWhoseWriteFailedIsWrittenWhenDeliveredAgain) {
    const fs::path workspace = velkPathFromUtf8(trace());
    fs::create_directories(workspace / "jsondata_01.txt");  // a folder where the file goes
    MessageLogTail log;
    const std::string body = R"({"DATA_TYPE":"01","time":5000})";
    // The 1 asks for delivery again. Type 01 must not be marked as written at this point, or the
    // repeat would be dropped as a duplicate and its data lost.
    EXPECT_EQ(data(body, "G-1"), 1);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(log.lines().size(), 1u);  // the received line only
    // The failed message set no time stamp either.
    EXPECT_EQ(reply(R"({"rpt_name":"early","time":10})", "G-1"), 0);
    EXPECT_TRUE(fs::exists(workspace / "origin_early.txt"));

    fs::remove(workspace / "jsondata_01.txt");
    EXPECT_EQ(data(body, "G-1"), 0);
    EXPECT_EQ(readWhole(workspace / "jsondata_01.txt"), body);
    // The early reply gave the first event and the repeated data message the second; the failed
    // attempt gave none.
    ASSERT_EQ(events().size(), 2u);
    EXPECT_EQ(events()[1].kind, "data");
    EXPECT_EQ(data(body, "G-1"), 0);  // now a duplicate
    EXPECT_EQ(events().size(), 2u);
}

TEST_F(Routing, AReplyWhoseWriteFailedIsAnsweredForDeliveryAgain) {
    const fs::path workspace = velkPathFromUtf8(trace());
    fs::remove_all(workspace);
    // A plain file at the workspace's path means nothing can be created beneath it, so the write
    // has to fail.
    writeFile(workspace, "a file where the workspace was");
    EXPECT_EQ(reply(R"({"rpt_name":"r"})", "G-1"), 1);
    EXPECT_TRUE(events().empty());
    fs::remove(workspace);
    // The workspace folder no longer exists here, so the write has to create it again before the
    // file can land.
    EXPECT_EQ(reply(R"({"rpt_name":"r"})", "G-1"), 0);
    EXPECT_TRUE(fs::exists(workspace / "origin_r.txt"));
}

// The message log is a diagnostic: when it cannot be written the data is
// still routed, written and reported, and the message counts as handled.
TEST_F(Routing, AMessageLogThatCannotBeWrittenDoesNotStopTheData) {
    const fs::path workspace = velkPathFromUtf8(trace());
    const fs::path logFile = MessageLogTail::file();
    // The log's path does not depend on this test's folders, so whatever it held is kept and put
    // back afterwards.
    const bool hadLog = fs::exists(logFile);
    const std::string kept = hadLog ? readWhole(logFile) : "";
    fs::remove(logFile);
    fs::create_directories(logFile);  // a folder where the log goes
    // A 1 here would have the broker deliver the message again over a mere log failure, although
    // its data is already on disk.
    EXPECT_EQ(data(R"({"DATA_TYPE":"01"})", "G-1"), 0);
    EXPECT_EQ(reply(R"({"rpt_name":"r"})", "G-1"), 0);
    fs::remove_all(logFile);
    if (hadLog) writeFile(logFile, kept);
    EXPECT_TRUE(fs::exists(workspace / "jsondata_01.txt"));
    EXPECT_TRUE(fs::exists(workspace / "origin_r.txt"));
    ASSERT_EQ(events().size(), 2u);
    EXPECT_EQ(events()[0].kind, "data");
    EXPECT_EQ(events()[1].kind, "trace");
}

// Data types and report names come from the network; whatever they hold, the
// file lands directly inside the workspace.
TEST_F(Routing, NamesFromMessagesStayInsideTheWorkspace) {
    struct Case {
        std::string name;
        std::string dataFile;
        std::string replyFile;
    };
    // The names are pasted into JSON text as they stand, so four backslashes in the source are two
    // in the JSON and one in the parsed name, which becomes one underscore. ".." alone leaves no
    // usable name and gets the fallback. CON, NUL and COM1 can stay because the prefix already
    // makes them ordinary file names.
    const std::vector<Case> cases = {
        {"..", "jsondata_unknown.txt", "origin_report.txt"},
        {"../../up", "jsondata_.._.._up.txt", "origin_.._.._up.txt"},
        {"..\\\\..\\\\up", "jsondata_.._.._up.txt", "origin_.._.._up.txt"},
        {"/etc/passwd", "jsondata__etc_passwd.txt", "origin__etc_passwd.txt"},
        {"C:\\\\Windows", "jsondata_C__Windows.txt", "origin_C__Windows.txt"},
        {"CON", "jsondata_CON.txt", "origin_CON.txt"},
        {"NUL", "jsondata_NUL.txt", "origin_NUL.txt"},
        {"COM1", "jsondata_COM1.txt", "origin_COM1.txt"},
        {"a<b>c?d*e|f", "jsondata_a_b_c_d_e_f.txt", "origin_a_b_c_d_e_f.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path workspace = velkPathFromUtf8(trace());
        EXPECT_EQ(data(R"({"DATA_TYPE":")" + c.name + R"("})", "G-1"), 0);
        EXPECT_EQ(reply(R"({"rpt_name":")" + c.name + R"("})", "G-1"), 0);
        // The list holds this case's files alone, because trace() starts each round from an
        // emptied workspace.
        EXPECT_EQ(listing(workspace), (std::vector<std::string>{c.dataFile, c.replyFile, "trace_context.json"}));
        // A name that climbed one level up would show here as a second entry beside the workspace.
        EXPECT_EQ(listing(workspace.parent_path()), std::vector<std::string>{workspace.filename().u8string()});
    }
}

TEST_F(Routing, AHostileDeepBodyIsHandledAsNoJson) {
    const fs::path workspace = velkPathFromUtf8(trace());
    // The brackets balance, so this is valid JSON syntax nested 200000 deep. It is still treated
    // like plain text: routed by its keys, given the fallback names and written unchanged.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    EXPECT_EQ(data(deep, "G-1"), 0);
    EXPECT_EQ(reply(deep, "G-1"), 0);
    EXPECT_EQ(readWhole(workspace / "jsondata_unknown.txt"), deep);
    EXPECT_TRUE(fs::exists(workspace / "origin1.txt"));
}

TEST_F(Routing, NothingIsRoutedAfterAFreshStartUntilTracedAgain) {
    const fs::path workspace = velkPathFromUtf8(trace());
    // Initialising again drops the sessions held in memory, though the workspace is still on disk.
    // The event callback is passed in again because the call sets up the messaging anew.
    velkInitializeMq(config, nullptr, [](const VelkMqEvent& event) { capturedEvents().push_back(event); });
    MessageLogTail log;
    EXPECT_EQ(data(R"({"DATA_TYPE":"01","monitor":"MP-01"})", "G-1"), 0);
    // The key G-1 was traced before as well and no longer matches; the reason names the monitor
    // because the body has one.
    EXPECT_EQ(log.lines()[1], "skipped DATATopic by monitor router: monitor not being traced, actual=MP-01" +
                                  statTopicTag());
    EXPECT_FALSE(fs::exists(workspace / "jsondata_01.txt"));
}

}  // namespace

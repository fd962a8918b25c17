/*
 * Finds the message-queue client library at run time and fills the table of function pointers
 * through which it is called. The search tries a fixed list of names in order, stops at the first
 * that loads and records each failed attempt as text. Binding is a separate second step that takes
 * the loaded handle and looks up each export by name. Neither step throws for a library that does
 * not load or an export that is absent: the caller has to check the search's handle and then the
 * returned list of missing names. Nothing here unloads the library, and the bound pointers are
 * usable only while it stays loaded.
 */
#include <filesystem>

#include "mq_runtime.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace {

// A missing export leaves the slot null and adds its name to the list, so one pass reports all the
// gaps. The cast takes the slot's type on trust: a declaration that differs from the real export
// compiles and fails only when called.
template <typename Function>
void bindOne(void* library, const char* name, Function& slot, std::vector<std::string>& missing) {
    VelkLibraryFunction found = velkLibraryFunction(library, name);
    slot = reinterpret_cast<Function>(found);
    if (!found) missing.emplace_back(name);
}

// Builds one line such as "a.dll(not found), b.dll(load error=126)". The code is left out of the
// text when the file was not seen.
void noteAttempt(std::string& tried, const std::string& name, bool fileExists, unsigned long code) {
    if (!tried.empty()) tried += ", ";
    tried += name;
    tried += fileExists ? "(load error=" + std::to_string(code) + ")" : "(not found)";
}

}  // namespace

// The order is the preference, since the search takes the first name that loads. Entries use
// Windows spelling and are converted one by one by the caller. The list is built once, on first
// use, and the returned reference stays valid until the program's static objects are destroyed.
const std::vector<std::string>& mqLibraryNames() {
    static const std::vector<std::string> names = {
        "rocketmq-client-cpp.dll",
        "rocketmq.dll",
        "librocketmq.dll",
        "bin\\rocketmq-client-cpp.dll",
        "bin\\rocketmq.dll",
        "bin\\librocketmq.dll",
        "rocketmq-client-cpp-2.2.0-source-release\\bin\\rocketmq-client-cpp.dll",
        "rocketmq-client-cpp-2.2.0-source-release\\bin\\rocketmq.dll",
        "rocketmq-client-cpp-2.2.0-source-release\\bin\\librocketmq.dll",
        "Win32\\Debug\\rocketmq-client-cpp.dll",
        "Win32\\Release\\rocketmq-client-cpp.dll",
        "Win32\\x86\\Debug\\rocketmq-client-cpp.dll",
        "Win32\\x86\\Release\\rocketmq-client-cpp.dll",
        "rocketmq-client-cpp-2.2.0-source-release\\Win32\\Debug\\rocketmq-client-cpp.dll",
        "rocketmq-client-cpp-2.2.0-source-release\\Win32\\Release\\rocketmq-client-cpp.dll",
        "rocketmq-client-cpp-2.2.0-source-release\\Win32\\x86\\Debug\\rocketmq-client-cpp.dll",
        "rocketmq-client-cpp-2.2.0-source-release\\Win32\\x86\\Release\\rocketmq-client-cpp.dll",
        "Win32\\x64\\Debug\\rocketmq-client-cpp.dll",
        "Win32\\x64\\Release\\rocketmq-client-cpp.dll",
        "rocketmq-client-cpp-2.2.0-source-release\\Win32\\x64\\Debug\\rocketmq-client-cpp.dll",
        "rocketmq-client-cpp-2.2.0-source-release\\Win32\\x64\\Release\\rocketmq-client-cpp.dll",
    };
    return names;
}

MqLibrarySearch searchMqLibrary() {
    MqLibrarySearch search;
    for (const std::string& windowsName : mqLibraryNames()) {
        std::string name = velkPlatformLibraryName(windowsName);
        // Only tells "not found" from "found but failed" in the note.
        bool fileExists = fs::exists(fs::status(velkPathFromUtf8(name)));
        // Tried even when the file was not seen, so the existence check affects only the wording
        // of the note, never the outcome.
        VelkLibraryLoad load = velkLoadLibrary(name);
        if (load.handle) {
            search.library = load.handle;
            return search;
        }
        // Each failure overwrites the code of the one before, while tried collects them all. Both
        // keep earlier failures after a later name succeeds, so only the handle tells success.
        search.lastErrorCode = load.errorCode;
        noteAttempt(search.tried, name, fileExists, load.errorCode);
    }
    return search;
}

std::vector<std::string> bindMqClientFunctions(void* library, MqClientFunctions& f) {
    // Every current slot is also written by a bindOne call below; the reset keeps a member that
    // has no such call at null. A new function needs its member in the struct and a line here with
    // the exact export name.
    f = MqClientFunctions{};
    std::vector<std::string> missing;
    bindOne(library, "CreateProducer", f.CreateProducer, missing);
    bindOne(library, "DestroyProducer", f.DestroyProducer, missing);
    bindOne(library, "StartProducer", f.StartProducer, missing);
    bindOne(library, "ShutdownProducer", f.ShutdownProducer, missing);
    bindOne(library, "SetProducerNameServerAddress", f.SetProducerNameServerAddress, missing);
    bindOne(library, "SetProducerSessionCredentials", f.SetProducerSessionCredentials, missing);
    bindOne(library, "SetProducerLogPath", f.SetProducerLogPath, missing);
    bindOne(library, "CreateMessage", f.CreateMessage, missing);
    bindOne(library, "DestroyMessage", f.DestroyMessage, missing);
    bindOne(library, "SetMessageTags", f.SetMessageTags, missing);
    bindOne(library, "SetMessageKeys", f.SetMessageKeys, missing);
    bindOne(library, "SetMessageBody", f.SetMessageBody, missing);
    bindOne(library, "SendMessageSync", f.SendMessageSync, missing);
    bindOne(library, "CreatePushConsumer", f.CreatePushConsumer, missing);
    bindOne(library, "DestroyPushConsumer", f.DestroyPushConsumer, missing);
    bindOne(library, "StartPushConsumer", f.StartPushConsumer, missing);
    bindOne(library, "ShutdownPushConsumer", f.ShutdownPushConsumer, missing);
    bindOne(library, "SetPushConsumerNameServerAddress", f.SetPushConsumerNameServerAddress, missing);
    bindOne(library, "SetPushConsumerSessionCredentials", f.SetPushConsumerSessionCredentials, missing);
    bindOne(library, "SetPushConsumerLogPath", f.SetPushConsumerLogPath, missing);
    bindOne(library, "SetPushConsumerThreadCount", f.SetPushConsumerThreadCount, missing);
    bindOne(library, "Subscribe", f.Subscribe, missing);
    bindOne(library, "RegisterMessageCallback", f.RegisterMessageCallback, missing);
    bindOne(library, "GetMessageTopic", f.GetMessageTopic, missing);
    bindOne(library, "GetMessageTags", f.GetMessageTags, missing);
    bindOne(library, "GetMessageKeys", f.GetMessageKeys, missing);
    bindOne(library, "GetMessageBody", f.GetMessageBody, missing);
    bindOne(library, "GetMessageStoreTimestamp", f.GetMessageStoreTimestamp, missing);
    return missing;
}

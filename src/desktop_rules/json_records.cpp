// How a message event becomes a record of the JSON page, how "data" records
// replace their older copies and which records belong to a workspace.
#include <filesystem>

#include "json_records.h"
#include "platform.h"

namespace {

// Builds page records from message events and maintains the list that holds them. An event first
// gets its default kind, title and workspace; storing then adds the data type, which together with
// the workspace decides whether a "data" record overwrites an older one or is appended. Selection
// and removal both match by workspace or file location, but a record without a path passes every
// selection, while removal takes it only when its workspace matches.
bool isDataRecordOf(const JsonItem& item, const std::string& dataType, const std::string& traceDir) {
    return item.kind == "data" && item.dataType == dataType && sameTraceDir(item.traceDir, traceDir);
}

bool belongsToWorkspace(const JsonItem& item, const std::string& traceDir) {
    if (!item.traceDir.empty() && sameTraceDir(item.traceDir, traceDir)) return true;
    return !item.path.empty() && pathIsUnderDir(item.path, traceDir);
}

}  // namespace

std::string parentFolderText(const std::string& path) {
    try {
        return velkPathToUtf8(velkPathFromUtf8(path).parent_path());
    } catch (const std::exception&) {
        return "";
    }
}

JsonItem jsonItemFromEvent(const VelkMqEvent& event) {
    JsonItem item;
    item.kind = event.kind.empty() ? "trace" : event.kind;
    item.title = event.title.empty() ? item.kind : event.title;
    item.body = event.body;
    item.path = event.path;
    item.monitor = event.monitorId;
    if (!event.traceDir.empty()) {
        item.traceDir = event.traceDir;
    } else if (!event.path.empty()) {
        item.traceDir = parentFolderText(event.path);
    }
    return item;
}

int storeJsonRecord(std::vector<JsonItem>& items, JsonItem record, bool& replaced) {
    replaced = false;
    if (record.kind == "data") {
        record.dataType = dataTypeOfBody(record.body);
        record.title += " DATA_TYPE=" + record.dataType;
        for (size_t index = 0; index < items.size(); ++index) {
            if (!isDataRecordOf(items[index], record.dataType, record.traceDir)) continue;
            // The new record takes over the old index and the list does not grow: with types 01
            // and 02 of one workspace at indices 0 and 1, another 01 lands at 0.
            items[index] = std::move(record);
            replaced = true;
            return static_cast<int>(index);
        }
    }
    items.push_back(std::move(record));
    return static_cast<int>(items.size()) - 1;
}

bool jsonItemBelongsTo(const JsonItem& item, const std::string& key) {
    if (key.empty()) return true;
    if (!item.traceDir.empty() && sameTraceDir(item.traceDir, key)) return true;
    return pathIsUnderDir(item.path, key);
}

int latestJsonIndexUnder(const std::vector<JsonItem>& items, const std::string& key) {
    // The index runs one above the element examined, because an unsigned counter could not drop
    // below zero to end the loop.
    for (size_t index = items.size(); index > 0; --index) {
        if (jsonItemBelongsTo(items[index - 1], key)) return static_cast<int>(index - 1);
    }
    return -1;
}

void removeJsonRecordsOf(std::vector<JsonItem>& items, const std::string& traceDir) {
    // An empty workspace names no folder; every path would lie "under" it.
    if (traceDir.empty()) return;
    std::vector<JsonItem> kept;
    kept.reserve(items.size());
    for (JsonItem& item : items) {
        if (!belongsToWorkspace(item, traceDir)) kept.push_back(std::move(item));
    }
    // Later records move up to close the gaps, so indices taken before the removal, such as those
    // from storeJsonRecord, may no longer fit.
    items = std::move(kept);
}

std::string workspaceFile(const std::string& traceDir, const std::string& name) {
    try {
        return velkPathToUtf8(velkPathFromUtf8(traceDir) / velkPathFromUtf8(name));
    } catch (const std::exception&) {
        return traceDir + "\\" + name;
    }
}

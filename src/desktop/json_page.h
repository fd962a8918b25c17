// The JSON records page's operations.
#pragma once

#include <set>
#include <string>

#include "app_state.h"
#include "velk.h"

// One event, stored and shown: storeJsonEvent and finishJsonEventBatch.
void addJsonEvent(AppState& state, const VelkMqEvent& event);
// Stores the event's record and notes what the batch owes the page and the
// conversions; finishJsonEventBatch then refreshes the page once and asks
// once per workspace for the conversion of what arrived.
void storeJsonEvent(AppState& state, const VelkMqEvent& event);
void finishJsonEventBatch(AppState& state);
void refreshJsonMonitorChoices(AppState& state, const std::string& preferredKey);
void selectJsonMonitorChoice(AppState& state, int index);
void rebuildJsonTree(AppState& state);
void updateJsonDetail(AppState& state);

// Whether the record shows under the current monitoring point.
bool jsonItemVisible(const AppState& state, const JsonItem& item);
// Index of the newest record shown under the current monitoring point, -1
// when there is none.
int latestVisibleJsonIndex(const AppState& state);
// Drops the records of one trace workspace when a trace of it starts and
// makes that workspace the current monitoring point.
void resetJsonSession(AppState& state, const std::string& traceDir);
// Appends an entry to the monitor box's list unless its key was added before.
void addJsonMonitorChoice(AppState& state, std::set<std::string>& seen, const std::string& label,
                          const std::string& key, int deviceIndex, int monitorIndex);
// A cell holding a record index, owned by the state, for a tree item's data.
int* makeJsonRef(AppState& state, int index);

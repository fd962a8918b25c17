// Tracing, conversions and trace workspaces: the operations of the ledger
// page's buttons, the conversion of arriving data under the busy popup and
// the callbacks handed to the messaging side.
#pragma once

#include <string>

#include "app_state.h"
#include "velk.h"

void runInitMq(AppState& state);
void runTrace(AppState& state);
void runParse(AppState& state);
void updatePathsForSelection(AppState& state);

// Creates the monitoring point's workspace, points config (device model,
// inputs, output) at it and shows that in the ledger page's file fields.
void prepareTraceWorkspace(AppState& state, VelkToolConfig& config, const VelkLedgerDevice& device,
                           const VelkLedgerMonitor& monitor);
// Converts one trace workspace; reason is "trace-start", "data" or "trace".
// An empty dir converts from the form's fields.
void autoParseTraceDir(AppState& state, const std::string& dir, const std::string& reason);
// Converts a workspace for `events` arrived events on the conversion
// thread: events for it that arrive before that conversion starts join it.
// The outcome comes back as WM_APP_CONVERSION_DONE. An empty dir converts
// from the form's fields at once.
void requestWorkspaceConversion(AppState& state, const std::string& dir, const std::string& reason, int events);
// Logs a finished background conversion and updates the file fields and,
// when its page is shown, the preview.
void handleConversionOutcome(AppState& state, const ConversionOutcome& outcome);
// Drops the waiting conversions of dir and waits for a running one (a trace
// start rewrites the workspace).
void cancelWorkspaceConversions(AppState& state, const std::string& dir);
// Drops every waiting conversion (the window is closing).
void dropWaitingConversions(AppState& state);
// Whether a background conversion is queued, running or not yet handled.
bool conversionsOutstanding(const AppState& state);
// Refills the data and origin fields from the workspace when it is the
// current monitoring point's.
void refreshTraceInputsFromDisk(AppState& state, const std::string& dir);

// The popup shown while a conversion of arriving data runs.
void showBusyPopup(AppState& state);
void closeBusyPopup(AppState& state);
// Closes the busy popup when it ends, normally or by a failure.
class BusyPopupGuard {
public:
    explicit BusyPopupGuard(AppState& state) : state_(state) {}
    ~BusyPopupGuard();
    BusyPopupGuard(const BusyPopupGuard&) = delete;
    BusyPopupGuard& operator=(const BusyPopupGuard&) = delete;

private:
    AppState& state_;
};

// Callbacks handed to the messaging side. The log callback appends each
// line to the log box and is used only during the call; the event callback
// holds only the main window's handle and posts a heap copy of each event
// as WM_APP_MQ_EVENT, so it may run on any thread.
LogCallback makeLogCallback(AppState& state);
MqEventCallback makeMqEventCallback(AppState& state);

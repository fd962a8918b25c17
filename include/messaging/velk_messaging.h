// The messaging side's entry points, for the window only.
#pragma once

#include <string>
#include <vector>

#include "velk.h"

// Every entry point runs synchronously on the caller's thread (the
// window's); log lines go to the LogCallback, used only during the call and
// skipped when empty.

// The built-in configuration, its four folder members made absolute under
// the runtime directory (computed afresh from the executable's location).
// Reads and writes no file; never fails.
VelkToolConfig velkDefaultConfig();
// Fetches the device ledger and the ICD list over HTTP and downloads the
// listed device models. Reads config only; empties devices and firstXmlPath
// first, then fills devices with the kept devices in ledger order (with
// their monitors and device-model paths) and firstXmlPath with the first
// device model saved ("" when none). Writes the raw responses and the
// device models under the runtime directory. Throws on any failure: a
// runtime error with a message text for HTTP, file and response-shape
// failures, the JSON library's parse error when a response is no JSON;
// devices then holds those appended so far, and earlier indexes into it are
// no longer valid.
void velkFetchLedgerAndIcd(const VelkToolConfig& config, std::vector<VelkLedgerDevice>& devices,
                           std::string& firstXmlPath, const LogCallback& log);
// The path of an existing device model for the device: its own xmlPath,
// else one named by the saved ICD list or by its type, key or id in the
// device-model folder, else config.xmlPath; "" when none exists. Reads both
// records and the saved list only, writes nothing and uses no network; a
// missing or broken list counts as empty. Throws the file-system error when
// the existence of a candidate cannot be checked.
std::string velkFindDeviceXmlPath(const VelkToolConfig& config, const VelkLedgerDevice& device);
// The monitoring point's trace workspace path, the one definition of it
// (also the key of a monitoring point on the window's pages). Reads only
// config.traceRoot, the device's processNo, name and id and the monitor's
// name and id; touches no file; raises no error of its own.
std::string velkTraceDirectoryFor(const VelkToolConfig& config, const VelkLedgerDevice& device,
                                  const VelkLedgerMonitor& monitor);
// Creates the monitoring point's trace workspace with its missing parents
// and removes the text records in it. Throws the file-system error when the
// folder cannot be made or a record removed.
void velkClearTraceRecords(const VelkToolConfig& config, const VelkLedgerDevice& device,
                           const VelkLedgerMonitor& monitor);
// Starts the message-queue runtime (or refreshes a running connection):
// writes "mq_runtime_config.json" in the runtime folder "json", loads the
// client library, starts a producer and a push consumer on the data and trace
// topics. Keeps a copy of onEvent, which is then called on the consumer
// threads for every message filed. Always returns true: a failed start is
// reported only through log lines. Throws what the settings file writer
// throws and what an exception inside a start lets through.
bool velkInitializeMq(const VelkToolConfig& config, const LogCallback& log, const MqEventCallback& onEvent);
// Sends a trace request for one monitoring point: makes the monitor a trace
// target, writes the request into its trace workspace and the runtime folder
// "json", reports a "sent" event through onEvent (at most once, on the
// calling thread, not kept), then sends it through the producer or, without
// a connection, appends it to the outbox file. Always returns true; throws a
// runtime error when a file cannot be written.
bool velkSendTraceRequest(const VelkToolConfig& config, const VelkLedgerDevice& device,
                          const VelkLedgerMonitor& monitor, const std::string& frontType,
                          const LogCallback& log, const MqEventCallback& onEvent);

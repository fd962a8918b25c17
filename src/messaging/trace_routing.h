// Rules shared by the trace workspaces, the trace requests and the routing
// of received messages: safe path components, monitor and guid keys, the
// clearing of a workspace's text records, the request text and the JSON
// searches that read monitor ids, guids, time stamps, data types and report
// names out of message bodies.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "velk.h"

// ---- trace workspaces ---------------------------------------------------------

// One component of a folder or file name: control bytes and " * / : < > ? \ |
// become "_", trailing blanks and points go, nothing left gives the fallback
// ("unnamed" when that is empty), and the result is cut to at most 96 bytes
// without splitting a UTF-8 character.
std::string safePathPart(std::string text, const std::string& fallback);

// The key form of monitor ids and request guids: white space, double quotes,
// apostrophes and braces removed, ASCII letters in lower case.
std::string normalizeMonitorId(std::string text);

// Removes the regular files directly inside the folder whose extension is
// ".txt", ".json", ".jsonl" or ".log" in any letter case. A missing folder is
// no error; a removal that fails is passed over.
void clearTraceTextRecords(const std::string& directory);

// ---- trace requests -------------------------------------------------------------

// The compact text of one trace request, with a new guid.
std::string velkBuildTracePayload(const VelkToolConfig& config, const VelkLedgerDevice& device,
                                  const VelkLedgerMonitor& monitor, const std::string& frontType);

// The guid of a request: a new GUID without braces in lower case, or
// "guid_" + the system clock's count when none can be made.
std::string newTraceGuid();

// The process number of a request: the leading decimal integer of the text,
// 0 when there is none or it leaves the signed 32-bit range.
int traceProcessNumber(const std::string& processNo);

// ---- JSON searches of received messages -------------------------------------

// Deepest nesting of objects and arrays read from a message body; a deeper
// text counts as no JSON.
constexpr int kMaxMessageJsonDepth = kVelkMaxJsonDepth;

// Strict parse of one JSON text within the depth bound; false when the text
// is no JSON (or is nested too deeply).
bool parseMessageJson(const std::string& text, nlohmann::json& out);

std::string jsonScalarToString(const nlohmann::json& value);
// White space removed; a single digit gets a leading "0"; empty gives "unknown".
std::string normalizeDataType(std::string text);
// Begins with "{" or "[" after leading white space.
bool looksLikeJsonText(const std::string& text);

// Depth-first searches; a JSON text under "messageBody" or "body" is searched
// just before the member that holds it.
bool findMonitorIdValue(const nlohmann::json& value, std::string& out);
bool findGuidValue(const nlohmann::json& value, std::string& out);
// The guid of a JSON text, else its root member "key", else empty.
std::string guidFromJsonText(const std::string& text);

// The first time stamp greater than 0, outer levels first; 0 when none.
std::int64_t findTimestampValue(const nlohmann::json& value);
std::int64_t timestampFromJsonText(const std::string& text);

bool findDataTypeValue(const nlohmann::json& value, std::string& out);
bool findReportNameValue(const nlohmann::json& value, std::string& out);

// Window-free rules of the JSON records page: how an event becomes a record,
// which records belong to a monitoring point, the data type of a data
// message and the texts the page shows.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_rules.h"

constexpr unsigned kMonitorLabelLimit = 120;
extern const char kJsonDetailPrompt[];  // shown when no record is selected
extern const char kAllMonitorsLabel[];  // the monitor box's first entry

// The most bytes of a body the detail box shows; a longer one is cut there
// (on a whole UTF-8 character) and followed by jsonDetailCutNotice. Bodies
// are parsed within the system's nesting bound (kVelkMaxJsonDepth); a
// deeper one is shown as its text.
constexpr size_t kJsonDetailBodyLimit = 1000000;
// The most characters of one line of the detail box. The word-wrapping edit
// box lays out a line in time growing with the square of its length: under
// Wine a body of 1000000 bytes shows in about half a second in lines of 256
// characters, 1.3 s in lines of 1024, and not within minutes as one line.
constexpr size_t kJsonDetailLineLength = 256;
// One strict JSON text (comments refused), refused beyond the system's
// nesting bound, kVelkMaxJsonDepth: the bound the engine and the message
// routing keep, so no text they refuse is walked here.
nlohmann::json parseJsonWithinDepth(const std::string& text);
// The line under a body that was cut, naming its full size, the limit and
// the bytes shown (fewer than the limit when it fell inside a character).
std::string jsonDetailCutNotice(size_t fullSize, size_t shownSize);
// The text with a line break (CR LF) put after every maxChars characters of
// a line longer than that, never inside a UTF-8 character; lines end at
// CR LF or at a line feed of its own, which becomes CR LF. For display only:
// what is stored keeps the text as it came.
std::string breakLongLines(const std::string& text, size_t maxChars);

// Finds the first "DATA_TYPE" (the object's own first, then its members in
// key order, depth first) and gives it in its normal form; false when the
// value holds none. Containers nested deeper than the system's bound
// (kVelkMaxJsonDepth) are not searched.
bool findDataTypeInJson(const nlohmann::json& value, std::string& out);
// Strings as they are, integers in decimal, reals in the default stream
// form, booleans as words, anything else as compact JSON.
std::string jsonScalarString(const nlohmann::json& value);
// The data type of a data message body, "unknown" when it has none or is
// no JSON.
std::string dataTypeOfBody(const std::string& body);

// The parent folder of a file path as UTF-8, "" when it cannot be had.
std::string parentFolderText(const std::string& path);
// The record of one event before it is stored: kind and title defaulted,
// workspace taken from the event or from the file's folder. The data type
// and its title suffix are added when the record is stored.
JsonItem jsonItemFromEvent(const VelkMqEvent& event);
// Stores a record: a "data" record gets its data type and replaces the
// older one of the same data type and workspace, anything else is appended.
// Returns the record's index; replaced tells which of the two happened.
int storeJsonRecord(std::vector<JsonItem>& items, JsonItem record, bool& replaced);

// Membership of a record in a monitor key: every record for the empty key,
// else the records of that workspace and those whose file lies in it (a
// record without a path lies everywhere).
bool jsonItemBelongsTo(const JsonItem& item, const std::string& key);
int latestJsonIndexUnder(const std::vector<JsonItem>& items, const std::string& key);
// Removes the records of one workspace: those naming it and those whose
// file lies in it; records without a path stay.
void removeJsonRecordsOf(std::vector<JsonItem>& items, const std::string& traceDir);

// The tree group of a kind: 0 "sent", 1 "data", 2 anything else.
int jsonGroupOf(const std::string& kind);
// The detail box's text for one record, lines ending in CR LF, the body
// pretty-printed when it is JSON, no line longer than kJsonDetailLineLength
// characters.
std::string jsonDetailText(const JsonItem& item);

// Labels of the monitor box, already cut to their limit.
std::string ledgerMonitorLabel(const VelkLedgerDevice& device, const VelkLedgerMonitor& monitor);
std::string recordMonitorLabel(const std::string& monitor, const std::string& traceDir,
                               const std::string& monitorName);
// The key under which an entry of the monitor box counts as seen.
std::string monitorChoiceSeenKey(const std::string& key);
// The trace_context.json of a workspace and its default workbook.
std::string workspaceFile(const std::string& traceDir, const std::string& name);

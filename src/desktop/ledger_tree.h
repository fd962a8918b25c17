// The ledger page's tree of processes, devices and monitoring points and the
// text of its details box. Kept to itself: the short names here serve
// only the ledger page.
#pragma once

#include <string>
#include <vector>

#include "app_state.h"

// Empty process items are made ahead of the devices only up to this number;
// a ledger claiming more processes would otherwise stall the window on
// millions of items. A device of a higher process still gets its own item.
constexpr int kMaxPreparedProcessItems = 1000;

// The decimal integer at the start of the text (leading white space, an
// optional sign, digits); 0 when there is none or it is outside 32 bits.
int toInt(const std::string& text);

std::wstring processLabel(int n);
std::wstring deviceLabel(const VelkLedgerDevice& device);
std::wstring monitorLabel(const VelkLedgerMonitor& monitor);

// The process item a device stands under: its process number, at least 1.
int processOfDevice(const VelkLedgerDevice& device);
// How many process items the ledger asks for: the highest process number or
// process count of any device, at least 2 when there are devices.
int requestedProcessCount(const std::vector<VelkLedgerDevice>& devices);
// How many process items are made before the devices are placed: the
// requested count, capped at kMaxPreparedProcessItems.
int preparedProcessCount(const std::vector<VelkLedgerDevice>& devices);

// A new record for one tree item, owned by state.ledgerRefs.
LedgerRef* makeRef(AppState& state, int device, int monitor);

// Deletes every tree item, frees their records and clears the selection.
void clearLedgerTree(AppState& state);
// Inserts the process, device and monitoring-point items for state.devices.
void fillLedgerTree(AppState& state);

// key + ": " + value + CR LF for each pair, in order.
void appendFields(std::wstring& text, const VelkFields& pairs);
// What the details box shows for a selection; an index outside the lists
// counts as no selection.
std::wstring ledgerDetailsText(const std::vector<VelkLedgerDevice>& devices, int device, int monitor);

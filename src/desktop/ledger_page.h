// The configuration form and ledger page's operations and its file-field
// buttons.
#pragma once

#include <string>

#include "app_state.h"
#include "velk.h"

VelkToolConfig readConfig(HWND window);
std::string selectedFrontType(AppState& state);
void runGetLedger(AppState& state);
void updateDetails(AppState& state);
// ledger_tree.cpp: selects the tree item of one device's monitoring point
// without acting on the selection (the caller has done what it calls for).
void selectLedgerTreeItemOf(AppState& state, int device, int monitor);

// The file-field buttons of the ledger page (file_fields.cpp).
void chooseDeviceModel(AppState& state);
void addJsonDataFile(AppState& state);
void addOriginFile(AppState& state);

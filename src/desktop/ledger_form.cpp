// The configuration form and the ledger page's tree and details. Until
// they are written these change nothing: the form reads as the defaults.
#include "desktop.h"

VelkToolConfig readConfig(HWND /*window*/) { return velkDefaultConfig(); }

std::string selectedFrontType(AppState& /*state*/) { return std::string(); }

void runGetLedger(AppState& /*state*/) {}

void updateDetails(AppState& /*state*/) {}

// Tracing and conversions from the ledger page. Until they are written the
// buttons and the selection of a monitoring point change nothing.
#include "desktop.h"

void runInitMq(AppState& /*state*/) {}

void runTrace(AppState& /*state*/) {}

void runParse(AppState& /*state*/) {}

void updatePathsForSelection(AppState& /*state*/) {}

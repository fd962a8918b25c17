// The JSON records page and the entry of message events. Until they are
// written events are received and dropped.
#include "desktop.h"

void addJsonEvent(AppState& /*state*/, const VelkMqEvent& /*event*/) {}

void refreshJsonMonitorChoices(AppState& /*state*/, const std::string& /*preferredKey*/) {}

void selectJsonMonitorChoice(AppState& /*state*/, int /*index*/) {}

void rebuildJsonTree(AppState& /*state*/) {}

void updateJsonDetail(AppState& /*state*/) {}

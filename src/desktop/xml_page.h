// The XML page's operations: the reverse generation with its messages, the
// text on show, its search and the export.
#pragma once

#include <string>

#include "app_state.h"

std::string generateReverseXml(AppState& state, bool interactive);
void updateXmlPreviewText(AppState& state);
void highlightXmlSearch(AppState& state, bool focus, bool next);
void runXmlSearchStep(AppState& state);
void runExportXml(AppState& state);

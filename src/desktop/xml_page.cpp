// The reverse generation of the device model and the XML page. Until they
// are written nothing is generated, so the page stays empty.
#include "desktop.h"

std::string generateReverseXml(AppState& /*state*/, bool /*interactive*/) { return std::string(); }

void updateXmlPreviewText(AppState& /*state*/) {}

void highlightXmlSearch(AppState& /*state*/, bool /*focus*/, bool /*next*/) {}

void runXmlSearchStep(AppState& /*state*/) {}

void runExportXml(AppState& /*state*/) {}

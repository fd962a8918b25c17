// The workbook preview. Until it is written the page stays empty and its
// list is drawn with the default colours.
#include "desktop.h"

void refreshPreviewFromWorkbook(AppState& /*state*/, const std::string& /*path*/) {}

void refreshPreviewWorkbookChoices(AppState& /*state*/, const std::string& /*preferredPath*/) {}

void populatePreviewList(AppState& /*state*/, int /*topRow*/, int /*scroll*/) {}

void resetPreviewColumns(HWND /*list*/, unsigned /*count*/) {}

void updatePreviewFont(AppState& /*state*/) {}

void startPreviewEdit(AppState& /*state*/, int /*item*/, int /*subItem*/) {}

void commitPreviewEdit(AppState& /*state*/) {}

LRESULT drawPreviewColours(AppState& /*state*/, NMLVCUSTOMDRAW& /*draw*/) { return CDRF_DODEFAULT; }

void runImportIcd(AppState& /*state*/) {}

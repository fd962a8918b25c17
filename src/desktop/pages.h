// Building the pages and switching between them.
#pragma once

#include "app_state.h"

// Building the pages (pages.cpp).
void buildMainWindowContent(AppState& state);

// Page switching (page_switching.cpp).
void showPage(AppState& state, int page);
void selectTabAndShowPage(AppState& state, int page);

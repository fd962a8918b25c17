// The workbook preview page's operations.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <set>
#include <string>
#include <vector>

#include "app_state.h"
#include "velk.h"

void refreshPreviewFromWorkbook(AppState& state, const std::string& path);
void refreshPreviewWorkbookChoices(AppState& state, const std::string& preferredPath);
void populatePreviewList(AppState& state, int topRow, int scroll);
void resetPreviewColumns(HWND list, unsigned count);
void updatePreviewFont(AppState& state);
void startPreviewEdit(AppState& state, int item, int subItem);
// A double click on a list cell: notes the clicked row and posts
// WM_APP_EDIT_CELL, whose handler opens the editor on that row when it is
// still in the list and the rows were not replaced meanwhile, else on none.
void requestPreviewEdit(AppState& state, int item, int subItem);
void startRequestedPreviewEdit(AppState& state, int item, int subItem);
void commitPreviewEdit(AppState& state);
LRESULT drawPreviewColours(AppState& state, NMLVCUSTOMDRAW& draw);
void runImportIcd(AppState& state);

std::string previewWorkbookLabel(const std::string& path, const std::string& traceRoot);

// Operations of the preview page beside those the dispatch table reaches.
void capturePreviewViewport(AppState& state, int& topRow, int& scroll);
void addPreviewWorkbookChoice(AppState& state, std::vector<PreviewWorkbookChoice>& choices,
                              std::set<std::string>& seen, const std::string& path, const VelkToolConfig& config);
// Empties the preview for a new trace: workbook, sheets, boxes and list;
// zoom and search stay.
void resetWorkbookPreview(AppState& state);
// The sheet row an item of the preview list stands for (its item data), -1
// when it cannot be read; and the list position of a sheet row, -1 if hidden.
int previewItemRow(HWND list, int item);
int findPreviewItem(HWND list, int rowIndex);

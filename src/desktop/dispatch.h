// Dispatch of the pages' commands and notifications to their operations.
#pragma once

#include <windows.h>

#include "app_state.h"

// Dispatch of commands and notifications (dispatch.cpp). Each returns true
// when a row of the dispatch table applied, with its result in *result.
bool dispatchCommand(AppState& state, int id, int code, HWND sender);
bool dispatchNotify(AppState& state, const NMHDR& header, LRESULT* result);

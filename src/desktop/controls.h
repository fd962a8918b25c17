// Creating the pages' controls and reading and writing their text.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "app_state.h"

// Controls (controls.cpp).

HWND addButton(AppState& state, HWND parent, int id, const std::string& text, int x, int y, int width, int height);
// Takes no id, so a label whose text changes later must be reached through the returned handle.
HWND addLabel(AppState& state, HWND parent, const std::string& text, int x, int y, int width, int height);
// Heights below 28 are raised to 28. extraStyle is added to the standard edit styles and cannot
// remove any of them.
HWND addEdit(AppState& state, HWND parent, int id, const std::string& initialText, int x, int y, int width,
             int height, DWORD extraStyle = 0);
// Returns the edit box, not the label. The pair takes up labelWidth + editWidth from x.
HWND addLabeledEdit(AppState& state, HWND parent, const std::string& labelText, int id,
                    const std::string& initialText, int x, int y, int labelWidth, int editWidth,
                    DWORD extraStyle = 0);
HWND addMultilineEdit(AppState& state, HWND parent, int id, const std::string& initialText, int x, int y,
                      int width, int height, bool readOnly);
// Starts empty and read-only; its content is set afterwards, for instance with setText.
HWND addXmlBox(AppState& state, HWND parent, int id, int x, int y, int width, int height);
HWND addGroup(AppState& state, HWND parent, const std::string& text, int x, int y, int width, int height);
// The entries are UTF-8, and selected is a zero-based index into them.
HWND addChoiceBox(AppState& state, HWND parent, int id, int x, int y, int width, int height,
                  const std::vector<std::string>& entries, int selected);
HWND addTree(AppState& state, HWND parent, int id, int x, int y, int width, int height);
HWND addListView(AppState& state, HWND parent, int id, int x, int y, int width, int height);
void setControlFont(HWND control, HFONT font);

// Multi-line edits hold far more than the system's default of about 32,000
// characters, so the log box never stops taking lines.
constexpr WPARAM kMultilineTextLimit = 0x7FFFFFFE;

// Null when the window is null or no descendant has the id.
HWND findControl(HWND window, int id);
// The LPARAM must point to the search record private to controls.cpp, so other files go through
// findControl.
BOOL CALLBACK enumFindControl(HWND child, LPARAM search);
// A missing control and an empty one both give "", so the result cannot tell them apart.
std::string getText(HWND window, int id);
void setText(HWND window, int id, const std::string& text);
// Takes UTF-8 and converts it; appendLogW takes text that is already wide. Both add the line break
// themselves.
void appendLog(AppState& state, const std::string& line);
void appendLogW(AppState& state, const std::wstring& line);

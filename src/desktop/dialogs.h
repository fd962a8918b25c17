// File dialogs and message boxes.
#pragma once

#include <windows.h>
#include <commdlg.h>

#include <string>

// Dialogs and message boxes (dialogs.cpp). The system calls go through
// these pointers so tests can answer them without a modal loop.

using FileDialogCall = BOOL(WINAPI*)(OPENFILENAMEW*);
using MessageBoxCall = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
extern FileDialogCall g_openFileNameCall;
extern FileDialogCall g_saveFileNameCall;
extern MessageBoxCall g_messageBoxCall;

constexpr DWORD kFileDialogBufferChars = 4096;
// filter: pairs of description and pattern, each ending with a NUL, the list
// with a second NUL.
bool openFileDialog(HWND owner, const wchar_t* title, const wchar_t* filter, std::string& path);
bool saveFileDialog(HWND owner, const wchar_t* title, const wchar_t* filter, const wchar_t* defaultExtension,
                    std::string& path);
int showMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type);

extern const wchar_t kXmlFileFilter[];
extern const wchar_t kDataFileFilter[];
extern const wchar_t kIcdFileFilter[];
extern const wchar_t kExportXmlFilter[];

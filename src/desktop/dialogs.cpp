// File dialogs and message boxes. The common dialogs may move the process's
// working folder, on which the form's relative paths depend, so the folder is
// kept and put back whatever the dialog does.
#include <cwchar>

#include "desktop_rules.h"
#include "dialogs.h"

// Both file dialogs go through runFileDialog, which fills one OPENFILENAMEW, makes the call
// through a replaceable pointer and turns the chosen name into a narrow string with w8; message
// boxes convert the other way with u8w. The caller's path is written only on success, so a
// cancelled dialog leaves it as it was. A null pointer counts as a cancel for the file dialogs and
// as answer 0 for a message box.
FileDialogCall g_openFileNameCall = GetOpenFileNameW;
FileDialogCall g_saveFileNameCall = GetSaveFileNameW;
MessageBoxCall g_messageBoxCall = MessageBoxW;

const wchar_t kXmlFileFilter[] = L"XML Files\0*.xml\0All Files\0*.*\0";
const wchar_t kDataFileFilter[] = L"Text/JSON Files\0*.txt;*.json\0All Files\0*.*\0";
const wchar_t kIcdFileFilter[] = L"ICD/XML Files\0*.icd;*.xml\0All Files\0*.*\0";
const wchar_t kExportXmlFilter[] = L"XML Files\0*.xml;*.icd\0All Files\0*.*\0";

namespace {

// The call without a buffer returns the size with the terminator, the second the length without
// it: 6 and then 5 for C:\ab. If the folder's name grew in between, the second result is not below
// length and the string comes back empty, as on failure.
std::wstring currentFolder() {
    DWORD length = GetCurrentDirectoryW(0, nullptr);
    if (length == 0) return std::wstring();
    std::wstring folder(length, L'\0');
    DWORD copied = GetCurrentDirectoryW(length, folder.data());
    folder.resize(copied < length ? copied : 0);
    return folder;
}

class WorkingFolderGuard {
public:
    WorkingFolderGuard() : folder_(currentFolder()) {}
    ~WorkingFolderGuard() {
        // An empty folder_ means it could not be read at the start, so there is nothing to return
        // to.
        if (!folder_.empty() && currentFolder() != folder_) SetCurrentDirectoryW(folder_.c_str());
    }
    WorkingFolderGuard(const WorkingFolderGuard&) = delete;
    WorkingFolderGuard& operator=(const WorkingFolderGuard&) = delete;

private:
    std::wstring folder_;
};

bool runFileDialog(FileDialogCall call, HWND owner, const wchar_t* title, const wchar_t* filter,
                   const wchar_t* defaultExtension, DWORD flags, std::string& path) {
    std::wstring buffer(kFileDialogBufferChars, L'\0');
    OPENFILENAMEW dialog;
    ZeroMemory(&dialog, sizeof(dialog));
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filter;
    dialog.lpstrTitle = title;
    dialog.lpstrFile = buffer.data();
    dialog.nMaxFile = kFileDialogBufferChars;
    dialog.lpstrDefExt = defaultExtension;
    // The flag has no effect on GetOpenFileNameW; there the guard below does the restoring.
    dialog.Flags = flags | OFN_NOCHANGEDIR;

    WorkingFolderGuard keepFolder;
    if (!call || !call(&dialog)) return false;
    // Without this cut at the first NUL, path would carry the unused rest of the 4096 characters.
    buffer.resize(wcsnlen(buffer.c_str(), kFileDialogBufferChars));
    path = w8(buffer);
    return true;
}

}  // namespace

bool openFileDialog(HWND owner, const wchar_t* title, const wchar_t* filter, std::string& path) {
    return runFileDialog(g_openFileNameCall, owner, title, filter, nullptr, OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST,
                         path);
}

bool saveFileDialog(HWND owner, const wchar_t* title, const wchar_t* filter, const wchar_t* defaultExtension,
                    std::string& path) {
    return runFileDialog(g_saveFileNameCall, owner, title, filter, defaultExtension,
                         OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST, path);
}

int showMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) {
    if (!g_messageBoxCall) return 0;
    return g_messageBoxCall(owner, u8w(text).c_str(), u8w(caption).c_str(), type);
}

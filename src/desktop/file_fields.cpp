// The three buttons that fill the file fields of the ledger page.
#include "app_state.h"
#include "control_ids.h"
#include "controls.h"
#include "dialogs.h"
#include "ledger_page.h"

// Each button returns early when its file dialog yields no path, leaving the field untouched. The
// XML choice replaces its field, while the other two hand the field's present text and the new
// path to a helper and write back what it returns.
void chooseDeviceModel(AppState& state) {
    std::string path;
    if (!openFileDialog(state.mainWindow, L"选择 XML 文件", kXmlFileFilter, path)) return;
    setText(state.mainWindow, kIdXmlPathField, path);
}

void addJsonDataFile(AppState& state) {
    std::string path;
    if (!openFileDialog(state.mainWindow, L"添加 jsondata 文件", kDataFileFilter, path)) return;
    setText(state.mainWindow, kIdJsonDataField, jsonDataFieldWith(getText(state.mainWindow, kIdJsonDataField), path));
}

void addOriginFile(AppState& state) {
    std::string path;
    if (!openFileDialog(state.mainWindow, L"选择 origin 文件", kDataFileFilter, path)) return;
    setText(state.mainWindow, kIdOriginField, originFieldWith(getText(state.mainWindow, kIdOriginField), path));
}

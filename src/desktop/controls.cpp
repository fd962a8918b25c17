// Creation of the page controls, lookup of a control by its id, and the log box.
#include <windows.h>
#include <commctrl.h>

#include "app_state.h"
#include "controls.h"

namespace {

// For a child window the menu argument of CreateWindowExW carries the control id. Going through
// INT_PTR widens the int to pointer size before the cast, as a 64-bit build needs.
HMENU controlMenu(int id) { return reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)); }

// The one place where page controls are created, so each gets the interface font. Returns null
// when Windows refuses the window; the helpers below pass that null on to their caller.
HWND createControl(AppState& state, DWORD exStyle, const wchar_t* className, const std::wstring& text,
                   DWORD style, int x, int y, int width, int height, HWND parent, int id) {
    HWND control = CreateWindowExW(exStyle, className, text.c_str(), style, x, y, width, height, parent,
                                   controlMenu(id), state.instance, nullptr);
    if (control) setControlFont(control, state.uiFont);
    return control;
}

// Carries the wanted id into the enumeration callback and the match back out, through its single
// LPARAM.
struct ControlSearch {
    int id;
    HWND found;
};

}  // namespace

void setControlFont(HWND control, HFONT font) {
    // The control uses the font without owning it, so the font must outlive the control. TRUE asks
    // for an immediate redraw.
    if (control && font) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

HWND addButton(AppState& state, HWND parent, int id, const std::string& text, int x, int y, int width,
               int height) {
    return createControl(state, 0, L"BUTTON", u8w(text), WS_CHILD | WS_VISIBLE | WS_TABSTOP, x, y, width,
                         height, parent, id);
}

HWND addLabel(AppState& state, HWND parent, const std::string& text, int x, int y, int width, int height) {
    // The 4 pixel drop lines the text up with an edit box placed at the same y: a 22 high label at
    // y 10 covers 14 to 36, within the box's 10 to 38. SS_NOPREFIX shows an ampersand as itself
    // instead of underlining the next letter.
    return createControl(state, 0, L"STATIC", u8w(text), WS_CHILD | WS_VISIBLE | SS_NOPREFIX, x, y + 4, width,
                         height, parent, 0);
}

HWND addEdit(AppState& state, HWND parent, int id, const std::string& initialText, int x, int y, int width,
             int height, DWORD extraStyle) {
    // ES_AUTOHSCROLL accepts text wider than the box; ES_NOHIDESEL keeps the selection visible
    // while another control has the focus.
    const DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL | ES_NOHIDESEL | extraStyle;
    HWND edit = createControl(state, WS_EX_CLIENTEDGE, L"EDIT", u8w(initialText), style, x, y, width,
                              height < 28 ? 28 : height, parent, id);
    // The low word of the last argument is the left margin and the high word the right one, in
    // pixels.
    if (edit) SendMessageW(edit, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(5, 5));
    return edit;
}

HWND addLabeledEdit(AppState& state, HWND parent, const std::string& labelText, int id,
                    const std::string& initialText, int x, int y, int labelWidth, int editWidth,
                    DWORD extraStyle) {
    addLabel(state, parent, labelText, x, y, labelWidth, 22);
    // With x 20 and labelWidth 100 the box starts at x 120. The label's handle is dropped; the
    // label is destroyed along with its parent.
    return addEdit(state, parent, id, initialText, x + labelWidth, y, editWidth, 28, extraStyle);
}

HWND addMultilineEdit(AppState& state, HWND parent, int id, const std::string& initialText, int x, int y,
                      int width, int height, bool readOnly) {
    // With no horizontal scrolling style, long lines wrap at the box's width.
    const DWORD style = WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL;
    HWND edit = createControl(state, WS_EX_CLIENTEDGE, L"EDIT", u8w(initialText), style, x, y, width, height,
                              parent, id);
    if (!edit) return nullptr;
    SendMessageW(edit, EM_SETLIMITTEXT, kMultilineTextLimit, 0);
    // Read-only blocks typing but not SetWindowTextW or EM_REPLACESEL, so the program can still
    // fill the box.
    if (readOnly) SendMessageW(edit, EM_SETREADONLY, TRUE, 0);
    return edit;
}

HWND addXmlBox(AppState& state, HWND parent, int id, int x, int y, int width, int height) {
    // Horizontal scrolling turns wrapping off, so each line of the text stays one line on screen.
    const DWORD style = WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP | ES_MULTILINE |
                        ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_NOHIDESEL;
    HWND edit = createControl(state, WS_EX_CLIENTEDGE, L"EDIT", L"", style, x, y, width, height, parent, id);
    if (!edit) return nullptr;
    SendMessageW(edit, EM_SETLIMITTEXT, kMultilineTextLimit, 0);
    SendMessageW(edit, EM_SETREADONLY, TRUE, 0);
    return edit;
}

HWND addGroup(AppState& state, HWND parent, const std::string& text, int x, int y, int width, int height) {
    // A group box is a BUTTON window, but without WS_TABSTOP the Tab key passes over it.
    return createControl(state, 0, L"BUTTON", u8w(text), WS_CHILD | WS_VISIBLE | BS_GROUPBOX, x, y, width,
                         height, parent, 0);
}

HWND addChoiceBox(AppState& state, HWND parent, int id, int x, int y, int width, int height,
                  const std::vector<std::string>& entries, int selected) {
    // For a drop-down box the height includes the opened list, so a value that fits just the
    // closed box leaves little or no room for entries.
    HWND box = createControl(state, 0, L"COMBOBOX", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST,
                             x, y, width, height, parent, id);
    if (!box) return nullptr;
    for (const std::string& entry : entries) {
        std::wstring text = u8w(entry);
        SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    // An index outside the list, such as -1 or 0 with no entries, leaves the box with nothing
    // selected. CB_SETCURSEL sends the parent no selection-change notification.
    if (selected >= 0 && selected < static_cast<int>(entries.size())) SendMessageW(box, CB_SETCURSEL, selected, 0);
    return box;
}

HWND addTree(AppState& state, HWND parent, int id, int x, int y, int width, int height) {
    // TVS_LINESATROOT is needed for expand buttons to appear on the top-level items too.
    const DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT;
    return createControl(state, WS_EX_CLIENTEDGE, WC_TREEVIEWW, L"", style, x, y, width, height, parent, id);
}

HWND addListView(AppState& state, HWND parent, int id, int x, int y, int width, int height) {
    // LVS_SHOWSELALWAYS keeps the selected row marked when the focus moves elsewhere.
    const DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS;
    return createControl(state, WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"", style, x, y, width, height, parent, id);
}

BOOL CALLBACK enumFindControl(HWND child, LPARAM search) {
    ControlSearch* wanted = reinterpret_cast<ControlSearch*>(search);
    // TRUE continues the enumeration; FALSE below ends it at the first match.
    if (GetDlgCtrlID(child) != wanted->id) return TRUE;
    wanted->found = child;
    return FALSE;
}

HWND findControl(HWND window, int id) {
    if (!window) return nullptr;
    HWND direct = GetDlgItem(window, id);
    if (direct) return direct;
    // The controls stand on the page panels, the main window's children:
    // asking each panel is much cheaper than enumerating every descendant,
    // and finds the same control since no two carry one id.
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (HWND onChild = GetDlgItem(child, id)) return onChild;
    }
    ControlSearch search{id, nullptr};
    EnumChildWindows(window, enumFindControl, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::string getText(HWND window, int id) {
    HWND control = findControl(window, id);
    if (!control) return std::string();
    const int length = GetWindowTextLengthW(control);
    if (length <= 0) return std::string();
    // One extra character for the terminating null, which GetWindowTextW counts in its limit. A
    // text of 5 needs a buffer of 6 and is cut back to 5 below.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(control, text.data(), length + 1);
    // The reported length can exceed what is really copied, so the copied count decides, held
    // between 0 and length.
    text.resize(static_cast<size_t>(copied < 0 ? 0 : (copied < length ? copied : length)));
    return w8(text);
}

void setText(HWND window, int id, const std::string& text) {
    HWND control = findControl(window, id);
    if (control) SetWindowTextW(control, u8w(text).c_str());
}

void appendLogW(AppState& state, const std::wstring& line) {
    // Lines logged before the box exists or after it is destroyed are dropped.
    if (!state.logEdit || !IsWindow(state.logEdit)) return;
    // An edit control breaks lines at a carriage return and line feed pair, not at a line feed
    // alone.
    const std::wstring text = line + L"\r\n";
    const int end = GetWindowTextLengthW(state.logEdit);
    // An empty selection at the end makes the replacement an append; otherwise it would overwrite
    // whatever the user had selected. FALSE keeps the insertion out of the undo buffer.
    SendMessageW(state.logEdit, EM_SETSEL, end, end);
    SendMessageW(state.logEdit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

void appendLog(AppState& state, const std::string& line) { appendLogW(state, u8w(line)); }

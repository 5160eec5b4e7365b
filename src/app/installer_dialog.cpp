// The installer dialog procedure. Everything it shows is composed in
// 260-unit buffers and cut to fit; the banner bitmap it loads is deleted
// when its window is destroyed.
#include "app/installer_dialog.h"

#include "base/heap_text.h"
#include "app/installer_state.h"
#include "client/client_window.h"
#include "app/install_command.h"
#include "package/package_archive.h"
#include "package/pack_texts.h"
#include "package/package_validation.h"
#include "resource.h"

#include <commctrl.h>

namespace {

// Shown by ShowRefusal when ValidatePackage rejects the package; the dialog still shows whatever
// name and authors it could read.
const wchar_t kRefusal[] = L"Please verify the skin is a valid Veltrane Skin and try again.";

// These statics get their texts while they are still plain statics, and are switched to owner
// drawing last; from then on only WM_DRAWITEM paints them.
const int kOwnerDrawnControls[] = {IDC_PANEL, IDC_NAME, IDC_AUTHOR, IDC_STATUS};

void ShowBanner(HWND dialog)
{
    HINSTANCE module = GetModuleHandleW(nullptr);
    // The handle is kept in the shared record so that WM_DESTROY can delete it; the static only
    // displays it.
    InstallerState.bannerBitmap = static_cast<HBITMAP>(
        LoadImageW(module, MAKEINTRESOURCEW(IDB_BANNER), IMAGE_BITMAP, 0, 0, LR_LOADMAP3DCOLORS));
    // A bitmap static sizes itself to its bitmap, whatever size is asked.
    HWND banner = CreateWindowExW(0, L"STATIC", nullptr, WS_CHILD | WS_VISIBLE | SS_BITMAP,
                                  0, 0, 293, 172, dialog, nullptr, module, nullptr);
    SendMessageW(banner, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(InstallerState.bannerBitmap));
}

void SetUpProgress(HWND dialog)
{
    // PBM_SETRANGE carries its bounds in 16 bits, so only the low word of entryCount reaches the
    // bar, which counts from 0.
    SendDlgItemMessageW(dialog, IDC_PROGRESS, PBM_SETRANGE, 0, MAKELPARAM(0, LOWORD(InstallerState.entryCount)));
    // With a step of 1, each PBM_STEPIT the install sends stands for one entry.
    SendDlgItemMessageW(dialog, IDC_PROGRESS, PBM_SETSTEP, 1, 0);
}

void ShowRefusal(HWND dialog)
{
    // The bar is filled to its end, so a refused package shows a finished bar next to the refusal
    // text.
    SendDlgItemMessageW(dialog, IDC_PROGRESS, PBM_SETPOS, InstallerState.entryCount, 0);
    SetDlgItemTextW(dialog, IDC_STATUS, kRefusal);
    EnableWindow(GetDlgItem(dialog, IDOK), TRUE);
    // Close is left on and Install off, so closing is all that a refused package allows.
    EnableWindow(GetDlgItem(dialog, IDC_INSTALL), FALSE);
}

void ShowPackKind(HWND dialog)
{
    // This sets the caption from PackTitle; ShowName, which runs after it, replaces that caption
    // only when a name line could be composed.
    SetWindowTextW(dialog, PackTitle());
    if (InstallerState.isLanguagePack)
        SetDlgItemTextW(dialog, IDC_SELECT, L"Configure &Language...");
}

void MakeNameBold(HWND dialog)
{
    HFONT font = reinterpret_cast<HFONT>(SendDlgItemMessageW(dialog, IDC_NAME, WM_GETFONT, 0, 0));
    LOGFONTW logFont = {};
    // When the current font cannot be read, the name keeps its usual weight and the rest of the
    // set-up goes on.
    if (!GetObjectW(font, sizeof logFont, &logFont))
        return;
    logFont.lfWeight = FW_BOLD;
    SendDlgItemMessageW(dialog, IDC_NAME, WM_SETFONT, reinterpret_cast<WPARAM>(CreateFontIndirectW(&logFont)), FALSE);
}

void ShowName(HWND dialog)
{
    wchar_t nameLine[MAX_PATH];
    wchar_t caption[MAX_PATH];
    // Nothing is set unless both buffers were filled, so the name static and the pack-kind caption
    // stay as they were.
    if (!ComposeNameLine(nameLine, caption))
        return;
    SetDlgItemTextW(dialog, IDC_NAME, nameLine);
    SetWindowTextW(dialog, caption);
}

void ShowAuthors(HWND dialog)
{
    wchar_t line[MAX_PATH];
    if (ComposeAuthorLine(line))
        SetDlgItemTextW(dialog, IDC_AUTHOR, line);
}

void SwitchToOwnerDrawing(HWND dialog)
{
    // The whole style is replaced, not just extended, so that each listed static reports its
    // drawing to WM_DRAWITEM.
    for (int id : kOwnerDrawnControls)
        SetWindowLongW(GetDlgItem(dialog, id), GWL_STYLE, WS_CHILD | WS_VISIBLE | SS_OWNERDRAW);
}

void InitializeDialog(HWND dialog, LPARAM packagePath)
{
    // Select stays off until a successful install finds the client's window.
    EnableWindow(GetDlgItem(dialog, IDC_SELECT), FALSE);
    InstallerState.packagePath = reinterpret_cast<wchar_t *>(packagePath);
    InstallerState.entryCount = CountPackageEntries();
    // A count of 0 becomes 1, so the bar's range and every later full-bar position are at least 1.
    if (InstallerState.entryCount == 0)
        InstallerState.entryCount = 1;
    HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_WINDOW));
    SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    ShowBanner(dialog);
    SetUpProgress(dialog);
    // Validation runs after the bar has its range, so ShowRefusal's full-bar position falls inside
    // that range.
    if (!ValidatePackage())
        ShowRefusal(dialog);
    ShowPackKind(dialog);
    MakeNameBold(dialog);
    ShowName(dialog);
    ShowAuthors(dialog);
    SwitchToOwnerDrawing(dialog);
}

bool IsOwnerDrawnControl(UINT id)
{
    for (int drawn : kOwnerDrawnControls) {
        if (id == static_cast<UINT>(drawn))
            return true;
    }
    return false;
}

// Fills the item with the scroll-bar colour, then floods it with the
// device context's default white brush, and draws the text black on it.
void DrawWhiteItem(HWND dialog, const DRAWITEMSTRUCT *item)
{
    HDC dc = item->hDC;
    FillRect(dc, &item->rcItem, reinterpret_cast<HBRUSH>(COLOR_SCROLLBAR + 1));
    ExtFloodFill(dc, item->rcItem.left, item->rcItem.top, RGB(0, 0, 0), FLOODFILLBORDER);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    wchar_t text[256];
    // At most 255 units are read back, so a longer text is cut when it is drawn.
    int length = GetDlgItemTextW(dialog, static_cast<int>(item->CtlID), text, 256);
    RECT bounds = item->rcItem;
    DrawTextW(dc, text, length, &bounds, 0);
}

void HandleCommand(HWND dialog, WORD id)
{
    switch (id) {
    // IDOK is the Close button; the dialog ends with 0 whatever has happened before.
    case IDOK:
        EndDialog(dialog, 0);
        break;
    case IDC_SELECT:
        ApplyInClient(dialog);
        break;
    case IDC_INSTALL:
        RunInstallCommand(dialog);
        break;
    default:
        break;  // IDCANCEL among them: Escape does not close the dialog
    }
}

}  // namespace

// Every message returns FALSE, so the dialog manager still does its default handling for all of
// them.
INT_PTR CALLBACK InstallerDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        InitializeDialog(dialog, lParam);
        break;
    case WM_DRAWITEM:
        // wParam is the control's id; other owner-drawn items are left unpainted here.
        if (IsOwnerDrawnControl(static_cast<UINT>(wParam)))
            DrawWhiteItem(dialog, reinterpret_cast<const DRAWITEMSTRUCT *>(lParam));
        break;
    case WM_COMMAND:
        // While an install runs, the dialog still answers but acts on
        // nothing, but Close while it waits for another install.
        if (!InstallerState.isInstalling)
            HandleCommand(dialog, LOWORD(wParam));
        else if (LOWORD(wParam) == IDOK)
            AskToStopWaiting();
        break;
    // While installing, the title bar's close acts like Close: AskToStopWaiting, which does
    // nothing unless the install is waiting.
    case WM_CLOSE:
        if (!InstallerState.isInstalling)
            EndDialog(dialog, 0);
        else
            AskToStopWaiting();
        break;
    case WM_DESTROY:
        DeleteObject(InstallerState.bannerBitmap);
        // Cleared so that no later use finds a handle that has already been deleted.
        InstallerState.bannerBitmap = nullptr;
        break;
    default:
        break;
    }
    return FALSE;
}

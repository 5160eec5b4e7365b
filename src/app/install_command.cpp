// The install command: locks Close while it works, installs, fills the bar
// and leaves the buttons set for what may follow. It is the install's
// observer for the dialog: the bar, the status line, answering the system.
#include "app/install_command.h"

#include "base/client_names.h"
#include "app/installer_state.h"
#include "base/heap_text.h"
#include "install/install_location.h"
#include "install/install_observer.h"
#include "install/package_extraction.h"
#include "resource.h"

#include <commctrl.h>

namespace {

void ShowInstalledText(HWND dialog)
{
    const wchar_t *text = InstallerState.isLanguagePack ? L"Language successfully installed."
                                                        : L"Skin successfully installed.";
    SendDlgItemMessageW(dialog, IDC_PROGRESS, PBM_SETPOS, InstallerState.entryCount, 0);
    SetWindowTextW(GetDlgItem(dialog, IDC_STATUS), text);
}

void ShowInstalled(HWND dialog)
{
    ShowInstalledText(dialog);
    EnableWindow(GetDlgItem(dialog, IDOK), TRUE);
    EnableWindow(GetDlgItem(dialog, IDC_INSTALL), FALSE);
    if (FindWindowW(kClientWindowClass, nullptr))
        EnableWindow(GetDlgItem(dialog, IDC_SELECT), TRUE);
}

void ShowFailed(HWND dialog)
{
    SetWindowTextW(GetDlgItem(dialog, IDC_STATUS), L"An error occurred extracting the skin.  Please try again.");
    EnableWindow(GetDlgItem(dialog, IDOK), TRUE);
}

// ---- Showing the progress ----------------------------------------------------

// Each step of the bar and each new status text cost the dialog calls to the
// system (under Wine, requests to its server), and over thousands of small
// entries they cost more than writing the files; nobody reads 60 file names
// a second. An entry only notes what is to be shown; the bar and the status
// line catch up with it at most once per screen refresh, and the install
// command shows the end itself.
const DWORD kShowIntervalMs = 16;

struct ProgressControls {
    HWND dialog;
    HWND bar;
    HWND status;
    DWORD lastShown;
    unsigned stepsToShow;
    bool textToShow;
    wchar_t text[MAX_PATH];
};

// The entries gone by move the bar in one go while they stay within its
// range, and one step each where they pass its end, which the control
// treats in its own way (a retried install starts from a full bar).
void StepBar(HWND bar, unsigned steps)
{
    LRESULT position = SendMessageW(bar, PBM_GETPOS, 0, 0);
    LRESULT high = SendMessageW(bar, PBM_GETRANGE, FALSE, 0);
    if (position + static_cast<LRESULT>(steps) <= high) {
        SendMessageW(bar, PBM_DELTAPOS, steps, 0);
        return;
    }
    for (; steps > 0; --steps)
        SendMessageW(bar, PBM_STEPIT, 0, 0);
}

void ShowWhenDue(ProgressControls *controls)
{
    DWORD now = GetTickCount();
    if (now - controls->lastShown < kShowIntervalMs)
        return;
    controls->lastShown = now;
    if (controls->stepsToShow > 0)
        StepBar(controls->bar, controls->stepsToShow);
    controls->stepsToShow = 0;
    if (controls->textToShow)
        SetWindowTextW(controls->status, controls->text);
    controls->textToShow = false;
}

// ---- Answering while the install works ------------------------------------------

// Windows takes a window for hung after 5 s without a look at its queue.
const DWORD kAnswerIntervalMs = 50;
DWORD lastAnswer;
// While another install holds the folder, Close is the one thing the user can do.
bool waiting;
bool stopAsked;

bool IsUserInput(UINT message)
{
    return (message >= WM_KEYFIRST && message <= WM_KEYLAST) ||
           (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) ||
           (message >= WM_NCMOUSEMOVE && message <= WM_NCXBUTTONDBLCLK) || message == WM_INPUT;
}

// Handles the dialog's pending messages now and then, so that it paints and
// the system never takes it for hung, and drops the user's input, so that
// nothing the user does starts, ends or cuts short anything until the
// install has ended: but Close while it waits.
void AnswerWhileInstalling()
{
    DWORD now = GetTickCount();
    if (now - lastAnswer < kAnswerIntervalMs)
        return;
    lastAnswer = now;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // Left for the loop that waits for it.
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        if (IsUserInput(message.message) && !waiting)
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void ShowEntry(void *context, const wchar_t *baseName)
{
    ProgressControls *controls = static_cast<ProgressControls *>(context);
    ++controls->stepsToShow;
    ComposeText(controls->text, MAX_PATH, {L"Installing (", baseName, L")..."});
    controls->textToShow = true;
    ShowWhenDue(controls);
}

void Answer(void *context)
{
    // While one large entry is written, what is noted still shows.
    ShowWhenDue(static_cast<ProgressControls *>(context));
    AnswerWhileInstalling();
}

void ShowWaiting(void *context, bool nowWaiting)
{
    HWND dialog = static_cast<ProgressControls *>(context)->dialog;
    if (nowWaiting == waiting)
        return;
    waiting = nowWaiting;
    if (nowWaiting)
        SetWindowTextW(GetDlgItem(dialog, IDC_STATUS), L"Waiting for another install to finish...");
    EnableWindow(GetDlgItem(dialog, IDOK), nowWaiting ? TRUE : FALSE);
}

bool StopAsked(void *)
{
    return stopAsked;
}

// The new version is in place: said at once, painted whole; the buttons
// wait until what it replaced has been removed and the install has ended.
// What the entries left to show would only overwrite it.
void ShowLanded(void *context)
{
    ProgressControls *controls = static_cast<ProgressControls *>(context);
    controls->stepsToShow = 0;
    controls->textToShow = false;
    ShowInstalledText(controls->dialog);
    UpdateWindow(controls->dialog);
}

}  // namespace

void AskToStopWaiting()
{
    if (waiting)
        stopAsked = true;
}

void RunInstallCommand(HWND dialog)
{
    InstallerState.isInstalling = 1;
    EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
    lastAnswer = GetTickCount();
    waiting = stopAsked = false;
    ProgressControls controls = {dialog, GetDlgItem(dialog, IDC_PROGRESS), GetDlgItem(dialog, IDC_STATUS),
                                 GetTickCount() - kShowIntervalMs, 0, false, {}};
    InstallObserver observer = {ShowEntry, Answer, ShowWaiting, StopAsked, ShowLanded, &controls};
    SetInstallObserver(&observer);
    int result = ResolveInstallBase() ? ExtractPackage() : kExtractFailed;
    SetInstallObserver(nullptr);
    InstallerState.isInstalling = 0;
    if (result == kExtractStopped) {
        EndDialog(dialog, 0);
        return;
    }
    SendDlgItemMessageW(dialog, IDC_PROGRESS, PBM_SETPOS, InstallerState.entryCount, 0);
    if (result == kExtracted)
        ShowInstalled(dialog);
    else
        ShowFailed(dialog);
}

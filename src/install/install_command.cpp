// The install command: locks Close while it works, installs, fills the bar
// and leaves the buttons set for what may follow.
#include "install/install_command.h"

#include "app/installer_state.h"
#include "install/install_location.h"
#include "install/install_observer.h"
#include "install/package_extraction.h"
#include "resource.h"

#include <commctrl.h>

namespace {

void ShowInstalled(HWND dialog)
{
    const wchar_t *text = InstallerState.isLanguagePack ? L"Language successfully installed."
                                                        : L"Skin successfully installed.";
    SetWindowTextW(GetDlgItem(dialog, IDC_STATUS), text);
    EnableWindow(GetDlgItem(dialog, IDOK), TRUE);
    EnableWindow(GetDlgItem(dialog, IDC_INSTALL), FALSE);
    if (FindWindowW(L"HalcyraMainWnd", nullptr))
        EnableWindow(GetDlgItem(dialog, IDC_SELECT), TRUE);
}

void ShowFailed(HWND dialog)
{
    SetWindowTextW(GetDlgItem(dialog, IDC_STATUS), L"An error occurred extracting the skin.  Please try again.");
    EnableWindow(GetDlgItem(dialog, IDOK), TRUE);
}

// Windows takes a window for hung after 5 s without a look at its queue.
const DWORD kAnswerIntervalMs = 50;
// Tick count of the last message pass; AnswerWhileInstalling compares against it so the queue is
// drained at most once per interval.
DWORD lastAnswer;
// While another install holds the folder, Close is the one thing the user can do.
bool waiting;
// Set by AskToStopWaiting only while waiting, and read by the install through StopWaitingAsked;
// reset at the start of each install.
bool stopAsked;

bool IsUserInput(UINT message)
{
    return (message >= WM_KEYFIRST && message <= WM_KEYLAST) ||
           (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) ||
           (message >= WM_NCMOUSEMOVE && message <= WM_NCXBUTTONDBLCLK) || message == WM_INPUT;
}

void AnswerFromInstall(void *)
{
    AnswerWhileInstalling();
}

// Called by the install as the wait begins and ends; a repeated state changes nothing, and the
// status text is written only when waiting starts.
void ShowWaiting(void *context, bool nowWaiting)
{
    HWND dialog = static_cast<HWND>(context);
    if (nowWaiting == waiting)
        return;
    waiting = nowWaiting;
    if (nowWaiting)
        SetWindowTextW(GetDlgItem(dialog, IDC_STATUS), L"Waiting for another install to finish...");
    EnableWindow(GetDlgItem(dialog, IDOK), nowWaiting ? TRUE : FALSE);
}

bool StopWaitingAsked(void *)
{
    return stopAsked;
}

}  // namespace

void AnswerWhileInstalling()
{
    DWORD now = GetTickCount();
    // Unsigned subtraction keeps the elapsed time right across a GetTickCount wrap: 0xFFFFFFF0
    // then 0x20 gives 0x30 = 48 ms, still under 50, so it returns.
    if (now - lastAnswer < kAnswerIntervalMs)
        return;
    lastAnswer = now;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        // A quit taken from the queue here is posted again, so the dialog's own loop still sees
        // it.
        if (message.message == WM_QUIT) {
            // Left for the loop that waits for it.
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        // Input is dispatched only while waiting, so that Close can be clicked.
        if (IsUserInput(message.message) && !waiting)
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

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
    // Both flags are reset before the observer is set, so no earlier install's Close request
    // carries over.
    waiting = stopAsked = false;
    InstallObserver observer = {AnswerFromInstall, ShowWaiting, StopWaitingAsked, dialog};
    SetInstallObserver(&observer);
    // When the install base cannot be resolved, extraction never starts and the run counts as
    // failed.
    int result = ResolveInstallBase() ? ExtractPackage(dialog) : kExtractFailed;
    SetInstallObserver(nullptr);
    InstallerState.isInstalling = 0;
    // A stopped wait closes the dialog at once, with no bar or status update.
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

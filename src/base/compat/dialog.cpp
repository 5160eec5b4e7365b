// The dialog's stand-ins in the native layer: controls that record what
// they are told and draw nothing, no other program's windows, and a message
// queue that is always empty.
#include <windows.h>
#include <commctrl.h>

#include "standins.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Once 32 ids have been asked for, GetDlgItem returns nullptr for any new id, and every message
// sent to that handle is dropped.
const size_t kControlCapacity = 32;

// Only this variable's address matters: it is the dialog's HWND, just as each control's slot
// address is that control's HWND.
int dialogWindow;
StandInControl controls[kControlCapacity];
size_t controlCount;
bool dialogEnded;

StandInControl *ControlOf(HWND window)
{
    for (size_t i = 0; i < controlCount; ++i) {
        // Only the slots in use count, and a handle kept across ResetStandInDialog names whichever
        // control takes that slot next.
        if (reinterpret_cast<HWND>(&controls[i]) == window)
            return &controls[i];
    }
    return nullptr;
}

StandInControl *AddControl(int id)
{
    if (controlCount == kControlCapacity)
        return nullptr;
    StandInControl *control = &controls[controlCount++];
    *control = {};
    control->id = id;
    control->enabled = true;
    control->redrawOn = true;
    control->high = 100;
    // Each new control starts enabled, with redrawing on and a range of 0 to 100.
    control->step = 10;  // Windows' own default step
    return control;
}

bool SetText(StandInControl *control, const wchar_t *text)
{
    size_t length = 0;
    // A null text is stored as an empty one.
    while (text && text[length])
        ++length;
    wchar_t *copy = static_cast<wchar_t *>(malloc((length + 1) * sizeof(wchar_t)));
    // When the copy cannot be made, the old text stays and the count does not move.
    if (!copy)
        return false;
    if (length)
        memcpy(copy, text, length * sizeof(wchar_t));
    copy[length] = 0;
    free(control->text);
    control->text = copy;
    // textsSet counts every successful set, including one that repeats the same text.
    ++control->textsSet;
    return true;
}

// The bar wraps to its start when a step passes its end, as Windows' does.
LRESULT StepBar(StandInControl *bar)
{
    int previous = bar->position;
    ++bar->steps;
    bar->position += bar->step;
    // Example: with a range of 0 to 100, a step of 10 and a position of 95, the new position is
    // 105, which wraps to 0 + 5 = 5; the call returns 95.
    if (bar->position > bar->high)
        bar->position = bar->low + (bar->position - bar->high);
    return previous;
}

LRESULT SetBarPosition(StandInControl *bar, int position)
{
    int previous = bar->position;
    // Both PBM_SETPOS and PBM_DELTAPOS end up here, so each is clamped; for example, 150 in 0 to
    // 100 becomes 100.
    bar->position = position < bar->low ? bar->low : position > bar->high ? bar->high : position;
    return previous;
}

LRESULT TellControl(StandInControl *control, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SETREDRAW:
        control->redrawOn = wParam != 0;
        return 0;
    case WM_SETTEXT:
        return SetText(control, reinterpret_cast<const wchar_t *>(lParam));
    case PBM_SETRANGE:
        // The 16-bit form takes both bounds from lParam, while PBM_SETRANGE32 takes full ints from
        // wParam and lParam.
        control->low = LOWORD(lParam);
        control->high = HIWORD(lParam);
        return 0;
    case PBM_SETRANGE32:
        control->low = static_cast<int>(wParam);
        control->high = static_cast<int>(lParam);
        return 0;
    case PBM_SETSTEP:
        control->step = static_cast<int>(wParam);
        return 0;
    case PBM_STEPIT:
        return StepBar(control);
    case PBM_SETPOS:
        return SetBarPosition(control, static_cast<int>(wParam));
    case PBM_DELTAPOS:
        return SetBarPosition(control, control->position + static_cast<int>(wParam));
    case PBM_GETPOS:
        return control->position;
    // Every other message is accepted and answered with 0.
    default:
        return 0;
    }
}

}  // namespace

// The one dialog; GetDlgItem answers only for this handle, and returns nullptr for any other.
HWND StandInDialog()
{
    return reinterpret_cast<HWND>(&dialogWindow);
}

const StandInControl *FindStandInControl(int id)
{
    for (size_t i = 0; i < controlCount; ++i) {
        if (controls[i].id == id)
            return &controls[i];
    }
    return nullptr;
}

// Texts are freed and every control forgotten, so handles obtained earlier no longer name the
// controls they did.
void ResetStandInDialog()
{
    dialogEnded = false;
    for (size_t i = 0; i < controlCount; ++i)
        free(controls[i].text);
    controlCount = 0;
}

HWND WINAPI GetDlgItem(HWND dialog, int id)
{
    if (dialog != StandInDialog())
        return nullptr;
    StandInControl *control = const_cast<StandInControl *>(FindStandInControl(id));
    // A control comes into being the first time its id is asked for, so every id the dialog uses
    // exists here once asked.
    if (!control)
        control = AddControl(id);
    return reinterpret_cast<HWND>(control);
}

LRESULT WINAPI SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    StandInControl *control = ControlOf(window);
    return control ? TellControl(control, message, wParam, lParam) : 0;
}

LRESULT WINAPI SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam)
{
    return SendMessageW(GetDlgItem(dialog, id), message, wParam, lParam);
}

BOOL WINAPI PostMessageW(HWND window, UINT, WPARAM, LPARAM)
{
    // Nothing is ever queued; the result only tells whether the window is known.
    return window == StandInDialog() || ControlOf(window);
}

BOOL WINAPI SetWindowTextW(HWND window, LPCWSTR text)
{
    StandInControl *control = ControlOf(window);
    return control && SetText(control, text);
}

BOOL WINAPI SetDlgItemTextW(HWND dialog, int id, LPCWSTR text)
{
    return SetWindowTextW(GetDlgItem(dialog, id), text);
}

BOOL WINAPI RedrawWindow(HWND window, const RECT *, HRGN, UINT)
{
    StandInControl *control = ControlOf(window);
    // Redraws are counted per control so a test can see how often the install repainted one.
    if (control)
        ++control->redraws;
    return control || window == StandInDialog();
}

BOOL WINAPI UpdateWindow(HWND window)
{
    return ControlOf(window) || window == StandInDialog();
}

BOOL WINAPI InvalidateRect(HWND window, const RECT *, BOOL)
{
    return ControlOf(window) || window == StandInDialog();
}

// Returns whether the window was disabled before, as Windows does.
BOOL WINAPI EnableWindow(HWND window, BOOL enable)
{
    StandInControl *control = ControlOf(window);
    if (!control)
        return FALSE;
    bool wasDisabled = !control->enabled;
    control->enabled = enable != FALSE;
    return wasDisabled;
}

BOOL WINAPI IsWindowEnabled(HWND window)
{
    StandInControl *control = ControlOf(window);
    // The dialog itself always counts as enabled.
    return control ? control->enabled : window == StandInDialog();
}

BOOL WINAPI IsWindow(HWND window)
{
    return window == StandInDialog() || ControlOf(window);
}

HWND WINAPI FindWindowW(LPCWSTR, LPCWSTR)
{
    // No other program's windows exist here, so ShowInstalled never turns on Select.
    return nullptr;
}

BOOL WINAPI PeekMessageW(MSG *, HWND, UINT, UINT, UINT)
{
    // The queue is always empty, so AnswerWhileInstalling dispatches nothing and never sees
    // WM_QUIT.
    return FALSE;
}

BOOL WINAPI TranslateMessage(const MSG *)
{
    return FALSE;
}

LRESULT WINAPI DispatchMessageW(const MSG *)
{
    return 0;
}

BOOL WINAPI IsDialogMessageW(HWND, MSG *)
{
    return FALSE;
}

void WINAPI PostQuitMessage(int)
{
}

BOOL WINAPI EndDialog(HWND dialog, INT_PTR)
{
    if (dialog != StandInDialog())
        return FALSE;
    // Only a flag is set, which StandInDialogEnded reports; nothing is torn down.
    dialogEnded = true;
    return TRUE;
}

bool StandInDialogEnded()
{
    return dialogEnded;
}

DWORD WINAPI MsgWaitForMultipleObjects(DWORD, const HANDLE *, BOOL, DWORD, DWORD)
{
    // Nothing is ever signalled and no message ever arrives, so every wait ends on its timeout.
    return WAIT_TIMEOUT;
}

// What the dialog's Install button does.
#pragma once

#include <windows.h>

void RunInstallCommand(HWND dialog);

// Close, while the install waits for another to end: the wait ends and
// the dialog with it, nothing written. At any other time it is dropped.
void AskToStopWaiting();

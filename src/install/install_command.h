// What the dialog's Install button does.
#pragma once

#include <windows.h>

void RunInstallCommand(HWND dialog);

// Called often by every long step of an install: now and then it handles
// the dialog's pending messages, so that it paints and the system never
// takes it for hung, and drops the user's input, so that nothing the user
// does starts, ends or cuts short anything until the install has ended.
void AnswerWhileInstalling();

// Close, while the install waits for another to end: the wait ends and
// the dialog with it, nothing written. At any other time it is dropped.
void AskToStopWaiting();

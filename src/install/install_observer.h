// The install knows no dialog: whoever drives it (the dialog, skinpack,
// a test) says here how the install shows its progress, how it keeps its
// caller answering, and whether it is to stop. The install calls these
// often, from every long step.
#pragma once

struct InstallObserver {
    void (*entryStarted)(void *context, const wchar_t *baseName);  // once per entry, in the archive's order
    void (*keepAnswering)(void *context);                           // often; it must not start anything
    void (*waitingChanged)(void *context, bool waiting);  // another install holds the folder, or no longer
    // Asked while waiting, before each entry and before the pack lands; true ends the install, undone.
    bool (*shouldStop)(void *context);
    // Once the pack is in place, before what it replaced is removed: the
    // user may be told it is installed while the rest is tidied away.
    void (*landed)(void *context);
    void *context;
};

// nullptr: nobody is told anything, and nothing stops the install.
void SetInstallObserver(const InstallObserver *observer);

void TellEntryStarted(const wchar_t *baseName);
void KeepAnswering();
void TellWaiting(bool waiting);
bool ShouldStop();
void TellLanded();
// Waits about the given time, answering meanwhile.
void PauseAnswering(unsigned milliseconds);

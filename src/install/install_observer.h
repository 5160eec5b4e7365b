// Whoever drives an install (the dialog, a test) says here how it keeps
// answering while the install works and whether it is to stop waiting for
// another install. The install calls these often, from every long step.
#pragma once

struct InstallObserver {
    void (*keepAnswering)(void *context);  // often; it must not start anything
    void (*waitingChanged)(void *context, bool waiting);  // another install holds the folder, or no longer
    bool (*stopWaiting)(void *context);     // asked while waiting; true ends the wait
    void *context;
};

// nullptr: nobody is told anything, and a wait lasts until the other install ends.
void SetInstallObserver(const InstallObserver *observer);

void KeepAnswering();
void TellWaiting(bool waiting);
bool ShouldStopWaiting();
// Waits about the given time, answering meanwhile.
void PauseAnswering(unsigned milliseconds);

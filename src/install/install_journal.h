// The journal of the install under way in a Skins folder, which is also its
// lock. The file is held open without sharing from before the first change
// until the install has ended, so a second install, of this process or
// another, waits for it; the system closes it when its process ends,
// however that ends. Each record is flushed before what it announces is
// done, so that the next install can finish or undo what an ended one left.
// A file of the journal's name that does not read as a journal is the
// user's: it is never written, and the next name is tried.
#pragma once

#include "install/install_plan.h"

#include <windows.h>

struct InstallJournal {
    HANDLE file;
    wchar_t path[MAX_PATH];
    LONGLONG size;  // where the next record goes
};

enum LockOutcome { kLockTaken, kLockStopped, kLockFailed };

// Waits, answering, until no other install works in the Skins folder (which
// must exist), then holds its journal. kLockStopped when the observer ended
// the wait.
LockOutcome TakeInstallLock(InstallJournal *journal, const wchar_t *skinsFolder);

// The plan an ended install left, of kind kNoInstall when there is none.
// False when the journal cannot be read.
bool ReadEndedPlan(InstallJournal *journal, InstallPlan *plan);

// Replaces every earlier record with the plan.
bool RecordPlan(InstallJournal *journal, const InstallPlan *plan);
// The identities of the folders the install has made since.
bool RecordIdentities(InstallJournal *journal, const InstallPlan *plan);
bool RecordPhase(InstallJournal *journal, InstallPlan *plan, InstallPhase phase);
// Nothing is left to finish.
bool ClearJournal(InstallJournal *journal);

// Lets the next install in; an empty journal is removed.
void ReleaseInstallLock(InstallJournal *journal);

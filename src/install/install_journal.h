// The lock of a Skins folder and the journal of the install under way
// there. Both are held open without sharing from before the first change
// until the install has ended, so a second install, of this process or
// another, of this account or another, waits for it; the system closes
// them when their process ends, however that ends. Each record is flushed before what it announces is
// done, so that the next install can finish or undo what an ended one left.
// Every record is sealed under a key of the current user's, chained to
// the one before it, and the plan carries the ticket its install kept in
// the user's registry: a journal this user's installer did not write, one
// that outlived its install, or a record cut short, is never acted on. A file of the journal's name that
// does not read as this user's journal (the user's own, another account's
// journal, a link) is never written, and the next name is tried.
#pragma once

#include "install/install_plan.h"
#include "install/journal_seal.h"

#include <windows.h>

struct InstallJournal {
    HANDLE file;
    wchar_t path[MAX_PATH];
    LONGLONG size;      // the end of the last whole record: where the next goes
    JournalKey key;
    uint64_t lastSeal;  // the last whole record's, which the next one's covers
    bool damaged;       // the ended install's records stopped short of the file's end
    wchar_t ticketName[64];  // the Skins folder's identity and the journal's name
    JournalTicket ticket;
    bool ticketKept;    // the registry holds a ticket for this journal
    HANDLE lock;        // taken by every account's install before its journal
    wchar_t lockPath[MAX_PATH];
};

enum LockOutcome { kLockTaken, kLockStopped, kLockFailed };

// Waits, answering, until no other install works in the Skins folder (which
// must exist), then holds its journal. kLockStopped when the observer ended
// the wait.
LockOutcome TakeInstallLock(InstallJournal *journal, const wchar_t *skinsFolder);

// The plan an ended install left, of kind kNoInstall when there is none,
// from its whole records; what follows them is cut off, so that the next
// record follows the last whole one. False when the journal cannot be read.
bool ReadEndedPlan(InstallJournal *journal, InstallPlan *plan);

// Replaces every earlier record with the plan.
bool RecordPlan(InstallJournal *journal, const InstallPlan *plan);
// The identities of the folders the install has made since.
bool RecordIdentities(InstallJournal *journal, const InstallPlan *plan);
// What the install chose once the pack was staged: the files that go, the
// user's kept beside the pack's, where the record is written.
bool RecordChoices(InstallJournal *journal, const InstallPlan *plan);
// The new record's identity, once it was made and before it is written.
bool RecordRecordIdentity(InstallJournal *journal, const InstallPlan *plan);
bool RecordPhase(InstallJournal *journal, InstallPlan *plan, InstallPhase phase);
// Nothing is left to finish.
bool ClearJournal(InstallJournal *journal);

// Lets the next install in; an empty journal is removed.
void ReleaseInstallLock(InstallJournal *journal);

// An install lands whole or not at all, and one at a time. Every file is
// written first into a staging folder beside the target; only once all of
// them were read whole and passed their CRCs are they put in place, by
// renames alone. The journal (the Skins folder's lock too) records each
// step before it is taken, so that a failure undoes every rename and the
// next install finishes or undoes what an ended one left, first thing.
// EndStaging follows every BeginStaging, whatever it returned.
#pragma once

#include "install/install_journal.h"
#include "install/install_plan.h"

#include <windows.h>

struct InstallStaging {
    InstallJournal journal;
    InstallPlan plan;
    bool locked;
    wchar_t createdSkins[MAX_PATH];  // the outermost folder made for the Skins folder, or empty
};

enum StagingOutcome { kStagingReady, kStagingStopped, kStagingFailed };

// Waits for any other install into the Skins folder, finishes what an ended
// one left, records the plan and makes an empty staging folder, named so
// that a file name of longestBaseName units fits in it. Takes the names.
StagingOutcome BeginStaging(InstallStaging *staging, const wchar_t *skinsFolder, const wchar_t *targetFolder,
                            bool sharedTarget, NameSet *names, size_t longestBaseName);

// Where an entry's file is written while staging; it fits wherever the
// file's place in the target folder fits.
bool ComposeStagedPath(const InstallStaging *staging, const wchar_t *baseName, wchar_t (&path)[MAX_PATH]);

// Puts the staged files in place; false when that did not happen whole.
bool PutStagingInPlace(InstallStaging *staging);

// Undoes what did not land, removes what the install made and no longer
// needs, and lets the next install in.
void EndStaging(InstallStaging *staging, bool landed);

// Waits for any other install into the Skins folder (which need not exist)
// and finishes what an ended one left, changing nothing else; kStagingReady
// when nothing is left to finish.
StagingOutcome SettleEndedInstall(const wchar_t *skinsFolder);

// Finishes, by its plan, what an install that ended left: what was under
// way is undone, what it made goes. True when nothing is left to do.
bool SettlePlan(InstallJournal *journal, InstallPlan *plan);

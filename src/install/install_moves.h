// Putting a staged pack in place, undoing that, and removing what an install
// made. Each works from what stands where, proven by the plan's identities,
// never from what the process remembers, so that each can run again from
// wherever an ended run stopped. Nothing is removed but files the plan
// names, in folders the plan proves the installer's; a folder that still
// holds anything else stays, and so does whatever is in it.
#pragma once

#include "install/install_plan.h"

// A rename that the system refuses for a moment (a scanner or an indexer
// holding a new file open) is tried again for about two seconds.
bool MoveRetrying(const wchar_t *from, const wchar_t *to);

// Every file of the plan that the pack replaces can be replaced: not a
// folder, not read-only, not held open without delete sharing.
bool CheckReplaceable(const InstallPlan *plan);

// Forward: the pack's files in place, the user's own beside them, the new
// record in the old one's place. The plan must be in its committing phase,
// with the staging folder whole.
bool PutInPlace(const InstallPlan *plan);
// Back from anywhere in PutInPlace: the target as it was before. False
// when something could not be put back; it stays where the next try finds it.
bool UndoPutInPlace(const InstallPlan *plan);

// The staging folder with what was staged, the backup folder the install
// made and the parents it made (staging and abandoned phases).
bool RemoveStaged(const InstallPlan *plan);
// What a landed install replaced, and its emptied folders (landed phase).
bool RemoveReplaced(const InstallPlan *plan);

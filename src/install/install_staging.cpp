// The order of an install: lock, recovery, plan, staging, the renames and
// the end. The staging and backup folders are siblings of the target, on
// its volume; their names are free names of the installer's choosing, and
// what proves them its own is the journal that names them and the file
// identities it records, never the names.
#include "install/install_staging.h"

#include "base/heap_text.h"
#include "install/folder_walk.h"
#include "install/install_cause.h"
#include "install/install_links.h"
#include "install/install_location.h"
#include "install/install_moves.h"

#include <stdint.h>

namespace {

// "~" and 8 digits or letters; where a path below them would then be too
// long, they take the length of the target's own name, so whatever fits
// there fits in them.
const size_t kSiblingLength = 9;
const wchar_t kNameAlphabet[] = L"0123456789abcdefghijklmnopqrstuvwxyz";
const uint64_t kNameUnits = 36;
// A target named by one unit leaves no room for "~" and a digit: one of
// these stands in, where nothing bears it yet.
const wchar_t kOneUnitNames[] = L"~!#$%&";
const uint64_t kNameAttempts = 4096;

uint32_t nameCounter;

bool Exists(const wchar_t *path)
{
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

bool IsFree(const wchar_t *path)
{
    if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES)
        return false;
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

uint32_t MixedSeed(uint32_t value)
{
    value ^= GetTickCount() * 2654435761u;
    value ^= value >> 15;
    value *= 2246822519u;
    value ^= value >> 13;
    return value;
}

bool SetSibling(const wchar_t *target, const wchar_t *name, wchar_t (&path)[MAX_PATH])
{
    size_t prefix = static_cast<size_t>(AfterLastSeparator(target) - target);
    for (size_t i = 0; i < prefix; ++i)
        path[i] = target[i];
    return ComposeText(path + prefix, MAX_PATH - prefix, {name});
}

// A free sibling of `length` units that is neither the target nor `other`.
bool ChooseSibling(const InstallPlan *plan, size_t length, const wchar_t *other, wchar_t (&path)[MAX_PATH])
{
    const wchar_t *leaf = AfterLastSeparator(plan->target);
    if (length < 2) {
        for (const wchar_t *unit = kOneUnitNames; *unit; ++unit) {
            wchar_t name[2] = {*unit, 0};
            if (!EqualsIgnoringAsciiCase(name, leaf) && SetSibling(plan->target, name, path) &&
                !EqualsIgnoringAsciiCase(path, other) && IsFree(path))
                return true;
        }
        return false;
    }
    // Short names are few, and the user may bear many of them: every one is
    // tried in turn, from a place of the clock's choosing.
    uint64_t space = 1;
    for (size_t i = 1; i < length && space < kNameAttempts; ++i)
        space *= kNameUnits;
    uint32_t start = MixedSeed(++nameCounter);
    for (uint64_t attempt = 0; attempt < space && attempt < kNameAttempts; ++attempt) {
        uint64_t number = start + attempt;
        wchar_t name[kSiblingLength + 1];
        name[0] = L'~';
        for (size_t i = 1; i < length; ++i, number /= kNameUnits)
            name[i] = kNameAlphabet[number % kNameUnits];
        name[length] = 0;
        if (!EqualsIgnoringAsciiCase(name, leaf) && SetSibling(plan->target, name, path) &&
            !EqualsIgnoringAsciiCase(path, other) && IsFree(path))
            return true;
    }
    return false;
}

bool KeepLongest(const wchar_t *, const WIN32_FIND_DATAW &found, void *longest)
{
    size_t length = TextLength(found.cFileName);
    size_t *kept = static_cast<size_t *>(longest);
    if (length > *kept)
        *kept = length;
    return true;
}

// The longest siblings whose paths all fit: what the pack writes, and in an
// upgrade what the old folder holds, as it moves aside under the backup name.
size_t SiblingLength(const InstallPlan *plan, size_t longestBaseName)
{
    size_t leafLength = TextLength(AfterLastSeparator(plan->target));
    size_t shortLength = leafLength < kSiblingLength ? leafLength : kSiblingLength;
    size_t longest = longestBaseName;
    if (plan->kind == kUpgrade && !VisitFolder(plan->target, KeepLongest, &longest))
        return shortLength;
    size_t prefix = static_cast<size_t>(AfterLastSeparator(plan->target) - plan->target);
    return prefix + kSiblingLength + 1 + longest < MAX_PATH ? kSiblingLength : shortLength;
}

bool ChooseSiblings(InstallPlan *plan, size_t longestBaseName)
{
    size_t length = SiblingLength(plan, longestBaseName);
    return ChooseSibling(plan, length, L"", plan->staging) && ChooseSibling(plan, length, plan->staging, plan->backup);
}

// The outermost folder of `path` that does not exist, or empty when it does.
void FindOutermostMissing(const wchar_t *path, wchar_t (&missing)[MAX_PATH])
{
    wchar_t probe[MAX_PATH];
    missing[0] = 0;
    if (!CopyWithoutTrailingSeparator(path, probe))
        return;
    while (*probe && !Exists(probe)) {
        ComposeText(missing, MAX_PATH, {probe});
        if (!CutLastName(probe))
            break;
    }
}

bool MakeSkinsFolder(InstallStaging *staging, const wchar_t *skinsFolder)
{
    FindOutermostMissing(skinsFolder, staging->createdSkins);
    if (!*staging->createdSkins || CreateDirectoryTree(skinsFolder))
        return true;
    NoteSystemFailure(skinsFolder);
    return false;
}

void RemoveCreatedSkins(const InstallStaging *staging, const wchar_t *skinsFolder)
{
    if (!*staging->createdSkins)
        return;
    wchar_t folder[MAX_PATH];
    if (!CopyWithoutTrailingSeparator(skinsFolder, folder))
        return;
    // Only an empty folder goes; anything another program put there stays.
    size_t outermost = TextLength(staging->createdSkins);
    do {
        RemoveDirectoryW(folder);
    } while (CutLastName(folder) && TextLength(folder) >= outermost);
}

void NoteIfStanding(const wchar_t *path, const FileIdentity &identity)
{
    if (*path && !IsNoIdentity(identity) && WhatStandsAt(path, identity) == kStandsThatOne)
        NoteLeftBehind(path);
}

// The folders of the plan that still stand once it was settled hold what
// could not be put back or removed: the user is told where they are.
void NoteWhatStands(const InstallPlan *plan)
{
    NoteIfStanding(plan->staging, plan->stagingId);
    NoteIfStanding(plan->backup, plan->kind == kUpgrade ? plan->targetId : plan->backupId);
}

// A name of the kind the install gives its folders: '~' and up to eight
// digits or small letters.
bool IsSiblingLikeName(const wchar_t *name)
{
    size_t length = TextLength(name);
    if (name[0] != L'~' || length < 2 || length > kSiblingLength)
        return false;
    for (size_t i = 1; i < length; ++i) {
        bool known = false;
        for (const wchar_t *unit = kNameAlphabet; *unit && !known; ++unit)
            known = name[i] == *unit;
        if (!known)
            return false;
    }
    return true;
}

void NoteIfSiblingLike(const wchar_t *folder, const WIN32_FIND_DATAW &found)
{
    wchar_t path[MAX_PATH];
    bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    bool isLink = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (isFolder && !isLink && IsSiblingLikeName(found.cFileName) &&
        ComposeText(path, MAX_PATH, {folder, L"\\", found.cFileName}))
        NoteLeftBehind(path);
}

// A journal of this user's too damaged to hold a whole plan proves nothing,
// so nothing is removed on its word; the folders that look like those an
// install makes are named, so that what they hold is not stranded unseen.
// Only a look: a folder that cannot be listed is no failure of this install.
void NoteWhatDamageHides(const InstallJournal *journal, const wchar_t *skinsFolder)
{
    wchar_t folder[MAX_PATH];
    wchar_t pattern[MAX_PATH];
    if (!journal->damaged || !CopyWithoutTrailingSeparator(skinsFolder, folder) ||
        !ComposeText(pattern, MAX_PATH, {folder, L"\\*"}))
        return;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        NoteIfSiblingLike(folder, found);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// What an ended install left is finished first, by its journal.
bool RecoverEndedInstall(InstallJournal *journal, const wchar_t *skinsFolder)
{
    InstallPlan ended = {};
    bool recovered = ComposeText(ended.skins, MAX_PATH, {skinsFolder}) && ReadEndedPlan(journal, &ended);
    if (recovered && ended.kind == kNoInstall)
        NoteWhatDamageHides(journal, skinsFolder);
    if (recovered && ended.kind != kNoInstall)
        recovered = SettlePlan(journal, &ended);
    if (recovered && ended.kind != kNoInstall)
        NoteWhatStands(&ended);
    if (recovered && journal->size > 0)
        recovered = ClearJournal(journal);
    if (!recovered) {
        // What went wrong is the earlier install's, not this one's.
        NoteEarlierInstallUnsettled(ended.target);
    }
    ReleasePlan(&ended);
    return recovered;
}

// What the install will do, decided from what the target is now.
bool DraftPlan(InstallPlan *plan, const wchar_t *targetFolder, bool sharedTarget)
{
    if (!CopyWithoutTrailingSeparator(targetFolder, plan->target) || !*AfterLastSeparator(plan->target))
        return false;
    LinkCrossing crossing = CrossingOf(plan->skins, plan->target);
    if (crossing != kNoLink) {
        if (crossing == kThroughLink)
            NoteFinding(kTargetIsALink, AfterLastSeparator(plan->target));
        else
            NoteSystemFailure(plan->target);
        return false;
    }
    DWORD attributes = GetFileAttributesW(plan->target);
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        NoteFinding(kTargetIsAFile, AfterLastSeparator(plan->target));
        return false;
    }
    // The shared Languages folder is the client's; it has to exist already.
    if (sharedTarget) {
        plan->kind = kSharedInstall;
        if (attributes == INVALID_FILE_ATTRIBUTES)
            NoteFinding(kNoLanguagesFolder, AfterLastSeparator(plan->target));
        return attributes != INVALID_FILE_ATTRIBUTES;
    }
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        plan->kind = kFirstInstall;
        wchar_t parent[MAX_PATH];
        ComposeText(parent, MAX_PATH, {plan->target});
        if (CutLastName(parent))
            FindOutermostMissing(parent, plan->createdParent);
        return true;
    }
    plan->kind = kUpgrade;
    plan->targetAttributes = attributes;
    if (ReadIdentity(plan->target, &plan->targetId))
        return true;
    NoteSystemFailure(plan->target);
    return false;
}

bool MakeParents(const InstallPlan *plan)
{
    if (!*plan->createdParent)
        return true;
    wchar_t parent[MAX_PATH];
    ComposeText(parent, MAX_PATH, {plan->target});
    if (CutLastName(parent) && CreateDirectoryTree(parent))
        return true;
    NoteSystemFailure(parent);
    return false;
}

bool MakeOwnFolder(const wchar_t *folder, FileIdentity *identity)
{
    if (!CreateDirectoryW(folder, nullptr)) {
        // Taken since the look: whatever bears the name now is not ours to remove.
        *identity = kNotTheInstallers;
        NoteSystemFailure(folder);
        return false;
    }
    if (ReadIdentity(folder, identity))
        return true;
    NoteSystemFailure(folder);
    return false;
}

// The folders the install writes into, made only once the journal names them.
bool MakeFolders(InstallStaging *staging)
{
    InstallPlan *plan = &staging->plan;
    if (!MakeParents(plan) || !MakeOwnFolder(plan->staging, &plan->stagingId))
        return false;
    if (plan->kind == kSharedInstall && !MakeOwnFolder(plan->backup, &plan->backupId))
        return false;
    return RecordIdentities(&staging->journal, plan);
}

}  // namespace

StagingOutcome BeginStaging(InstallStaging *staging, const wchar_t *skinsFolder, const wchar_t *targetFolder,
                            bool sharedTarget, NameSet *names, size_t longestBaseName)
{
    *staging = {};
    staging->journal.file = INVALID_HANDLE_VALUE;
    staging->journal.lock = INVALID_HANDLE_VALUE;
    InstallPlan *plan = &staging->plan;
    plan->names = *names;
    *names = {};
    if (!ComposeText(plan->skins, MAX_PATH, {skinsFolder}) || !MakeSkinsFolder(staging, skinsFolder))
        return kStagingFailed;
    LockOutcome lock = TakeInstallLock(&staging->journal, skinsFolder);
    if (lock != kLockTaken)
        return lock == kLockStopped ? kStagingStopped : kStagingFailed;
    staging->locked = true;
    if (!RecoverEndedInstall(&staging->journal, skinsFolder) || !DraftPlan(plan, targetFolder, sharedTarget) ||
        !ChooseSiblings(plan, longestBaseName))
        return kStagingFailed;
    plan->phase = kPhaseStaging;
    if (!RecordPlan(&staging->journal, plan)) {
        // Nothing was made yet, so nothing needs the record.
        ClearJournal(&staging->journal);
        plan->kind = kNoInstall;
        return kStagingFailed;
    }
    return MakeFolders(staging) ? kStagingReady : kStagingFailed;
}

StagingOutcome SettleEndedInstall(const wchar_t *skinsFolder)
{
    // Without a Skins folder no install ever ended there.
    DWORD attributes = GetFileAttributesW(skinsFolder);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return kStagingReady;
    InstallJournal journal = {};
    journal.file = INVALID_HANDLE_VALUE;
    journal.lock = INVALID_HANDLE_VALUE;
    LockOutcome lock = TakeInstallLock(&journal, skinsFolder);
    if (lock != kLockTaken)
        return lock == kLockStopped ? kStagingStopped : kStagingFailed;
    bool settled = RecoverEndedInstall(&journal, skinsFolder);
    ReleaseInstallLock(&journal);
    return settled ? kStagingReady : kStagingFailed;
}

bool ComposeStagedPath(const InstallStaging *staging, const wchar_t *baseName, wchar_t (&path)[MAX_PATH])
{
    return ComposeText(path, MAX_PATH, {staging->plan.staging, L"\\", baseName});
}

bool PutStagingInPlace(InstallStaging *staging)
{
    InstallPlan *plan = &staging->plan;
    if (!CheckReplaceable(plan) || !RecordPhase(&staging->journal, plan, kPhaseCommitting))
        return false;
    // A landing the journal does not know of is undone as a failure.
    return PutInPlace(plan) && RecordPhase(&staging->journal, plan, kPhaseLanded);
}

bool SettlePlan(InstallJournal *journal, InstallPlan *plan)
{
    // Nothing is done through a link; a look that failed waits for the next try.
    LinkCrossing crossing = PlanCrossing(plan);
    if (crossing != kNoLink)
        return crossing == kThroughLink;
    switch (plan->phase) {
    case kPhaseCommitting:
        // The journal says abandoned before anything staged goes: from then on
        // a staged file that is gone can no longer be taken for one moved in.
        if (!UndoPutInPlace(plan) || !RecordPhase(journal, plan, kPhaseAbandoned))
            return false;
        return RemoveStaged(plan);
    case kPhaseStaging:
    case kPhaseAbandoned:
        return RemoveStaged(plan);
    case kPhaseLanded:
        return RemoveReplaced(plan);
    }
    return false;
}

void EndStaging(InstallStaging *staging, bool landed)
{
    if (staging->locked) {
        // What cannot be settled now stays in the journal for the next install.
        if (staging->plan.kind != kNoInstall && SettlePlan(&staging->journal, &staging->plan)) {
            NoteWhatStands(&staging->plan);
            ClearJournal(&staging->journal);
        }
        ReleaseInstallLock(&staging->journal);
    }
    if (!landed)
        RemoveCreatedSkins(staging, staging->plan.skins);
    ReleasePlan(&staging->plan);
}

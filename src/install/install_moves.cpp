// The renames that put a pack in place and take it back, and the removal of
// what an install made. A skin's first install renames its staging folder
// into place. An upgrade moves the old folder aside, renames the staging
// folder into place and then carries over from the old folder everything
// the pack does not name: the user's own files, and any written while the
// install ran, but not the old version's files that were chosen to go. A
// file of the user's that the pack replaces moves beside the new one under
// its kept name. In the shared Languages folder each file goes in by itself,
// the one it replaces moved aside first, so the folder itself never moves.
// Last, the new record takes the old one's name; every step is undone in
// the reverse order.
#include "install/install_moves.h"

#include "base/heap_text.h"
#include "install/folder_walk.h"
#include "install/install_cause.h"
#include "install/install_links.h"
#include "install/install_observer.h"
#include "install/install_record.h"

namespace {

const DWORD kRetryWindowMs = 2000;
const unsigned kRetryPauseMs = 50;
// What a folder keeps of its attributes when the new one takes its place:
// Explorer marks a customised folder read-only or system.
const DWORD kKeptFolderAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// Whether anything bears the name; unknown when the system would not say.
enum Presence { kAbsent, kPresent, kPresenceUnknown };

Presence PresenceOf(const wchar_t *path)
{
    if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES)
        return kPresent;
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? kAbsent : kPresenceUnknown;
}

// A look that fails for a moment must not make a file seem gone: absent
// only when a second look agrees.
Presence ConfirmedPresenceOf(const wchar_t *path)
{
    Presence first = PresenceOf(path);
    return first == kAbsent ? PresenceOf(path) : first;
}

bool IsFile(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool ComposeChild(const wchar_t *folder, const wchar_t *name, wchar_t (&path)[MAX_PATH])
{
    return ComposeText(path, MAX_PATH, {folder, L"\\", name});
}

bool CanBeReplaced(const wchar_t *path, DWORD attributes)
{
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        NoteSystemFailure(path);
        return false;
    }
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
        NoteFinding((attributes & FILE_ATTRIBUTE_DIRECTORY) ? kFolderInTheWay : kReadOnlyInTheWay,
                    AfterLastSeparator(path));
        return false;
    }
    HANDLE file = CreateFileW(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        NoteSystemFailure(path);
        return false;
    }
    CloseHandle(file);
    return true;
}

// ---- Forward ----------------------------------------------------------------

bool KeepFolderAttributes(const InstallPlan *plan)
{
    DWORD kept = plan->targetAttributes & kKeptFolderAttributes;
    if (!kept || SetFileAttributesW(plan->target, kept))
        return true;
    NoteSystemFailure(plan->target);
    return false;
}

// What the pack does not name goes from the old folder into the new one; a
// name that the new folder already holds was written there meanwhile and is
// newer, so the old one stays behind with the old folder.
bool CarryOver(const InstallPlan *plan)
{
    // Both held while entries move, so that neither becomes a link meanwhile.
    HANDLE old, current = INVALID_HANDLE_VALUE;
    bool held = HoldFolder(plan->backup, &plan->targetId, &old) == kStandsThatOne &&
                HoldFolder(plan->target, &plan->stagingId, &current) == kStandsThatOne;
    NameSet present = {};
    bool carried = held && ListFolder(plan->backup, &present);
    for (size_t i = 0; carried && i < present.count; ++i) {
        const wchar_t *name = present.names[i];
        wchar_t from[MAX_PATH];
        wchar_t to[MAX_PATH];
        const KeptFile *kept = FindKeptFile(plan->kept, name);
        if (kept) {
            // The user's, beside the pack's file of its name.
            carried = ComposeChild(plan->backup, name, from) && ComposeChild(plan->target, kept->keptAs, to) &&
                      MoveRetrying(from, to);
            continue;
        }
        if (HasName(plan->names, name) || HasName(plan->dropped, name))
            continue;
        carried = ComposeChild(plan->backup, name, from) && ComposeChild(plan->target, name, to);
        Presence there = carried ? PresenceOf(to) : kPresenceUnknown;
        // Written between the look and the rename: newer all the same.
        carried = there == kPresent ||
                  (there == kAbsent && (MoveRetrying(from, to) || GetLastError() == ERROR_ALREADY_EXISTS));
    }
    ReleaseNames(&present);
    // The new folder takes the old one's marks while it is still held.
    carried = carried && KeepFolderAttributes(plan);
    LetGo(&old);
    LetGo(&current);
    return carried;
}

// Where one file of a language pack stands: in the shared folder, aside, staged.
struct FilePlaces {
    wchar_t current[MAX_PATH];
    wchar_t aside[MAX_PATH];
    wchar_t staged[MAX_PATH];
};

bool ComposeFilePlaces(const InstallPlan *plan, const wchar_t *name, FilePlaces *places)
{
    return ComposeChild(plan->target, name, places->current) && ComposeChild(plan->backup, name, places->aside) &&
           ComposeChild(plan->staging, name, places->staged);
}

// A language pack's three folders, held while its files move between them:
// the staging and backup folders by the identities that prove them the
// installer's, the shared folder as a folder and no link.
struct SharedFolders {
    HANDLE staging;
    HANDLE backup;
    HANDLE target;
};

void LetSharedFoldersGo(SharedFolders *held)
{
    LetGo(&held->staging);
    LetGo(&held->backup);
    LetGo(&held->target);
}

// kStandsThatOne when all three are held; otherwise none is.
Standing HoldSharedFolders(const InstallPlan *plan, SharedFolders *held)
{
    Standing staged = HoldFolder(plan->staging, &plan->stagingId, &held->staging);
    Standing aside = HoldFolder(plan->backup, &plan->backupId, &held->backup);
    Standing shared = HoldFolder(plan->target, nullptr, &held->target);
    Standing all = kStandsThatOne;
    if (staged != kStandsThatOne || aside != kStandsThatOne)
        all = staged == kStandsUnknown || aside == kStandsUnknown ? kStandsUnknown : kStandsAnother;
    else if (shared != kStandsThatOne)
        // Languages deleted, renamed or made a link since: nothing goes back into it.
        all = shared == kStandsUnknown ? kStandsUnknown : kStandsAnother;
    if (all != kStandsThatOne)
        LetSharedFoldersGo(held);
    return all;
}

// The file it replaces goes aside, or beside it when it is the user's.
bool MoveFileIn(const InstallPlan *plan, const wchar_t *name)
{
    FilePlaces places;
    if (!ComposeFilePlaces(plan, name, &places))
        return false;
    const KeptFile *kept = FindKeptFile(plan->kept, name);
    if (kept && !ComposeChild(plan->target, kept->keptAs, places.aside))
        return false;
    Presence old = PresenceOf(places.current);
    if (old == kPresenceUnknown || (old == kPresent && !MoveRetrying(places.current, places.aside)))
        return false;
    return MoveRetrying(places.staged, places.current);
}

// A file the pack no longer ships goes aside, to go with the old files.
bool MoveFileAside(const InstallPlan *plan, const wchar_t *name)
{
    FilePlaces places;
    if (!ComposeFilePlaces(plan, name, &places))
        return false;
    Presence old = ConfirmedPresenceOf(places.current);
    return old == kAbsent || (old == kPresent && MoveRetrying(places.current, places.aside));
}

bool PutSharedInPlace(const InstallPlan *plan)
{
    SharedFolders held;
    bool moved = HoldSharedFolders(plan, &held) == kStandsThatOne;
    for (size_t i = 0; moved && i < plan->names.count; ++i)
        moved = MoveFileIn(plan, plan->names.names[i]);
    for (size_t i = 0; moved && i < plan->dropped.count; ++i)
        moved = MoveFileAside(plan, plan->dropped.names[i]);
    LetSharedFoldersGo(&held);
    return moved;
}

// ---- The record ------------------------------------------------------------------

// The record before the install goes aside and the new one takes its name;
// anything else at either name stops the landing.
bool SwapRecordIn(const InstallPlan *plan)
{
    wchar_t record[MAX_PATH];
    if (!*plan->recordNew && !*plan->recordAside)
        return true;
    if (!ComposeRecordPath(plan->skins, record))
        return false;
    if (!IsNoIdentity(plan->recordOldId)) {
        if (WhatStandsAt(record, plan->recordOldId) != kStandsThatOne) {
            SetLastError(ERROR_FILE_EXISTS);
            NoteSystemFailure(record);
            return false;
        }
        if (!MoveRetrying(record, plan->recordAside))
            return false;
    }
    // Without a new record, the old one aside is the whole change.
    return !*plan->recordNew || MoveRetrying(plan->recordNew, record);
}

bool SwapRecordBack(const InstallPlan *plan)
{
    wchar_t record[MAX_PATH];
    if (!*plan->recordNew && !*plan->recordAside)
        return true;
    if (!ComposeRecordPath(plan->skins, record))
        return false;
    Standing current = *plan->recordNew ? WhatStandsAt(record, plan->recordNewId) : kStandsNothing;
    if (current == kStandsUnknown || (current == kStandsThatOne && !MoveRetrying(record, plan->recordNew)))
        return false;
    if (IsNoIdentity(plan->recordOldId))
        return true;
    Standing aside = WhatStandsAt(plan->recordAside, plan->recordOldId);
    if (aside != kStandsThatOne)
        return aside != kStandsUnknown;
    Presence there = PresenceOf(record);
    // One written at the record's name meanwhile is newer: the old one stays aside.
    return there == kPresent || (there == kAbsent && MoveRetrying(plan->recordAside, record));
}

// A file of the installer's own: proven by its identity, or, made just
// before an install ended and not proven yet, empty.
bool RemoveRecordFile(const wchar_t *path, const FileIdentity &identity)
{
    if (!*path)
        return true;
    if (IsNoIdentity(identity)) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data))
            return PresenceOf(path) == kAbsent;
        bool empty = !(data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
                     !data.nFileSizeHigh && !data.nFileSizeLow;
        return !empty || DeleteFileW(path);
    }
    Standing standing = WhatStandsAt(path, identity);
    if (standing != kStandsThatOne)
        return standing != kStandsUnknown;
    return DeleteFileW(path) || PresenceOf(path) == kAbsent;
}

// ---- Back ---------------------------------------------------------------------

// The user's files kept beside the pack's go back to their names in the
// old folder, before the rest of what is not the pack's follows them; both
// folders are held by the caller.
bool ReturnKeptFiles(const InstallPlan *plan)
{
    bool returned = true;
    for (size_t i = 0; returned && i < plan->kept.count; ++i) {
        wchar_t from[MAX_PATH];
        wchar_t to[MAX_PATH];
        returned = ComposeChild(plan->target, plan->kept.files[i].keptAs, from) &&
                   ComposeChild(plan->backup, plan->kept.files[i].name, to);
        Presence kept = returned ? ConfirmedPresenceOf(from) : kPresenceUnknown;
        Presence old = returned ? PresenceOf(to) : kPresenceUnknown;
        if (kept == kPresenceUnknown || old == kPresenceUnknown)
            return false;
        returned = kept == kAbsent || old == kPresent || MoveRetrying(from, to);
    }
    return returned;
}

// Entries of the target that are not the pack's go back beside the old
// files; one written meanwhile over an old file of that name is newer and
// takes its place, as the write would have done without an install.
bool ReturnEntries(const InstallPlan *plan, bool skipPackFiles)
{
    // The new folder by its identity, or one made in the skin's place as a
    // folder and no link; the old one is held by the caller.
    HANDLE current;
    if (HoldFolder(plan->target, skipPackFiles ? &plan->stagingId : nullptr, &current) != kStandsThatOne)
        return false;
    NameSet present = {};
    bool returned = (!skipPackFiles || ReturnKeptFiles(plan)) && ListFolder(plan->target, &present);
    for (size_t i = 0; returned && i < present.count; ++i) {
        const wchar_t *name = present.names[i];
        if (skipPackFiles && HasName(plan->names, name))
            continue;
        wchar_t from[MAX_PATH];
        wchar_t to[MAX_PATH];
        returned = ComposeChild(plan->target, name, from) && ComposeChild(plan->backup, name, to);
        if (!returned)
            break;
        DWORD existing = GetFileAttributesW(to);
        if (existing == INVALID_FILE_ATTRIBUTES)
            returned = MoveRetrying(from, to);
        else if (IsFile(existing) && IsFile(GetFileAttributesW(from)))
            returned = (!(existing & FILE_ATTRIBUTE_READONLY) || ClearReadOnly(to)) &&
                       MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING);
        // A folder against a file of its name cannot go back: it stays where
        // it is, and its folder is kept for the user.
        KeepAnswering();
    }
    ReleaseNames(&present);
    LetGo(&current);
    return returned;
}

bool UndoUpgrade(const InstallPlan *plan)
{
    Standing atTarget = WhatStandsAt(plan->target, plan->targetId);
    if (atTarget == kStandsThatOne || atTarget == kStandsUnknown)
        return atTarget == kStandsThatOne;
    HANDLE old;
    Standing aside = HoldFolder(plan->backup, &plan->targetId, &old);
    // The old folder was deleted or renamed by the user meanwhile: there is
    // nothing to put back, and what stands in the skin's place stays.
    if (aside != kStandsThatOne)
        return aside != kStandsUnknown;
    // The new folder, or one made in the skin's place after the old one went aside.
    Standing newOne = atTarget == kStandsAnother ? WhatStandsAt(plan->target, plan->stagingId) : kStandsNothing;
    bool returned = newOne != kStandsUnknown &&
                    (atTarget == kStandsNothing || ReturnEntries(plan, newOne == kStandsThatOne));
    // Let go to be renamed: a link put in its place from now on is renamed
    // itself, never followed.
    LetGo(&old);
    if (!returned)
        return false;
    if (atTarget == kStandsAnother &&
        (newOne == kStandsThatOne ? !MoveRetrying(plan->target, plan->staging) : !RemoveDirectoryW(plan->target)))
        return false;
    return MoveRetrying(plan->backup, plan->target);
}

bool UndoFirstInstall(const InstallPlan *plan)
{
    Standing atTarget = WhatStandsAt(plan->target, plan->stagingId);
    if (atTarget != kStandsThatOne)
        return atTarget != kStandsUnknown;
    // Something written into the new folder meanwhile makes it the user's
    // too: the new version stays whole with it, rather than lose the write.
    NameSet present = {};
    if (!ListFolder(plan->target, &present))
        return false;
    bool onlyPackFiles = true;
    for (size_t i = 0; onlyPackFiles && i < present.count; ++i)
        onlyPackFiles = HasName(plan->names, present.names[i]);
    ReleaseNames(&present);
    return !onlyPackFiles || MoveRetrying(plan->target, plan->staging);
}

bool PutBack(const InstallPlan *plan, const wchar_t *name, FilePlaces &places);

// A staged file that is gone was moved in; an old file aside goes back.
// One written in its place meanwhile is newer and stays.
bool UndoFileIn(const InstallPlan *plan, const wchar_t *name)
{
    FilePlaces places;
    if (!ComposeFilePlaces(plan, name, &places))
        return false;
    Presence stagedFile = PresenceOf(places.staged);
    Presence currentFile = PresenceOf(places.current);
    if (stagedFile == kPresenceUnknown || currentFile == kPresenceUnknown)
        return false;
    if (stagedFile == kAbsent && currentFile == kPresent && !MoveRetrying(places.current, places.staged))
        return false;
    return PutBack(plan, name, places);
}

// An old file aside, or the user's kept beside, goes back to its name.
bool PutBack(const InstallPlan *plan, const wchar_t *name, FilePlaces &places)
{
    const KeptFile *kept = FindKeptFile(plan->kept, name);
    if (kept && !ComposeChild(plan->target, kept->keptAs, places.aside))
        return false;
    Presence asideFile = ConfirmedPresenceOf(places.aside);
    Presence currentFile = PresenceOf(places.current);
    if (asideFile == kPresenceUnknown || currentFile == kPresenceUnknown)
        return false;
    return asideFile == kAbsent || currentFile == kPresent || MoveRetrying(places.aside, places.current);
}

bool UndoFileAside(const InstallPlan *plan, const wchar_t *name)
{
    FilePlaces places;
    return ComposeFilePlaces(plan, name, &places) && PutBack(plan, name, places);
}

// A staged file that is gone proves a move only while the staging folder
// is the one the install made, and only the install's own backup folder
// holds old files to put back; when the user removed or renamed either,
// what stands stays as it is.
bool UndoSharedInstall(const InstallPlan *plan)
{
    SharedFolders held;
    Standing standing = HoldSharedFolders(plan, &held);
    if (standing != kStandsThatOne)
        return standing == kStandsAnother;
    bool undone = true;
    for (size_t i = plan->dropped.count; undone && i > 0; --i)
        undone = UndoFileAside(plan, plan->dropped.names[i - 1]);
    for (size_t i = plan->names.count; undone && i > 0; --i)
        undone = UndoFileIn(plan, plan->names.names[i - 1]);
    LetSharedFoldersGo(&held);
    return undone;
}

// ---- Removal --------------------------------------------------------------------

struct OwnFiles {
    const NameSet *names;
    const NameSet *dropped;
    bool removed;
};

bool RemoveOwnFile(const wchar_t *folder, const WIN32_FIND_DATAW &found, void *context)
{
    OwnFiles *own = static_cast<OwnFiles *>(context);
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
        (!HasName(*own->names, found.cFileName) && !HasName(*own->dropped, found.cFileName)))
        return true;
    wchar_t path[MAX_PATH];
    if (!ComposeChild(folder, found.cFileName, path))
        return true;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
        ClearReadOnly(path);
    own->removed = DeleteFileW(path) && own->removed;
    return true;
}

// The plan's files in a folder the identity proves the installer's, then
// the folder if nothing else is left in it. A folder made just before an
// install ended has no identity recorded yet: it goes only if empty.
bool RemoveOwnFolder(const wchar_t *folder, const FileIdentity &identity, const NameSet &names,
                     const NameSet &dropped)
{
    if (IsNoIdentity(identity)) {
        // Made just before an install ended, or never: only an empty folder
        // can be its own, and anything else of that name is the user's.
        DWORD attributes = GetFileAttributesW(folder);
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return PresenceOf(folder) == kAbsent;
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || IsLinkAttributes(attributes) || RemoveDirectoryW(folder))
            return true;
        return GetLastError() == ERROR_DIR_NOT_EMPTY;
    }
    // Held from the proof to the last file, so the files removed by path are
    // its own, never those of a folder a link put in its place leads to.
    HANDLE held;
    Standing standing = HoldFolder(folder, &identity, &held);
    if (standing != kStandsThatOne)
        return standing != kStandsUnknown;
    OwnFiles own = {&names, &dropped, true};
    bool emptied = VisitFolder(folder, RemoveOwnFile, &own) && own.removed;
    DWORD attributes = emptied ? GetFileAttributesW(folder) : INVALID_FILE_ATTRIBUTES;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kKeptFolderAttributes))
        SetFileAttributesW(folder, FILE_ATTRIBUTE_NORMAL);
    // Let go to be removed: a link put in its place from now on is removed
    // itself, never followed, and an emptied folder holds nothing to lose.
    LetGo(&held);
    if (!emptied)
        return false;
    if (RemoveDirectoryW(folder))
        return true;
    // Something not the installer's is inside: it stays where it is, with its folder.
    return GetLastError() == ERROR_DIR_NOT_EMPTY;
}

void RemoveCreatedParents(const InstallPlan *plan)
{
    if (!*plan->createdParent)
        return;
    wchar_t parent[MAX_PATH];
    ComposeText(parent, MAX_PATH, {plan->target});
    size_t outermost = TextLength(plan->createdParent);
    // Only an empty folder goes; anything another program put there stays.
    while (CutLastName(parent) && TextLength(parent) >= outermost)
        RemoveDirectoryW(parent);
}

}  // namespace

bool MoveRetrying(const wchar_t *from, const wchar_t *to)
{
    DWORD started = GetTickCount();
    for (;;) {
        if (MoveFileExW(from, to, 0)) {
            KeepAnswering();
            return true;
        }
        DWORD error = GetLastError();
        bool momentary = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
        if (!momentary || GetTickCount() - started >= kRetryWindowMs) {
            SetLastError(error);
            NoteSystemFailure(from);
            return false;
        }
        PauseAnswering(kRetryPauseMs);
    }
}

bool CheckReplaceable(const InstallPlan *plan)
{
    if (plan->kind == kFirstInstall)
        return true;
    NameSet present = {};
    bool replaceable = ListFolder(plan->target, &present);
    for (size_t i = 0; replaceable && i < present.count; ++i) {
        wchar_t path[MAX_PATH];
        if (!HasName(plan->names, present.names[i]))
            continue;
        replaceable = ComposeChild(plan->target, present.names[i], path) &&
                      CanBeReplaced(path, GetFileAttributesW(path));
        KeepAnswering();
    }
    ReleaseNames(&present);
    return replaceable;
}

bool PutInPlace(const InstallPlan *plan)
{
    bool moved = false;
    switch (plan->kind) {
    case kFirstInstall:
        // Removing a pack whose folder is gone changes the record alone.
        moved = plan->removing || MoveRetrying(plan->staging, plan->target);
        break;
    case kUpgrade:
        moved = MoveRetrying(plan->target, plan->backup) && MoveRetrying(plan->staging, plan->target) &&
                CarryOver(plan);
        break;
    case kSharedInstall:
        moved = PutSharedInPlace(plan);
        break;
    default:
        break;
    }
    return moved && SwapRecordIn(plan);
}

bool UndoFolders(const InstallPlan *plan)
{
    switch (plan->kind) {
    case kFirstInstall:
        return UndoFirstInstall(plan);
    case kUpgrade:
        return UndoUpgrade(plan);
    case kSharedInstall:
        return UndoSharedInstall(plan);
    default:
        return false;
    }
}

bool UndoPutInPlace(const InstallPlan *plan)
{
    if (!UndoFolders(plan))
        return false;
    // A new skin's folder that the user wrote into stays, and so does its record.
    if (plan->kind == kFirstInstall && WhatStandsAt(plan->target, plan->stagingId) == kStandsThatOne)
        return true;
    return SwapRecordBack(plan);
}

// Old files still aside after an undo stayed there because a newer file
// took their place in Languages, and go; without a Languages folder to go
// back into, they are the user's only copies and stay, with their folder.
bool RemoveAside(const InstallPlan *plan)
{
    DWORD attributes = GetFileAttributesW(plan->target);
    bool shared = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                  !IsLinkAttributes(attributes);
    NameSet none = {};
    return RemoveOwnFolder(plan->backup, plan->backupId, shared ? plan->names : none,
                           shared ? plan->dropped : none);
}

bool RemoveStaged(const InstallPlan *plan)
{
    bool removed = RemoveOwnFolder(plan->staging, plan->stagingId, plan->names, plan->dropped);
    if (plan->kind == kSharedInstall)
        removed = RemoveAside(plan) && removed;
    removed = RemoveRecordFile(plan->recordNew, plan->recordNewId) && removed;
    wchar_t record[MAX_PATH];
    if (*plan->recordAside && !IsNoIdentity(plan->recordOldId) && ComposeRecordPath(plan->skins, record) &&
        WhatStandsAt(record, plan->recordNewId) == kStandsThatOne)
        removed = RemoveRecordFile(plan->recordAside, plan->recordOldId) && removed;
    if (removed)
        RemoveCreatedParents(plan);
    return removed;
}

bool RemoveReplaced(const InstallPlan *plan)
{
    bool removed = RemoveOwnFolder(plan->staging, plan->stagingId, plan->names, plan->dropped);
    if (plan->kind == kUpgrade)
        removed = RemoveOwnFolder(plan->backup, plan->targetId, plan->names, plan->dropped) && removed;
    else if (plan->kind == kSharedInstall)
        removed = RemoveOwnFolder(plan->backup, plan->backupId, plan->names, plan->dropped) && removed;
    // Left with nothing of the user's, the folder an uninstall made in the skin's place goes.
    NameSet none = {};
    if (plan->removing && plan->kind == kUpgrade)
        removed = RemoveOwnFolder(plan->target, plan->stagingId, none, none) && removed;
    if (plan->removing && plan->kind == kFirstInstall)
        RemoveCreatedParents(plan);
    // The old record, once the new one stands in its place.
    if (*plan->recordAside && !IsNoIdentity(plan->recordOldId))
        removed = RemoveRecordFile(plan->recordAside, plan->recordOldId) && removed;
    return removed;
}

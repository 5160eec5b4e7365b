// Staging, putting in place and undoing. A skin's first install moves its
// staging folder to the target by one rename. Over an installed skin, the
// files of the old folder that the pack does not name move into the staging
// folder, then the old folder goes aside and the staging folder takes its
// place: two renames and one for each such file. The shared Languages
// folder keeps other packs' files where they are, so there each file goes
// in by itself, the one it replaces moved aside first.
#include "install/install_staging.h"

#include "base/heap_text.h"
#include "install/install_command.h"
#include "install/install_location.h"

#include <stdint.h>

enum FolderRole { kTargetRole, kStagingRole, kBackupRole };

struct RenameStep {
    FolderRole from;
    FolderRole to;
    wchar_t *name;  // nullptr: the folder itself
};

namespace {

// Siblings are named "~" and 8 hex digits, the same for the same target
// whatever its letter case, so that the next run finds what an ended one
// left. Where a path below them would then be too long, they take the
// length of the target's own name, so whatever fits there fits in them.
const size_t kSiblingLength = 9;
// A target named by one unit leaves no room for "~" and a digit: one of
// these stands in. A user's folder may bear such a name, so what stands
// under them is passed over, never removed.
const wchar_t kOneUnitNames[] = L"~!#$%&";

uint32_t HashName(const wchar_t *name, uint32_t salt)
{
    uint32_t hash = 2166136261u ^ salt;
    for (; *name; ++name) {
        hash ^= AsciiLower(*name);
        hash *= 16777619u;
    }
    return hash;
}

// Never the target's name or `other`.
void ComposeSiblingName(const wchar_t *leaf, size_t length, uint32_t salt, const wchar_t *other,
                        wchar_t (&name)[kSiblingLength + 1])
{
    static const wchar_t kDigits[] = L"0123456789abcdef";
    uint32_t hash = HashName(leaf, salt);
    for (unsigned attempt = 0;; ++attempt) {
        name[0] = L'~';
        for (size_t i = 1; i < length; ++i)
            name[i] = kDigits[(hash >> (4 * (i - 1))) & 0xF];
        name[length - 1] = kDigits[(hash + attempt) & 0xF];
        name[length] = 0;
        if (!EqualsIgnoringAsciiCase(name, leaf) && !(other && EqualsIgnoringAsciiCase(name, other)))
            return;
    }
}

bool Exists(const wchar_t *path)
{
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

bool SetSibling(const InstallStaging *staging, const wchar_t *name, wchar_t (&path)[MAX_PATH])
{
    size_t prefix = static_cast<size_t>(AfterLastSeparator(staging->target) - staging->target);
    for (size_t i = 0; i < prefix; ++i)
        path[i] = staging->target[i];
    return ComposeText(path + prefix, MAX_PATH - prefix, {name});
}

// The first two of them that nothing bears yet.
bool UseOneUnitSiblings(InstallStaging *staging)
{
    const wchar_t *leaf = AfterLastSeparator(staging->target);
    int chosen = 0;
    for (const wchar_t *unit = kOneUnitNames; *unit && chosen < 2; ++unit) {
        wchar_t name[2] = {*unit, 0};
        wchar_t(&path)[MAX_PATH] = chosen == 0 ? staging->staging : staging->backup;
        if (!EqualsIgnoringAsciiCase(name, leaf) && SetSibling(staging, name, path) && !Exists(path))
            ++chosen;
    }
    return chosen == 2;
}

// Points the staging and backup paths at the siblings of `length` units.
bool UseSiblings(InstallStaging *staging, size_t length)
{
    if (length < 2)
        return UseOneUnitSiblings(staging);
    const wchar_t *leaf = AfterLastSeparator(staging->target);
    wchar_t stagingName[kSiblingLength + 1];
    wchar_t backupName[kSiblingLength + 1];
    ComposeSiblingName(leaf, length, 1, nullptr, stagingName);
    ComposeSiblingName(leaf, length, 2, stagingName, backupName);
    return SetSibling(staging, stagingName, staging->staging) && SetSibling(staging, backupName, staging->backup);
}

size_t ShortSiblingLength(const InstallStaging *staging)
{
    size_t leafLength = TextLength(AfterLastSeparator(staging->target));
    return leafLength < kSiblingLength ? leafLength : kSiblingLength;
}

bool CopyWithoutTrailingSeparator(const wchar_t *folder, wchar_t (&copy)[MAX_PATH])
{
    if (!ComposeText(copy, MAX_PATH, {folder}))
        return false;
    size_t length = TextLength(copy);
    if (length > 1 && (copy[length - 1] == L'\\' || copy[length - 1] == L'/'))
        copy[length - 1] = 0;
    return true;
}

const wchar_t *RoleFolder(const InstallStaging *staging, FolderRole role)
{
    switch (role) {
    case kTargetRole:
        return staging->target;
    case kStagingRole:
        return staging->staging;
    default:
        return staging->backup;
    }
}

bool ComposeRolePath(const InstallStaging *staging, FolderRole role, const wchar_t *name, wchar_t (&path)[MAX_PATH])
{
    if (!name)
        return ComposeText(path, MAX_PATH, {RoleFolder(staging, role)});
    return ComposeText(path, MAX_PATH, {RoleFolder(staging, role), L"\\", name});
}

bool IsDotName(const wchar_t *name)
{
    return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

// Calls visit for every entry of the folder but "." and "..", until one
// call returns false. True when every entry was visited.
bool VisitFolder(const wchar_t *folder, bool (*visit)(const wchar_t *folder, const WIN32_FIND_DATAW &found, void *context),
                 void *context)
{
    wchar_t pattern[MAX_PATH];
    if (!ComposeText(pattern, MAX_PATH, {folder, L"\\*"}))
        return false;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    bool visited = true;
    do {
        if (!IsDotName(found.cFileName))
            visited = visit(folder, found, context);
        AnswerWhileInstalling();
    } while (visited && FindNextFileW(search, &found));
    bool ended = visited && GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(search);
    return ended;
}

bool RemoveFolderTree(const wchar_t *folder);

bool RemoveFoundEntry(const wchar_t *folder, const WIN32_FIND_DATAW &found, void *)
{
    wchar_t path[MAX_PATH];
    if (!ComposeText(path, MAX_PATH, {folder, L"\\", found.cFileName}))
        return false;
    // A link is removed, never followed: what it leads to is not the installer's.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path) : DeleteFileW(path);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return RemoveFolderTree(path);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
    return DeleteFileW(path) != 0;
}

bool RemoveFolderTree(const wchar_t *folder)
{
    return VisitFolder(folder, RemoveFoundEntry, nullptr) && RemoveDirectoryW(folder);
}

// Only a folder can be the installer's own; a file of that name is not.
bool RemoveLeftover(const wchar_t *folder)
{
    DWORD attributes = GetFileAttributesW(folder);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return true;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return RemoveDirectoryW(folder) != 0;
    return RemoveFolderTree(folder);
}

// A run ended between moving the old folder aside and the new one in: the
// old one goes back before anything is removed.
bool RestoreAsideFolder(const InstallStaging *staging)
{
    if (Exists(staging->target) || !Exists(staging->backup))
        return true;
    return MoveFileExW(staging->backup, staging->target, 0) != 0;
}

// Cuts path at its last separator; false when it has none.
bool CutLastName(wchar_t *path)
{
    wchar_t *leaf = const_cast<wchar_t *>(AfterLastSeparator(path));
    if (leaf == path)
        return false;
    leaf[-1] = 0;
    return true;
}

// The length of the outermost folder of `path` that does not exist; 0 when
// the whole path exists.
size_t OutermostMissingFolder(wchar_t (&path)[MAX_PATH])
{
    size_t missing = 0;
    while (*path && !Exists(path)) {
        missing = TextLength(path);
        if (!CutLastName(path))
            break;
    }
    return missing;
}

bool MakeParents(InstallStaging *staging)
{
    wchar_t parent[MAX_PATH];
    ComposeText(parent, MAX_PATH, {staging->target});
    if (!CutLastName(parent) || !*parent)
        return true;
    wchar_t probe[MAX_PATH];
    ComposeText(probe, MAX_PATH, {parent});
    staging->firstCreatedParent = OutermostMissingFolder(probe);
    return staging->firstCreatedParent == 0 || CreateDirectoryTree(parent);
}

void RemoveCreatedParents(const InstallStaging *staging)
{
    if (!staging->firstCreatedParent)
        return;
    wchar_t parent[MAX_PATH];
    ComposeText(parent, MAX_PATH, {staging->target});
    // Only an empty folder goes; anything another program put there stays.
    while (CutLastName(parent) && TextLength(parent) >= staging->firstCreatedParent)
        RemoveDirectoryW(parent);
}

// ---- Renames, each recorded so that it can be undone ----------------------

// Doubles the room of a full array; false, the array as it was, without memory.
template <typename Item>
bool MakeRoom(Item **items, size_t count, size_t *capacity)
{
    if (count < *capacity)
        return true;
    size_t grown = *capacity ? *capacity * 2 : 16;
    Item *larger = static_cast<Item *>(AllocateBytes(grown * sizeof(Item)));
    if (!larger)
        return false;
    for (size_t i = 0; i < count; ++i)
        larger[i] = (*items)[i];
    ReleaseBytes(*items);
    *items = larger;
    *capacity = grown;
    return true;
}

bool Rename(InstallStaging *staging, FolderRole from, FolderRole to, const wchar_t *name)
{
    wchar_t source[MAX_PATH];
    wchar_t destination[MAX_PATH];
    if (!ComposeRolePath(staging, from, name, source) || !ComposeRolePath(staging, to, name, destination) ||
        !MakeRoom(&staging->steps, staging->stepCount, &staging->stepCapacity))
        return false;
    wchar_t *copy = name ? DuplicateText(name) : nullptr;
    if (name && !copy)
        return false;
    if (!MoveFileExW(source, destination, 0)) {
        ReleaseBytes(copy);
        return false;
    }
    staging->steps[staging->stepCount++] = {from, to, copy};
    AnswerWhileInstalling();
    return true;
}

void ReleaseSteps(InstallStaging *staging)
{
    for (size_t i = 0; i < staging->stepCount; ++i)
        ReleaseBytes(staging->steps[i].name);
    ReleaseBytes(staging->steps);
    staging->steps = nullptr;
    staging->stepCount = staging->stepCapacity = 0;
}

void UndoRenames(InstallStaging *staging)
{
    bool undone = true;
    while (staging->stepCount > 0) {
        const RenameStep &step = staging->steps[staging->stepCount - 1];
        wchar_t source[MAX_PATH];
        wchar_t destination[MAX_PATH];
        undone = ComposeRolePath(staging, step.from, step.name, source) &&
                 ComposeRolePath(staging, step.to, step.name, destination) &&
                 MoveFileExW(destination, source, 0) && undone;
        ReleaseBytes(step.name);
        --staging->stepCount;
    }
    staging->undone = undone;
}

// ---- Names in a folder -----------------------------------------------------

struct NameList {
    wchar_t **names;
    size_t count;
    size_t capacity;
};

bool AddName(NameList *list, const wchar_t *name)
{
    if (!MakeRoom(&list->names, list->count, &list->capacity))
        return false;
    wchar_t *copy = DuplicateText(name);
    if (!copy)
        return false;
    list->names[list->count++] = copy;
    return true;
}

void ReleaseNames(NameList *list)
{
    for (size_t i = 0; i < list->count; ++i)
        ReleaseBytes(list->names[i]);
    ReleaseBytes(list->names);
    *list = {};
}

bool AddFoundName(const wchar_t *, const WIN32_FIND_DATAW &found, void *list)
{
    return AddName(static_cast<NameList *>(list), found.cFileName);
}

// Every name in the folder, listed before anything in it is renamed.
bool ListFolder(const wchar_t *folder, NameList *list)
{
    return VisitFolder(folder, AddFoundName, list);
}

// ---- Checks before the first rename -----------------------------------------

// A folder, a read-only file or one that another program holds without
// letting it be renamed would stop the renames half way; each is found first.
bool CanBeReplaced(const wchar_t *path, DWORD attributes)
{
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
        return false;
    HANDLE file = CreateFileW(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

// A file in the target that the pack names has to be replaceable; the
// others are the user's own and move with the folder, kept in `kept`.
bool SortTargetEntry(const InstallStaging *staging, const wchar_t *name, NameList *kept)
{
    wchar_t staged[MAX_PATH];
    wchar_t current[MAX_PATH];
    if (!ComposeRolePath(staging, kStagingRole, name, staged) ||
        !ComposeRolePath(staging, kTargetRole, name, current))
        return false;
    AnswerWhileInstalling();
    return Exists(staged) ? CanBeReplaced(current, GetFileAttributesW(current)) : AddName(kept, name);
}

bool SwapFolders(InstallStaging *staging)
{
    NameList present = {};
    NameList kept = {};
    bool swapped = ListFolder(staging->target, &present);
    for (size_t i = 0; swapped && i < present.count; ++i)
        swapped = SortTargetEntry(staging, present.names[i], &kept);
    for (size_t i = 0; swapped && i < kept.count; ++i)
        swapped = Rename(staging, kTargetRole, kStagingRole, kept.names[i]);
    swapped = swapped && Rename(staging, kTargetRole, kBackupRole, nullptr) &&
              Rename(staging, kStagingRole, kTargetRole, nullptr);
    ReleaseNames(&kept);
    ReleaseNames(&present);
    return swapped;
}

bool CheckSharedTarget(const InstallStaging *staging, const NameList &staged)
{
    for (size_t i = 0; i < staged.count; ++i) {
        wchar_t current[MAX_PATH];
        if (!ComposeRolePath(staging, kTargetRole, staged.names[i], current))
            return false;
        DWORD attributes = GetFileAttributesW(current);
        if (attributes != INVALID_FILE_ATTRIBUTES && !CanBeReplaced(current, attributes))
            return false;
        AnswerWhileInstalling();
    }
    return true;
}

bool MoveFileIn(InstallStaging *staging, const wchar_t *name)
{
    wchar_t current[MAX_PATH];
    if (!ComposeRolePath(staging, kTargetRole, name, current))
        return false;
    if (Exists(current) && !Rename(staging, kTargetRole, kBackupRole, name))
        return false;
    return Rename(staging, kStagingRole, kTargetRole, name);
}

bool MoveFilesIn(InstallStaging *staging)
{
    NameList staged = {};
    bool moved = ListFolder(staging->staging, &staged) && CheckSharedTarget(staging, staged) &&
                 CreateDirectoryW(staging->backup, nullptr);
    for (size_t i = 0; moved && i < staged.count; ++i)
        moved = MoveFileIn(staging, staged.names[i]);
    ReleaseNames(&staged);
    return moved;
}

// In a shared folder, a file that an ended run moved aside without moving
// its successor in goes back; another pack's file must never be lost.
bool RestoreAsideFiles(InstallStaging *staging)
{
    NameList aside = {};
    bool restored = ListFolder(staging->backup, &aside);
    for (size_t i = 0; restored && i < aside.count; ++i) {
        wchar_t current[MAX_PATH];
        restored = ComposeRolePath(staging, kTargetRole, aside.names[i], current) &&
                   (Exists(current) || Rename(staging, kBackupRole, kTargetRole, aside.names[i]));
    }
    ReleaseNames(&aside);
    ReleaseSteps(staging);
    return restored;
}

bool RestoreAside(InstallStaging *staging)
{
    if (!staging->sharedTarget)
        return RestoreAsideFolder(staging);
    return !Exists(staging->backup) || RestoreAsideFiles(staging);
}

// What ended runs left under either length of name goes, an old folder or
// file that one had moved aside back first.
bool RemoveLeftovers(InstallStaging *staging)
{
    size_t lengths[] = {kSiblingLength, ShortSiblingLength(staging)};
    for (size_t i = 0; i < 2; ++i) {
        if (lengths[i] < 2 || (i == 1 && lengths[1] == lengths[0]))
            continue;
        if (!UseSiblings(staging, lengths[i]) || !RestoreAside(staging) || !RemoveLeftover(staging->staging) ||
            !RemoveLeftover(staging->backup))
            return false;
    }
    return true;
}

bool KeepLongest(const wchar_t *, const WIN32_FIND_DATAW &found, void *longest)
{
    size_t length = TextLength(found.cFileName);
    size_t *kept = static_cast<size_t *>(longest);
    if (length > *kept)
        *kept = length;
    return true;
}

// The longest siblings whose paths all fit: what the pack writes, and
// over an installed skin, what the user's own files move in as.
size_t SiblingLength(const InstallStaging *staging, size_t longestBaseName)
{
    size_t longest = longestBaseName;
    if (staging->targetExisted && !staging->sharedTarget && !VisitFolder(staging->target, KeepLongest, &longest))
        return ShortSiblingLength(staging);
    size_t prefix = static_cast<size_t>(AfterLastSeparator(staging->target) - staging->target);
    return prefix + kSiblingLength + 1 + longest < MAX_PATH ? kSiblingLength : ShortSiblingLength(staging);
}

}  // namespace

bool BeginStaging(InstallStaging *staging, const wchar_t *targetFolder, bool sharedTarget, size_t longestBaseName)
{
    *staging = {};
    staging->sharedTarget = sharedTarget;
    staging->undone = true;
    if (!CopyWithoutTrailingSeparator(targetFolder, staging->target) || !*AfterLastSeparator(staging->target) ||
        !RemoveLeftovers(staging))
        return false;
    DWORD attributes = GetFileAttributesW(staging->target);
    staging->targetExisted = attributes != INVALID_FILE_ATTRIBUTES;
    if (staging->targetExisted ? !(attributes & FILE_ATTRIBUTE_DIRECTORY) : (sharedTarget || !MakeParents(staging)))
        return false;
    return UseSiblings(staging, SiblingLength(staging, longestBaseName)) &&
           CreateDirectoryW(staging->staging, nullptr) != 0;
}

bool ComposeStagedPath(const InstallStaging *staging, const wchar_t *baseName, wchar_t (&path)[MAX_PATH])
{
    return ComposeRolePath(staging, kStagingRole, baseName, path);
}

bool PutStagingInPlace(InstallStaging *staging)
{
    bool placed;
    if (!staging->targetExisted)
        placed = Rename(staging, kStagingRole, kTargetRole, nullptr);
    else if (staging->sharedTarget)
        placed = MoveFilesIn(staging);
    else
        placed = SwapFolders(staging);
    if (!placed)
        UndoRenames(staging);
    return placed;
}

void EndStaging(InstallStaging *staging, bool landed)
{
    // After a failed undo the user's files may lie in either folder: they stay.
    if (landed || staging->undone) {
        RemoveLeftover(staging->backup);
        RemoveLeftover(staging->staging);
    }
    if (!landed)
        RemoveCreatedParents(staging);
    ReleaseSteps(staging);
}

// File identities and the set of a pack's file names.
#include "install/install_plan.h"

#include "base/heap_text.h"
#include "install/install_observer.h"

#include <stdlib.h>

// The identity is cleared first, so a failed read leaves none behind; an identity that
// IsNoIdentity calls none is refused as well, so true always means a usable identity.
bool ReadIdentity(const wchar_t *path, FileIdentity *identity)
{
    *identity = {};
    // A link's own identity, never that of what it leads to; the attributes
    // alone, which a folder of another account's grants too.
    HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION information;
    bool read = GetFileInformationByHandle(file, &information) != 0;
    // The error is kept across CloseHandle so the caller's GetLastError reports the failed read; a
    // good read sets it to ERROR_SUCCESS.
    DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(read ? ERROR_SUCCESS : error);
    if (read)
        *identity = {information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
    return read && !IsNoIdentity(*identity);
}

bool ReadExactly(HANDLE file, unsigned char *bytes, size_t size)
{
    // ReadFile takes a DWORD count, so a large read goes in pieces of at most 1 MiB: 3 MiB takes
    // at least three calls, with the caller kept answering after each piece.
    const DWORD kChunk = 1 << 20;
    size_t done = 0;
    while (done < size) {
        DWORD got = 0;
        DWORD asked = size - done < kChunk ? static_cast<DWORD>(size - done) : kChunk;
        if (!ReadFile(file, bytes + done, asked, &got, nullptr))
            return false;
        // A read that returns nothing before size is reached means the file ended early;
        // ERROR_HANDLE_EOF tells the caller so.
        if (got == 0) {
            SetLastError(ERROR_HANDLE_EOF);
            return false;
        }
        done += got;
        KeepAnswering();
    }
    return true;
}

bool IsNoIdentity(const FileIdentity &identity)
{
    return identity.volume == 0 && identity.indexHigh == 0 && identity.indexLow == 0;
}

bool SameIdentity(const FileIdentity &left, const FileIdentity &right)
{
    return left.volume == right.volume && left.indexHigh == right.indexHigh && left.indexLow == right.indexLow;
}

// Not found is trusted only when the attributes cannot be read either; any other failure is
// unknown. A found file compared with no recorded identity counts as another, never that one.
Standing WhatStandsAt(const wchar_t *path, const FileIdentity &identity)
{
    FileIdentity found;
    if (!ReadIdentity(path, &found)) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            return kStandsUnknown;
        // Something that cannot be opened for a moment is no proof of absence.
        return GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES ? kStandsNothing : kStandsUnknown;
    }
    return !IsNoIdentity(identity) && SameIdentity(found, identity) ? kStandsThatOne : kStandsAnother;
}

// Only ASCII letters are folded, and the terminator sorts first, so a prefix comes before the
// longer name: "Ab" against "abc" compares 0 with 'c' and gives -1.
int CompareFoldedNames(const wchar_t *left, const wchar_t *right)
{
    for (;; ++left, ++right) {
        wchar_t a = AsciiLower(*left);
        wchar_t b = AsciiLower(*right);
        if (a != b)
            return a < b ? -1 : 1;
        if (!a)
            return 0;
    }
}

namespace {

int CompareEntries(const void *left, const void *right)
{
    return CompareFoldedNames(*static_cast<wchar_t *const *>(left), *static_cast<wchar_t *const *>(right));
}

}  // namespace

// The name is copied, and the set owns the copy; when room or the copy fails, nothing is added and
// the count stays.
bool AddName(NameSet *set, const wchar_t *name)
{
    void *names = set->names;
    bool room = MakeRoom(&names, &set->capacity, set->count, 1, sizeof(wchar_t *));
    set->names = static_cast<wchar_t **>(names);
    wchar_t *copy = room ? DuplicateText(name) : nullptr;
    if (!copy)
        return false;
    set->names[set->count++] = copy;
    return true;
}

// After sorting, a run of names equal after folding keeps one and releases the rest: "A.txt",
// "a.TXT", "b" leave two names.
void SortNames(NameSet *set)
{
    if (set->count < 2)
        return;
    qsort(set->names, set->count, sizeof(wchar_t *), CompareEntries);
    size_t kept = 1;
    for (size_t i = 1; i < set->count; ++i) {
        if (CompareFoldedNames(set->names[kept - 1], set->names[i]) == 0)
            ReleaseBytes(set->names[i]);
        else
            set->names[kept++] = set->names[i];
    }
    set->count = kept;
}

bool HasName(const NameSet &set, const wchar_t *name)
{
    return FindFolded(set.names, set.count, name, [](const wchar_t *item) { return item; }) != nullptr;
}

// Cleared after release, so the set can be filled or released again.
void ReleaseNames(NameSet *set)
{
    for (size_t i = 0; i < set->count; ++i)
        ReleaseBytes(set->names[i]);
    ReleaseBytes(set->names);
    *set = {};
}

namespace {

int CompareKept(const void *left, const void *right)
{
    return CompareFoldedNames(static_cast<const KeptFile *>(left)->name, static_cast<const KeptFile *>(right)->name);
}

}  // namespace

bool AddKeptFile(KeptFiles *kept, const wchar_t *name, const wchar_t *keptAs)
{
    void *files = kept->files;
    bool room = MakeRoom(&files, &kept->capacity, kept->count, 1, sizeof(KeptFile));
    kept->files = static_cast<KeptFile *>(files);
    // Both texts are copied only when room was made; if either copy fails, the other is released
    // and nothing is added.
    KeptFile file = {room ? DuplicateText(name) : nullptr, room ? DuplicateText(keptAs) : nullptr};
    if (!file.name || !file.keptAs) {
        ReleaseBytes(file.name);
        ReleaseBytes(file.keptAs);
        return false;
    }
    kept->files[kept->count++] = file;
    return true;
}

// Unlike SortNames, duplicates stay.
void SortKeptFiles(KeptFiles *kept)
{
    if (kept->count > 1)
        qsort(kept->files, kept->count, sizeof(KeptFile), CompareKept);
}

const KeptFile *FindKeptFile(const KeptFiles &kept, const wchar_t *name)
{
    return FindFolded(kept.files, kept.count, name, [](const KeptFile &file) { return file.name; });
}

void ReleaseKeptFiles(KeptFiles *kept)
{
    for (size_t i = 0; i < kept->count; ++i) {
        ReleaseBytes(kept->files[i].name);
        ReleaseBytes(kept->files[i].keptAs);
    }
    ReleaseBytes(kept->files);
    *kept = {};
}

// Only the three sets the plan owns are released; its paths and identities stay as they are.
void ReleasePlan(InstallPlan *plan)
{
    ReleaseNames(&plan->names);
    ReleaseNames(&plan->dropped);
    ReleaseKeptFiles(&plan->kept);
}

void ForgetPlan(InstallPlan *plan)
{
    // The skins path is copied out first because clearing the plan would wipe it, then it is
    // written back.
    wchar_t skins[MAX_PATH];
    ComposeText(skins, MAX_PATH, {plan->skins});
    ReleasePlan(plan);
    *plan = {};
    ComposeText(plan->skins, MAX_PATH, {skins});
}

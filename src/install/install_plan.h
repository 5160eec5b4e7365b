// What one install is about to do to the Skins folder, as its journal
// records it: which folders it made or moves, who they are (their file
// identities, which prove a folder the installer's whatever it is called),
// how far it got, and the names of the files the pack writes.
#pragma once

#include <windows.h>

// A file or folder as the file system knows it, whatever its name; all
// zero for none.
struct FileIdentity {
    DWORD volume;
    DWORD indexHigh;
    DWORD indexLow;
};

// A folder the install did not make after all: nothing matches it.
const FileIdentity kNotTheInstallers = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};

bool ReadIdentity(const wchar_t *path, FileIdentity *identity);
// The next `size` bytes of the file, answering between chunks; a file that
// ends before them fails with ERROR_HANDLE_EOF.
bool ReadExactly(HANDLE file, unsigned char *bytes, size_t size);
bool IsNoIdentity(const FileIdentity &identity);
bool SameIdentity(const FileIdentity &left, const FileIdentity &right);

// What stands at a path. Unknown when the system would not say (a call
// failed): whatever depends on it waits for the next try.
enum Standing { kStandsNothing, kStandsThatOne, kStandsAnother, kStandsUnknown };
Standing WhatStandsAt(const wchar_t *path, const FileIdentity &identity);

// Orders names regardless of ASCII case, as Windows matches them.
int CompareFoldedNames(const wchar_t *left, const wchar_t *right);

// The item of an array sorted by CompareFoldedNames whose name matches, or
// nullptr; nameOf gives an item's name.
template <typename Item, typename NameOf>
Item *FindFolded(Item *items, size_t count, const wchar_t *name, NameOf nameOf)
{
    size_t low = 0;
    size_t high = count;
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        int order = CompareFoldedNames(nameOf(items[middle]), name);
        if (order == 0)
            return &items[middle];
        if (order < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return nullptr;
}

// Base names, unique regardless of ASCII case and sorted so that a folder
// of ten thousand files is matched against them in n log n.
struct NameSet {
    wchar_t **names;
    size_t count;
    size_t capacity;
};

bool AddName(NameSet *set, const wchar_t *name);
// Sorts and drops the names that differ from an earlier one only in case.
void SortNames(NameSet *set);
bool HasName(const NameSet &set, const wchar_t *name);
void ReleaseNames(NameSet *set);

// A file of the old version that the user changed (or that no record
// names) and that the pack ships: it stays, beside the new one, as keptAs.
struct KeptFile {
    wchar_t *name;
    wchar_t *keptAs;
};

struct KeptFiles {
    KeptFile *files;
    size_t count;
    size_t capacity;
};

bool AddKeptFile(KeptFiles *kept, const wchar_t *name, const wchar_t *keptAs);
// Sorted by name regardless of ASCII case, for FindKeptFile.
void SortKeptFiles(KeptFiles *kept);
const KeptFile *FindKeptFile(const KeptFiles &kept, const wchar_t *name);
void ReleaseKeptFiles(KeptFiles *kept);

enum InstallKind {
    kNoInstall = 0,
    kFirstInstall = 1,   // the skin's folder did not exist: the staging folder becomes it
    kUpgrade = 2,        // the old folder goes aside, the staging folder takes its place
    kSharedInstall = 3,  // Languages: each file goes in by itself, the one it replaces aside
};

enum InstallPhase {
    kPhaseStaging = 1,     // only the staging folder is being filled: it goes
    kPhaseCommitting = 2,  // renames may have run: they are undone
    kPhaseAbandoned = 3,   // undone: what the install made goes
    kPhaseLanded = 4,      // in place: the replaced files go
};

struct InstallPlan {
    InstallKind kind;
    InstallPhase phase;
    wchar_t skins[MAX_PATH];          // the Skins folder, ending with a separator
    wchar_t target[MAX_PATH];         // full paths, without a trailing separator
    wchar_t staging[MAX_PATH];
    wchar_t backup[MAX_PATH];
    wchar_t createdParent[MAX_PATH];  // the outermost parent of target the install made, or empty
    DWORD targetAttributes;           // of the old folder, for the new one
    FileIdentity targetId;            // the old folder (kUpgrade)
    FileIdentity stagingId;
    FileIdentity backupId;            // a folder the install made (kSharedInstall)
    NameSet names;                    // the files the pack writes
    // Chosen once the pack is staged, before anything moves:
    NameSet dropped;                  // old files of the pack's that no version holds now: they go
    KeptFiles kept;                   // the user's, beside the pack's files of their names
    bool removing;                    // an uninstall: no pack comes, its folder goes when left empty
    wchar_t recordNew[MAX_PATH];      // the record after the install, or empty when it does not record
    wchar_t recordAside[MAX_PATH];    // where the record before it goes
    FileIdentity recordOldId;         // the record before it, or none
    FileIdentity recordNewId;
};

void ReleasePlan(InstallPlan *plan);
// Back to no plan, the Skins folder kept.
void ForgetPlan(InstallPlan *plan);

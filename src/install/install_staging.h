// An install lands whole or not at all. Every file is written first into a
// staging folder beside the target folder; only once all of them were read
// whole and passed their CRCs are they put in place, by renames alone, and
// a failed rename undoes every earlier one in reverse order. What an ended
// run left beside the target carries the installer's own names, derived
// from the target's, and the next install into that folder removes it.
// EndStaging follows every BeginStaging, whatever it returned.
#pragma once

#include <windows.h>

struct RenameStep;

struct InstallStaging {
    wchar_t target[MAX_PATH];   // without a trailing separator
    wchar_t staging[MAX_PATH];  // the new files, until they are put in place
    wchar_t backup[MAX_PATH];   // the files they replace, until the install has landed
    bool sharedTarget;          // other packs' files live there too (Languages)
    bool targetExisted;
    bool undone;                // every rename was undone: nothing of the user's is in staging or backup
    size_t firstCreatedParent;  // length of the outermost parent this install created; 0 for none
    RenameStep *steps;
    size_t stepCount;
    size_t stepCapacity;
};

// Removes what an ended run left, makes any missing parent of the target
// (a shared target has to exist) and an empty staging folder, named so that
// a file name of longestBaseName units fits in it.
bool BeginStaging(InstallStaging *staging, const wchar_t *targetFolder, bool sharedTarget, size_t longestBaseName);

// Where an entry's file is written while staging; it fits wherever the
// file's place in the target folder fits.
bool ComposeStagedPath(const InstallStaging *staging, const wchar_t *baseName, wchar_t (&path)[MAX_PATH]);

// Puts the staged files in place. On failure every rename is undone and the
// target folder is as it was.
bool PutStagingInPlace(InstallStaging *staging);

// Removes the staging and backup folders, and after a failure the parents
// that BeginStaging made. Releases what the staging holds.
void EndStaging(InstallStaging *staging, bool landed);

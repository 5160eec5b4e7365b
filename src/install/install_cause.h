// Why the install under way failed: the first failure it met, with the
// name of the file or folder it was about and the system's error, or a
// finding. The dialog shows its one line whatever the cause; skinpack
// prints the cause.
#pragma once

#include "package/package_findings.h"

#include <windows.h>

struct InstallCause {
    PackageFinding finding;  // kFindingNone where a system call failed
    DWORD systemError;       // 0 where a finding says why
    wchar_t name[MAX_PATH];  // the last name of the path it was about, or empty;
                             // the whole path for kSkinsFolderNotWritable and
                             // for NoteSystemFailureAt
};

void ForgetInstallCause();
// Keeps GetLastError() as the cause, with the path's last name, unless a
// cause is already kept; the error stays set.
void NoteSystemFailure(const wchar_t *path);
// NoteSystemFailure with the whole path, for a file the user has to find.
void NoteSystemFailureAt(const wchar_t *path);
void NoteFinding(PackageFinding finding, const wchar_t *name);
// Keeps GetLastError() as the reason the Skins folder, named whole, cannot
// be written: said of the folder, not of the installer's own file in it.
void NoteSkinsFolderNotWritable(const wchar_t *skinsFolder);
const InstallCause &InstallFailureCause();

// What the recovery of an earlier install could not put back or finish: the
// folders it leaves, with the user's files in them, for the user to see.
// Forgotten when an install starts; the first few are kept.
const size_t kLeftBehindKept = 4;
void ForgetLeftBehind();
void NoteLeftBehind(const wchar_t *path);
size_t LeftBehindCount();
const wchar_t *LeftBehindPath(size_t index);

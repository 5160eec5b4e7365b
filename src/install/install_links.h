// Links below the Skins folder. The installer renames, removes and moves
// nothing through a symbolic link, junction or other reparse point: what
// one leads to may be anyone's, anywhere. A link as the last name of a
// path would itself be renamed or removed, never what it leads to, on
// Windows as here; it is refused all the same, as it is not the installer's.
#pragma once

#include "install/install_plan.h"

#include <windows.h>

bool IsLinkAttributes(DWORD attributes);

enum LinkCrossing { kNoLink, kThroughLink, kLinkUnknown };

// Whether a name on the way from the Skins folder down to the path, the
// path's own included, is a link. A name that does not exist ends the way.
LinkCrossing CrossingOf(const wchar_t *skins, const wchar_t *path);

// Whether any folder the plan names lies through a link.
LinkCrossing PlanCrossing(const InstallPlan *plan);

// A folder held open while the installer works below it by path. The handle
// shares reading and writing but not deleting, so nothing can rename,
// remove or replace it (by a link, say) until it is let go, and it is the
// folder itself, never what a link leads to. That one when it bears the
// identity (or, given none, is a folder and no link), *held open then;
// otherwise *held is INVALID_HANDLE_VALUE.
Standing HoldFolder(const wchar_t *path, const FileIdentity *identity, HANDLE *held);
void LetGo(HANDLE *held);

// Clears a file's read-only mark with the file held open as itself, so
// that a link put in its place meanwhile never passes the change on to what
// it leads to; a link keeps its own. False when the system refused.
bool ClearReadOnly(const wchar_t *path);

// Walking the entries of one folder, answering as it goes.
#pragma once

#include "install/install_plan.h"

#include <windows.h>

// Calls visit for every entry of the folder but "." and "..", until one
// call returns false. True when every entry was visited.
bool VisitFolder(const wchar_t *folder,
                 bool (*visit)(const wchar_t *folder, const WIN32_FIND_DATAW &found, void *context), void *context);

// Every name in the folder, in the order the system gives them.
bool ListFolder(const wchar_t *folder, NameSet *names);

// Cuts path at its last separator; false when it has none.
bool CutLastName(wchar_t *path);
// The folder's path without a separator at its end.
bool CopyWithoutTrailingSeparator(const wchar_t *folder, wchar_t (&copy)[MAX_PATH]);

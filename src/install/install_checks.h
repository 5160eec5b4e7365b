// What an install checks before it writes anything: where the pack goes and
// whether every entry can land there. Each check returns its finding.
#pragma once

#include "install/install_plan.h"
#include "package/package_findings.h"

#include <windows.h>
#include <unzip.h>

// installBase for a client folder: the folder and "\Skins\". False, with
// installBase empty, when that would not fit its buffer.
bool ComposeInstallBase(const wchar_t *clientFolder);

// The skin's own folder, or the shared Languages folder, below installBase.
PackageFinding BuildTargetFolder(wchar_t (&folder)[MAX_PATH]);
bool BuildTargetPath(const wchar_t *folder, const wchar_t *baseName, wchar_t (&path)[MAX_PATH]);

// The current entry's name, stored in `name` and converted into a heap string
// (nullptr for a name that converts to nothing). The package may have been
// replaced since it was validated, so its data's method is checked again.
PackageFinding ReadEntryWideName(unzFile archive, char (&name)[MAX_PATH], wchar_t **wideName);

// Whether the file that an entry becomes can be written in folder.
PackageFinding CheckEntryTarget(const wchar_t *folder, const wchar_t *wideName);

// Checks every entry, telling report of each finding and going on past those
// it can, then goes back to the first entry. 1 when every entry passed.
// longestBaseName, when given, receives the length of the longest name of a
// file that the entries become, and names, when given, those names.
int CheckEveryEntry(unzFile archive, uLong entryTotal, const wchar_t *folder, const FindingReport *report,
                    size_t *longestBaseName = nullptr, NameSet *names = nullptr);

// Judging a package by its entries and reading its manifest into the
// program state.
#pragma once

#include "package/package_findings.h"

#include <unzip.h>

int ValidatePackage();
// ValidatePackage, telling report of each refusal and going on past those it
// can, to find them all. The program state is filled as ValidatePackage
// fills it, so it shows what the dialog shows.
int ValidatePackageReporting(const FindingReport *report);

// Frees the five strings that validation fills in the program state.
void ReleasePackMetadata();

// The current entry's data as a manifest, terminated, in a heap buffer that
// the caller frees; *text stays nullptr unless the data was read whole.
PackageFinding ReadManifestText(unzFile archive, uLong size, char **text);

// The entry-name rules, on the name's bytes as stored.
PackageFinding CheckEntryName(const char *name);
bool IsSafeEntryName(const char *name);
bool HasManifestExtension(const char *name);
// Only stored and deflated data, unencrypted, can be read and checked.
PackageFinding CheckEntryMethod(const unz_file_info &info);

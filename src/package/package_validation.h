// Judging a package by its entry names and reading its manifest into the
// program state.
#pragma once

#include <unzip.h>

int ValidatePackage();

// The entry-name rules, on the name's bytes as stored.
bool IsSafeEntryName(const char *name);
bool HasManifestExtension(const char *name);
// Only stored and deflated data, unencrypted, can be read and checked.
bool IsReadableEntry(const unz_file_info &info);

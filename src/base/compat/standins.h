// What a native driver sets and reads in the layer's stand-ins: the
// registry's values, the program's own path, a package served from
// memory, what Sleep does, and the memory the layer keeps between calls.
#pragma once

#include <windows.h>
#include <shlwapi.h>

// Sets a value of the registry (type and bytes as stored), in place of one
// of that key and name; a null subKey empties the registry.
void SetStandInRegistryValue(HKEY key, const wchar_t *subKey, const wchar_t *name, DWORD type, const void *bytes,
                             DWORD size);

// Keeps HKEY_CURRENT_USER's values in the file at path (a POSIX path), as
// Windows keeps a user's registry between runs: loads them now and writes
// them all again, readable by the user alone, after every change. False
// when the file exists but cannot be read as such a file.
bool KeepStandInRegistryIn(const char *path);

// What GetModuleFileNameW reports (a copy is kept); empty by default.
void SetStandInModulePath(const wchar_t *path);

// Serves reads of the file at path (a Windows path, resolved when set) from
// the given bytes, which must outlive their use; nothing is written to disk.
// Null bytes forget it. One file at a time.
void ServeFileFromMemory(const wchar_t *path, const void *bytes, size_t size);

// The folder or file at path (a Windows path) as another account's, whose
// rights let this user read its attributes but not its contents: opens for
// reading or writing and listings are refused with ERROR_ACCESS_DENIED,
// whatever it is renamed to. Root ignores POSIX rights, so tests that run
// as root need this. A null path forgets every one.
bool DenyReadingOf(const wchar_t *path);

// Called by Sleep, which itself only advances the clock: a test that runs a
// second process can wait there for real. nullptr for none.
void SetStandInSleep(void (*sleep)(DWORD milliseconds));

// Ends what the layer keeps in memory of the folders it looked names up in,
// so a run of a fuzz target leaves the heap as it found it.
void ForgetFolderIndexes();

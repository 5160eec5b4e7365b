// The native layer's own bookkeeping, shared by its files: resolving a
// Windows path to the POSIX path it names, the table of open handles with
// their sharing, and the layer's current folder.
#pragma once

#include <windows.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

// The POSIX path a Windows path names, malloc'd, or nullptr: '\' and '/'
// both separate, "." and ".." are resolved by name against the layer's
// current folder, trailing dots and blanks of a name are dropped, and each
// name that does not exist takes the case of one that exists and differs
// only in ASCII case. The caller frees it.
char *ResolvePath(const wchar_t *path);
// ResolvePath without looking at the disk: the names only, as given.
char *ResolvePathByName(const wchar_t *path);
char *ResolveUtf8PathByName(const char *path);
// Gives each name of the path that does not exist the case of an existing
// name in its folder that differs only in ASCII case, in place.
void MatchExistingCase(char *path);
// Writes over name the name in the folder (at path, with that status) that
// differs from it only in ASCII case, and says whether there was one.
bool FindCaseVariant(const char *path, const struct stat &folder, char *name);

// The layer's current folder (resolved), or nullptr for the process's own.
const char *LayerCurrentFolder();

enum HandleKind { kFileHandle, kMemoryHandle, kSearchHandle };

struct OpenHandle {
    OpenHandle *next;
    HandleKind kind;
    char *path;  // resolved; follows renames of the file or of a folder above it
    DWORD access;
    DWORD share;
    dev_t device;
    ino_t inode;
    int descriptor;               // kFileHandle
    const unsigned char *bytes;   // kMemoryHandle
    size_t size;
    size_t position;
    DIR *folder;                  // kSearchHandle
};

// A new record owning path (freed here when out of memory), or nullptr.
OpenHandle *AddOpenHandle(HandleKind kind, char *path);
// The open record a handle stands for, or nullptr (counted as a stray use).
OpenHandle *FindOpenHandle(HANDLE handle, HandleKind kind);
// Frees the record and its path; the caller has closed what it held.
void RemoveOpenHandle(OpenHandle *open);

// Whether the handles open on the file let one more open it with this
// access and sharing, as Windows decides.
bool SharingAllows(dev_t device, ino_t inode, DWORD access, DWORD share);
// Whether a handle is open on the folder itself or on anything below it.
bool HandlesOpenWithin(const char *folder);
// Whether a handle is open on anything below the folder, not on itself.
bool HandlesOpenBelow(const char *folder);
// Whether the file's contents are another account's (see DenyReadingOf).
bool IsReadingDenied(const struct stat &status);
// After a rename: records at or below `from` now name the same below `to`.
void MoveHandlePaths(const char *from, const char *to);

struct stat;
bool IsReadOnly(const struct stat &status);
bool ParentExists(const char *path);
// A symbolic link is a reparse point, a folder's when it leads to one.
bool IsLinkToFolder(const char *path);
// The missing-name error Windows gives: the file, or a folder on its way.
DWORD MissingError(const char *path);

// Windows' error for a failed POSIX call.
DWORD ErrorFromErrno(int error);
// Sets the error and returns FALSE, for the layer's failing calls.
BOOL FailWith(DWORD error);

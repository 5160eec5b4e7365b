// The native layer's table of open handles: what each holds, its sharing,
// and the sharing rules Windows applies between handles of one file.
#include "layer.h"
#include "fault_plan.h"
#include "power_cut.h"

#include <dirent.h>
#include <errno.h>
#include <unistd.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Every record the layer has handed out, newest first; a HANDLE is the address of its record.
OpenHandle *openHandles;
unsigned openCount;
// Counts lookups whose handle matched no listed record; StrayHandleUses reads it back.
unsigned strayUses;

// Windows' rule, both ways: what one handle does, every other must share.
// A handle with none of these rights (its attributes alone) is outside it.
bool Conflicts(const OpenHandle &open, DWORD access, DWORD share)
{
    const DWORD kRights[] = {GENERIC_READ, GENERIC_WRITE, DELETE};
    const DWORD kShares[] = {FILE_SHARE_READ, FILE_SHARE_WRITE, FILE_SHARE_DELETE};
    // A call asking none of read, write or delete, or a listed handle holding none of them, never
    // conflicts.
    if (!(access & (GENERIC_READ | GENERIC_WRITE | DELETE)) || !(open.access & (GENERIC_READ | GENERIC_WRITE | DELETE)))
        return false;
    // Example: a listed handle with GENERIC_READ that shares only FILE_SHARE_READ, and a new open
    // asking GENERIC_WRITE. At i = 1 the new open writes but the listed one does not share
    // writing, so the open conflicts.
    for (size_t i = 0; i < 3; ++i) {
        if ((access & kRights[i]) && !(open.share & kShares[i]))
            return true;
        if ((open.access & kRights[i]) && !(share & kShares[i]))
            return true;
    }
    return false;
}

// True when path is folder itself or names something below it.
bool IsWithin(const char *path, const char *folder)
{
    size_t length = strlen(folder);
    if (length == 1 && folder[0] == '/')
        return true;
    return strncmp(path, folder, length) == 0 && (path[length] == 0 || path[length] == '/');
}

}  // namespace

OpenHandle *AddOpenHandle(HandleKind kind, char *path)
{
    // calloc leaves every other field zero. The descriptor is set to -1 so that a record not yet
    // given a file holds none.
    OpenHandle *open = static_cast<OpenHandle *>(calloc(1, sizeof(OpenHandle)));
    if (!open) {
        free(path);
        return nullptr;
    }
    open->kind = kind;
    open->path = path;
    open->descriptor = -1;
    open->next = openHandles;
    openHandles = open;
    ++openCount;
    return open;
}

OpenHandle *FindOpenHandle(HANDLE handle, HandleKind kind)
{
    for (OpenHandle *open = openHandles; open; open = open->next) {
        // The handle is compared with listed addresses before anything is read through it. A
        // memory record also answers a file-handle lookup, so the file calls work on it.
        if (open == handle && (open->kind == kind || (kind == kFileHandle && open->kind == kMemoryHandle)))
            return open;
    }
    ++strayUses;
    return nullptr;
}

void RemoveOpenHandle(OpenHandle *open)
{
    // Closed, the file counts as on the disk.
    ForgetUnflushed(open);
    // The record is unlinked before it is freed. A record that is not listed is still freed, but
    // the count is left unchanged.
    for (OpenHandle **link = &openHandles; *link; link = &(*link)->next) {
        if (*link == open) {
            *link = open->next;
            --openCount;
            break;
        }
    }
    free(open->path);
    free(open);
}

bool SharingAllows(dev_t device, ino_t inode, DWORD access, DWORD share)
{
    // Only file records take part, so memory and search records never block an open.
    for (OpenHandle *open = openHandles; open; open = open->next) {
        if (open->kind == kFileHandle && open->device == device && open->inode == inode &&
            Conflicts(*open, access, share))
            return false;
    }
    return true;
}

bool HandlesOpenWithin(const char *folder)
{
    for (OpenHandle *open = openHandles; open; open = open->next) {
        // Search records count, so a folder that is being listed also counts as in use.
        if (open->kind != kMemoryHandle && IsWithin(open->path, folder))
            return true;
    }
    return false;
}

bool HandlesOpenBelow(const char *folder)
{
    size_t length = strlen(folder);
    for (OpenHandle *open = openHandles; open; open = open->next) {
        // The character after the folder's name must be a '/' and not the end, so the folder
        // itself does not count. For example, for "/a" a record at "/a" is skipped but "/a/b"
        // counts.
        if (open->kind != kMemoryHandle && IsWithin(open->path, folder) && open->path[length] != 0)
            return true;
    }
    return false;
}

void MoveHandlePaths(const char *from, const char *to)
{
    size_t fromLength = strlen(from), toLength = strlen(to);
    for (OpenHandle *open = openHandles; open; open = open->next) {
        if (open->kind == kMemoryHandle || !IsWithin(open->path, from))
            continue;
        // The rest is the part after `from`, its '/' included. With from "/a" and to "/b", the
        // path "/a/c" becomes "/b/c".
        size_t restLength = strlen(open->path + fromLength);
        char *moved = static_cast<char *>(malloc(toLength + restLength + 1));
        if (!moved)
            continue;  // the record keeps its old name; only the checks above read it
        memcpy(moved, to, toLength);
        memcpy(moved + toLength, open->path + fromLength, restLength + 1);
        free(open->path);
        open->path = moved;
    }
}

unsigned OpenHandleCount()
{
    return openCount;
}

unsigned StrayHandleUses()
{
    return strayUses;
}

DWORD ErrorFromErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case EBUSY:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    // Any errno not listed above reads as an invalid parameter.
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

BOOL FailWith(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

void ForgetInheritedHandles()
{
    // Each pass takes the head, which RemoveOpenHandle unlinks, until the list is empty. Memory
    // records have nothing to close here.
    while (OpenHandle *open = openHandles) {
        if (open->kind == kFileHandle)
            close(open->descriptor);
        else if (open->kind == kSearchHandle)
            closedir(open->folder);
        RemoveOpenHandle(open);
    }
}

// Folders and names for the native layer, over POSIX, with Windows'
// refusals: walking a folder, creating and removing folders, deleting,
// renaming and the attributes of files. A search handle is its record in
// the table of open handles.
#include <windows.h>

#include "fault_plan.h"
#include "layer.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Seconds from 1601 to 1970, the two systems' epochs.
const uint64_t kEpochDistance = 11644473600ull;

// Converts a POSIX time to a FILETIME, which counts 100-nanosecond ticks from 1601 in two 32-bit
// halves. For example, tv_sec 0 and tv_nsec 250 give 11644473600 * 10000000 + 2 ticks; nanoseconds
// below a whole tick are dropped.
FILETIME WindowsTime(const struct timespec &time)
{
    uint64_t ticks = (static_cast<uint64_t>(time.tv_sec) + kEpochDistance) * 10000000u +
                     static_cast<uint64_t>(time.tv_nsec) / 100u;
    return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

DWORD AttributesOf(const struct stat &status)
{
    // A folder is marked as a directory and every other kind of entry as an archive file;
    // read-only is added on top of either.
    DWORD attributes = S_ISDIR(status.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    return IsReadOnly(status) ? attributes | FILE_ATTRIBUTE_READONLY : attributes;
}

// status, when given, receives what the entry itself is (a link as a link).
DWORD AttributesAt(int folder, const char *path, struct stat *entry = nullptr)
{
    // Holds the status when the caller passes none, so one body serves both kinds of call.
    struct stat own;
    struct stat &status = entry ? *entry : own;
    // Not following links lets a link report as itself; a name that is missing or cannot be read
    // gives INVALID_FILE_ATTRIBUTES.
    if (fstatat(folder, path, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return INVALID_FILE_ATTRIBUTES;
    if (!S_ISLNK(status.st_mode))
        return AttributesOf(status);
    struct stat target;
    // The target is read with the link followed. A dangling link, or a link to anything other than
    // a folder, counts as a link to a file.
    bool toFolder = fstatat(folder, path, &target, 0) == 0 && S_ISDIR(target.st_mode);
    // A link never carries read-only, and its status stays the link's own, not the target's.
    return FILE_ATTRIBUTE_REPARSE_POINT | (toFolder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE);
}

// The folder of a "FOLDER\*" or "FOLDER/*" pattern, resolved, or nullptr.
char *FolderOfPattern(const wchar_t *pattern)
{
    size_t length = 0;
    // A null pattern leaves the length at 0 and so is refused just below.
    while (pattern && pattern[length])
        ++length;
    // Only a separator followed by a final '*' is accepted. A lone "*", or a pattern like
    // "dir\*.txt", gives nullptr.
    if (length < 2 || pattern[length - 1] != L'*' || (pattern[length - 2] != L'/' && pattern[length - 2] != L'\\'))
        return nullptr;
    wchar_t *folder = static_cast<wchar_t *>(malloc(length * sizeof(wchar_t)));
    if (!folder)
        return nullptr;
    // The copy keeps the separator and the terminator takes the place of the '*'. For example,
    // "dir\*" (5 units) becomes "dir\", so length units are always enough.
    memcpy(folder, pattern, (length - 1) * sizeof(wchar_t));
    folder[length - 1] = 0;
    char *resolved = ResolvePath(folder);
    free(folder);
    return resolved;
}

// Names are at most 255 bytes here, so they always fit cFileName.
BOOL ReadNextEntry(OpenHandle *search, WIN32_FIND_DATAW *found)
{
    // readdir leaves errno alone at the end of the folder, so clearing it first tells the end of
    // the listing apart from a failure.
    errno = 0;
    struct dirent *entry = readdir(search->folder);
    if (!entry)
        return FailWith(errno ? ErrorFromErrno(errno) : ERROR_NO_MORE_FILES);
    memset(found, 0, sizeof *found);
    if (MultiByteToWideChar(CP_UTF8, 0, entry->d_name, -1, found->cFileName, MAX_PATH) == 0)
        return FailWith(ERROR_INVALID_PARAMETER);
    struct stat status;
    // The name is read relative to the open folder's descriptor, so it is never resolved again
    // from the pattern.
    found->dwFileAttributes = AttributesAt(dirfd(search->folder), entry->d_name, &status);
    // A name gone meanwhile is a plain file, of no size and no time.
    if (found->dwFileAttributes == INVALID_FILE_ATTRIBUTES) {
        found->dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
        return TRUE;
    }
    // Only the write time is filled in; creation and access times stay zero from the memset.
    found->ftLastWriteTime = WindowsTime(status.st_mtim);
    // As Windows, a folder and a link have no size of their own.
    if (!(found->dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        found->nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(status.st_size) >> 32);
        found->nFileSizeLow = static_cast<DWORD>(status.st_size);
    }
    return TRUE;
}

// Resolves path and takes the call; nullptr (the error set) when it fails.
char *TakeNamedCall(FileCallKind kind, LPCWSTR path)
{
    char *resolved = ResolvePath(path);
    if (!resolved) {
        // A path that cannot be resolved is reported as a missing path, whatever the reason.
        SetLastError(ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    // On success the caller owns the resolved string and frees it, as each caller here does.
    return TakeCallOn(kind, resolved) ? resolved : nullptr;
}

bool IsEmptyFolder(const char *path)
{
    DIR *folder = opendir(path);
    // A folder that cannot be opened counts as not empty, so RemoveFolderRefusal reports
    // ERROR_DIR_NOT_EMPTY for it.
    if (!folder)
        return false;
    bool empty = true;
    while (struct dirent *entry = readdir(folder)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    closedir(folder);
    return empty;
}

bool IsCurrentFolderWithin(const char *folder)
{
    const char *current = LayerCurrentFolder();
    size_t length = strlen(folder);
    // The prefix must end at a component boundary. For example, folder "/a/b" matches a current
    // folder of "/a/b" or "/a/b/c", but not "/a/bc". With no current folder the result is false.
    return current && strncmp(current, folder, length) == 0 && (current[length] == 0 || current[length] == '/');
}

// A file another process holds without sharing: the record lock its open took.
bool HeldByAnotherProcess(const char *path)
{
    int descriptor = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // A file that cannot be opened, or a link (because of O_NOFOLLOW), counts as not held.
    if (descriptor < 0)
        return false;
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // F_GETLK asks whether a write lock over the whole file could be placed. l_len stays 0 from
    // the zeroing, which means the whole file. Only a conflicting lock changes l_type away from
    // F_UNLCK, and this process's own locks never conflict with it.
    bool held = fcntl(descriptor, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    close(descriptor);
    return held;
}

DWORD RemoveFolderRefusal(const char *path)
{
    struct stat status;
    // Returns 0 when removal may go ahead, otherwise the first Windows error that applies, in this
    // order.
    if (lstat(path, &status) != 0)
        return MissingError(path);
    // A link to a folder skips every folder check; RemoveDirectoryW then unlinks the link itself.
    // A link to a file falls through to ERROR_DIRECTORY.
    if (S_ISLNK(status.st_mode) && IsLinkToFolder(path))
        return 0;
    if (!S_ISDIR(status.st_mode))
        return ERROR_DIRECTORY;
    if (IsReadOnly(status))
        return ERROR_ACCESS_DENIED;
    if (!IsEmptyFolder(path))
        return ERROR_DIR_NOT_EMPTY;
    // Windows keeps a folder that is open or is a process's current folder.
    if (HandlesOpenWithin(path) || IsCurrentFolderWithin(path))
        return ERROR_SHARING_VIOLATION;
    return 0;
}

DWORD RenameRefusal(const char *from, const char *to, DWORD flags)
{
    struct stat source, target;
    if (lstat(from, &source) != 0)
        return MissingError(from);
    // A handle open on the source that lacks delete sharing keeps the source from moving.
    if (!SharingAllows(source.st_dev, source.st_ino, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
        return ERROR_SHARING_VIOLATION;
    if (S_ISREG(source.st_mode) && HeldByAnotherProcess(from))
        return ERROR_SHARING_VIOLATION;
    // Windows keeps a folder with anything open below it (Wine does not); a
    // handle on the folder itself keeps it only without delete sharing, as
    // above, and a listing shares deleting.
    if (S_ISDIR(source.st_mode) && (HandlesOpenBelow(from) || IsCurrentFolderWithin(from)))
        return ERROR_ACCESS_DENIED;
    if (lstat(to, &target) != 0)
        return MissingError(to) == ERROR_PATH_NOT_FOUND ? ERROR_PATH_NOT_FOUND : 0;
    // Two names for the same file need no replacing and take none of the replace checks.
    if (source.st_dev == target.st_dev && source.st_ino == target.st_ino)
        return 0;
    if (!(flags & MOVEFILE_REPLACE_EXISTING))
        return ERROR_ALREADY_EXISTS;
    // Folders never replace, and are never replaced by, an existing target, even with
    // MOVEFILE_REPLACE_EXISTING.
    if (S_ISDIR(source.st_mode) || S_ISDIR(target.st_mode) || IsReadOnly(target))
        return ERROR_ACCESS_DENIED;
    if (!SharingAllows(target.st_dev, target.st_ino, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
        return ERROR_ACCESS_DENIED;
    return 0;
}

}  // namespace

HANDLE WINAPI FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW *found)
{
    char *path = FolderOfPattern(pattern);
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (!TakeCallOn(kCallList, path))
        return INVALID_HANDLE_VALUE;
    struct stat status;
    // A folder that cannot be stat'ed goes on to opendir, which reports the error.
    if (stat(path, &status) == 0 && IsReadingDenied(status)) {
        free(path);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    DIR *folder = opendir(path);
    if (!folder) {
        // ENOENT goes through MissingError so that a missing parent folder and a missing final
        // folder give different errors.
        SetLastError(errno == ENOENT ? MissingError(path) : ErrorFromErrno(errno));
        free(path);
        return INVALID_HANDLE_VALUE;
    }
    OpenHandle *search = AddOpenHandle(kSearchHandle, path);
    if (!search) {
        closedir(folder);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    // The handle now owns the DIR stream; FindClose is what closes it.
    search->folder = folder;
    if (!ReadNextEntry(search, found)) {
        // The error is saved first so FindClose cannot replace it. An empty first read maps to
        // ERROR_FILE_NOT_FOUND.
        DWORD error = GetLastError();
        FindClose(search);
        SetLastError(error == ERROR_NO_MORE_FILES ? ERROR_FILE_NOT_FOUND : error);
        return INVALID_HANDLE_VALUE;
    }
    return search;
}

BOOL WINAPI FindNextFileW(HANDLE handle, WIN32_FIND_DATAW *found)
{
    OpenHandle *search = FindOpenHandle(handle, kSearchHandle);
    // Any handle that is not a search handle, or no longer open, is refused.
    return search ? ReadNextEntry(search, found) : FailWith(ERROR_INVALID_HANDLE);
}

BOOL WINAPI FindClose(HANDLE handle)
{
    OpenHandle *search = FindOpenHandle(handle, kSearchHandle);
    if (!search)
        return FailWith(ERROR_INVALID_HANDLE);
    closedir(search->folder);
    RemoveOpenHandle(search);
    return TRUE;
}

BOOL WINAPI DeleteFileW(LPCWSTR path)
{
    char *resolved = TakeNamedCall(kCallDelete, path);
    if (!resolved)
        return FALSE;
    struct stat status;
    DWORD refusal = 0;
    // lstat makes a link itself the thing deleted, never its target. A folder or a read-only file
    // is refused before sharing is checked.
    if (lstat(resolved, &status) != 0)
        refusal = MissingError(resolved);
    else if (S_ISDIR(status.st_mode) || IsReadOnly(status))
        refusal = ERROR_ACCESS_DENIED;
    else if (!SharingAllows(status.st_dev, status.st_ino, DELETE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE) ||
             (S_ISREG(status.st_mode) && HeldByAnotherProcess(resolved)))
        refusal = ERROR_SHARING_VIOLATION;
    else if (unlink(resolved) != 0)
        refusal = ErrorFromErrno(errno);
    free(resolved);
    return refusal ? FailWith(refusal) : TRUE;
}

BOOL WINAPI CreateDirectoryW(LPCWSTR path, void *)
{
    char *resolved = TakeNamedCall(kCallCreateFolder, path);
    if (!resolved)
        return FALSE;
    // The mode is narrowed by the process umask.
    int result = mkdir(resolved, 0777);
    // errno is saved before free can change it.
    int error = errno;
    // ENOENT from mkdir means a missing parent, which Windows reports as a missing path.
    DWORD refusal = result == 0 ? 0 : error == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(error);
    free(resolved);
    return refusal ? FailWith(refusal) : TRUE;
}

BOOL WINAPI RemoveDirectoryW(LPCWSTR path)
{
    char *resolved = TakeNamedCall(kCallRemoveFolder, path);
    if (!resolved)
        return FALSE;
    DWORD refusal = RemoveFolderRefusal(resolved);
    struct stat status;
    // A link to a folder goes itself, as a reparse point does.
    bool link = !refusal && lstat(resolved, &status) == 0 && S_ISLNK(status.st_mode);
    if (!refusal && (link ? unlink(resolved) : rmdir(resolved)) != 0)
        refusal = ErrorFromErrno(errno);
    free(resolved);
    return refusal ? FailWith(refusal) : TRUE;
}

BOOL WINAPI MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags)
{
    char *source = ResolvePath(from);
    char *target = ResolvePath(to);
    // Both paths are resolved before either is checked; if either fails to resolve, the call fails
    // as a missing path.
    DWORD refusal = !source || !target ? ERROR_PATH_NOT_FOUND : 0;
    // Any flag other than replace-existing and write-through is refused.
    if (!refusal && (flags & ~(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)))
        refusal = ERROR_INVALID_PARAMETER;
    if (!refusal)
        refusal = TakeFileCall(kCallRename, source, target);
    if (!refusal)
        refusal = RenameRefusal(source, target, flags);
    // Identical paths succeed without renaming, after every refusal check has still been applied.
    if (!refusal && strcmp(source, target) != 0) {
        if (rename(source, target) == 0)
            MoveHandlePaths(source, target);
        else
            refusal = ErrorFromErrno(errno);
    }
    free(source);
    free(target);
    return refusal ? FailWith(refusal) : TRUE;
}

DWORD WINAPI GetFileAttributesW(LPCWSTR path)
{
    char *resolved = TakeNamedCall(kCallGetAttributes, path);
    if (!resolved)
        return INVALID_FILE_ATTRIBUTES;
    DWORD attributes = AttributesAt(AT_FDCWD, resolved);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        SetLastError(MissingError(resolved));
    free(resolved);
    return attributes;
}

BOOL WINAPI GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID information)
{
    // Only the standard information level, with a buffer to fill, is accepted.
    if (level != GetFileExInfoStandard || !information)
        return FailWith(ERROR_INVALID_PARAMETER);
    char *resolved = TakeNamedCall(kCallGetAttributes, path);
    if (!resolved)
        return FALSE;
    struct stat status;
    DWORD attributes = AttributesAt(AT_FDCWD, resolved);
    // The entry is read a second time without following links, so a link reports its own times.
    bool found = attributes != INVALID_FILE_ATTRIBUTES && lstat(resolved, &status) == 0;
    DWORD missing = found ? 0 : MissingError(resolved);
    free(resolved);
    if (!found)
        return FailWith(missing);
    WIN32_FILE_ATTRIBUTE_DATA *data = static_cast<WIN32_FILE_ATTRIBUTE_DATA *>(information);
    data->dwFileAttributes = attributes;
    // The status-change time serves as the creation time.
    data->ftCreationTime = WindowsTime(status.st_ctim);
    data->ftLastAccessTime = WindowsTime(status.st_atim);
    data->ftLastWriteTime = WindowsTime(status.st_mtim);
    // Windows gives a folder and a link no size of their own.
    bool sized = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    uint64_t size = sized ? static_cast<uint64_t>(status.st_size) : 0;
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size);
    return TRUE;
}

BOOL WINAPI SetFileAttributesW(LPCWSTR path, DWORD attributes)
{
    char *resolved = TakeNamedCall(kCallSetAttributes, path);
    if (!resolved)
        return FALSE;
    struct stat status;
    DWORD refusal = 0;
    if (lstat(resolved, &status) != 0) {
        refusal = MissingError(resolved);
    } else {
        // Only the read-only attribute is kept, as the write permission.
        mode_t mode = status.st_mode & 07777;
        // Setting read-only clears all three write bits; clearing it restores only the owner's.
        // For example, 0664 becomes 0444, then 0644 when cleared.
        mode = (attributes & FILE_ATTRIBUTE_READONLY) ? mode & ~0222u : mode | S_IWUSR;
        if (chmod(resolved, mode) != 0)
            refusal = ErrorFromErrno(errno);
    }
    free(resolved);
    return refusal ? FailWith(refusal) : TRUE;
}

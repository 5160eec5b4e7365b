// The file functions of the native layer, over POSIX descriptors, with
// Windows' dispositions, sharing and errors. A handle is its record in the
// table of open handles; one file may be served from memory instead.
#include <windows.h>

#include "fault_plan.h"
#include "layer.h"
#include "power_cut.h"
#include "standins.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

bool IsReadOnly(const struct stat &status)
{
    // Only the owner's write bit counts; a mode of 0444, for example, is read-only.
    return !(status.st_mode & S_IWUSR);
}

bool ParentExists(const char *path)
{
    const char *slash = strrchr(path, '/');
    // A bare name, or a path whose only slash leads it, is taken to have a parent.
    if (!slash || slash == path)
        return true;
    char *parent = strndup(path, static_cast<size_t>(slash - path));
    struct stat status;
    // The parent must be a folder; if it cannot be copied, it counts as missing.
    bool exists = parent && stat(parent, &status) == 0 && S_ISDIR(status.st_mode);
    free(parent);
    return exists;
}

DWORD MissingError(const char *path)
{
    // This mirrors Windows: a missing file inside an existing folder is "file not found", and a
    // missing folder on the way is "path not found".
    return ParentExists(path) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

bool IsLinkToFolder(const char *path)
{
    struct stat target;
    // stat follows the link, so this tests the link's target.
    return stat(path, &target) == 0 && S_ISDIR(target.st_mode);
}

namespace {

// At most one file is served from memory, set up by ServeFileFromMemory; its bytes belong to the
// caller and are not copied.
char *memoryPath;
const unsigned char *memoryBytes;
size_t memorySize;

// CreateFileW rejects any other right with ERROR_INVALID_PARAMETER.
const DWORD kKnownAccess = GENERIC_READ | GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES;
// The rights Windows' sharing governs; a handle without them is outside it.
const DWORD kSharedAccess = GENERIC_READ | GENERIC_WRITE | DELETE;

// Files whose contents are another account's, by identity, so a rename keeps them so.
struct DeniedFile {
    dev_t device;
    ino_t inode;
};
const size_t kDeniedCapacity = 16;
// At most 16 files; DenyReadingOf returns false once the table is full.
DeniedFile denied[kDeniedCapacity];
size_t deniedCount;

HANDLE OpenFromMemory(char *path, DWORD access, DWORD share)
{
    OpenHandle *open = AddOpenHandle(kMemoryHandle, path);
    if (!open) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    open->access = access;
    open->share = share;
    // The handle points straight at the caller's bytes, so they must outlive every handle opened
    // on them.
    open->bytes = memoryBytes;
    open->size = memorySize;
    SetLastError(ERROR_SUCCESS);
    return open;
}

// What Windows refuses before it touches an existing file; 0 when nothing.
DWORD RefusalOfExisting(const char *path, const struct stat &status, DWORD access, DWORD share, DWORD disposition,
                        DWORD flags)
{
    // The checks run in the order Windows applies them; CREATE_NEW fails on any existing name,
    // even a folder's.
    if (disposition == CREATE_NEW)
        return ERROR_FILE_EXISTS;
    bool folder = S_ISDIR(status.st_mode) ||
                  (S_ISLNK(status.st_mode) && (flags & FILE_FLAG_OPEN_REPARSE_POINT) && IsLinkToFolder(path));
    // A folder opens only as OPEN_EXISTING with FILE_FLAG_BACKUP_SEMANTICS; a link to a folder
    // counts as a folder only when it is opened as itself.
    if (folder && (disposition != OPEN_EXISTING || !(flags & FILE_FLAG_BACKUP_SEMANTICS)))
        return ERROR_ACCESS_DENIED;
    // Truncating counts as writing, so CREATE_ALWAYS on a read-only file is refused even without
    // GENERIC_WRITE.
    bool writes = (access & GENERIC_WRITE) || disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    if (writes && IsReadOnly(status))
        return ERROR_ACCESS_DENIED;
    // Only access to the contents is denied; a handle for attributes alone still opens.
    if ((access & (GENERIC_READ | GENERIC_WRITE)) && IsReadingDenied(status))
        return ERROR_ACCESS_DENIED;
    if (!SharingAllows(status.st_dev, status.st_ino, access, share))
        return ERROR_SHARING_VIOLATION;
    return 0;
}

int OpenFlags(DWORD access, DWORD disposition, bool exists, bool folder)
{
    // O_NOFOLLOW keeps a final link from being followed.
    int flags = O_CLOEXEC | O_NOFOLLOW;
    if (folder)
        return flags | O_RDONLY | O_DIRECTORY;
    flags |= (access & GENERIC_WRITE) ? ((access & GENERIC_READ) ? O_RDWR : O_WRONLY) : O_RDONLY;
    // A missing file is made with O_EXCL, so if another process makes it first the open fails with
    // EEXIST, which ChangedMeanwhile catches.
    if (!exists)
        flags |= O_CREAT | O_EXCL;
    else if (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)
        flags |= O_TRUNC;
    return flags;
}

// Another process's open without sharing shows as its record lock; an
// open for writing without sharing takes one.
DWORD LockAcrossProcesses(int descriptor, DWORD access, DWORD share)
{
    // The zeroed start and length cover the whole file; POSIX locks never conflict with the
    // caller's own, so sharing inside this process is left to SharingAllows.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(descriptor, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK)
        return ERROR_SHARING_VIOLATION;
    // Only a write without any sharing takes a lock; readers and shared writers take none.
    if (share != 0 || !(access & GENERIC_WRITE))
        return 0;
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return fcntl(descriptor, F_SETLK, &lock) == 0 ? 0 : ERROR_SHARING_VIOLATION;
}

// Windows opens or makes the file in one step; here another process may
// make or remove it between the look and the open, which is then retried.
bool ChangedMeanwhile(bool existed, int error, DWORD disposition)
{
    // Example: with OPEN_ALWAYS, lstat finds no file, then open meets EEXIST because another
    // process made it; the next attempt sees the file and opens it. Other dispositions keep their
    // first answer.
    bool eitherWay = disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS;
    return eitherWay && (existed ? error == ENOENT : error == EEXIST);
}

HANDLE OpenOnDisk(char *path, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    struct stat status;
    bool exists = false;
    bool folder = false;
    bool asName = false;
    DWORD refusal = 0;
    int descriptor = -1;
    // Each attempt looks again, so a name that keeps changing is tried at most 100 times before
    // the last error stands.
    for (int attempt = 0; attempt < 100; ++attempt) {
        exists = lstat(path, &status) == 0;
        if (exists)
            refusal = RefusalOfExisting(path, status, access, share, disposition, flags);
        else if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)
            refusal = MissingError(path);
        else if (!ParentExists(path))
            refusal = ERROR_PATH_NOT_FOUND;
        if (refusal)
            break;
        // The mode given to a new file is still reduced by the process umask.
        mode_t mode = (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
        folder = exists && S_ISDIR(status.st_mode);
        // A link opened as itself, or a file opened for its attributes alone,
        // needs no right to the contents: a descriptor of the name only.
        bool link = exists && S_ISLNK(status.st_mode);
        // A link without FILE_FLAG_OPEN_REPARSE_POINT is opened with the content flags, and
        // O_NOFOLLOW makes that open fail.
        asName = exists && (link ? (flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0 : !(access & kSharedAccess));
        descriptor = open(path, asName ? O_PATH | O_NOFOLLOW | O_CLOEXEC : OpenFlags(access, disposition, exists, folder),
                          mode);
        if (descriptor >= 0 || !ChangedMeanwhile(exists, errno, disposition))
            break;
    }
    if (!refusal) {
        // A failed open after the loop is reported by the errno of its last attempt.
        if (descriptor < 0 || fstat(descriptor, &status) != 0)
            refusal = ErrorFromErrno(errno);
        else if (!folder && !asName)
            refusal = LockAcrossProcesses(descriptor, access, share);
        // A file that this call made is removed again when it is refused afterwards, so a refused
        // create leaves nothing on disk.
        if (refusal && descriptor >= 0 && !exists)
            unlink(path);
        if (refusal && descriptor >= 0) {
            close(descriptor);
            descriptor = -1;
        }
    }
    OpenHandle *open = refusal ? nullptr : AddOpenHandle(kFileHandle, path);
    if (!open) {
        if (descriptor >= 0)
            close(descriptor);
        // The path is freed only when the open was refused.
        if (refusal)
            free(path);
        SetLastError(refusal ? refusal : ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    *open = {open->next, kFileHandle, path, access, share, status.st_dev, status.st_ino, descriptor, nullptr, 0, 0,
             nullptr};
    // Windows reports that an existing file was opened or replaced.
    SetLastError(exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                      : ERROR_SUCCESS);
    return open;
}

}  // namespace

bool IsReadingDenied(const struct stat &status)
{
    for (size_t i = 0; i < deniedCount; ++i) {
        if (denied[i].device == status.st_dev && denied[i].inode == status.st_ino)
            return true;
    }
    return false;
}

bool DenyReadingOf(const wchar_t *path)
{
    // A null path clears every denial.
    if (!path) {
        deniedCount = 0;
        return true;
    }
    char *resolved = ResolvePath(path);
    struct stat status;
    // lstat does not follow a link, so it is the link itself that is denied; since the denial goes
    // by identity, it survives a rename.
    bool found = resolved && lstat(resolved, &status) == 0 && deniedCount < kDeniedCapacity;
    free(resolved);
    if (found)
        denied[deniedCount++] = {status.st_dev, status.st_ino};
    return found;
}

void ServeFileFromMemory(const wchar_t *path, const void *bytes, size_t size)
{
    free(memoryPath);
    // Null bytes stop the serving; the path is matched by name only, as CreateFileW matches it.
    memoryPath = bytes ? ResolvePathByName(path) : nullptr;
    memoryBytes = static_cast<const unsigned char *>(bytes);
    memorySize = size;
}

HANDLE WINAPI CreateFileW(LPCWSTR path, DWORD access, DWORD share, void *, DWORD disposition, DWORD flags, HANDLE)
{
    // The file served from memory is found by its name alone, sparing the disk.
    char *resolved = ResolvePathByName(path);
    // The memory file skips MatchExistingCase, so only its exact resolved name finds it.
    bool fromMemory = resolved && memoryPath && strcmp(resolved, memoryPath) == 0;
    if (resolved && !fromMemory)
        MatchExistingCase(resolved);
    // A bad path or parameter is rejected before TakeCallOn, so it uses no call number and no
    // planned fault.
    if (!resolved || (access & ~kKnownAccess) || disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
        free(resolved);
        SetLastError(resolved ? ERROR_INVALID_PARAMETER : ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    FileCallKind kind = disposition == OPEN_EXISTING ? kCallOpenFile : kCallCreateFile;
    if (!TakeCallOn(kind, resolved))
        return INVALID_HANDLE_VALUE;
    // Only a read-only open of the existing file comes from memory; any other open of that name
    // goes to the disk.
    if (fromMemory && access == GENERIC_READ && disposition == OPEN_EXISTING)
        return OpenFromMemory(resolved, access, share);
    return OpenOnDisk(resolved, access, share, disposition, flags);
}

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD size, DWORD *got, void *)
{
    *got = 0;
    OpenHandle *open = FindOpenHandle(file, kFileHandle);
    if (!open)
        return FailWith(ERROR_INVALID_HANDLE);
    if (!(open->access & GENERIC_READ))
        return FailWith(ERROR_ACCESS_DENIED);
    if (DWORD fault = TakeFileCall(kCallRead, open->path, nullptr))
        return FailWith(fault);
    if (open->kind == kMemoryHandle) {
        // A position at or past the end gives 0 bytes and TRUE.
        size_t left = open->position < open->size ? open->size - open->position : 0;
        *got = static_cast<DWORD>(left < size ? left : size);
        if (*got)
            memcpy(buffer, open->bytes + open->position, *got);
        open->position += *got;
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    // Reads repeat until the buffer is full or the file ends; a short count with TRUE marks the
    // end, as it does on Windows.
    while (*got < size) {
        ssize_t part = read(open->descriptor, static_cast<char *>(buffer) + *got, size - *got);
        if (part < 0)
            return FailWith(ErrorFromErrno(errno));
        if (part == 0)
            break;
        *got += static_cast<DWORD>(part);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

namespace {

// The handle of a file on disk open for writing, the write counted as a
// call; nullptr, the error set, when it may not be written.
OpenHandle *TakeWrite(HANDLE file)
{
    OpenHandle *open = FindOpenHandle(file, kFileHandle);
    // A memory handle is refused writing even when it was opened with write access.
    DWORD refusal = !open ? ERROR_INVALID_HANDLE
                    : (!(open->access & GENERIC_WRITE) || open->kind != kFileHandle) ? ERROR_ACCESS_DENIED
                                                                                     : 0;
    if (!refusal)
        refusal = TakeFileCall(kCallWrite, open->path, nullptr);
    if (!refusal) {
        // The handle is noted as holding unflushed data, which FlushFileBuffers forgets again.
        KeepUnflushed(open);
        return open;
    }
    FailWith(refusal);
    return nullptr;
}

}  // namespace

BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD size, DWORD *written, void *)
{
    if (written)
        *written = 0;
    OpenHandle *open = TakeWrite(file);
    if (!open)
        return FALSE;
    DWORD done = 0;
    // Partial writes are resumed until every byte has gone.
    while (done < size) {
        ssize_t part = write(open->descriptor, static_cast<const char *>(buffer) + done, size - done);
        if (part < 0)
            return FailWith(ErrorFromErrno(errno));
        done += static_cast<DWORD>(part);
    }
    if (written)
        *written = done;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER *newPosition, DWORD method)
{
    OpenHandle *open = FindOpenHandle(file, kFileHandle);
    if (!open)
        return FailWith(ERROR_INVALID_HANDLE);
    // Only FILE_BEGIN with a distance of zero or more is accepted.
    if (method != FILE_BEGIN || distance.QuadPart < 0)
        return FailWith(ERROR_INVALID_PARAMETER);
    LONGLONG position = distance.QuadPart;
    if (open->kind == kMemoryHandle) {
        // A memory position may lie past the end; reads from there return 0 bytes.
        open->position = static_cast<size_t>(position);
    } else {
        off_t moved = lseek(open->descriptor, static_cast<off_t>(position), SEEK_SET);
        if (moved < 0)
            return FailWith(ErrorFromErrno(errno));
        position = moved;
    }
    if (newPosition)
        newPosition->QuadPart = position;
    return TRUE;
}

BOOL WINAPI GetFileSizeEx(HANDLE file, LARGE_INTEGER *size)
{
    OpenHandle *open = FindOpenHandle(file, kFileHandle);
    if (!open)
        return FailWith(ERROR_INVALID_HANDLE);
    if (open->kind == kMemoryHandle) {
        size->QuadPart = static_cast<LONGLONG>(open->size);
        return TRUE;
    }
    struct stat status;
    if (fstat(open->descriptor, &status) != 0)
        return FailWith(ErrorFromErrno(errno));
    size->QuadPart = status.st_size;
    return TRUE;
}

BOOL WINAPI FlushFileBuffers(HANDLE file)
{
    OpenHandle *open = FindOpenHandle(file, kFileHandle);
    // Nothing waits for the disk; only a modelled power cut loses what was not flushed.
    if (open)
        ForgetUnflushed(open);
    return open ? TRUE : FailWith(ERROR_INVALID_HANDLE);
}

BOOL WINAPI SetEndOfFile(HANDLE file)
{
    OpenHandle *open = TakeWrite(file);
    if (!open)
        return FALSE;
    // The file is cut at the current position, and because TakeWrite counts this as a write, a
    // planned write fault can fail it.
    off_t position = lseek(open->descriptor, 0, SEEK_CUR);
    if (position < 0 || ftruncate(open->descriptor, position) != 0)
        return FailWith(ErrorFromErrno(errno));
    return TRUE;
}

BOOL WINAPI GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION *information)
{
    OpenHandle *open = FindOpenHandle(file, kFileHandle);
    if (!open)
        return FailWith(ERROR_INVALID_HANDLE);
    memset(information, 0, sizeof *information);
    if (open->kind == kMemoryHandle) {
        // A memory handle reports its size and nothing else.
        information->nFileSizeLow = static_cast<DWORD>(open->size);
        return TRUE;
    }
    struct stat status;
    if (fstat(open->descriptor, &status) != 0)
        return FailWith(ErrorFromErrno(errno));
    information->dwFileAttributes = S_ISDIR(status.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if (S_ISLNK(status.st_mode))
        information->dwFileAttributes = FILE_ATTRIBUTE_REPARSE_POINT |
                                        (IsLinkToFolder(open->path) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE);
    // The low bit is set, so the serial is never 0.
    information->dwVolumeSerialNumber = static_cast<DWORD>(status.st_dev) | 1;
    information->nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(status.st_size) >> 32);
    information->nFileSizeLow = static_cast<DWORD>(status.st_size);
    information->nNumberOfLinks = static_cast<DWORD>(status.st_nlink);
    // Index and link count come from the inode, so two handles on one file report the same index.
    information->nFileIndexHigh = static_cast<DWORD>(static_cast<uint64_t>(status.st_ino) >> 32);
    information->nFileIndexLow = static_cast<DWORD>(status.st_ino);
    return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE handle)
{
    OpenHandle *open = FindOpenHandle(handle, kFileHandle);
    if (!open)
        return FailWith(ERROR_INVALID_HANDLE);
    bool closed = open->kind == kMemoryHandle || close(open->descriptor) == 0;
    // The record is removed even when close fails, so a second close of the same handle gets
    // ERROR_INVALID_HANDLE.
    RemoveOpenHandle(open);
    return closed ? TRUE : FailWith(ERROR_INVALID_HANDLE);
}

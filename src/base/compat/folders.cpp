// Walking a folder and deleting a file for the compatibility layer, over
// POSIX. A search handle is a heap FolderSearch, so no valid one is null.
#include <windows.h>

#include "utf8_path.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

thread_local DWORD lastError;

struct FolderSearch {
    DIR *folder;
    char *path;  // the folder in UTF-8, to look up each name's kind
};

DWORD ErrorFromErrno(int error)
{
    if (error == ENOENT || error == ENOTDIR)
        return ERROR_PATH_NOT_FOUND;
    if (error == EACCES || error == EPERM || error == EISDIR)
        return ERROR_ACCESS_DENIED;
    return ERROR_INVALID_PARAMETER;
}

// Not wcslen: the C library's wchar_t is 4 bytes, this build's 2.
bool EndsWithWildcard(const wchar_t *pattern)
{
    size_t length = 0;
    while (pattern[length])
        ++length;
    return length >= 2 && pattern[length - 2] == L'/' && pattern[length - 1] == L'*';
}

// The folder of a "FOLDER/*" pattern in UTF-8 ("/" for "/*"), or null.
char *FolderOfPattern(const wchar_t *pattern)
{
    if (!pattern || !EndsWithWildcard(pattern))
        return nullptr;
    char *narrow = CopyPathAsUtf8(pattern);
    if (!narrow)
        return nullptr;
    size_t end = strlen(narrow) - 2;
    narrow[end == 0 ? 1 : end] = 0;
    return narrow;
}

// Attributes as Windows reports them; a dangling link is a file.
void DescribeEntry(const FolderSearch *search, const char *name, WIN32_FIND_DATAW *found)
{
    size_t length = strlen(search->path) + strlen(name) + 2;
    char *path = static_cast<char *>(malloc(length));
    struct stat status;
    bool known = path && snprintf(path, length, "%s/%s", search->path, name) > 0 && stat(path, &status) == 0;
    free(path);
    found->dwFileAttributes = known && S_ISDIR(status.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

// Names are at most 255 bytes here, so they always fit cFileName.
BOOL ReadNextEntry(FolderSearch *search, WIN32_FIND_DATAW *found)
{
    errno = 0;
    struct dirent *entry = readdir(search->folder);
    if (!entry) {
        lastError = errno ? ErrorFromErrno(errno) : ERROR_NO_MORE_FILES;
        return FALSE;
    }
    memset(found, 0, sizeof *found);
    if (MultiByteToWideChar(CP_UTF8, 0, entry->d_name, -1, found->cFileName, MAX_PATH) == 0) {
        lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    DescribeEntry(search, entry->d_name, found);
    return TRUE;
}

}  // namespace

HANDLE WINAPI FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW *found)
{
    char *path = FolderOfPattern(pattern);
    if (!path) {
        lastError = ERROR_INVALID_PARAMETER;
        return INVALID_HANDLE_VALUE;
    }
    DIR *folder = opendir(path);
    FolderSearch *search = folder ? static_cast<FolderSearch *>(malloc(sizeof(FolderSearch))) : nullptr;
    if (!search) {
        lastError = folder ? ERROR_INVALID_PARAMETER : ErrorFromErrno(errno);
        if (folder)
            closedir(folder);
        free(path);
        return INVALID_HANDLE_VALUE;
    }
    *search = {folder, path};
    if (!ReadNextEntry(search, found)) {
        FindClose(search);
        if (lastError == ERROR_NO_MORE_FILES)
            lastError = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    return search;
}

BOOL WINAPI FindNextFileW(HANDLE search, WIN32_FIND_DATAW *found)
{
    return ReadNextEntry(static_cast<FolderSearch *>(search), found);
}

BOOL WINAPI FindClose(HANDLE search)
{
    FolderSearch *open = static_cast<FolderSearch *>(search);
    if (!open || search == INVALID_HANDLE_VALUE)
        return FALSE;
    closedir(open->folder);
    free(open->path);
    free(open);
    return TRUE;
}

BOOL WINAPI DeleteFileW(LPCWSTR path)
{
    char *narrow = CopyPathAsUtf8(path);
    if (!narrow) {
        lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    int result = unlink(narrow);
    int error = errno;
    free(narrow);
    if (result != 0)
        lastError = error == ENOENT ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(error);
    return result == 0;
}

BOOL WINAPI MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags)
{
    char *narrowFrom = CopyPathAsUtf8(from);
    char *narrowTo = CopyPathAsUtf8(to);
    int result = flags == MOVEFILE_REPLACE_EXISTING && narrowFrom && narrowTo ? rename(narrowFrom, narrowTo) : -1;
    lastError = result == 0 ? 0 : narrowFrom && narrowTo ? ErrorFromErrno(errno) : ERROR_INVALID_PARAMETER;
    free(narrowFrom);
    free(narrowTo);
    return result == 0;
}

DWORD WINAPI GetLastError()
{
    return lastError;
}

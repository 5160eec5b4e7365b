// The file functions of the compatibility layer, over POSIX descriptors.
// A handle is the descriptor plus one, so that no valid handle is null.
#include <windows.h>

#include "utf8_path.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int Descriptor(HANDLE handle)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(handle)) - 1;
}

}  // namespace

HANDLE WINAPI CreateFileW(LPCWSTR path, DWORD access, DWORD, void *, DWORD disposition, DWORD, HANDLE)
{
    if (!path || access != GENERIC_READ || disposition != OPEN_EXISTING)
        return INVALID_HANDLE_VALUE;
    char *narrow = CopyPathAsUtf8(path);
    if (!narrow)
        return INVALID_HANDLE_VALUE;
    int descriptor = open(narrow, O_RDONLY | O_CLOEXEC);
    free(narrow);
    struct stat status;
    if (descriptor >= 0 && (fstat(descriptor, &status) != 0 || S_ISDIR(status.st_mode))) {
        close(descriptor);
        descriptor = -1;
    }
    return descriptor < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(static_cast<intptr_t>(descriptor) + 1);
}

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD size, DWORD *got, void *)
{
    *got = 0;
    while (*got < size) {
        ssize_t part = read(Descriptor(file), static_cast<char *>(buffer) + *got, size - *got);
        if (part < 0)
            return FALSE;
        if (part == 0)
            break;
        *got += static_cast<DWORD>(part);
    }
    return TRUE;
}

BOOL WINAPI SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER *newPosition, DWORD method)
{
    if (method != FILE_BEGIN || distance.QuadPart < 0)
        return FALSE;
    off_t position = lseek(Descriptor(file), static_cast<off_t>(distance.QuadPart), SEEK_SET);
    if (position < 0)
        return FALSE;
    if (newPosition)
        newPosition->QuadPart = position;
    return TRUE;
}

BOOL WINAPI GetFileSizeEx(HANDLE file, LARGE_INTEGER *size)
{
    struct stat status;
    if (fstat(Descriptor(file), &status) != 0)
        return FALSE;
    size->QuadPart = status.st_size;
    return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE handle)
{
    return close(Descriptor(handle)) == 0;
}

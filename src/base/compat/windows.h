// The few Win32 declarations the package-reading code uses, for building it
// natively on Linux. Built with -fshort-wchar, so wchar_t is UTF-16 as on
// Windows; heap blocks come from malloc, so the sanitizers track them.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

static_assert(sizeof(wchar_t) == 2, "build with -fshort-wchar");

#define WINAPI
#define TRUE 1
#define FALSE 0
#define MAX_PATH 260
#define CP_UTF8 65001

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
#define GENERIC_READ 0x80000000u
#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#define FILE_SHARE_DELETE 0x4u
#define OPEN_EXISTING 3u
#define FILE_ATTRIBUTE_NORMAL 0x80u
#define FILE_BEGIN 0u
#define CopyMemory(destination, source, length) memcpy((destination), (source), (length))

typedef int BOOL;
typedef unsigned int UINT;
typedef uint32_t DWORD;
typedef size_t SIZE_T;
typedef void *HANDLE;
typedef void *LPVOID;
typedef const char *LPCCH;
typedef const char *LPCSTR;
typedef char *LPSTR;
typedef wchar_t *LPWSTR;
typedef const wchar_t *LPCWSTR;
typedef long long LONGLONG;
typedef union {
    struct {
        DWORD LowPart;
        int32_t HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER;
struct HBITMAP__;
typedef HBITMAP__ *HBITMAP;

HANDLE WINAPI GetProcessHeap();
// Only flags 0 is supported; any other value fails.
LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
BOOL WINAPI HeapFree(HANDLE heap, DWORD flags, LPVOID block);

// CP_UTF8 with flags 0 only: ill-formed input becomes U+FFFD, one per
// maximal ill-formed subpart; other code pages or flags fail with 0.
int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCCH bytes, int byteCount,
                               LPWSTR units, int unitCapacity);

// CP_UTF8 with flags 0 and no default character only; unpaired surrogates
// become U+FFFD.
int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR units, int unitCount, LPSTR bytes,
                               int byteCapacity, LPCCH defaultChar, BOOL *usedDefault);

// Files: opening an existing file for reading (GENERIC_READ, OPEN_EXISTING,
// any sharing), reading, seeking from the start, its size and closing. A
// folder cannot be opened, as on Windows. Paths are UTF-16, opened as UTF-8.
HANDLE WINAPI CreateFileW(LPCWSTR path, DWORD access, DWORD share, void *security, DWORD disposition,
                          DWORD flags, HANDLE templateFile);
BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD size, DWORD *got, void *overlapped);
BOOL WINAPI SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER *newPosition, DWORD method);
BOOL WINAPI GetFileSizeEx(HANDLE file, LARGE_INTEGER *size);
BOOL WINAPI CloseHandle(HANDLE handle);

// ---- Folders (folders.cpp): walking a folder and deleting a file ----------
// FindFirstFileW takes only "FOLDER/*"; like Windows it also lists "." and
// "..". Only these functions set the error GetLastError returns.
#define FILE_ATTRIBUTE_DIRECTORY 0x10u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_NO_MORE_FILES 18u

typedef struct {
    DWORD dwFileAttributes;
    wchar_t cFileName[MAX_PATH];
} WIN32_FIND_DATAW;

HANDLE WINAPI FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW *found);
BOOL WINAPI FindNextFileW(HANDLE search, WIN32_FIND_DATAW *found);
BOOL WINAPI FindClose(HANDLE search);
BOOL WINAPI DeleteFileW(LPCWSTR path);
DWORD WINAPI GetLastError();
// Only MOVEFILE_REPLACE_EXISTING, which rename(2) always does.
#define MOVEFILE_REPLACE_EXISTING 0x1u
BOOL WINAPI MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags);

// The Win32 declarations the package code, skinpack and the install use,
// for building them natively on Linux. Built with -fshort-wchar, so wchar_t
// is UTF-16 as on Windows; heap blocks come from malloc, so the sanitizers
// track them.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

static_assert(sizeof(wchar_t) == 2, "build with -fshort-wchar");

#define WINAPI
#define CALLBACK
#define TRUE 1
#define FALSE 0
#define MAX_PATH 260
#define CP_UTF8 65001

typedef int BOOL;
typedef int INT;
typedef unsigned int UINT;
typedef long LONG;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef size_t SIZE_T;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef void *HANDLE;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef const char *LPCCH;
typedef const char *LPCSTR;
typedef char *LPSTR;
typedef wchar_t WCHAR;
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
struct HINSTANCE__;
typedef HINSTANCE__ *HINSTANCE;
typedef HINSTANCE HMODULE;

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

// ---- Errors (windows.cpp) ----------------------------------------------------
#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_INVALID_DATA 13u
#define ERROR_NO_MORE_FILES 18u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_HANDLE_EOF 38u
#define ERROR_FILE_EXISTS 80u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_DISK_FULL 112u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_INVALID_NAME 123u
#define ERROR_DIR_NOT_EMPTY 145u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_FILENAME_EXCED_RANGE 206u
#define ERROR_MORE_DATA 234u
#define ERROR_DIRECTORY 267u

DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD error);
// The system's words for the errors the layer gives, as Windows has them.
const char *WindowsErrorText(DWORD error);

// ---- Files (files.cpp) ---------------------------------------------------------
// Paths are Windows paths: '\' and '/' both separate, "." and ".." are
// resolved by name, trailing dots and blanks of a name are dropped, and names
// match regardless of ASCII case. Open files follow Windows' sharing rules:
// a second open, a rename or a delete that an open handle's sharing does not
// allow fails with ERROR_SHARING_VIOLATION. Across processes only a file
// opened for writing without sharing is kept from others, by a POSIX record
// lock that the process's end releases. A folder opens only with
// FILE_FLAG_BACKUP_SEMANTICS. A handle with FILE_READ_ATTRIBUTES alone is
// outside sharing and needs no right to the file's contents, as on Windows. Every call sets the error GetLastError returns.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define DELETE 0x00010000u
#define FILE_READ_ATTRIBUTES 0x80u
#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#define FILE_SHARE_DELETE 0x4u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_ATTRIBUTE_READONLY 0x1u
#define FILE_ATTRIBUTE_HIDDEN 0x2u
#define FILE_ATTRIBUTE_SYSTEM 0x4u
#define FILE_ATTRIBUTE_DIRECTORY 0x10u
#define FILE_ATTRIBUTE_ARCHIVE 0x20u
#define FILE_ATTRIBUTE_NORMAL 0x80u
#define FILE_ATTRIBUTE_TEMPORARY 0x100u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x400u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
// A link (a symbolic link here) opens as itself: its own identity, and
// FILE_ATTRIBUTE_REPARSE_POINT in its information; its contents cannot be
// read or written. Without the flag the layer opens nothing through a link.
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u
#define FILE_BEGIN 0u
#define MOVEFILE_REPLACE_EXISTING 0x1u
#define MOVEFILE_WRITE_THROUGH 0x8u
#define CopyMemory(destination, source, length) memcpy((destination), (source), (length))
#define ZeroMemory(destination, length) memset((destination), 0, (length))

HANDLE WINAPI CreateFileW(LPCWSTR path, DWORD access, DWORD share, void *security, DWORD disposition,
                          DWORD flags, HANDLE templateFile);
BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD size, DWORD *got, void *overlapped);
BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD size, DWORD *written, void *overlapped);
BOOL WINAPI SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER *newPosition, DWORD method);
BOOL WINAPI GetFileSizeEx(HANDLE file, LARGE_INTEGER *size);
BOOL WINAPI FlushFileBuffers(HANDLE file);
BOOL WINAPI SetEndOfFile(HANDLE file);
BOOL WINAPI CloseHandle(HANDLE handle);

// The volume is the device and the index the inode: one file, whatever its name.
typedef struct {
    DWORD dwFileAttributes;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
} BY_HANDLE_FILE_INFORMATION;
BOOL WINAPI GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION *information);

// A time as Windows counts it: 100 ns since 1601.
typedef struct {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME;

// ---- Folders (folders.cpp) -----------------------------------------------------
// FindFirstFileW takes only "FOLDER\*" (either separator); like Windows it
// also lists "." and "..". A read-only attribute is kept as the absence of
// write permission, which the layer itself enforces (root ignores it).
typedef struct {
    DWORD dwFileAttributes;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    wchar_t cFileName[MAX_PATH];
} WIN32_FIND_DATAW;

HANDLE WINAPI FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW *found);
BOOL WINAPI FindNextFileW(HANDLE search, WIN32_FIND_DATAW *found);
BOOL WINAPI FindClose(HANDLE search);
BOOL WINAPI DeleteFileW(LPCWSTR path);
BOOL WINAPI CreateDirectoryW(LPCWSTR path, void *security);
BOOL WINAPI RemoveDirectoryW(LPCWSTR path);
BOOL WINAPI MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags);
DWORD WINAPI GetFileAttributesW(LPCWSTR path);
BOOL WINAPI SetFileAttributesW(LPCWSTR path, DWORD attributes);

// What GetFileAttributesExW tells of the name itself (a link's own): its
// attributes, size and times, the times counted as Windows counts them, in
// 100 ns since 1601, from the POSIX ones as Wine converts them.
typedef enum { GetFileExInfoStandard } GET_FILEEX_INFO_LEVELS;
typedef struct {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
} WIN32_FILE_ATTRIBUTE_DATA;
BOOL WINAPI GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID information);

// ---- The process (system.cpp) --------------------------------------------------
// The current directory is the layer's own: relative paths are resolved
// against it, and the process's own never changes. GetTickCount is a clock
// that advances one millisecond a call, so that runs repeat exactly.
DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR path, DWORD capacity);
BOOL WINAPI SetCurrentDirectoryW(LPCWSTR path);
DWORD WINAPI GetCurrentDirectoryW(DWORD capacity, LPWSTR path);
DWORD WINAPI GetTickCount();
void WINAPI Sleep(DWORD milliseconds);

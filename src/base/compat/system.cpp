// The process as the native layer shows it: the program's own path, a
// current folder of the layer's own, a clock that repeats and the system's
// random bytes.
#include <windows.h>

#include "fault_plan.h"
#include "layer.h"
#include "standins.h"
#include <ntsecapi.h>

#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>

namespace {

// The malloc'd copy that SetStandInModulePath owns and replaces; while it is null,
// GetModuleFileNameW fails.
wchar_t *modulePath;
// The resolved UTF-8 path that SetCurrentDirectoryW owns; it stays null until that call first
// succeeds.
char *currentFolder;
// Only GetTickCount (plus one) and Sleep (plus its argument) advance it, so it wraps like any
// DWORD.
DWORD ticks;
void (*sleepHook)(DWORD milliseconds);

// A null text counts as zero units.
size_t UnitCount(const wchar_t *text)
{
    size_t length = 0;
    while (text && text[length])
        ++length;
    return length;
}

}  // namespace

void SetStandInModulePath(const wchar_t *path)
{
    free(modulePath);
    size_t length = UnitCount(path);
    // A null path leaves no copy; an empty path gets a one-unit copy holding just the terminator.
    modulePath = path ? static_cast<wchar_t *>(malloc((length + 1) * sizeof(wchar_t))) : nullptr;
    if (modulePath)
        memcpy(modulePath, path, (length + 1) * sizeof(wchar_t));
}

// As Windows does: the path cut to fit, terminated, and the full count
// returned when it did not fit.
DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR path, DWORD capacity)
{
    size_t length = UnitCount(modulePath);
    // Only a null module is answered; a zero capacity or an unset or empty path fails with
    // ERROR_INVALID_HANDLE.
    if (module || capacity == 0 || length == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // With a path of 10 units, capacity 4 copies 3 units, terminates at path[3] and returns 4 with
    // ERROR_INSUFFICIENT_BUFFER; capacity 11 copies all 10 and returns 10.
    size_t copied = length < capacity ? length : capacity - 1;
    memcpy(path, modulePath, copied * sizeof(wchar_t));
    path[copied] = 0;
    SetLastError(copied < length ? ERROR_INSUFFICIENT_BUFFER : ERROR_SUCCESS);
    return copied < length ? capacity : static_cast<DWORD>(length);
}

BOOL WINAPI SetCurrentDirectoryW(LPCWSTR path)
{
    char *resolved = ResolvePath(path);
    if (!resolved)
        return FailWith(ERROR_PATH_NOT_FOUND);
    // A nonzero result from TakeFileCall is the error to fail with, and then the folder is not
    // examined.
    DWORD refusal = TakeFileCall(kCallSetCurrentFolder, resolved, nullptr);
    struct stat status;
    if (!refusal && (stat(resolved, &status) != 0 || !S_ISDIR(status.st_mode)))
        refusal = ERROR_PATH_NOT_FOUND;
    if (refusal) {
        free(resolved);
        return FailWith(refusal);
    }
    // The old folder is freed only once the new one is known to be a folder, so any failure keeps
    // the previous one current.
    free(currentFolder);
    currentFolder = resolved;
    return TRUE;
}

DWORD WINAPI GetCurrentDirectoryW(DWORD capacity, LPWSTR path)
{
    // Nothing is set as the last error here.
    if (!currentFolder)
        return 0;
    // Sizes the text including its terminator: for "/tmp" that is 5 units, so capacity 4 returns 5
    // and writes nothing, while capacity 5 writes it and returns 4.
    int units = MultiByteToWideChar(CP_UTF8, 0, currentFolder, -1, nullptr, 0);
    if (units <= 0 || static_cast<DWORD>(units) > capacity)
        return units > 0 ? static_cast<DWORD>(units) : 0;
    MultiByteToWideChar(CP_UTF8, 0, currentFolder, -1, path, units);
    return static_cast<DWORD>(units - 1);
}

const char *LayerCurrentFolder()
{
    return currentFolder;
}

DWORD WINAPI GetTickCount()
{
    // Pre-increment, so the first call returns 1.
    return ++ticks;
}

void WINAPI Sleep(DWORD milliseconds)
{
    // The clock moves before the hook runs, so the hook sees the advanced time.
    ticks += milliseconds;
    if (sleepHook)
        sleepHook(milliseconds);
}

void SetStandInSleep(void (*sleep)(DWORD milliseconds))
{
    sleepHook = sleep;
}

BOOLEAN WINAPI SystemFunction036(void *buffer, DWORD length)
{
    unsigned char *bytes = static_cast<unsigned char *>(buffer);
    // getrandom may return fewer bytes than asked, so this loops until all length bytes are
    // filled; an error or a zero return gives FALSE, leaving bytes already written in place.
    for (DWORD done = 0; done < length;) {
        ssize_t got = getrandom(bytes + done, length - done, 0);
        if (got <= 0)
            return FALSE;
        done += static_cast<DWORD>(got);
    }
    return TRUE;
}

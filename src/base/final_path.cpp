// Where a path's links lead, as Windows resolves them for an open handle.
#include "base/final_path.h"

#include "base/heap_text.h"

#include <windows.h>

wchar_t *ResolveFinalPath(const wchar_t *path, bool *loop)
{
    *loop = false;
    // Opens folders too, and follows symbolic links and junctions alike.
    HANDLE handle = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *loop = GetLastError() == ERROR_CANT_RESOLVE_FILENAME;
        return nullptr;
    }
    const DWORD kLongestPath = 32768;
    wchar_t *resolved = static_cast<wchar_t *>(AllocateBytes(kLongestPath * sizeof(wchar_t)));
    DWORD length = resolved ? GetFinalPathNameByHandleW(handle, resolved, kLongestPath, FILE_NAME_NORMALIZED) : 0;
    CloseHandle(handle);
    if (length == 0 || length >= kLongestPath) {
        ReleaseBytes(resolved);
        return nullptr;
    }
    return resolved;
}

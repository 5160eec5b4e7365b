// Where a path's links lead, as Windows resolves them for an open handle.
#include "base/final_path.h"

#include "base/heap_text.h"

#include <windows.h>
#include <winioctl.h>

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

namespace {

// The reparse data of a symbolic link or a junction, as the file system
// returns it; the two differ only in the symbolic link's flags.
struct LinkReparseData {
    DWORD tag;
    WORD dataLength;
    WORD reserved;
    WORD substituteOffset;
    WORD substituteLength;
    WORD printOffset;
    WORD printLength;
};

const size_t kLargestReparseData = 16 * 1024;

// The print name, else the substitute name, of the data's path buffer.
wchar_t *LinkTextOf(const unsigned char *data, DWORD size)
{
    if (size < sizeof(LinkReparseData))
        return nullptr;
    const LinkReparseData *link = reinterpret_cast<const LinkReparseData *>(data);
    if (link->tag != IO_REPARSE_TAG_SYMLINK && link->tag != IO_REPARSE_TAG_MOUNT_POINT)
        return nullptr;
    size_t buffer = sizeof(LinkReparseData) + (link->tag == IO_REPARSE_TAG_SYMLINK ? sizeof(DWORD) : 0);
    WORD offset = link->printLength ? link->printOffset : link->substituteOffset;
    WORD length = link->printLength ? link->printLength : link->substituteLength;
    if (buffer + offset + length > size || length % 2)
        return nullptr;
    wchar_t *text = static_cast<wchar_t *>(AllocateBytes(length + sizeof(wchar_t)));
    if (!text)
        return nullptr;
    const unsigned char *from = data + buffer + offset;
    for (WORD i = 0; i < length / 2; ++i)
        text[i] = static_cast<wchar_t>(from[2 * i] | (from[2 * i + 1] << 8));
    text[length / 2] = 0;
    return text;
}

}  // namespace

wchar_t *ReadLinkText(const wchar_t *path)
{
    HANDLE handle = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    unsigned char *data = static_cast<unsigned char *>(AllocateBytes(kLargestReparseData));
    DWORD size = 0;
    bool read = data && DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, data, kLargestReparseData, &size,
                                        nullptr);
    CloseHandle(handle);
    wchar_t *text = read ? LinkTextOf(data, size) : nullptr;
    ReleaseBytes(data);
    return text;
}

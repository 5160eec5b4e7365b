// Package reading for minizip. Each open file owns one heap block with its
// handle and two cached windows of the file; closing releases both.
#include "package/package_file.h"

#include "base/heap_text.h"

#include <windows.h>

namespace {

// Two windows: minizip walks the central directory and, while extracting,
// jumps to each entry's local header and data; one window for each keeps
// both walks from refilling the other's.
const DWORD kWindowBytes = 16 * 1024;
const int kWindowCount = 2;

struct CacheWindow {
    ZPOS64_T start;
    DWORD filled;
    unsigned lastUse;
    unsigned char *bytes;  // windowBytes of them, in the file's own block
};

struct PackageFile {
    HANDLE handle;
    ZPOS64_T position;
    ZPOS64_T end;  // where a read last came up short: nothing is read from there on
    unsigned useCounter;
    int error;  // a read failed or came up short
    // What the last read got: kept here, not on the stack, as minizip asks
    // for every field of every header (and past a damaged package's end up
    // to 64 Ki times for one), and the sanitizers' guard of a local whose
    // address is taken took most of the install fuzz target's time.
    DWORD got;
    // A package smaller than a window gets windows of its size and one byte
    // more, so that a read from its start still comes up short and marks its
    // end: the same reads, and a small block to set up per open.
    DWORD windowBytes;
    CacheWindow windows[kWindowCount];
};

DWORD WindowBytesFor(HANDLE handle)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size) || size.QuadPart < 0 || size.QuadPart >= kWindowBytes)
        return kWindowBytes;
    return static_cast<DWORD>(size.QuadPart) + 1;
}

PackageFile *AsFile(voidpf stream)
{
    return static_cast<PackageFile *>(stream);
}

voidpf ZCALLBACK OpenPackageFile(voidpf, const void *path, int mode)
{
    // Packages are only ever read.
    if (!path || (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ)
        return nullptr;
    HANDLE handle = CreateFileW(static_cast<const wchar_t *>(path), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    DWORD windowBytes = WindowBytesFor(handle);
    PackageFile *file = static_cast<PackageFile *>(AllocateBytes(sizeof(PackageFile) + kWindowCount * windowBytes));
    if (!file) {
        CloseHandle(handle);
        return nullptr;
    }
    file->windowBytes = windowBytes;
    unsigned char *bytes = reinterpret_cast<unsigned char *>(file + 1);
    file->handle = handle;
    file->position = 0;
    file->end = ~static_cast<ZPOS64_T>(0);
    file->useCounter = 0;
    file->error = 0;
    for (CacheWindow &window : file->windows) {
        window.filled = 0;
        window.lastUse = 0;
        window.bytes = bytes;
        bytes += windowBytes;
    }
    return file;
}

// Reads up to size bytes at offset straight from the file; the count read,
// 0 when it failed.
DWORD ReadAt(PackageFile *file, ZPOS64_T offset, void *buffer, DWORD size)
{
    LARGE_INTEGER distance;
    distance.QuadPart = static_cast<LONGLONG>(offset);
    file->got = 0;
    if (!SetFilePointerEx(file->handle, distance, nullptr, FILE_BEGIN) ||
        !ReadFile(file->handle, buffer, size, &file->got, nullptr)) {
        file->error = 1;
        return 0;
    }
    if (file->got < size && offset + file->got < file->end)
        file->end = offset + file->got;
    return file->got;
}

CacheWindow *WindowHolding(PackageFile *file, ZPOS64_T offset)
{
    for (CacheWindow &window : file->windows) {
        if (window.filled && offset >= window.start && offset - window.start < window.filled)
            return &window;
    }
    return nullptr;
}

CacheWindow *RefillWindow(PackageFile *file, ZPOS64_T offset)
{
    CacheWindow *oldest = &file->windows[0];
    for (CacheWindow &window : file->windows) {
        if (window.lastUse < oldest->lastUse)
            oldest = &window;
    }
    oldest->filled = ReadAt(file, offset, oldest->bytes, file->windowBytes);
    if (oldest->filled == 0)
        return nullptr;
    oldest->start = offset;
    return oldest;
}

uLong ZCALLBACK ReadPackageFile(voidpf, voidpf stream, void *buffer, uLong size)
{
    PackageFile *file = AsFile(stream);
    unsigned char *out = static_cast<unsigned char *>(buffer);
    uLong done = 0;
    // minizip goes on asking past the end of a damaged package, a few bytes
    // at a time, up to 64 Ki times for one header; the end is asked for once.
    while (done < size && file->position < file->end) {
        CacheWindow *window = WindowHolding(file, file->position);
        if (!window && size - done >= kWindowBytes) {
            // Large reads (compressed data) gain nothing from the cache.
            DWORD got = ReadAt(file, file->position, out + done, static_cast<DWORD>(size - done));
            if (got == 0)
                break;
            done += got;
            file->position += got;
            continue;
        }
        if (!window && !(window = RefillWindow(file, file->position)))
            break;
        window->lastUse = ++file->useCounter;
        DWORD at = static_cast<DWORD>(file->position - window->start);
        DWORD take = window->filled - at;
        if (take > size - done)
            take = static_cast<DWORD>(size - done);
        CopyMemory(out + done, window->bytes + at, take);
        done += take;
        file->position += take;
    }
    // A header that runs past the end is damaged: minizip takes a short
    // read as its end-of-file code, which equals success, unless the
    // file reports an error.
    if (done < size)
        file->error = 1;
    return done;
}

uLong ZCALLBACK WriteNothing(voidpf, voidpf, const void *, uLong)
{
    return 0;
}

ZPOS64_T ZCALLBACK TellPackageFile(voidpf, voidpf stream)
{
    return AsFile(stream)->position;
}

long ZCALLBACK SeekPackageFile(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    PackageFile *file = AsFile(stream);
    ZPOS64_T base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR) {
        base = file->position;
    } else if (origin == ZLIB_FILEFUNC_SEEK_END) {
        LARGE_INTEGER size;
        if (!GetFileSizeEx(file->handle, &size))
            return -1;
        base = static_cast<ZPOS64_T>(size.QuadPart);
    } else if (origin != ZLIB_FILEFUNC_SEEK_SET) {
        return -1;
    }
    file->position = base + offset;
    return 0;
}

int ZCALLBACK ClosePackageFile(voidpf, voidpf stream)
{
    PackageFile *file = AsFile(stream);
    BOOL closed = CloseHandle(file->handle);
    ReleaseBytes(file);
    return closed ? 0 : -1;
}

int ZCALLBACK PackageFileError(voidpf, voidpf stream)
{
    return AsFile(stream)->error;
}

}  // namespace

void FillPackageFileFunctions(zlib_filefunc64_def *fileFunctions)
{
    fileFunctions->zopen64_file = OpenPackageFile;
    fileFunctions->zread_file = ReadPackageFile;
    fileFunctions->zwrite_file = WriteNothing;
    fileFunctions->ztell64_file = TellPackageFile;
    fileFunctions->zseek64_file = SeekPackageFile;
    fileFunctions->zclose_file = ClosePackageFile;
    fileFunctions->zerror_file = PackageFileError;
    fileFunctions->opaque = nullptr;
}

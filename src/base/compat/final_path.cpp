// Where a path's links lead, for native builds: realpath(3) on the POSIX
// path the Windows path names.
#include "../final_path.h"

#include "layer.h"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// A POSIX path as the heap string the callers release with ReleaseBytes.
wchar_t *HeapWideText(const char *utf8)
{
    int units = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    wchar_t *wide = units > 0 ? static_cast<wchar_t *>(HeapAlloc(GetProcessHeap(), 0, units * sizeof(wchar_t))) : nullptr;
    if (wide && MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, units) != units) {
        HeapFree(GetProcessHeap(), 0, wide);
        wide = nullptr;
    }
    return wide;
}

}  // namespace

wchar_t *ResolveFinalPath(const wchar_t *path, bool *loop)
{
    *loop = false;
    char *named = ResolvePath(path);
    char *real = named ? realpath(named, nullptr) : nullptr;
    *loop = named && !real && errno == ELOOP;
    free(named);
    if (!real)
        return nullptr;
    wchar_t *wide = HeapWideText(real);
    free(real);
    return wide;
}

wchar_t *ReadLinkText(const wchar_t *path)
{
    char *named = ResolvePath(path);
    char stored[4096];
    ssize_t length = named ? readlink(named, stored, sizeof stored - 1) : -1;
    free(named);
    if (length < 0)
        return nullptr;
    stored[length] = 0;
    return HeapWideText(stored);
}

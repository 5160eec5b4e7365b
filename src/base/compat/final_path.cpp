// Where a path's links lead, for native builds: realpath(3) on the POSIX
// path the Windows path names.
#include "../final_path.h"

#include "layer.h"

#include <errno.h>
#include <stdlib.h>

wchar_t *ResolveFinalPath(const wchar_t *path, bool *loop)
{
    *loop = false;
    char *named = ResolvePath(path);
    char *real = named ? realpath(named, nullptr) : nullptr;
    *loop = named && !real && errno == ELOOP;
    free(named);
    if (!real)
        return nullptr;
    int units = MultiByteToWideChar(CP_UTF8, 0, real, -1, nullptr, 0);
    wchar_t *wide = units > 0 ? static_cast<wchar_t *>(HeapAlloc(GetProcessHeap(), 0, units * sizeof(wchar_t))) : nullptr;
    if (wide && MultiByteToWideChar(CP_UTF8, 0, real, -1, wide, units) != units) {
        HeapFree(GetProcessHeap(), 0, wide);
        wide = nullptr;
    }
    free(real);
    return wide;
}

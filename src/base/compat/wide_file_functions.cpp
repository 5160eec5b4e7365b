// fill_win32_filefunc64W of the native build: minizip's stdio file
// functions, opened with the UTF-16 path turned into UTF-8.
#include <windows.h>
#include "wide_file_functions.h"

#include "layer.h"

#include <stdlib.h>

namespace {

open64_file_func openNarrowPath;

voidpf ZCALLBACK OpenWidePath(voidpf opaque, const void *path, int mode)
{
    char *narrow = ResolvePath(static_cast<const wchar_t *>(path));
    if (!narrow)
        return nullptr;
    voidpf stream = openNarrowPath(opaque, narrow, mode);
    free(narrow);
    return stream;
}

}  // namespace

void fill_win32_filefunc64W(zlib_filefunc64_def *fileFunctions)
{
    fill_fopen64_filefunc(fileFunctions);
    openNarrowPath = fileFunctions->zopen64_file;
    fileFunctions->zopen64_file = OpenWidePath;
}

// Helpers shared by the fuzz targets.
#include "fuzz_support.h"

#include "base/heap_text.h"
#include "app/installer_state.h"
#include "package/package_validation.h"

#include <windows.h>

#include <stdlib.h>
#include <string.h>

// Returns a malloc'd copy of the bytes with a zero added after them, for the caller to free; an
// empty input gives a one-byte empty string.
char *TerminatedBytes(const uint8_t *data, size_t size)
{
    char *copy = static_cast<char *>(malloc(size + 1));
    if (!copy)
        return nullptr;
    // Skipping the copy when size is zero keeps a null data pointer out of memcpy.
    if (size)
        memcpy(copy, data, size);
    copy[size] = 0;
    return copy;
}

wchar_t *WidenUtf8(const char *text)
{
    // Passing -1 makes the count include the terminating zero, so the second call writes a
    // terminated string.
    int units = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (units <= 0)
        return nullptr;
    wchar_t *wide = static_cast<wchar_t *>(malloc(static_cast<size_t>(units) * sizeof(wchar_t)));
    // A failed allocation falls through and returns null.
    if (wide && MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, units) != units) {
        free(wide);
        return nullptr;
    }
    return wide;
}

void ReleaseStateStrings()
{
    ReleasePackMetadata();
    InstallerState.isLanguagePack = 0;
}

// UTF-16 paths of the compatibility layer as the UTF-8 that POSIX opens.
#include "utf8_path.h"

#include <windows.h>

#include <stdlib.h>

char *CopyPathAsUtf8(const wchar_t *path)
{
    if (!path)
        return nullptr;
    int bytes = WideCharToMultiByte(CP_UTF8, 0, path, -1, nullptr, 0, nullptr, nullptr);
    char *narrow = bytes > 0 ? static_cast<char *>(malloc(static_cast<size_t>(bytes))) : nullptr;
    if (narrow && WideCharToMultiByte(CP_UTF8, 0, path, -1, narrow, bytes, nullptr, nullptr) != bytes) {
        free(narrow);
        return nullptr;
    }
    return narrow;
}

// PathFindExtensionA and the registry stand-in of the compatibility layer.
#include <shlwapi.h>

#include "standins.h"

#include <stdlib.h>
#include <string.h>

LPSTR WINAPI PathFindExtensionA(LPCSTR path)
{
    if (!path)
        return nullptr;
    const char *dot = nullptr;
    for (; *path; ++path) {
        if (*path == '\\' || *path == ' ')
            dot = nullptr;
        else if (*path == '.')
            dot = path;
    }
    return const_cast<LPSTR>(dot ? dot : path);
}

namespace {

HKEY registryKey;
wchar_t *registrySubKey;
wchar_t *registryName;
DWORD registryType;
unsigned char *registryBytes;
DWORD registrySize;

wchar_t *CopyText(const wchar_t *text)
{
    size_t length = 0;
    while (text[length])
        ++length;
    wchar_t *copy = static_cast<wchar_t *>(malloc((length + 1) * sizeof(wchar_t)));
    if (copy)
        memcpy(copy, text, (length + 1) * sizeof(wchar_t));
    return copy;
}

// Registry names compare regardless of ASCII case, as Windows compares them.
bool SameName(const wchar_t *left, const wchar_t *right)
{
    for (;; ++left, ++right) {
        wchar_t a = *left >= L'A' && *left <= L'Z' ? static_cast<wchar_t>(*left + 32) : *left;
        wchar_t b = *right >= L'A' && *right <= L'Z' ? static_cast<wchar_t>(*right + 32) : *right;
        if (a != b)
            return false;
        if (!a)
            return true;
    }
}

}  // namespace

void SetStandInRegistryValue(HKEY key, const wchar_t *subKey, const wchar_t *name, DWORD type, const void *bytes,
                             DWORD size)
{
    free(registrySubKey);
    free(registryName);
    free(registryBytes);
    registrySubKey = subKey ? CopyText(subKey) : nullptr;
    registryName = subKey ? CopyText(name) : nullptr;
    registryBytes = subKey ? static_cast<unsigned char *>(malloc(size ? size : 1)) : nullptr;
    if (registryBytes && size)
        memcpy(registryBytes, bytes, size);
    registryKey = key;
    registryType = type;
    registrySize = size;
}

LSTATUS WINAPI SHGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR value, DWORD *type, void *data, DWORD *size)
{
    if (!registrySubKey || !registryName || !registryBytes || key != registryKey || !subKey ||
        !SameName(subKey, registrySubKey) || !SameName(value ? value : L"", registryName))
        return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
    if (type)
        *type = registryType;
    if (!size)
        return ERROR_SUCCESS;
    DWORD room = *size;
    *size = registrySize;
    if (!data)
        return ERROR_SUCCESS;
    if (room < registrySize)
        return static_cast<LSTATUS>(ERROR_MORE_DATA);
    memcpy(data, registryBytes, registrySize);
    return ERROR_SUCCESS;
}

// The registry stand-in of the compatibility layer: a few values in
// memory, set by a native driver or by the program itself, for the life of
// the process. A child made by fork() starts with its parent's.
#include <shlwapi.h>

#include "standins.h"

#include <stdlib.h>
#include <string.h>

namespace {

struct StoredValue {
    StoredValue *next;
    HKEY key;
    wchar_t *subKey;
    wchar_t *name;
    DWORD type;
    unsigned char *bytes;
    DWORD size;
};

StoredValue *values;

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

StoredValue **FindValue(HKEY key, const wchar_t *subKey, const wchar_t *name)
{
    StoredValue **at = &values;
    for (; *at; at = &(*at)->next) {
        if ((*at)->key == key && SameName((*at)->subKey, subKey) && SameName((*at)->name, name))
            break;
    }
    return at;
}

void Release(StoredValue *value)
{
    free(value->subKey);
    free(value->name);
    free(value->bytes);
    free(value);
}

void EmptyRegistry()
{
    while (values) {
        StoredValue *next = values->next;
        Release(values);
        values = next;
    }
}

bool StoreValue(HKEY key, const wchar_t *subKey, const wchar_t *name, DWORD type, const void *bytes, DWORD size)
{
    StoredValue *value = static_cast<StoredValue *>(calloc(1, sizeof(StoredValue)));
    if (!value)
        return false;
    *value = {nullptr, key, CopyText(subKey), CopyText(name), type,
              static_cast<unsigned char *>(malloc(size ? size : 1)), size};
    if (!value->subKey || !value->name || !value->bytes) {
        Release(value);
        return false;
    }
    if (size)
        memcpy(value->bytes, bytes, size);
    StoredValue **at = FindValue(key, subKey, name);
    value->next = *at ? (*at)->next : nullptr;
    if (*at)
        Release(*at);
    *at = value;
    return true;
}

}  // namespace

void SetStandInRegistryValue(HKEY key, const wchar_t *subKey, const wchar_t *name, DWORD type, const void *bytes,
                             DWORD size)
{
    if (subKey)
        StoreValue(key, subKey, name ? name : L"", type, bytes, size);
    else
        EmptyRegistry();
}

LSTATUS WINAPI SHGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR value, DWORD *type, void *data, DWORD *size)
{
    StoredValue *stored = subKey ? *FindValue(key, subKey, value ? value : L"") : nullptr;
    if (!stored)
        return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
    if (type)
        *type = stored->type;
    if (!size)
        return ERROR_SUCCESS;
    DWORD room = *size;
    *size = stored->size;
    if (!data)
        return ERROR_SUCCESS;
    if (room < stored->size)
        return static_cast<LSTATUS>(ERROR_MORE_DATA);
    memcpy(data, stored->bytes, stored->size);
    return ERROR_SUCCESS;
}

DWORD WINAPI SHSetValueW(HKEY key, LPCWSTR subKey, LPCWSTR value, DWORD type, LPCVOID data, DWORD size)
{
    if (!subKey)
        return ERROR_INVALID_PARAMETER;
    return StoreValue(key, subKey, value ? value : L"", type, data, size) ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

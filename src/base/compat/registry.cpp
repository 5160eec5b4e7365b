// The registry stand-in of the compatibility layer: a few values in
// memory, set by a native driver or by the program itself, for the life of
// the process, or kept in a file of the user's when the program asks (as
// the native skinpack does). A child made by fork() starts with its
// parent's.
#include <shlwapi.h>

#include "standins.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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
char *keptIn;  // the file HKEY_CURRENT_USER's values are kept in, or none

// The kept file as last read or written: another process's change (every
// save renames a new file in) makes it differ.
struct KeptStamp {
    dev_t device;
    ino_t inode;
    off_t size;
    long long modified;
};
KeptStamp keptStamp;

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

void DropUsersValues()
{
    for (StoredValue **at = &values; *at;) {
        StoredValue *value = *at;
        if (value->key != HKEY_CURRENT_USER) {
            at = &value->next;
            continue;
        }
        *at = value->next;
        Release(value);
    }
}

bool DeleteStoredValue(HKEY key, const wchar_t *subKey, const wchar_t *name)
{
    StoredValue **at = FindValue(key, subKey, name);
    StoredValue *value = *at;
    if (!value)
        return false;
    *at = value->next;
    Release(value);
    return true;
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

// ---- Keeping the user's values between runs ------------------------------

// The file: a line "VSKR 1", then per value the lengths of its subkey and
// name (in UTF-16 units), its type and its size, as decimal numbers on a
// line, and its subkey, name and bytes as they are in memory.
const char kRegistryFileHeader[] = "VSKR 1\n";
const DWORD kLargestKeptValue = 1u << 16;

bool WriteAll(int file, const void *bytes, size_t size)
{
    const char *from = static_cast<const char *>(bytes);
    while (size > 0) {
        ssize_t written = write(file, from, size);
        if (written <= 0)
            return false;
        from += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

size_t TextUnits(const wchar_t *text)
{
    size_t length = 0;
    while (text[length])
        ++length;
    return length;
}

bool WriteValue(int file, const StoredValue &value)
{
    size_t subKey = TextUnits(value.subKey), name = TextUnits(value.name);
    char line[96];
    int length = snprintf(line, sizeof line, "%zu %zu %u %u\n", subKey, name, static_cast<unsigned>(value.type),
                          static_cast<unsigned>(value.size));
    return length > 0 && WriteAll(file, line, static_cast<size_t>(length)) &&
           WriteAll(file, value.subKey, subKey * sizeof(wchar_t)) && WriteAll(file, value.name, name * sizeof(wchar_t)) &&
           WriteAll(file, value.bytes, value.size);
}

// The folders above the file, made for the user alone where missing, the
// first time a value is kept: a run that keeps nothing makes nothing.
void MakeKeptFolders()
{
    for (char *separator = strchr(keptIn + 1, '/'); separator; separator = strchr(separator + 1, '/')) {
        *separator = 0;
        mkdir(keptIn, 0700);
        *separator = '/';
    }
}

void StampKeptFile()
{
    struct stat status;
    if (stat(keptIn, &status) != 0) {
        keptStamp = {};
        return;
    }
    keptStamp = {status.st_dev, status.st_ino, status.st_size,
                 status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec};
}

// Written whole beside the file, then renamed over it: a run that ends
// meanwhile leaves the values as they were.
void SaveKeptValues()
{
    if (!keptIn)
        return;
    MakeKeptFolders();
    size_t length = strlen(keptIn);
    char *written = static_cast<char *>(malloc(length + 5));
    if (!written)
        return;
    memcpy(written, keptIn, length);
    memcpy(written + length, ".new", 5);
    int file = open(written, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool whole = file >= 0 && WriteAll(file, kRegistryFileHeader, sizeof kRegistryFileHeader - 1);
    for (StoredValue *value = values; whole && value; value = value->next) {
        if (value->key == HKEY_CURRENT_USER)
            whole = WriteValue(file, *value);
    }
    whole = file >= 0 && fsync(file) == 0 && whole;
    if (file >= 0)
        close(file);
    if (!whole || rename(written, keptIn) != 0)
        unlink(written);
    free(written);
    StampKeptFile();
}

struct KeptReader {
    const unsigned char *at;
    const unsigned char *end;
};

bool TakeLineNumbers(KeptReader *reader, unsigned long (&numbers)[4])
{
    const unsigned char *newline = static_cast<const unsigned char *>(memchr(reader->at, '\n', reader->end - reader->at));
    if (!newline || newline - reader->at > 80)
        return false;
    char line[96];
    memcpy(line, reader->at, newline - reader->at);
    line[newline - reader->at] = 0;
    reader->at = newline + 1;
    char rest;
    return sscanf(line, "%lu %lu %lu %lu%c", &numbers[0], &numbers[1], &numbers[2], &numbers[3], &rest) == 4;
}

// A text of `units` UTF-16 units from the reader, terminated, or nullptr.
wchar_t *TakeUnits(KeptReader *reader, unsigned long units)
{
    if (units == 0 || units > 1024 || static_cast<size_t>(reader->end - reader->at) < units * sizeof(wchar_t))
        return nullptr;
    wchar_t *text = static_cast<wchar_t *>(malloc((units + 1) * sizeof(wchar_t)));
    if (!text)
        return nullptr;
    memcpy(text, reader->at, units * sizeof(wchar_t));
    text[units] = 0;
    reader->at += units * sizeof(wchar_t);
    return text;
}

bool TakeValue(KeptReader *reader)
{
    unsigned long numbers[4];
    if (!TakeLineNumbers(reader, numbers) || numbers[3] > kLargestKeptValue)
        return false;
    wchar_t *subKey = TakeUnits(reader, numbers[0]);
    wchar_t *name = numbers[1] ? TakeUnits(reader, numbers[1]) : CopyText(L"");
    bool taken = subKey && name && static_cast<size_t>(reader->end - reader->at) >= numbers[3] &&
                 StoreValue(HKEY_CURRENT_USER, subKey, name, static_cast<DWORD>(numbers[2]), reader->at,
                            static_cast<DWORD>(numbers[3]));
    if (taken)
        reader->at += numbers[3];
    free(subKey);
    free(name);
    return taken;
}

bool LoadKeptValues(const char *path)
{
    int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return errno == ENOENT;
    struct stat status;
    bool loaded = fstat(file, &status) == 0 && S_ISREG(status.st_mode) && status.st_size < (1 << 24);
    unsigned char *bytes = loaded ? static_cast<unsigned char *>(malloc(status.st_size + 1)) : nullptr;
    loaded = bytes && read(file, bytes, status.st_size) == status.st_size;
    close(file);
    size_t header = sizeof kRegistryFileHeader - 1;
    loaded = loaded && static_cast<size_t>(status.st_size) >= header && memcmp(bytes, kRegistryFileHeader, header) == 0;
    KeptReader reader = {bytes + header, bytes + (loaded ? status.st_size : header)};
    while (loaded && reader.at < reader.end)
        loaded = TakeValue(&reader);
    free(bytes);
    return loaded;
}

// Another process of the user's may have changed a value since: as in
// Windows, every process sees the user's registry as it stands.
void RefreshKeptValues()
{
    if (!keptIn)
        return;
    KeptStamp was = keptStamp;
    StampKeptFile();
    if (keptStamp.device == was.device && keptStamp.inode == was.inode && keptStamp.size == was.size &&
        keptStamp.modified == was.modified)
        return;
    DropUsersValues();
    LoadKeptValues(keptIn);
}

// Changes by processes of their own one at a time, each to the values as
// the last one left them, as Windows changes one value without losing
// another process's.
int LockKeptValues()
{
    if (!keptIn)
        return -1;
    size_t length = strlen(keptIn);
    char *lockPath = static_cast<char *>(malloc(length + 6));
    if (!lockPath)
        return -1;
    memcpy(lockPath, keptIn, length);
    memcpy(lockPath + length, ".lock", 6);
    MakeKeptFolders();
    int file = open(lockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    free(lockPath);
    while (file >= 0 && flock(file, LOCK_EX) != 0 && errno == EINTR) {
    }
    RefreshKeptValues();
    return file;
}

void SaveAndUnlock(int lock)
{
    SaveKeptValues();
    if (lock >= 0)
        close(lock);
}

}  // namespace

bool KeepStandInRegistryIn(const char *path)
{
    free(keptIn);
    keptIn = strdup(path);
    DropUsersValues();
    StampKeptFile();
    return keptIn && LoadKeptValues(path);
}

void SetStandInRegistryValue(HKEY key, const wchar_t *subKey, const wchar_t *name, DWORD type, const void *bytes,
                             DWORD size)
{
    if (!subKey) {
        EmptyRegistry();
        return;
    }
    int lock = key == HKEY_CURRENT_USER ? LockKeptValues() : -1;
    StoreValue(key, subKey, name ? name : L"", type, bytes, size);
    if (key == HKEY_CURRENT_USER)
        SaveAndUnlock(lock);
}

LSTATUS WINAPI SHGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR value, DWORD *type, void *data, DWORD *size)
{
    if (key == HKEY_CURRENT_USER)
        RefreshKeptValues();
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
    int lock = key == HKEY_CURRENT_USER ? LockKeptValues() : -1;
    bool stored = StoreValue(key, subKey, value ? value : L"", type, data, size);
    // Kept as well as it can be: a file that cannot be written leaves the
    // value this run's, as it was before values were kept.
    if (key == HKEY_CURRENT_USER)
        SaveAndUnlock(lock);
    return stored ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

DWORD WINAPI SHDeleteValueW(HKEY key, LPCWSTR subKey, LPCWSTR value)
{
    if (!subKey)
        return ERROR_INVALID_PARAMETER;
    int lock = key == HKEY_CURRENT_USER ? LockKeptValues() : -1;
    bool deleted = DeleteStoredValue(key, subKey, value ? value : L"");
    if (key == HKEY_CURRENT_USER)
        SaveAndUnlock(lock);
    return deleted ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

// Every change is on the disk once its call returns.
LONG WINAPI RegFlushKey(HKEY)
{
    return ERROR_SUCCESS;
}

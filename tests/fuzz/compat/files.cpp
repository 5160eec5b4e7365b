// The file functions of the compatibility layer, over POSIX descriptors.
// A handle is the descriptor plus one, so that no valid handle is null.
#include <windows.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Unpaired surrogates become U+FFFD, as Windows does when it narrows.
size_t EncodeUnit(const wchar_t *text, unsigned char *out, size_t *used)
{
    // Only the low 16 bits of each wchar_t are used, so the text is read as UTF-16 units whatever
    // the width of wchar_t.
    unsigned value = static_cast<unsigned short>(text[0]);
    *used = 1;
    // A high surrogate followed by a low one makes one code point: D83D then DE00 give 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600. A high surrogate at the end meets the terminator, which is
    // not a low surrogate.
    if (value >= 0xD800 && value <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
        value = 0x10000 + ((value - 0xD800) << 10) + (static_cast<unsigned short>(text[1]) - 0xDC00);
        *used = 2;
    } else if (value >= 0xD800 && value <= 0xDFFF) {
        value = 0xFFFD;
    }
    if (value < 0x80) {
        out[0] = static_cast<unsigned char>(value);
        return 1;
    }
    size_t length = value < 0x800 ? 2 : value < 0x10000 ? 3 : 4;
    static const unsigned char kLeads[] = {0, 0, 0xC0, 0xE0, 0xF0};
    // Continuation bytes are filled from the last, six bits each; for U+00E9 the length is 2,
    // out[1] becomes 0xA9 and 3 is left in value.
    for (size_t i = length - 1; i > 0; --i, value >>= 6)
        out[i] = static_cast<unsigned char>(0x80 | (value & 0x3F));
    // The remaining high bits go into the lead byte for the length: 0xC0 | 3 gives 0xC3 in that
    // example.
    out[0] = static_cast<unsigned char>(kLeads[length] | value);
    return length;
}

// A heap copy of the path in UTF-8 (at most 4 bytes per unit); the caller frees it.
char *NarrowPath(const wchar_t *path)
{
    size_t units = 0;
    while (path[units])
        ++units;
    // Four bytes per unit is enough: a unit alone gives at most 3 bytes and a surrogate pair 4 for
    // two units; one more byte holds the terminator.
    unsigned char *narrow = static_cast<unsigned char *>(malloc(units * 4 + 1));
    if (!narrow)
        return nullptr;
    size_t length = 0;
    // used is 1 or 2, so a surrogate pair advances past both of its units.
    for (size_t at = 0, used; at < units; at += used)
        length += EncodeUnit(path + at, narrow + length, &used);
    narrow[length] = 0;
    return reinterpret_cast<char *>(narrow);
}

int Descriptor(HANDLE handle)
{
    // The inverse of the handle made in CreateFileW: handle 1 is descriptor 0.
    return static_cast<int>(reinterpret_cast<intptr_t>(handle)) - 1;
}

}  // namespace

HANDLE WINAPI CreateFileW(LPCWSTR path, DWORD access, DWORD, void *, DWORD disposition, DWORD, HANDLE)
{
    // Only opening an existing file for reading is supported; every other access or disposition
    // gives INVALID_HANDLE_VALUE.
    if (!path || access != GENERIC_READ || disposition != OPEN_EXISTING)
        return INVALID_HANDLE_VALUE;
    char *narrow = NarrowPath(path);
    if (!narrow)
        return INVALID_HANDLE_VALUE;
    int descriptor = open(narrow, O_RDONLY | O_CLOEXEC);
    free(narrow);
    struct stat status;
    // A folder opens under POSIX but is refused here, as is a file whose status cannot be read.
    if (descriptor >= 0 && (fstat(descriptor, &status) != 0 || S_ISDIR(status.st_mode))) {
        close(descriptor);
        descriptor = -1;
    }
    return descriptor < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(static_cast<intptr_t>(descriptor) + 1);
}

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD size, DWORD *got, void *)
{
    *got = 0;
    // read may return fewer bytes than asked, so the loop keeps going; 0 is end of file and leaves
    // TRUE with *got short of size.
    while (*got < size) {
        ssize_t part = read(Descriptor(file), static_cast<char *>(buffer) + *got, size - *got);
        if (part < 0)
            return FALSE;
        if (part == 0)
            break;
        *got += static_cast<DWORD>(part);
    }
    return TRUE;
}

BOOL WINAPI SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER *newPosition, DWORD method)
{
    // Only seeks from the start to a non-negative offset are supported.
    if (method != FILE_BEGIN || distance.QuadPart < 0)
        return FALSE;
    off_t position = lseek(Descriptor(file), static_cast<off_t>(distance.QuadPart), SEEK_SET);
    if (position < 0)
        return FALSE;
    if (newPosition)
        newPosition->QuadPart = position;
    return TRUE;
}

BOOL WINAPI GetFileSizeEx(HANDLE file, LARGE_INTEGER *size)
{
    struct stat status;
    if (fstat(Descriptor(file), &status) != 0)
        return FALSE;
    size->QuadPart = status.st_size;
    return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE handle)
{
    // The handle is turned back into its descriptor before closing.
    return close(Descriptor(handle)) == 0;
}

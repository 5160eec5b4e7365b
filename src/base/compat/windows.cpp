// The process heap, the last error and CP_UTF8 of the compatibility layer.
#include <windows.h>

#include <limits.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Only its address is used, as the one heap handle that HeapAlloc and HeapFree accept.
int processHeap;
// Each thread keeps its own last error.
thread_local DWORD lastError;

struct LeadRule {
    unsigned char first, last;  // lead bytes this rule covers
    size_t length;              // bytes of a well-formed sequence
    unsigned char low, high;    // allowed range of the second byte
};

// The well-formed sequences of the Unicode standard, by lead byte; the
// second-byte ranges exclude overlong forms, surrogates and > U+10FFFF.
const LeadRule kLeadRules[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};

// Lead bytes 0x80 to 0xC1 and 0xF5 to 0xFF match no rule: continuation bytes, overlong two-byte
// leads and leads past U+10FFFF.
const LeadRule *FindLeadRule(unsigned char lead)
{
    for (const LeadRule &rule : kLeadRules) {
        if (lead >= rule.first && lead <= rule.last)
            return &rule;
    }
    return nullptr;
}

// Decodes one sequence of at most `available` bytes into *codePoint and
// returns the bytes used; an ill-formed one gives U+FFFD and uses the
// longest prefix that could still have become well-formed.
size_t DecodeSequence(const unsigned char *bytes, size_t available, unsigned *codePoint)
{
    *codePoint = 0xFFFD;
    if (bytes[0] < 0x80) {
        *codePoint = bytes[0];
        return 1;
    }
    const LeadRule *rule = FindLeadRule(bytes[0]);
    // A byte with no rule is one ill-formed subpart by itself and gives one U+FFFD.
    if (!rule)
        return 1;
    // The mask keeps the lead's payload bits: 0x1F for length 2, 0x0F for 3, 0x07 for 4.
    unsigned value = bytes[0] & (0x7Fu >> rule->length);
    unsigned char low = rule->low, high = rule->high;
    for (size_t used = 1; used < rule->length; ++used) {
        // A missing or out-of-range byte ends the sequence without being used, so it starts the
        // next one: E0 80 gives U+FFFD for E0, then a second one for 80.
        if (used >= available || bytes[used] < low || bytes[used] > high)
            return used;
        // For E2 82 AC, value goes 0x2, then 0x82, then 0x20AC.
        value = (value << 6) | (bytes[used] & 0x3Fu);
        // Only the second byte has the narrowed range; every later byte may be any continuation
        // byte.
        low = 0x80;
        high = 0xBF;
    }
    *codePoint = value;
    return rule->length;
}

// Appends the code point's UTF-16 units when they fit; false when not.
bool PutUnits(unsigned codePoint, wchar_t *units, size_t capacity, size_t *written)
{
    size_t needed = codePoint > 0xFFFF ? 2 : 1;
    // With no output buffer the code point is only counted.
    if (units) {
        if (*written + needed > capacity)
            return false;
        if (needed == 2) {
            // U+1F600 becomes D83D DE00: 0xF600 >> 10 is 0x3D, and its low ten bits are 0x200.
            units[*written] = static_cast<wchar_t>(0xD800 + ((codePoint - 0x10000) >> 10));
            units[*written + 1] = static_cast<wchar_t>(0xDC00 + (codePoint & 0x3FF));
        } else {
            units[*written] = static_cast<wchar_t>(codePoint);
        }
    }
    *written += needed;
    // Fails once the total no longer fits the int that the caller returns.
    return *written <= INT_MAX;
}

// Unpaired surrogates become U+FFFD, as Windows does.
size_t EncodeUnit(const wchar_t *text, size_t available, unsigned char *out, size_t *used)
{
    unsigned value = static_cast<unsigned short>(text[0]);
    *used = 1;
    // A high surrogate pairs only with a low one that lies inside the count; available > 1 keeps
    // the read within the given units.
    if (value >= 0xD800 && value <= 0xDBFF && available > 1 && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        value = 0x10000 + ((value - 0xD800) << 10) + (static_cast<unsigned short>(text[1]) - 0xDC00);
        *used = 2;
    } else if (value >= 0xD800 && value <= 0xDFFF) {
        value = 0xFFFD;
    }
    if (value < 0x80) {
        out[0] = static_cast<unsigned char>(value);
        return 1;
    }
    // 2 bytes up to U+07FF, 3 up to U+FFFF, 4 beyond.
    size_t length = value < 0x800 ? 2 : value < 0x10000 ? 3 : 4;
    static const unsigned char kLeads[] = {0, 0, 0xC0, 0xE0, 0xF0};
    // Fills continuation bytes from the end, six bits each, leaving the lead's bits in value:
    // U+20AC gives AC, then 82, then the lead E0 | 2 = E2.
    for (size_t i = length - 1; i > 0; --i, value >>= 6)
        out[i] = static_cast<unsigned char>(0x80 | (value & 0x3F));
    out[0] = static_cast<unsigned char>(kLeads[length] | value);
    return length;
}

}  // namespace

DWORD WINAPI GetLastError()
{
    return lastError;
}

void WINAPI SetLastError(DWORD error)
{
    lastError = error;
}

const char *WindowsErrorText(DWORD error)
{
    // Any code not listed gets one generic text.
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
        return "The system cannot find the file specified.";
    case ERROR_PATH_NOT_FOUND:
        return "The system cannot find the path specified.";
    case ERROR_ACCESS_DENIED:
        return "Access is denied.";
    case ERROR_SHARING_VIOLATION:
        return "The process cannot access the file because it is being used by another process.";
    case ERROR_FILE_EXISTS:
        return "The file exists.";
    case ERROR_DISK_FULL:
        return "There is not enough space on the disk.";
    case ERROR_DIR_NOT_EMPTY:
        return "The directory is not empty.";
    case ERROR_ALREADY_EXISTS:
        return "Cannot create a file when that file already exists.";
    case ERROR_DIRECTORY:
        return "The directory name is invalid.";
    default:
        return "The operation failed.";
    }
}

HANDLE WINAPI GetProcessHeap()
{
    return &processHeap;
}

LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes)
{
    // Any other heap or any nonzero flag gives null.
    if (heap != &processHeap || flags != 0)
        return nullptr;
    // Windows hands out a distinct block even for 0 bytes.
    return malloc(bytes ? bytes : 1);
}

BOOL WINAPI HeapFree(HANDLE heap, DWORD flags, LPVOID block)
{
    if (heap != &processHeap || flags != 0)
        return FALSE;
    free(block);
    return TRUE;
}

int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCCH bytes, int byteCount,
                               LPWSTR units, int unitCapacity)
{
    // These refusals return 0 without setting the last error.
    if (codePage != CP_UTF8 || flags != 0 || !bytes || byteCount == 0 || unitCapacity < 0
        || (!units && unitCapacity != 0))
        return 0;
    // A negative count means the whole string with its terminator.
    size_t available = byteCount < 0 ? strlen(bytes) + 1 : static_cast<size_t>(byteCount);
    // A capacity of 0 asks only for the count, so nothing is written even when units is not null.
    wchar_t *output = unitCapacity == 0 ? nullptr : units;
    const unsigned char *next = reinterpret_cast<const unsigned char *>(bytes);
    size_t written = 0;
    // A terminator inside the count is converted and counted like any other byte.
    while (available > 0) {
        unsigned codePoint;
        size_t used = DecodeSequence(next, available, &codePoint);
        next += used;
        available -= used;
        // Returns 0 when the next code point does not fit; units already written stay in the
        // buffer.
        if (!PutUnits(codePoint, output, static_cast<size_t>(unitCapacity), &written))
            return 0;
    }
    return static_cast<int>(written);
}

int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR units, int unitCount, LPSTR bytes,
                               int byteCapacity, LPCCH defaultChar, BOOL *usedDefault)
{
    if (codePage != CP_UTF8 || flags != 0 || !units || unitCount == 0 || byteCapacity < 0 || defaultChar ||
        usedDefault || (!bytes && byteCapacity != 0))
        return 0;
    size_t available = 0;
    // A negative count takes the whole string, terminator included.
    if (unitCount < 0) {
        while (units[available])
            ++available;
        ++available;  // the terminator too
    } else {
        available = static_cast<size_t>(unitCount);
    }
    size_t written = 0;
    for (size_t at = 0, used; at < available; at += used) {
        unsigned char sequence[4];
        size_t length = EncodeUnit(units + at, available - at, sequence, &used);
        // A capacity of 0 only measures.
        if (byteCapacity != 0) {
            // The space is checked before each copy, so nothing is ever written past byteCapacity.
            if (written + length > static_cast<size_t>(byteCapacity))
                return 0;
            memcpy(bytes + written, sequence, length);
        }
        written += length;
        // Fails once the count no longer fits the int result.
        if (written > INT_MAX)
            return 0;
    }
    return static_cast<int>(written);
}

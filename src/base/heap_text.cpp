// Heap strings and bounded text buffers shared by every module.
#include "base/heap_text.h"

#include <windows.h>

void *AllocateBytes(size_t size)
{
    // HeapAlloc with flags 0 returns nullptr on failure instead of raising, and the block is not
    // zeroed; every caller checks for nullptr.
    return HeapAlloc(GetProcessHeap(), 0, size);
}

void ReleaseBytes(void *block)
{
    // Null is skipped, so callers may release a pointer that was never filled.
    if (block)
        HeapFree(GetProcessHeap(), 0, block);
}

void ReleaseString(wchar_t **text)
{
    // The pointer is nulled after the free, so a second ReleaseString on it frees nothing.
    ReleaseBytes(*text);
    *text = nullptr;
}

size_t TextLength(const wchar_t *text)
{
    size_t length = 0;
    // text must be non-null and terminated; no bound is checked.
    while (text[length])
        ++length;
    return length;
}

wchar_t *DuplicateRange(const wchar_t *first, size_t length)
{
    // One extra unit holds the terminator, so first needs no terminator of its own: only length
    // units are read from it.
    wchar_t *copy = static_cast<wchar_t *>(AllocateBytes((length + 1) * sizeof(wchar_t)));
    if (!copy)
        return nullptr;
    for (size_t i = 0; i < length; ++i)
        copy[i] = first[i];
    copy[length] = 0;
    return copy;
}

wchar_t *DuplicateText(const wchar_t *text)
{
    return DuplicateRange(text, TextLength(text));
}

wchar_t AsciiLower(wchar_t unit)
{
    return (unit >= L'A' && unit <= L'Z') ? static_cast<wchar_t>(unit + (L'a' - L'A')) : unit;
}

bool RangeEqualsIgnoringAsciiCase(const wchar_t *first, size_t length, const wchar_t *text)
{
    for (size_t i = 0; i < length; ++i) {
        if (!text[i] || AsciiLower(first[i]) != AsciiLower(text[i]))
            return false;
    }
    // text must end exactly at length: for the range "ab" (length 2), "ab" matches but "abc" does
    // not.
    return text[length] == 0;
}

bool EqualsIgnoringAsciiCase(const wchar_t *left, const wchar_t *right)
{
    return RangeEqualsIgnoringAsciiCase(left, TextLength(left), right);
}

bool EqualsExactly(const wchar_t *left, const wchar_t *right)
{
    while (*left && *left == *right) {
        ++left;
        ++right;
    }
    // The loop stops at left's end or the first difference; comparing the two current units also
    // rejects a right that runs on past left.
    return *left == *right;
}

bool ComposeText(wchar_t *buffer, size_t capacity, std::initializer_list<const wchar_t *> parts)
{
    if (capacity == 0)
        return false;
    size_t length = 0;
    for (const wchar_t *part : parts) {
        for (; *part; ++part) {
            // One unit is always kept for the terminator: with capacity 4 and the part "abcd",
            // "abc" is written and false returned.
            if (length + 1 >= capacity) {
                // A cut text is still terminated, so display callers can use it.
                buffer[length] = 0;
                return false;
            }
            buffer[length++] = *part;
        }
    }
    buffer[length] = 0;
    return true;
}

const wchar_t *AfterLastSeparator(const wchar_t *text)
{
    const wchar_t *start = text;
    for (const wchar_t *unit = text; *unit; ++unit) {
        if (*unit == L'/' || *unit == L'\\')
            start = unit + 1;
    }
    return start;
}

bool MakeRoom(void **items, size_t *capacity, size_t count, size_t more, size_t itemSize)
{
    if (count + more <= *capacity)
        return true;
    // An empty array starts at 16 items and doubles until all fit: count 16 and more 1 give 32.
    size_t grown = *capacity ? *capacity : 16;
    while (grown < count + more)
        grown *= 2;
    unsigned char *larger = static_cast<unsigned char *>(AllocateBytes(grown * itemSize));
    if (!larger)
        return false;
    const unsigned char *old = static_cast<const unsigned char *>(*items);
    // Only the count items in use are copied, byte by byte. On failure the old block and capacity
    // stay as they were.
    for (size_t i = 0; i < count * itemSize; ++i)
        larger[i] = old[i];
    ReleaseBytes(*items);
    *items = larger;
    *capacity = grown;
    return true;
}

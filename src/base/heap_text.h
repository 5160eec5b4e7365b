// Heap strings and bounded text buffers shared by every module. Heap
// strings come from the process heap; whoever receives one frees it.
#pragma once

#include <stddef.h>
#include <initializer_list>

void *AllocateBytes(size_t size);
void ReleaseBytes(void *block);
// Room for `more` items after the first `count` of a heap array, which
// moves into a larger block, twice as large, when it is full; false, the
// array as it was, when out of memory.
bool MakeRoom(void **items, size_t *capacity, size_t count, size_t more, size_t itemSize);
void ReleaseString(wchar_t **text);

size_t TextLength(const wchar_t *text);
wchar_t *DuplicateText(const wchar_t *text);
wchar_t *DuplicateRange(const wchar_t *first, size_t length);

// Only A to Z fold; every other unit must match exactly.
wchar_t AsciiLower(wchar_t unit);
bool EqualsIgnoringAsciiCase(const wchar_t *left, const wchar_t *right);
bool RangeEqualsIgnoringAsciiCase(const wchar_t *first, size_t length, const wchar_t *text);
bool EqualsExactly(const wchar_t *left, const wchar_t *right);

// Joins the parts into buffer, never writing past capacity units (the
// terminator included). Returns false when the text had to be cut, so
// callers building paths can refuse and display texts can ignore it.
bool ComposeText(wchar_t *buffer, size_t capacity, std::initializer_list<const wchar_t *> parts);

// The unit after the last '/' or '\' of text (text itself when it has none).
const wchar_t *AfterLastSeparator(const wchar_t *text);

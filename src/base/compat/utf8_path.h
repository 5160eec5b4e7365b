// UTF-16 paths of the compatibility layer as the UTF-8 that POSIX opens.
#pragma once

// A malloc'd copy of the path in UTF-8 (unpaired surrogates become U+FFFD),
// or null; the caller frees it.
char *CopyPathAsUtf8(const wchar_t *path);

// PathFindExtensionA and the few registry calls of the native builds.
#pragma once

#include <windows.h>

// The last '.' of the last component ('\\' and ' ' end a candidate, '/'
// does not), or the terminator when there is none. Single-byte code page.
LPSTR WINAPI PathFindExtensionA(LPCSTR path);

// The registry is a stand-in holding the values set with
// SetStandInRegistryValue (standins.h) or SHSetValueW, in memory.
struct HKEY__;
typedef HKEY__ *HKEY;
typedef LONG LSTATUS;
#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u

LSTATUS WINAPI SHGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR value, DWORD *type, void *data, DWORD *size);
DWORD WINAPI SHSetValueW(HKEY key, LPCWSTR subKey, LPCWSTR value, DWORD type, LPCVOID data, DWORD size);
DWORD WINAPI SHDeleteValueW(HKEY key, LPCWSTR subKey, LPCWSTR value);
LONG WINAPI RegFlushKey(HKEY key);

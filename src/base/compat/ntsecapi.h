// RtlGenRandom for the native builds: the system's random bytes.
#pragma once

#include <windows.h>

typedef unsigned char BOOLEAN;

BOOLEAN WINAPI SystemFunction036(void *buffer, DWORD length);
#define RtlGenRandom SystemFunction036

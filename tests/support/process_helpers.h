// Small pieces the drivers of other processes share: bounded waits, a
// clock and handles closed once.
#pragma once

#include <windows.h>

// A fixed end for a polling loop, so every wait stays bounded.
class Deadline {
public:
    explicit Deadline(DWORD milliseconds) : end_(GetTickCount64() + milliseconds) {}
    bool Passed() const { return GetTickCount64() >= end_; }

private:
    ULONGLONG end_;
};

// Milliseconds from the high-resolution counter, for the benchmark's figures.
inline double NowMs()
{
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(count.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

inline void CloseHandleOnce(HANDLE *handle)
{
    if (*handle) {
        CloseHandle(*handle);
        *handle = nullptr;
    }
}

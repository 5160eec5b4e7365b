// Runs a console program to its end with its output captured, as a script
// would: standard output and standard error apart, and the exit code.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct ConsoleRun {
    bool finished = false;  // false: it could not start, or was ended after the wait
    DWORD exitCode = 0;
    std::string out;  // bytes as written
    std::string err;
};

// A program in the running test program's folder.
std::wstring ProgramBesideTests(const wchar_t *name);

// Each argument is quoted as the C runtime splits a command line. Waits at
// most timeoutMs, then ends the program.
ConsoleRun RunConsoleProgram(const std::wstring &program, const std::vector<std::wstring> &arguments,
                             DWORD timeoutMs = 60000);

// Runs a console program with its output captured, as a script would:
// standard output and standard error apart, and the exit code; to its end,
// or started now and waited for later.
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

// A console program started on construction, each argument quoted as the
// C runtime splits a command line, and ended on destruction if it still
// runs. Without a console of its own unless asked (CREATE_NEW_CONSOLE).
class ConsoleProgram {
public:
    ConsoleProgram(const std::wstring &program, const std::vector<std::wstring> &arguments,
                   DWORD creationFlags = CREATE_NO_WINDOW);
    ~ConsoleProgram();
    ConsoleProgram(const ConsoleProgram &) = delete;
    ConsoleProgram &operator=(const ConsoleProgram &) = delete;

    bool Started() const { return process_.hProcess != nullptr; }
    DWORD ProcessId() const { return process_.dwProcessId; }
    bool Running() const;
    // Waits at most timeoutMs, then ends the program; reads what it wrote.
    ConsoleRun Finish(DWORD timeoutMs = 60000);

private:
    PROCESS_INFORMATION process_ = {};
    HANDLE out_ = INVALID_HANDLE_VALUE;
    HANDLE err_ = INVALID_HANDLE_VALUE;
    std::wstring outPath_, errPath_;
};

ConsoleRun RunConsoleProgram(const std::wstring &program, const std::vector<std::wstring> &arguments,
                             DWORD timeoutMs = 60000);

// Console programs run with their output in temporary files: a file never
// fills up and blocks the program the way an unread pipe would.
#include "console_run.h"

namespace {

// Quotes an argument by the Windows rule for splitting a command line. For a\"b, the one backslash
// before the quote becomes three, giving "a\\\"b".
std::wstring Quote(const std::wstring &argument)
{
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote: doubled there, and the quote escaped.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

// An empty temporary file that a child process can inherit; its name in path.
HANDLE CreateCaptureFile(std::wstring *path)
{
    wchar_t folder[MAX_PATH];
    wchar_t name[MAX_PATH];
    if (!GetTempPathW(MAX_PATH, folder) || !GetTempFileNameW(folder, L"run", 0, name))
        return INVALID_HANDLE_VALUE;
    *path = name;
    SECURITY_ATTRIBUTES inherited = {sizeof(inherited), nullptr, TRUE};
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
}

std::string ReadCapture(HANDLE file)
{
    std::string bytes;
    // The child wrote through the same handle and moved its position to the end, so reading must
    // start over from the start.
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        return bytes;
    char chunk[4096];
    DWORD read = 0;
    while (ReadFile(file, chunk, sizeof chunk, &read, nullptr) && read > 0)
        bytes.append(chunk, read);
    return bytes;
}

void CloseCapture(HANDLE file, const std::wstring &path)
{
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    if (!path.empty())
        DeleteFileW(path.c_str());
}

}  // namespace

std::wstring ProgramBesideTests(const wchar_t *name)
{
    wchar_t path[MAX_PATH];
    // A failed or truncated module path gives an empty string.
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return std::wstring();
    std::wstring program(path, length);
    // Keeps the folder with its trailing separator. With no separator, npos + 1 wraps to 0,
    // leaving just the name.
    return program.substr(0, program.find_last_of(L"\\/") + 1) + name;
}

ConsoleProgram::ConsoleProgram(const std::wstring &program, const std::vector<std::wstring> &arguments,
                               DWORD creationFlags)
{
    out_ = CreateCaptureFile(&outPath_);
    err_ = CreateCaptureFile(&errPath_);
    // If either capture file failed, no child is started; the destructor still closes whichever
    // one opened.
    if (out_ == INVALID_HANDLE_VALUE || err_ == INVALID_HANDLE_VALUE)
        return;
    SECURITY_ATTRIBUTES inherited = {sizeof(inherited), nullptr, TRUE};
    // Input comes from NUL, so a child that reads input gets end of file at once instead of
    // waiting.
    HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0,
                            nullptr);
    std::wstring commandLine = Quote(program);
    for (const std::wstring &argument : arguments)
        commandLine += L" " + Quote(argument);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in == INVALID_HANDLE_VALUE ? nullptr : in;
    startup.hStdOutput = out_;
    startup.hStdError = err_;
    // The command line is passed as a writable buffer because CreateProcessW may modify it.
    // Passing TRUE lets the child inherit all three handles.
    if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, creationFlags, nullptr, nullptr,
                        &startup, &process_))
        process_ = {};
    if (in != INVALID_HANDLE_VALUE)
        CloseHandle(in);
}

ConsoleProgram::~ConsoleProgram()
{
    // Ends a child that is still running before its output files are closed and deleted.
    Finish(0);
    CloseCapture(out_, outPath_);
    CloseCapture(err_, errPath_);
}

bool ConsoleProgram::Running() const
{
    return Started() && WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT;
}

ConsoleRun ConsoleProgram::Finish(DWORD timeoutMs)
{
    ConsoleRun result;
    if (!Started())
        return result;
    if (WaitForSingleObject(process_.hProcess, timeoutMs) == WAIT_OBJECT_0) {
        result.finished = GetExitCodeProcess(process_.hProcess, &result.exitCode) != FALSE;
    } else {
        // A child still running at the timeout is ended with exit code 255. finished is set only
        // on the path where the child exited by itself.
        TerminateProcess(process_.hProcess, 255);
        WaitForSingleObject(process_.hProcess, 5000);
    }
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
    process_ = {};
    // Read only after the child has ended, so everything it wrote is in the files.
    result.out = ReadCapture(out_);
    result.err = ReadCapture(err_);
    return result;
}

ConsoleRun RunConsoleProgram(const std::wstring &program, const std::vector<std::wstring> &arguments,
                             DWORD timeoutMs)
{
    // The result is returned before the temporary's destructor closes and deletes the capture
    // files.
    return ConsoleProgram(program, arguments).Finish(timeoutMs);
}

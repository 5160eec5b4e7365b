// skinpack: builds packs and tells, with the installer's own checks, what
// the installer will do with one. Exit codes: 0 the pack installs, 1 it is
// refused or its install would fail, 2 the command could not run; for
// several packs, the worst of theirs.
#include "base/heap_text.h"
#include "pack/pack_build.h"
#include "pack/pack_check.h"
#include "pack/pack_install.h"
#include "pack/pack_installed.h"
#include "pack/pack_uninstall.h"
#include "pack/pack_report.h"

#include <windows.h>

#include <stdio.h>

#include <string>
#include <vector>

namespace {

const int kCannotRun = 2;

std::string Usage()
{
    return "usage:\n"
           "  skinpack check PACK.sks... [--json] [--base FOLDER]\n"
           "      opens each pack as the installer does and reports every finding; the verdict is\n"
           "      'refused' (the dialog refuses it), 'fails' (Install would fail) or 'installs'\n"
           "  skinpack list PACK.sks [--json] [--base FOLDER]\n"
           "      each entry and the file it becomes below the Skins folder\n"
           "  skinpack build FOLDER [-o PACK.sks] [--base FOLDER]\n"
           "      makes a pack from a folder (the same folder always gives the same bytes) and checks it\n"
           "  skinpack install PACK.sks... [--base FOLDER] [--quiet] [--json]\n"
           "      installs each pack as the installer's dialog does, all or nothing, one line each:\n"
           "      'installed', 'refused', 'failed' or 'interrupted'; without --base, into the client's\n"
           "      own folder (its registry setting, as the dialog reads it); --base must name an\n"
           "      existing folder, below which the Skins folder is made if need be\n"
           "  skinpack installed [--base FOLDER] [--json]\n"
           "      every pack the Skins folder's record names (type, name, version, folder, files), and\n"
           "      which of its files were changed or are missing since; without --base, the client's own\n"
           "  skinpack uninstall NAME... [--base FOLDER] [--json]\n"
           "      removes each recorded pack (a skin by its folder, a language pack by its name; skin:NAME\n"
           "      or language:NAME when both bear it), all or nothing: only its own files the user did not\n"
           "      change go, and the skin's folder when nothing else is left in it; says what it kept\n"
           "  skinpack FOLDER    (a folder dropped onto skinpack) builds FOLDER.sks beside it\n"
           "  skinpack PACK.sks  (a pack dropped onto skinpack) checks it\n"
           "--base FOLDER is the client folder whose Skins folder path lengths are judged against;\n"
           "  the default is \"" + ToUtf8(kDefaultClientFolder) + "\".\n"
           "--json (check, list, install, installed, uninstall) answers in JSON, a failure to run included: {\"error\": ...}\n"
           "exit codes: 0 installs (install: every pack installed; installed: the record was read, or\n"
           "  there is none; uninstall: every pack uninstalled), 1 refused or fails (install: any pack\n"
           "  refused, failed or interrupted; uninstall: any not installed, refused or failed), 2 the\n"
           "  command could not run (installed: also a record that cannot be read or does not read as one)\n"
           "  skinpack --version  the release's version and the commit it was built from\n";
}

// Set once the arguments ask for JSON: then a failure to run is JSON too.
bool answersInJson;

struct Arguments {
    const wchar_t *command = nullptr;
    std::vector<const wchar_t *> targets;
    const wchar_t *output = nullptr;
    const wchar_t *clientFolder = kDefaultClientFolder;
    bool baseGiven = false;
    bool json = false;
    bool quiet = false;
};

// False, with a message, for anything it does not understand.
bool ParseArguments(int count, wchar_t **values, Arguments *arguments, std::string *problem)
{
    for (int i = 1; i < count; ++i) {
        const wchar_t *value = values[i];
        bool hasNext = i + 1 < count;
        if (EqualsExactly(value, L"--json")) {
            arguments->json = true;
        } else if (EqualsExactly(value, L"--quiet")) {
            arguments->quiet = true;
        } else if (EqualsExactly(value, L"--base") || EqualsExactly(value, L"-o")) {
            if (!hasNext || !*values[i + 1]) {
                *problem = ToUtf8(value) + (EqualsExactly(value, L"-o") ? " needs the path of the pack to write"
                                                                       : " needs a folder: the client's folder");
                return false;
            }
            if (EqualsExactly(value, L"-o")) {
                arguments->output = values[++i];
            } else {
                arguments->clientFolder = values[++i];
                arguments->baseGiven = true;
            }
        } else if (value[0] == L'-' && value[1] != 0) {
            *problem = "unknown option " + ToUtf8(value);
            return false;
        } else if (!arguments->command) {
            arguments->command = value;
        } else {
            arguments->targets.push_back(value);
        }
    }
    bool takesNone = arguments->command && EqualsExactly(arguments->command, L"installed");
    if (takesNone && !arguments->targets.empty()) {
        *problem = "installed takes no pack: it reads the record in the Skins folder below --base";
        return false;
    }
    if (!arguments->command || (arguments->targets.empty() && !takesNone)) {
        *problem = "a command and a pack or folder are needed";
        return false;
    }
    bool takesSeveral = EqualsExactly(arguments->command, L"check") || EqualsExactly(arguments->command, L"install") ||
                        EqualsExactly(arguments->command, L"uninstall");
    if (arguments->targets.size() > 1 && !takesSeveral) {
        *problem = "one pack or folder at a time; only check, install and uninstall take several";
        return false;
    }
    return true;
}

// The message on standard error; asked for JSON, also an object that a
// script can read on standard output.
int CannotRun(const std::string &problem)
{
    WriteError("skinpack: " + problem + "\n");
    if (answersInJson)
        WriteOut("{\"error\": " + JsonString(problem) + "}\n");
    return kCannotRun;
}

// The more serious of two exit codes: cannot run, then refused or fails.
int Worse(int left, int right)
{
    return left > right ? left : right;
}

int RunList(const wchar_t *pack, const wchar_t *clientFolder, bool json)
{
    PackCheck check;
    std::string problem;
    if (!CheckPack(pack, clientFolder, &check, &problem))
        return CannotRun(problem);
    if (json)
        WriteOut(FileListAsJson(check) + "\n");
    else
        PrintFileList(check);
    return VerdictExitCode(check);
}

// One report for each pack, in the order given.
int RunCheck(const std::vector<const wchar_t *> &packs, const wchar_t *clientFolder, bool json)
{
    bool several = packs.size() > 1;
    int exitCode = 0;
    bool reported = false;
    std::vector<std::string> objects;
    for (const wchar_t *pack : packs) {
        PackCheck check;
        std::string problem;
        if (!CheckPack(pack, clientFolder, &check, &problem)) {
            WriteError("skinpack: " + problem + "\n");
            exitCode = Worse(exitCode, kCannotRun);
            if (json)
                objects.push_back(ProblemAsJson(problem, several ? ToUtf8(pack) : std::string()));
            continue;
        }
        exitCode = Worse(exitCode, VerdictExitCode(check));
        if (json) {
            objects.push_back(CheckAsJson(check, several ? ToUtf8(pack) : std::string()));
            continue;
        }
        if (several)
            WriteOut(std::string(reported ? "\n" : "") + "Pack: " + ToUtf8(pack) + "\n");
        reported = true;
        PrintCheck(check);
    }
    if (json)
        WriteJsonObjects(objects, several);
    return exitCode;
}

bool IsHelp(const wchar_t *value)
{
    return EqualsExactly(value, L"--help") || EqualsExactly(value, L"-h") || EqualsExactly(value, L"help");
}

bool IsCommand(const wchar_t *value)
{
    return EqualsExactly(value, L"check") || EqualsExactly(value, L"build") || EqualsExactly(value, L"list") ||
           EqualsExactly(value, L"install") || EqualsExactly(value, L"installed") ||
           EqualsExactly(value, L"uninstall");
}

// A mistyped --base is never made: only the Skins folder below it may be.
bool CheckBaseFolder(const wchar_t *folder, std::string *problem)
{
    DWORD attributes = GetFileAttributesW(folder);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return true;
    DWORD error = GetLastError();
    if (attributes != INVALID_FILE_ATTRIBUTES)
        *problem = "--base " + ToUtf8(folder) + " is a file, not the client's folder";
    else if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        *problem = "--base " + ToUtf8(folder) + ": no such folder; name the client's existing folder";
    else
        *problem = "--base " + ToUtf8(folder) + " cannot be read: " + SystemErrorText(error);
    return false;
}

// The client folder a command works in, named by --base or, on Windows,
// found as the dialog finds it; false with the reason when it is not usable.
bool CheckClientFolder(const Arguments &arguments, const char *need, std::string *problem)
{
#ifndef _WIN32
    // There is no registry here to name the client's folder.
    if (!arguments.baseGiven) {
        *problem = ToUtf8(arguments.command) + " needs --base FOLDER, the client folder whose Skins folder " + need;
        return false;
    }
#else
    (void)need;
#endif
    return !arguments.baseGiven || CheckBaseFolder(arguments.clientFolder, problem);
}

int RunInstallCommand(const Arguments &arguments)
{
    std::string problem;
    if (!CheckClientFolder(arguments, "packs go to", &problem))
        return CannotRun(problem);
    InstallOptions options = {arguments.baseGiven ? arguments.clientFolder : nullptr, arguments.json,
                              ShowsProgress(arguments.quiet, arguments.json)};
    return RunInstall(arguments.targets, options);
}

int RunInstalledCommand(const Arguments &arguments)
{
    std::string problem;
    if (!CheckClientFolder(arguments, "it reads", &problem) ||
        !RunInstalled(arguments.baseGiven ? arguments.clientFolder : nullptr, arguments.json, &problem))
        return CannotRun(problem);
    return 0;
}

int RunUninstallCommand(const Arguments &arguments)
{
    std::string problem;
    if (!CheckClientFolder(arguments, "packs go from", &problem))
        return CannotRun(problem);
    return RunUninstall(arguments.targets, arguments.baseGiven ? arguments.clientFolder : nullptr, arguments.json);
}

bool IsFolder(const wchar_t *path)
{
    // Not std::wstring: the native build's wchar_t is narrower than its C library's.
    std::vector<wchar_t> pattern(path, path + TextLength(path));
    pattern.insert(pattern.end(), {L'/', L'*', 0});
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.data(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    FindClose(search);
    return true;
}

// Explorer starts a program with what was dropped onto it as its one
// argument: a folder is built beside itself, anything else checked.
int RunDropped(const wchar_t *dropped)
{
    if (IsFolder(dropped))
        return RunBuildBesideFolder(dropped, kDefaultClientFolder);
    return RunCheck({dropped}, kDefaultClientFolder, false);
}

bool AsksForJson(int count, wchar_t **values)
{
    for (int i = 1; i < count; ++i) {
        if (EqualsExactly(values[i], L"--json"))
            return true;
    }
    return false;
}

int RunCommand(int count, wchar_t **values)
{
    Arguments arguments;
    std::string problem;
    if (!ParseArguments(count, values, &arguments, &problem))
        return CannotRun(problem + "\n" + Usage());
    bool wantsOutput = arguments.output != nullptr;
    if (wantsOutput && !EqualsExactly(arguments.command, L"build"))
        return CannotRun("-o belongs to build");
    if (EqualsExactly(arguments.command, L"installed"))
        return RunInstalledCommand(arguments);
    if (EqualsExactly(arguments.command, L"uninstall"))
        return RunUninstallCommand(arguments);
    const wchar_t *target = arguments.targets[0];
    if (EqualsExactly(arguments.command, L"build")) {
        if (arguments.json)
            return CannotRun("--json belongs to check, list and install; build says what it made in words");
        return RunBuildCommand(target, arguments.output, arguments.clientFolder);
    }
    if (EqualsExactly(arguments.command, L"check"))
        return RunCheck(arguments.targets, arguments.clientFolder, arguments.json);
    if (EqualsExactly(arguments.command, L"list"))
        return RunList(target, arguments.clientFolder, arguments.json);
    if (EqualsExactly(arguments.command, L"install"))
        return RunInstallCommand(arguments);
    return CannotRun("unknown command " + ToUtf8(arguments.command) + "\n" + Usage());
}

// *dropped is set when the one argument is what was dropped onto the
// program, the only way it is started that may want its window kept open.
int RunSkinpack(int count, wchar_t **values, bool *dropped)
{
    *dropped = false;
    if (count == 2 && IsHelp(values[1])) {
        WriteOut(Usage());
        return 0;
    }
    if (count == 2 && EqualsExactly(values[1], L"--version")) {
        WriteOut("skinpack " SKIN_RELEASE_VERSION " (commit " SKIN_COMMIT ")\n");
        return 0;
    }
    if (count == 2 && !IsCommand(values[1]) && values[1][0] != L'-') {
        *dropped = true;
        return RunDropped(values[1]);
    }
    answersInJson = AsksForJson(count, values);
    return RunCommand(count, values);
}

}  // namespace

#ifdef _WIN32
namespace {

// A console window that closes with the program: it was started from
// Explorer (a folder dropped onto it), not from a console of its own.
bool HasOwnConsoleWindow()
{
    DWORD processes[2];
    return GetConsoleWindow() != nullptr && GetConsoleProcessList(processes, 2) == 1;
}

// So that the verdict can be read before the window closes.
void WaitForKey()
{
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode;
    if (!GetConsoleMode(input, &mode))
        return;
    WriteOut("\nPress a key to close this window.\n");
    fflush(stdout);
    INPUT_RECORD record;
    DWORD read = 0;
    while (ReadConsoleInputW(input, &record, 1, &read) && read == 1) {
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown)
            return;
    }
}

}  // namespace

int wmain(int count, wchar_t **values)
{
    SetConsoleOutputCP(CP_UTF8);
    bool dropped = false;
    int exitCode = RunSkinpack(count, values, &dropped);
    // A command typed or scheduled never waits: a task started without a
    // console has one of its own too, and nobody to press a key.
    if (dropped && HasOwnConsoleWindow())
        WaitForKey();
    return exitCode;
}
#else
#include "package/manifest_scanner.h"
#include "standins.h"

#include <stdlib.h>

#include <string>

namespace {

// The install's key, which proves its journal its own, is kept between
// runs as Windows keeps it in the user's registry: in the user's own
// configuration folder, so that the next run can settle what an ended one
// left. Without a home, or where that cannot be written, it lasts the run.
void KeepUsersRegistry()
{
    const char *configured = getenv("XDG_CONFIG_HOME");
    const char *home = getenv("HOME");
    std::string folder;
    if (configured && configured[0] == '/')
        folder = configured;
    else if (home && home[0] == '/')
        folder = std::string(home) + "/.config";
    else
        return;
    // A file that does not read as one is written anew with this run's values.
    KeepStandInRegistryIn((folder + "/veltrane-skin-installer/registry").c_str());
}

}  // namespace

// Arguments arrive as UTF-8 and become the UTF-16 the checks take.
int main(int count, char **values)
{
    KeepUsersRegistry();
    std::vector<wchar_t *> wide(static_cast<size_t>(count) + 1, nullptr);
    static wchar_t empty[1];
    bool converted = true;
    for (int i = 0; i < count; ++i) {
        wide[i] = Utf8ToWide(values[i]);
        converted = converted && (wide[i] || !values[i][0]);
        if (!wide[i])
            wide[i] = empty;
    }
    bool dropped = false;
    int exitCode = converted ? RunSkinpack(count, wide.data(), &dropped) : CannotRun("out of memory");
    for (int i = 0; i < count; ++i) {
        if (wide[i] != empty)
            ReleaseBytes(wide[i]);
    }
    return exitCode;
}
#endif

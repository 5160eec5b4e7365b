// skinpack: builds packs and tells, with the installer's own checks, what
// the installer will do with one. Exit codes: 0 the pack installs, 1 it is
// refused or its install would fail, 2 the command could not run.
#include "base/heap_text.h"
#include "pack/pack_build.h"
#include "pack/pack_check.h"
#include "pack/pack_report.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

const int kCannotRun = 2;

std::string Usage()
{
    return "usage:\n"
           "  skinpack check PACK.sks [--json] [--base FOLDER]\n"
           "      opens the pack as the installer does and reports every finding; the verdict is\n"
           "      'refused' (the dialog refuses it), 'fails' (Install would fail) or 'installs'\n"
           "  skinpack list PACK.sks [--base FOLDER]\n"
           "      each entry and the file it becomes below the Skins folder\n"
           "  skinpack build FOLDER [-o PACK.sks] [--base FOLDER]\n"
           "      makes a pack from a folder (the same folder always gives the same bytes) and checks it\n"
           "--base FOLDER is the client folder whose Skins folder path lengths are judged against;\n"
           "  the default is \"" + ToUtf8(kDefaultClientFolder) + "\".\n"
           "exit codes: 0 installs, 1 refused or fails, 2 the command could not run\n";
}

struct Arguments {
    const wchar_t *command = nullptr;
    const wchar_t *target = nullptr;
    const wchar_t *output = nullptr;
    const wchar_t *clientFolder = kDefaultClientFolder;
    bool json = false;
};

// False, with a message, for anything it does not understand.
bool ParseArguments(int count, wchar_t **values, Arguments *arguments, std::string *problem)
{
    for (int i = 1; i < count; ++i) {
        const wchar_t *value = values[i];
        bool hasNext = i + 1 < count;
        if (EqualsExactly(value, L"--json")) {
            arguments->json = true;
        } else if (EqualsExactly(value, L"--base") && hasNext) {
            arguments->clientFolder = values[++i];
        } else if (EqualsExactly(value, L"-o") && hasNext) {
            arguments->output = values[++i];
        } else if (value[0] == L'-' && value[1] != 0) {
            *problem = "unknown option " + ToUtf8(value);
            return false;
        } else if (!arguments->command) {
            arguments->command = value;
        } else if (!arguments->target) {
            arguments->target = value;
        } else {
            *problem = "one pack or folder at a time";
            return false;
        }
    }
    if (!arguments->command || !arguments->target) {
        *problem = "a command and a pack or folder are needed";
        return false;
    }
    return true;
}

int CannotRun(const std::string &problem)
{
    WriteError("skinpack: " + problem + "\n");
    return kCannotRun;
}

int RunCheck(const Arguments &arguments, bool listOnly)
{
    PackCheck check;
    std::string problem;
    if (!CheckPack(arguments.target, arguments.clientFolder, &check, &problem))
        return CannotRun(problem);
    if (listOnly)
        PrintFileList(check);
    else if (arguments.json)
        PrintCheckJson(check);
    else
        PrintCheck(check);
    return VerdictExitCode(check);
}

bool IsHelp(const wchar_t *value)
{
    return EqualsExactly(value, L"--help") || EqualsExactly(value, L"-h") || EqualsExactly(value, L"help");
}

int RunSkinpack(int count, wchar_t **values)
{
    if (count == 2 && IsHelp(values[1])) {
        WriteOut(Usage());
        return 0;
    }
    Arguments arguments;
    std::string problem;
    if (!ParseArguments(count, values, &arguments, &problem))
        return CannotRun(problem + "\n" + Usage());
    bool wantsOutput = arguments.output != nullptr;
    if (EqualsExactly(arguments.command, L"build"))
        return RunBuildCommand(arguments.target, arguments.output, arguments.clientFolder);
    if (wantsOutput)
        return CannotRun("-o belongs to build");
    if (EqualsExactly(arguments.command, L"check"))
        return RunCheck(arguments, false);
    if (EqualsExactly(arguments.command, L"list"))
        return RunCheck(arguments, true);
    return CannotRun("unknown command " + ToUtf8(arguments.command) + "\n" + Usage());
}

}  // namespace

#ifdef _WIN32
int wmain(int count, wchar_t **values)
{
    SetConsoleOutputCP(CP_UTF8);
    return RunSkinpack(count, values);
}
#else
#include "package/manifest_scanner.h"

// Arguments arrive as UTF-8 and become the UTF-16 the checks take.
int main(int count, char **values)
{
    std::vector<wchar_t *> wide(static_cast<size_t>(count) + 1, nullptr);
    static wchar_t empty[1];
    bool converted = true;
    for (int i = 0; i < count; ++i) {
        wide[i] = Utf8ToWide(values[i]);
        converted = converted && (wide[i] || !values[i][0]);
        if (!wide[i])
            wide[i] = empty;
    }
    int exitCode = converted ? RunSkinpack(count, wide.data()) : CannotRun("out of memory");
    for (int i = 0; i < count; ++i) {
        if (wide[i] != empty)
            ReleaseBytes(wide[i]);
    }
    return exitCode;
}
#endif

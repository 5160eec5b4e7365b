// Fails every file-system call of an install in turn, one run each, and
// checks after each run what the install guarantees: a failure leaves the
// Skins folder exactly as it was, a success leaves the pack's files beside
// the user's own; no path outside the target is named, nothing stays open,
// and the next clean install completes. Packages are built here.
// Usage: install_sweep [--calls] [--tolerate-leftovers] [WORK FOLDER]
// --tolerate-leftovers lets a successful install leave its backup folder
// when removing it failed, as long as the next install removes it.
#include "install_oracle.h"
#include "native_install.h"

#include "fuzz_support.h"

#include <fault_plan.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct SweepCase {
    const char *name;
    std::string folder;                    // the target below Skins
    std::vector<ZipEntry> previous;        // installed first, when not empty
    std::vector<ZipEntry> userFiles;       // then put into the target by the user
    std::vector<ZipEntry> pack;            // the install swept
};

std::string Manifest(const char *type, const char *name, const char *version)
{
    return std::string("<?xml version=\"1.0\"?>\n<manifest type=\"") + type + "\" name=\"" + name + "\" version=\"" +
           version + "\" author=\"Ann\" updatedby=\"Bo\"/>\n";
}

std::string Filler(const std::string &seed, size_t size)
{
    std::string bytes;
    for (size_t i = 0; bytes.size() < size; ++i)
        bytes += seed + std::to_string(i * 2654435761u % 1000003) + "\n";
    bytes.resize(size);
    return bytes;
}

std::vector<SweepCase> Cases()
{
    std::vector<SweepCase> cases;
    cases.push_back({"typical skin", "Harbor", {}, {},
                     {{"skin.xml", Manifest("skin", "Harbor", "1.0")},
                      {"images/", ""},
                      {"images/back.bmp", Filler("back", 6000)},
                      {"images/button.bmp", Filler("button", 3000)},
                      {"images/empty.bmp", ""},
                      {"sounds/click.wav", Filler("click", 2000)},
                      {"readme.txt", "Harbor skin\n"}}});
    cases.push_back({"flattened skin", "Flat", {}, {},
                     {{"skin.xml", Manifest("skin", "Flat", "1.0")},
                      {"a/x.bmp", "first x"},
                      {"b/x.bmp", "second x"},
                      {"X.BMP", "third x, other case"},
                      {"c/d/y.txt", "first y"},
                      {"y.txt", "second y"},
                      {"c/", ""},
                      {"e\\x.bmp", "last x"}}});
    cases.push_back({"language pack beside another", "Languages",
                     {{"deutsch.xml", Manifest("language", "Deutsch", "1.0")},
                      {"deutsch.lng", Filler("de", 3000)},
                      {"flags.bmp", Filler("flags-de", 2000)}},
                     {},
                     {{"francais.xml", Manifest("language", "Francais", "1.0")},
                      {"francais.lng", Filler("fr", 3500)},
                      {"flags.bmp", Filler("flags-fr", 2100)}}});
    cases.push_back({"upgrade with a file of the user's", "Night",
                     {{"skin.xml", Manifest("skin", "Night", "1.0")},
                      {"images/a.bmp", Filler("a1", 3000)},
                      {"images/b.bmp", Filler("b1", 3000)},
                      {"old.bmp", Filler("old", 500)}},
                     {{"mine.txt", "the user's own notes\n"}},
                     {{"skin.xml", Manifest("skin", "Night", "2.0")},
                      {"images/a.bmp", Filler("a2", 3500)},
                      {"images/b.bmp", Filler("b1", 3000)},
                      {"new.bmp", Filler("new", 700)}}});
    return cases;
}

struct Tally {
    unsigned calls = 0;
    unsigned runs = 0;
    unsigned installed = 0;
    unsigned failedAsBefore = 0;
    unsigned refused = 0;
    unsigned leftoverRuns = 0;
    std::vector<std::string> leftovers;  // calls whose failure left the backup beside a success
    std::vector<std::string> problems;
};

struct Options {
    bool listCalls = false;
    bool leftoversTolerated = false;
};

struct Setting {
    std::string client;
    std::string skins;
    std::string target;
    std::string package;
    std::string packageBytes;
    FolderTree before;    // Skins before the install
    FolderTree expected;  // Skins after a successful one, names folded
};

std::string Resolved(const std::string &path)
{
    char *real = realpath(path.c_str(), nullptr);
    std::string resolved = real ? real : path;
    free(real);
    return resolved;
}

InstallOutcome Install(const Setting &setting)
{
    wchar_t *package = WidenUtf8(setting.package.c_str());
    wchar_t *client = WidenUtf8(setting.client.c_str());
    InstallOutcome outcome = package && client ? InstallNatively(client, package) : kInstallFailed;
    free(package);
    free(client);
    return outcome;
}

bool WritePackage(const std::string &path, const std::vector<ZipEntry> &entries, std::string *bytes)
{
    *bytes = ZipBytes(entries);
    return !bytes->empty() && WriteBytes(path, *bytes);
}

// The client folder with Skins, Languages and another skin, then the
// previous version and the user's files; false when that cannot be made.
bool Prepare(const SweepCase &sweep, const std::string &work, Setting *setting)
{
    setting->client = Resolved(work) + "/client";
    setting->skins = setting->client + "/Skins";
    setting->target = setting->skins + "/" + sweep.folder;
    RemoveTree(setting->client);
    bool made = mkdir(setting->client.c_str(), 0755) == 0 && mkdir(setting->skins.c_str(), 0755) == 0 &&
                mkdir((setting->skins + "/Languages").c_str(), 0755) == 0 &&
                WriteTree(setting->skins + "/Other", {{"skin.xml", Manifest("skin", "Other", "1.0")}});
    if (made && !sweep.previous.empty()) {
        setting->package = Resolved(work) + "/previous.sks";
        made = WritePackage(setting->package, sweep.previous, &setting->packageBytes) &&
               Install(*setting) == kInstallSucceeded;
    }
    for (const ZipEntry &file : sweep.userFiles)
        made = made && WriteBytes(setting->target + "/" + file.name, file.data);
    setting->package = Resolved(work) + "/pack.sks";
    made = made && WritePackage(setting->package, sweep.pack, &setting->packageBytes);
    setting->before = ReadTree(setting->skins);
    FolderTree files;
    made = made && ReadFlattenedFiles(setting->packageBytes, &files);
    setting->expected = ExpectedSkins(setting->before, sweep.folder, files);
    return made;
}

// What was wrong after one run, or "".
std::string Judge(const Setting &setting, InstallOutcome outcome, const CallLog &log, unsigned strayBefore,
                  bool leftoverAllowed = false, bool *leftover = nullptr)
{
    RunToJudge run = {outcome == kInstallSucceeded, &setting.before, &setting.expected, setting.skins,
                      setting.package, setting.target, &log, strayBefore};
    return JudgeRun(run, leftoverAllowed, leftover);
}

std::string ErrorName(DWORD error)
{
    switch (error) {
    case ERROR_ACCESS_DENIED:
        return "ERROR_ACCESS_DENIED";
    case ERROR_DISK_FULL:
        return "ERROR_DISK_FULL";
    case ERROR_SHARING_VIOLATION:
        return "ERROR_SHARING_VIOLATION";
    case ERROR_PATH_NOT_FOUND:
        return "ERROR_PATH_NOT_FOUND";
    default:
        return "error " + std::to_string(error);
    }
}

// One run with call `number` failing with `error`, then a clean install.
void RunFailing(const Setting &setting, unsigned number, FileCallKind kind, DWORD error, const Options &options,
                Tally *tally)
{
    std::string label = "call " + std::to_string(number) + " (" + FileCallKindName(kind) + ", " + ErrorName(error) + ")";
    if (!WriteTree(setting.skins, setting.before)) {
        tally->problems.push_back(label + ": the Skins folder could not be laid out again");
        return;
    }
    unsigned strayBefore = StrayHandleUses();
    CallLog log;
    ResetFileCalls();
    FailFileCall(kAnyFileCall, number, error);
    WatchCalls(&log);
    InstallOutcome outcome = Install(setting);
    StopWatchingCalls();
    ResetFileCalls();
    ++tally->runs;
    bool leftover = false;
    std::string problem = Judge(setting, outcome, log, strayBefore, options.leftoversTolerated, &leftover);
    std::string call = std::to_string(number) + " (" + FileCallKindName(kind) + ")";
    if (problem.empty() && leftover && (tally->leftovers.empty() || tally->leftovers.back() != call))
        tally->leftovers.push_back(call);
    if (problem.empty() && leftover)
        ++tally->leftoverRuns;
    else if (problem.empty() && outcome == kInstallSucceeded)
        ++tally->installed;
    else if (problem.empty() && outcome == kInstallFailed)
        ++tally->failedAsBefore;
    else if (problem.empty())
        ++tally->refused;
    // The next clean install completes, and removes whatever was left.
    WatchCalls(&log);
    InstallOutcome next = Install(setting);
    StopWatchingCalls();
    if (problem.empty() && next != kInstallSucceeded)
        problem = "the next clean install " + std::string(InstallOutcomeName(next));
    if (problem.empty())
        problem = Judge(setting, next, log, strayBefore);
    if (!problem.empty())
        tally->problems.push_back(label + ": " + problem);
}

void PrintCalls(const CallLog &log)
{
    for (size_t i = 0; i < log.size(); ++i)
        printf("    call %zu: %s %s %s\n", i + 1, FileCallKindName(log[i].kind), log[i].path.c_str(),
               log[i].secondPath.c_str());
}

bool Sweep(const SweepCase &sweep, const std::string &work, const Options &options)
{
    Setting setting;
    if (!Prepare(sweep, work, &setting)) {
        printf("%s: FAILED to prepare the Skins folder\n", sweep.name);
        return false;
    }
    CallLog log;
    ResetFileCalls();
    WatchCalls(&log);
    InstallOutcome clean = Install(setting);
    StopWatchingCalls();
    Tally tally;
    tally.calls = static_cast<unsigned>(log.size());
    std::string cleanProblem = Judge(setting, clean, log, StrayHandleUses());
    if (clean != kInstallSucceeded || !cleanProblem.empty()) {
        printf("%s: FAILED: the clean install %s %s\n", sweep.name, InstallOutcomeName(clean), cleanProblem.c_str());
        return false;
    }
    std::vector<FileCallKind> kinds;
    for (const WatchedCall &call : log)
        kinds.push_back(call.kind);
    if (options.listCalls)
        PrintCalls(log);
    for (unsigned number = 1; number <= kinds.size(); ++number) {
        size_t errorCount = 0;
        const DWORD *errors = WindowsErrorsOf(kinds[number - 1], &errorCount);
        for (size_t i = 0; i < errorCount; ++i)
            RunFailing(setting, number, kinds[number - 1], errors[i], options, &tally);
    }
    printf("%s: %u calls failed one at a time, %u runs: %u installed, %u failed with the folder as before, "
           "%u refused at opening, %u installed leaving the old files beside the target, %zu wrong\n",
           sweep.name, tally.calls, tally.runs, tally.installed, tally.failedAsBefore, tally.refused,
           tally.leftoverRuns, tally.problems.size());
    if (!tally.leftovers.empty()) {
        std::string calls;
        for (const std::string &call : tally.leftovers)
            calls += (calls.empty() ? "" : ", ") + call;
        printf("  left until the next install, after call %s\n", calls.c_str());
    }
    for (const std::string &problem : tally.problems)
        printf("  WRONG %s\n", problem.c_str());
    RemoveTree(setting.client);
    return tally.problems.empty();
}

}  // namespace

int main(int argc, char **argv)
{
    Options options;
    std::string work;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--calls") == 0)
            options.listCalls = true;
        else if (strcmp(argv[i], "--tolerate-leftovers") == 0)
            options.leftoversTolerated = true;
        else
            work = argv[i];
    }
    if (work.empty()) {
        char folder[] = "/tmp/install-sweep-XXXXXX";
        if (!mkdtemp(folder))
            return 2;
        work = folder;
    } else {
        mkdir(work.c_str(), 0755);
    }
    bool passed = true;
    for (const SweepCase &sweep : Cases())
        passed = Sweep(sweep, work, options) && passed;
    printf("install sweep: %s\n", passed ? "passed" : "FAILED");
    return passed ? 0 : 1;
}

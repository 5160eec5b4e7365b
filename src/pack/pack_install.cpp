// skinpack install: each pack installed as the dialog installs it, with no
// window: the same opening checks, the same all-or-nothing install, the
// same lock and recovery of an ended run. No file association is written
// and the running client is not told.
#include "pack/pack_install.h"

#include "app/installer_state.h"
#include "base/heap_text.h"
#include "install/install_cause.h"
#include "install/install_checks.h"
#include "install/install_location.h"
#include "install/install_observer.h"
#include "install/package_extraction.h"
#include "package/package_archive.h"
#include "package/package_validation.h"
#include "pack/pack_check.h"
#include "pack/pack_report.h"

#include <windows.h>

#include <stdio.h>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

namespace {

// ---- Being interrupted -------------------------------------------------------

volatile long interrupted;
// Nonzero only while ExtractPackage runs. The close handler waits on it.
volatile long installing;

#ifdef _WIN32
// Ctrl+C, Ctrl+Break and the console window closing all stop the install
// within the entry it writes; a closing window waits (the system allows 5 s) until
// the install has been undone.
BOOL WINAPI OnConsoleEvent(DWORD event)
{
    // Other events, such as logoff or shutdown, are left to the next handler.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    interrupted = 1;
    // Only a closing window waits here, in 50 ms steps up to 4500 ms, short of the system's 5 s,
    // and only while an install runs. Ctrl+C and Ctrl+Break return at once and leave the stop to
    // Interrupted.
    for (int waited = 0; event == CTRL_CLOSE_EVENT && installing && waited < 4500; waited += 50)
        Sleep(50);
    // TRUE marks the event as handled, so Ctrl+C does not end the process, and the install undoes
    // its own work.
    return TRUE;
}

void CatchInterruptions()
{
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool WritesToTerminal()
{
    // GetConsoleMode fails when output goes to a file or a pipe, so progress is drawn only on a
    // console.
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}
#else
void OnSignal(int)
{
    // The handler only sets the flag. The install learns of it through Interrupted.
    interrupted = 1;
}

void CatchInterruptions()
{
    // Zero flags and an empty mask: the handler interrupts the install but does not end the
    // process.
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

bool WritesToTerminal()
{
    return isatty(STDOUT_FILENO) != 0;
}
#endif

// ---- Progress on a terminal ------------------------------------------------------

const DWORD kRedrawIntervalMs = 100;
// Lines are cut to this many characters before drawing.
const size_t kLineWidth = 79;
const size_t kBarWidth = 20;

struct ConsoleProgress {
    bool shown;
    std::string pack;  // name and version
    unsigned done;
    unsigned total;
    std::string current;
    DWORD lastDraw;
    // The width of the last line drawn, so a shorter line can blank what is left of it.
    size_t drawnWidth;
};

void DrawLine(ConsoleProgress *progress, const std::string &text)
{
    // A shorter line is padded over the longer one before it. After 60 characters, a 45-character
    // line gets 15 spaces, and drawnWidth becomes 45, not 60.
    std::string line = text.size() > kLineWidth ? text.substr(0, kLineWidth) : text;
    size_t width = line.size();
    if (width < progress->drawnWidth)
        line += std::string(progress->drawnWidth - width, ' ');
    progress->drawnWidth = width;
    WriteOut("\r" + line);
    fflush(stdout);
}

void Draw(ConsoleProgress *progress, bool now)
{
    DWORD tick = GetTickCount();
    // A draw is skipped unless 100 ms have passed since the last one or now is set. Unsigned
    // subtraction keeps this right when the tick count wraps.
    if (!progress->shown || (!now && tick - progress->lastDraw < kRedrawIntervalMs))
        return;
    progress->lastDraw = tick;
    unsigned total = progress->total ? progress->total : 1;
    // total is at least 1 and done is capped at it. With done 3 of 8, filled is 20*3/8 = 7 marks.
    size_t filled = progress->done >= total ? kBarWidth : kBarWidth * progress->done / total;
    std::string bar = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "]";
    DrawLine(progress, progress->pack + " " + bar + " " + std::to_string(progress->done) + "/" +
                           std::to_string(progress->total) + " " + progress->current);
}

void EraseLine(ConsoleProgress *progress)
{
    if (progress->shown && progress->drawnWidth) {
        // Drawing an empty line writes spaces over the whole last line, and the "\r" then returns
        // to its start for the outcome line.
        DrawLine(progress, "");
        WriteOut("\r");
        progress->drawnWidth = 0;
    }
}

void EntryStarted(void *context, const wchar_t *baseName)
{
    ConsoleProgress *progress = static_cast<ConsoleProgress *>(context);
    // done counts entries started, so the entry being written already shows as done.
    ++progress->done;
    progress->current = ToUtf8(baseName);
    Draw(progress, false);
}

void KeepDrawing(void *context)
{
    Draw(static_cast<ConsoleProgress *>(context), false);
}

void WaitingChanged(void *context, bool waiting)
{
    ConsoleProgress *progress = static_cast<ConsoleProgress *>(context);
    // The message stands until the next draw; the end of waiting draws nothing itself.
    if (waiting && progress->shown)
        DrawLine(progress, progress->pack + ": waiting for another install to finish...");
}

bool Interrupted(void *)
{
    return interrupted != 0;
}

// ---- One pack ------------------------------------------------------------------

struct PackOutcome {
    std::string pack;
    const char *outcome;  // "installed", "refused", "failed" or "interrupted"
    std::vector<std::string> causes;
    std::string target;
    unsigned files;
    std::vector<std::pair<std::string, std::string>> kept;  // a file of the user's and the name it stays as
};

}  // namespace

std::string CauseText(const InstallCause &cause)
{
    // A Skins folder that cannot be written gets a sentence of its own.
    if (cause.finding == kSkinsFolderNotWritable)
        return "the Skins folder " + DisplayedPath(cause.name) + " cannot be written: " +
               SystemErrorText(cause.systemError);
    // A system error's text is preferred to the finding's words. For an unsettled earlier install,
    // both are given, joined as "words: system text".
    std::string words = cause.systemError ? SystemErrorText(cause.systemError) : DescribeFinding(cause.finding);
    // An earlier install's leftovers that stood in the way, and why.
    if (cause.finding == kEarlierInstallUnsettled && cause.systemError)
        words = std::string(DescribeFinding(cause.finding)) + ": " + words;
    // A non-empty name leads, as in "back.bmp: <system text>".
    return *cause.name ? ToUtf8(cause.name) + ": " + words : words;
}

void AddLeftBehind(std::vector<std::string> *causes)
{
    // One cause per path the last install left behind.
    for (size_t i = 0; i < LeftBehindCount(); ++i)
        causes->push_back("left " + DisplayedPath(LeftBehindPath(i)) + " as it was: what it holds could not be put back");
}

namespace {

std::string NameAndVersion(const wchar_t *pack)
{
    // Falls back to the pack's path when the manifest gave no name, and adds the version only when
    // there is one.
    std::string name = InstallerState.packageName ? ToUtf8(InstallerState.packageName) : ToUtf8(pack);
    return InstallerState.packageVersion ? name + " " + ToUtf8(InstallerState.packageVersion) : name;
}

// The words of every finding that refuses the pack, from the installer's own checks.
void ExplainRefusal(const wchar_t *pack, const wchar_t *clientFolder, PackOutcome *outcome)
{
    PackCheck check;
    std::string problem;
    // A pack that cannot even be opened (gone, say) was refused by no check.
    if (!CheckPack(pack, clientFolder ? clientFolder : kDefaultClientFolder, &check, &problem)) {
        outcome->outcome = "failed";
        outcome->causes.push_back(problem);
        return;
    }
    for (const PackFinding &finding : check.findings) {
        if (!finding.warning)
            outcome->causes.push_back(finding.hasEntry ? finding.entry + ": " + finding.message : finding.message);
    }
}

void InstallOpened(const wchar_t *pack, const InstallOptions &options, PackOutcome *outcome)
{
    // The base is resolved for every pack, before any progress is drawn.
    if (!ResolveBase(options.clientFolder)) {
        outcome->outcome = "failed";
        outcome->causes.push_back("the client folder is too long for its Skins folder");
        return;
    }
    // The total is InstallerState.entryCount, which InstallOne keeps at 1 or more.
    ConsoleProgress progress = {options.showProgress, NameAndVersion(pack), 0, InstallerState.entryCount, "", 0, 0};
    InstallObserver observer = {EntryStarted, KeepDrawing, WaitingChanged, Interrupted, nullptr, &progress};
    SetInstallObserver(&observer);
    // Brackets only the extraction, so a closing window waits only while files are being written.
    installing = 1;
    int result = ExtractPackage();
    installing = 0;
    // The observer points at progress on this stack, so it is removed before progress goes out of
    // scope.
    SetInstallObserver(nullptr);
    EraseLine(&progress);
    wchar_t folder[MAX_PATH];
    if (result == kExtracted) {
        outcome->outcome = "installed";
        // An empty target drops "into" from the printed line and gives null in the JSON.
        outcome->target = BuildTargetFolder(folder) == kFindingNone ? DisplayedPath(folder) : "";
        outcome->files = FilesOfLastInstall();
        const KeptFiles &kept = KeptByLastInstall();
        for (size_t i = 0; i < kept.count; ++i)
            outcome->kept.push_back({ToUtf8(kept.files[i].name), ToUtf8(kept.files[i].keptAs)});
    } else if (result == kExtractStopped) {
        outcome->outcome = "interrupted";
    } else {
        outcome->outcome = "failed";
        outcome->causes.push_back(CauseText(InstallFailureCause()));
    }
    // Left-behind paths are added for every result, success included.
    AddLeftBehind(&outcome->causes);
}

PackOutcome InstallOne(const wchar_t *pack, const InstallOptions &options)
{
    // Stays "refused" unless one of the paths below changes it.
    PackOutcome outcome = {ToUtf8(pack), "refused", {}, "", 0, {}};
    // The archive's opening may write the path's short form over it.
    wchar_t *path = DuplicateText(pack);
    if (!path) {
        outcome.outcome = "failed";
        outcome.causes.push_back(DescribeFinding(kOutOfMemory));
        return outcome;
    }
    InstallerState.isLanguagePack = 0;
    InstallerState.packagePath = path;
    // Zero entries, whether the pack is empty or unreadable, becomes 1 for the progress total.
    InstallerState.entryCount = CountPackageEntries();
    if (InstallerState.entryCount == 0)
        InstallerState.entryCount = 1;
    // After an interruption, every pack left in the list is reported as interrupted without being
    // opened.
    if (interrupted)
        outcome.outcome = "interrupted";
    else if (!ValidatePackage())
        ExplainRefusal(pack, options.clientFolder, &outcome);
    else
        InstallOpened(pack, options, &outcome);
    // The metadata is released and the path unhooked before the copy is freed.
    ReleasePackMetadata();
    InstallerState.packagePath = nullptr;
    ReleaseBytes(path);
    return outcome;
}

void PrintOutcome(const PackOutcome &outcome)
{
    // For example: "Night.sks: installed into <folder> (1 file)", with "files" for any other
    // count.
    std::string line = outcome.pack + ": " + outcome.outcome;
    if (!outcome.target.empty())
        line += " into " + outcome.target + " (" + std::to_string(outcome.files) +
                (outcome.files == 1 ? " file)" : " files)");
    for (const auto &kept : outcome.kept) {
        // A kept name equal to the name it stays as means the user's changed file was left in
        // place.
        if (kept.first == kept.second)
            line += "; kept " + kept.first + " in place: changed since it was installed";
        else
            line += "; kept " + kept.first + " beside the new one as " + kept.second;
    }
    WriteOutcomeLine(line, outcome.causes);
}

std::string OutcomeAsJson(const PackOutcome &outcome)
{
    std::string kept;
    for (const auto &file : outcome.kept)
        kept += (kept.empty() ? "" : ", ") + std::string("{\"file\": ") + JsonString(file.first) +
                ", \"as\": " + JsonString(file.second) + "}";
    // An empty target becomes a JSON null, not an empty string.
    std::string target = outcome.target.empty() ? "null" : JsonString(outcome.target);
    return "{\"pack\": " + JsonString(outcome.pack) + ", \"outcome\": " + JsonString(outcome.outcome) +
           ", \"causes\": " + JsonList(outcome.causes) + ", \"target\": " + target + ", \"files\": " +
           std::to_string(outcome.files) + ", \"kept\": [" + kept + "]}";
}

}  // namespace

// The current directory stays where skinpack was started: the install
// names every file from the client folder, and a relative pack path or
// --base still means what the user typed, also for the packs after this one.
bool ResolveBase(const wchar_t *clientFolder)
{
    // A given folder is composed directly. Otherwise the installer's registry lookup runs, and the
    // starting folder is restored only when it could be read in full: a zero length or one of
    // MAX_PATH or more is skipped.
    if (clientFolder)
        return ComposeInstallBase(clientFolder);
    // The dialog's reading of the registry moves into the Skins folder.
    wchar_t started[MAX_PATH];
    DWORD length = GetCurrentDirectoryW(MAX_PATH, started);
    bool resolved = ResolveInstallBase() != 0;
    if (length && length < MAX_PATH)
        SetCurrentDirectoryW(started);
    return resolved;
}

bool ShowsProgress(bool quiet, bool json)
{
    // Progress is drawn only on a terminal, and never with --quiet or --json.
    return !quiet && !json && WritesToTerminal();
}

// Every pack is tried even after one fails. The exit code is 1 when any pack was not installed.
int RunInstall(const std::vector<const wchar_t *> &packs, const InstallOptions &options)
{
    CatchInterruptions();
    std::vector<std::string> objects;
    int exitCode = 0;
    for (const wchar_t *pack : packs) {
        PackOutcome outcome = InstallOne(pack, options);
        if (std::string(outcome.outcome) != "installed")
            exitCode = 1;
        if (options.json)
            objects.push_back(OutcomeAsJson(outcome));
        else
            PrintOutcome(outcome);
    }
    // One pack gives a bare JSON object, and any other count gives an array. With no packs, the
    // output is an empty array "[\n\n]\n".
    if (options.json && packs.size() == 1) {
        WriteOut(objects[0] + "\n");
    } else if (options.json) {
        std::string joined;
        for (const std::string &object : objects)
            joined += (joined.empty() ? "  " : ",\n  ") + object;
        WriteOut("[\n" + joined + "\n]\n");
    }
    return exitCode;
}

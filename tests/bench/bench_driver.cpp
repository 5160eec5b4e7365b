// Times the installer against minizip's own miniunz for scripts/bench.
// Builds four package shapes, then for each run opens skin.exe on a
// package, installs it through the dialog, and runs miniunz.exe (beside
// this program) on the same archive, once keeping the entries' folders (-x)
// and once junking them (-e), which writes the installer's flat layout.
// The 65,537-entry shape is only opened, unless --install-65537 is given.
// Prints one line per measurement:
//   package <shape> <entries> <data bytes> <archive bytes>
//   result <shape> <method> <run> <milliseconds> <peak KiB> ok|failed
//   check <shape> <method> <files> <bytes>
// Usage: bench_driver <work folder> <runs> <runs for the large shapes>
//                     [--hidden] [--install-65537] [--only <shape>]
// --hidden adds the same install with the whole dialog, or only its status
// line, or only its progress bar hidden, so that the hidden part is not
// repainted as the install goes; --only times one shape. The 65,537-entry
// shape takes <runs> when only opened, else <runs for the large shapes>.
#include "dialog_driver.h"
#include "package_builder.h"
#include "process_helpers.h"
#include "resource.h"

#include <psapi.h>
#include <stdio.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

namespace {

const wchar_t kInstalled[] = L"Skin successfully installed.";
// 256-byte writes of a 100 MB entry outlast PressButton's one-minute bound.
constexpr UINT kInstallTimeoutMs = 900000;
constexpr DWORD kExtractTimeoutMs = 900000;
// How often miniunz's peak is read: it has ended by the time it could be read once more.
constexpr DWORD kSampleMs = 5;
// Each look at the dialog's status line, and each wait between looks, is a
// request to Wine's server, which the install needs for every file it makes
// (skinpack.exe is timed with no look at all): every 5 ms keeps the measure
// within 5 ms and leaves the server to the install.
constexpr DWORD kLookMs = 5;
constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * kKiB;

// The same bytes on every run and machine.
class Noise {
public:
    uint32_t Next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    size_t Below(size_t limit) { return Next() % limit; }

private:
    uint32_t state_ = 2463534242u;
};

// Layout text: compresses about five to one.
std::string TextData(Noise *noise, size_t size)
{
    std::string text;
    text.reserve(size + 160);
    while (text.size() < size) {
        char line[160];
        snprintf(line, sizeof line, "  <item id=\"%u\" x=\"%u\" y=\"%u\" colour=\"#%06x\" image=\"button_%u.bmp\"/>\n",
                 noise->Next() % 10000, noise->Next() % 640, noise->Next() % 480, noise->Next() & 0xFFFFFF,
                 noise->Next() % 100);
        text += line;
    }
    text.resize(size);
    return text;
}

// Rows of one shade with four bits of noise per byte: compresses to about 60%.
std::string BitmapData(Noise *noise, size_t size)
{
    std::string bits(size, '\0');
    const size_t row = 3 * 256;
    for (size_t i = 0; i < size; ++i)
        bits[i] = static_cast<char>(i / row + (noise->Next() & 0x0F));
    if (size >= 2)
        bits.replace(0, 2, "BM");
    return bits;
}

std::string Manifest(const std::string &name)
{
    return "<manifest type=\"skin\" name=\"" + name + "\" version=\"1.0\" author=\"Bench\"/>\n";
}

std::string Numbered(const char *pattern, int number)
{
    char name[96];
    snprintf(name, sizeof name, pattern, number);
    return name;
}

// About 150 entries and 5 MB: bitmaps, layout files and a few folders.
std::vector<PackageEntry> TypicalEntries()
{
    Noise noise;
    std::vector<PackageEntry> entries = {{"skin.xml", Manifest("Bench Typical")}};
    for (const char *folder : {"images/", "images/buttons/", "images/backgrounds/", "layout/"})
        entries.push_back({folder, ""});
    for (int i = 0; i < 100; ++i) {
        const char *folder = i < 60 ? "images/buttons/" : i < 90 ? "images/" : "images/backgrounds/";
        entries.push_back({folder + Numbered("bitmap%03d.bmp", i), BitmapData(&noise, 8 * kKiB + noise.Below(64 * kKiB))});
    }
    for (int i = 0; i < 45; ++i)
        entries.push_back({Numbered("layout/panel%02d.xml", i), TextData(&noise, 2 * kKiB + noise.Below(40 * kKiB))});
    return entries;
}

// The manifest and 10,000 small text entries in 20 folders.
std::vector<PackageEntry> ManyEntries()
{
    Noise noise;
    std::vector<PackageEntry> entries = {{"skin.xml", Manifest("Bench Many")}};
    for (int i = 0; i < 10000; ++i) {
        std::string folder = Numbered("strings/part%02d/", i % 20);
        entries.push_back({folder + Numbered("entry%05d.txt", i), TextData(&noise, 100 + noise.Below(900))});
    }
    return entries;
}

// The manifest and 65,536 stored entries of a few bytes or none, in no
// folder: one entry past 16 bits, and opening walks every name.
std::vector<PackageEntry> MostEntries()
{
    std::vector<PackageEntry> entries = {{"skin.xml", Manifest("Bench 65537")}};
    for (int i = 1; i < 65537; ++i)
        entries.push_back({Numbered("f%05d.txt", i), i % 4 ? std::to_string(i) : std::string(), true});
    return entries;
}

// The manifest and one 100 MiB bitmap.
std::vector<PackageEntry> HugeEntries()
{
    Noise noise;
    return {{"skin.xml", Manifest("Bench Huge")}, {"images/huge.bmp", BitmapData(&noise, 100 * kMiB)}};
}

struct Shape {
    const char *label;
    std::wstring path;
    int runs;
    bool openOnly;
};

ULONGLONG FileBytes(const std::wstring &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool BuildShape(const Shape &shape, std::vector<PackageEntry> entries)
{
    ULONGLONG data = 0;
    for (const PackageEntry &entry : entries)
        data += entry.data.size();
    if (!BuildPackage(shape.path, entries))
        return false;
    printf("package %s %u %llu %llu\n", shape.label, static_cast<unsigned>(entries.size()), data,
           FileBytes(shape.path));
    fflush(stdout);
    return true;
}

// Wine reads it from /proc/<pid>/status (VmHWM) of the process's Unix side.
size_t PeakKiB(HANDLE process)
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(process, &counters, sizeof counters))
        return 0;
    return counters.PeakWorkingSetSize / kKiB;
}

struct Sample {
    double ms = 0;
    size_t peakKiB = 0;
    bool ok = false;
};

void Report(const Shape &shape, const char *method, int run, const Sample &sample)
{
    printf("result %s %s %d %.1f %u %s\n", shape.label, method, run, sample.ms,
           static_cast<unsigned>(sample.peakKiB), sample.ok ? "ok" : "failed");
    fflush(stdout);
}

void AddTree(const std::wstring &folder, unsigned *files, ULONGLONG *bytes)
{
    for (const std::wstring &name : FilesBelow(folder)) {
        ++*files;
        *bytes += FileBytes(folder + L"\\" + name);
    }
}

// What a method left, so that the methods are seen to do the same work.
void ReportTree(const Shape &shape, const char *method, const std::wstring &folder)
{
    unsigned files = 0;
    ULONGLONG bytes = 0;
    AddTree(folder, &files, &bytes);
    printf("check %s %s %u %llu\n", shape.label, method, files, bytes);
    fflush(stdout);
}

struct Places {
    std::wstring client;
    std::wstring skins;
    std::wstring extracted;
};

void FreshFolder(const std::wstring &folder)
{
    RemoveTree(folder);
    CreateDirectoryW(folder.c_str(), nullptr);
}

// Sent, not posted, so it returns when the click's handler has returned.
bool PressInstall(HWND dialog)
{
    DWORD_PTR answer = 0;
    return SendMessageTimeoutW(dialog, WM_COMMAND, MAKEWPARAM(IDC_INSTALL, BN_CLICKED),
                               reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDC_INSTALL)), SMTO_NORMAL,
                               kInstallTimeoutMs, &answer) != 0;
}

// An install with part of the dialog hidden: a hidden window is not painted.
struct Variant {
    const char *method;
    int hiddenId;  // a control's id, 0 for the whole dialog, -1 for nothing
};

const Variant kVisible = {"install", -1};
const Variant kHiddenVariants[] = {
    {"install-hidden", 0}, {"install-no-status", IDC_STATUS}, {"install-no-progress", IDC_PROGRESS}};

void HidePart(const SkinRun &run, int id)
{
    ShowWindow(id ? GetDlgItem(run.window, id) : run.window, SW_HIDE);
    WaitUntilIdle(run);
}

// From process start until the dialog is shown with the pack's name, which
// WM_INITDIALOG sets after validating the package.
Sample OpenDialog(const Shape &shape, SkinRun *skin)
{
    Sample open;
    double start = NowMs();
    open.ok = StartSkin(L"\"" + shape.path + L"\"", skin) && IsInstallerDialog(skin->window) &&
              !ControlText(skin->window, IDC_NAME).empty();
    open.ms = NowMs() - start;
    open.peakKiB = open.ok ? PeakKiB(skin->process.hProcess) : 0;
    return open;
}

// The status line as the system keeps it for another process: read
// without a message, so the look neither waits for the dialog's next look
// at its queue nor costs it anything.
bool ShowsInstalled(HWND status)
{
    wchar_t text[64] = {};
    GetWindowTextW(status, text, 64);
    return wcscmp(text, kInstalled) == 0;
}

struct Press {
    HWND dialog;
    bool pressed;
};

DWORD WINAPI PressInBackground(void *context)
{
    Press *press = static_cast<Press *>(context);
    press->pressed = PressInstall(press->dialog);
    return 0;
}

// Install pressed until the user reads that the pack is installed; *ended
// is when the command has ended, what it replaced removed too.
Sample Install(const SkinRun &skin, double *ended = nullptr)
{
    Sample install;
    HWND status = GetDlgItem(skin.window, IDC_STATUS);
    Press press = {skin.window, false};
    double start = NowMs();
    double shown = -1;
    HANDLE thread = CreateThread(nullptr, 0, PressInBackground, &press, 0, nullptr);
    if (!thread)
        return install;
    while (WaitForSingleObject(thread, kLookMs) == WAIT_TIMEOUT) {
        if (shown < 0 && ShowsInstalled(status))
            shown = NowMs() - start;
    }
    CloseHandle(thread);
    double whole = NowMs() - start;
    install.ms = shown >= 0 ? shown : whole;
    install.ok = press.pressed && ControlText(skin.window, IDC_STATUS) == kInstalled;
    install.peakKiB = PeakKiB(skin.process.hProcess);
    if (ended)
        *ended = whole;
    return install;
}

// The same pack again over what the first install left: every file is
// replaced, as when a skin's next version names the same files.
void TimeUpgrade(const Shape &shape, const Places &places, int run)
{
    SkinRun skin;
    StopSkinOnExit stop(&skin);
    if (!OpenDialog(shape, &skin).ok)
        return;
    double ended = 0;
    Sample upgrade = Install(skin, &ended);
    if (run > 0)
        Report(shape, "upgrade", run, upgrade);
    upgrade.ms = ended;
    if (run > 0)
        Report(shape, "upgrade-ended", run, upgrade);
    if (run == 1)
        ReportTree(shape, "upgrade", places.skins);
}

void TimeInstaller(const Shape &shape, const Places &places, int run, const Variant &variant)
{
    bool visible = variant.hiddenId < 0;
    FreshFolder(places.skins);
    SetClientPath(places.client);
    SkinRun skin;
    StopSkinOnExit stop(&skin);
    Sample open = OpenDialog(shape, &skin);
    if (run > 0 && visible)
        Report(shape, "open", run, open);
    if (!open.ok || shape.openOnly)
        return;
    if (!visible)
        HidePart(skin, variant.hiddenId);
    Sample install = Install(skin);
    if (run > 0)
        Report(shape, variant.method, run, install);
    if (run == 1 && visible)
        ReportTree(shape, "install", places.skins);
    if (visible && install.ok)
        TimeUpgrade(shape, places, run);
}

std::wstring BesideMe(const wchar_t *leaf)
{
    std::wstring skin = SkinProgramPath();
    return skin.substr(0, skin.rfind(L'\\') + 1) + leaf;
}

HANDLE OpenNul()
{
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    return CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                       OPEN_EXISTING, 0, nullptr);
}

// Its listing of each file goes to NUL, as unzip -q prints nothing.
bool StartMiniunz(const std::wstring &arguments, PROCESS_INFORMATION *process)
{
    std::wstring program = BesideMe(L"miniunz.exe");
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    HANDLE nul = OpenNul();
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
    bool started = CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                  &startup, process) != FALSE;
    CloseHandle(nul);
    return started;
}

// The peak is read while it runs: once ended its Unix side is gone.
Sample WaitForMiniunz(const PROCESS_INFORMATION &process, double start)
{
    Sample sample;
    Deadline deadline(kExtractTimeoutMs);
    while (WaitForSingleObject(process.hProcess, kSampleMs) == WAIT_TIMEOUT && !deadline.Passed())
        sample.peakKiB = std::max(sample.peakKiB, PeakKiB(process.hProcess));
    sample.ms = NowMs() - start;
    DWORD code = 1;
    sample.ok = WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0 &&
                GetExitCodeProcess(process.hProcess, &code) && code == 0;
    if (!sample.ok)
        TerminateProcess(process.hProcess, 1);
    return sample;
}

Sample RunMiniunz(const std::wstring &arguments)
{
    PROCESS_INFORMATION process = {};
    double start = NowMs();
    if (!StartMiniunz(arguments, &process))
        return Sample();
    Sample sample = WaitForMiniunz(process, start);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return sample;
}

// -x keeps the entries' folders, -e writes every file into one folder.
void TimeMiniunz(const Shape &shape, const Places &places, int run, const char *method, const wchar_t *option)
{
    FreshFolder(places.extracted);
    Sample sample = RunMiniunz(std::wstring(option) + L" -o \"" + shape.path + L"\" -d \"" + places.extracted + L"\"");
    if (run == 0)
        return;
    Report(shape, method, run, sample);
    if (run == 1)
        ReportTree(shape, method, places.extracted);
}

// What starting a Windows program costs under Wine: miniunz printing its usage.
void TimeProgramStart(const Shape &shape, int runs)
{
    for (int run = 1; run <= runs; ++run)
        Report(shape, "start", run, RunMiniunz(L""));
}

// Run 0 warms the caches and is not reported.
void TimeShape(const Shape &shape, const Places &places, bool hidden)
{
    for (int run = shape.runs > 1 ? 0 : 1; run <= shape.runs; ++run) {
        TimeInstaller(shape, places, run, kVisible);
        if (shape.openOnly)
            continue;
        for (const Variant &variant : kHiddenVariants) {
            if (hidden)
                TimeInstaller(shape, places, run, variant);
        }
        TimeMiniunz(shape, places, run, "miniunz", L"-x");
        TimeMiniunz(shape, places, run, "miniunz-e", L"-e");
    }
}

struct Options {
    int runs = 1;
    int bigRuns = 1;
    bool hidden = false;
    bool install65537 = false;
    std::wstring only;
};

int Bench(const std::wstring &work, const Options &options)
{
    std::wstring packages = work + L"\\packages";
    FreshFolder(work);
    CreateDirectoryW(packages.c_str(), nullptr);
    Places places = {work + L"\\client", work + L"\\client\\Skins", work + L"\\miniunz"};
    CreateDirectoryW(places.client.c_str(), nullptr);
    bool openOnly = !options.install65537;
    Shape shapes[] = {{"typical", packages + L"\\typical.sks", options.runs, false},
                      {"many", packages + L"\\many.sks", options.bigRuns, false},
                      {"huge", packages + L"\\huge.sks", options.bigRuns, false},
                      {"65537", packages + L"\\65537.sks", openOnly ? options.runs : options.bigRuns, openOnly}};
    if (!BuildShape(shapes[0], TypicalEntries()) || !BuildShape(shapes[1], ManyEntries()) ||
        !BuildShape(shapes[2], HugeEntries()) || !BuildShape(shapes[3], MostEntries()))
        return 1;
    TimeProgramStart(shapes[0], options.runs);
    for (const Shape &shape : shapes) {
        if (options.only.empty() || options.only == Widen(shape.label))
            TimeShape(shape, places, options.hidden);
    }
    FreshFolder(places.skins);
    RemoveTree(places.extracted);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: bench_driver <work folder> <runs> <runs for the large shapes> [--hidden] "
                        "[--install-65537] [--only <shape>]\n");
        return 2;
    }
    Options options;
    options.runs = std::max(1, _wtoi(argv[2]));
    options.bigRuns = std::max(1, _wtoi(argv[3]));
    for (int i = 4; i < argc; ++i) {
        if (wcscmp(argv[i], L"--hidden") == 0)
            options.hidden = true;
        else if (wcscmp(argv[i], L"--install-65537") == 0)
            options.install65537 = true;
        else if (wcscmp(argv[i], L"--only") == 0 && i + 1 < argc)
            options.only = argv[++i];
    }
    return Bench(argv[1], options);
}

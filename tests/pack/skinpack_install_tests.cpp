// skinpack.exe install, run as a script runs it: it must leave the Skins
// folder exactly as the real dialog's Install leaves it, take its turn with
// a dialog installing at the same time, undo itself when interrupted, and
// say what happened in its line, its JSON and its exit code.
#include "skinpack_fixture.h"
#include "case_names.h"
#include "process_helpers.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

const std::string kFirstManifest = "<manifest type=\"skin\" name=\"Night\" version=\"1\"/>";
const std::string kSecondManifest = "<manifest type=\"skin\" name=\"Night\" version=\"2\"/>";
const std::string kGermanManifest = "<manifest type=\"language\" name=\"Deutsch\"/>";

// Version 1 of the skin with a file of the user's own beside it.
const FolderContents kFirstVersion = {{L"Skins\\", ""},
                                      {L"Skins\\Night\\", ""},
                                      {L"Skins\\Night\\skin.xml", kFirstManifest},
                                      {L"Skins\\Night\\a.bmp", "a 1"},
                                      {L"Skins\\Night\\c.bmp", "c 1"},
                                      {L"Skins\\Night\\mine.cfg", "the user's own"}};

// Version 2 replaces a.bmp and adds two files; it leaves c.bmp to version 1.
std::vector<PackageEntry> SecondVersion(const std::vector<PackageEntry> &more = {})
{
    std::vector<PackageEntry> entries = {
        {"skin.xml", kSecondManifest}, {"images/a.bmp", "a 2"}, {"only2.bmp", "new in 2"}, {"b.bmp", "b 2"}};
    entries.insert(entries.end(), more.begin(), more.end());
    return entries;
}

FolderContents With(FolderContents contents, const FolderContents &more)
{
    for (const auto &[name, bytes] : more)
        contents[name] = bytes;
    return contents;
}

// Folders (names ending in '\\') and files below root, in the map's order,
// which puts every folder before what it holds.
void WriteContents(const std::wstring &root, const FolderContents &contents)
{
    for (const auto &[name, bytes] : contents) {
        std::wstring path = root + L"\\" + name;
        if (name.back() == L'\\') {
            ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << Narrow(name);
        } else {
            ASSERT_TRUE(WriteFileBytes(path, bytes)) << Narrow(name);
        }
    }
}

// What a skin's install leaves: the pack's files flattened into the skin's
// folder, a later entry of a base name winning, beside what was there.
FolderContents Installed(FolderContents contents, const std::vector<PackageEntry> &entries)
{
    for (const PackageEntry &entry : entries) {
        std::string base = entry.name.substr(entry.name.find_last_of("/\\") + 1);
        if (!base.empty())
            contents[L"Skins\\Night\\" + Widen(base)] = entry.data;
    }
    return contents;
}

const std::string kLastData = Incompressible(3000);

const wchar_t *DialogSuccess(const std::string &target)
{
    return target == "Languages" ? kLanguageSuccess : kSuccess;
}

// A second client folder as long as the fixture's, for skinpack; the
// fixture's own is the dialog's, through the client's Path.
class SkinpackInstall : public Skinpack {
protected:
    void SetUp() override
    {
        Skinpack::SetUp();
        ownClient = folder + L"\\" + std::wstring(client.size() - folder.size() - 1, L'p');
        ASSERT_TRUE(CreateDirectoryW(ownClient.c_str(), nullptr));
    }

    ConsoleRun Install(const std::vector<std::wstring> &packs, const std::vector<std::wstring> &options = {})
    {
        std::vector<std::wstring> arguments = {L"install", L"--base", ownClient};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.insert(arguments.end(), packs.begin(), packs.end());
        ConsoleRun result = RunSkinpack(arguments);
        EXPECT_TRUE(result.finished);
        return result;
    }

    std::wstring ownClient;
};

// ---- the same outcome and the same folder as the dialog's ----

using Damage = bool (*)(const std::wstring &path);

struct InstallCase {
    const char *label;
    FolderContents before;  // below both client folders
    std::vector<PackageEntry> entries;
    Damage damage;        // applied to the built pack, or nullptr
    const char *outcome;  // installed, refused or failed
    std::string said;     // installed: the folder below Skins; otherwise how the first cause begins
    unsigned files;       // installed: how many files the line counts
    const char *kept = "";  // installed: what the line says it kept of the user's
};

// Laid out by hand, the files of a version before are vouched for by no
// record: those the pack replaces with other bytes stay beside it.
const char kFirstVersionKept[] =
    "; kept a.bmp beside the new one as a.bmp.yours; kept skin.xml beside the new one as skin.xml.yours";

void PrintTo(const InstallCase &row, std::ostream *out)
{
    *out << row.label;
}

const InstallCase kInstallCases[] = {
    {"first skin into a client without Skins", {},
     SkinWith({{"images/", ""}, {"images/back.bmp", kPicture}, {"sounds/click.wav", "RIFF"}}), nullptr, "installed",
     "Night", 3},
    {"entries flattened and the later one winning", {{L"Skins\\", ""}, {L"Skins\\Languages\\", ""}},
     SkinWith({{"images/back.bmp", "BM back"}, {"images\\icons\\play.bmp", "BM play"}, {"a/x.bmp", "first"},
               {"b\\x.bmp", "second"}, {"empty.txt", ""}}),
     nullptr, "installed", "Night", 5},
    {"language pack beside another",
     {{L"Skins\\", ""}, {L"Skins\\Languages\\", ""}, {L"Skins\\Languages\\German.xml", kGermanManifest},
      {L"Skins\\Languages\\flags.gif", "German flags"}},
     {{"English.xml", kLanguageManifest}, {"flags/flags.gif", "English flags"}, {"en.gif", "GIF"}}, nullptr,
     "installed", "Languages", 3, "; kept flags.gif beside the new one as flags.gif.yours"},
    {"upgrade keeping the user's files", kFirstVersion, SecondVersion(), nullptr, "installed", "Night", 4,
     kFirstVersionKept},

    {"entry climbing out", kFirstVersion, SkinWith({{"../x", "x"}}), nullptr, "refused", "../x: ", 0},
    {"not a zip", kFirstVersion, {}, [](const std::wstring &p) { return WriteFileBytes(p, "plain text\n"); },
     "refused", "", 0},

    {"folder where a file of the pack goes", With(kFirstVersion, {{L"Skins\\Night\\only2.bmp\\", ""}}),
     SecondVersion(), nullptr, "failed", "only2.bmp: a folder stands where", 0},
    {"last entry failing its CRC", kFirstVersion, SecondVersion({{"c.bmp", kLastData, true}}),
     [](const std::wstring &p) { return CorruptEntryCrc(p, kLastData); }, "failed", "c.bmp: ", 0},
    {"language pack on a client without Languages", {{L"Skins\\", ""}},
     {{"English.xml", kLanguageManifest}, {"en.gif", "GIF"}}, nullptr, "failed", "", 0},
    {"skin without a name", kFirstVersion, SkinWith({{"back.bmp", kPicture}}, "<manifest type=\"skin\"/>"), nullptr,
     "failed", "", 0},
};

class InstallAgreement : public SkinpackInstall, public testing::WithParamInterface<InstallCase> {};

// The same pack into two client folders prepared alike: skinpack into one,
// the dialog into the other. The outcome and every name and byte below the
// two folders agree; what is not installed leaves its folder as it was.
TEST_P(InstallAgreement, LeavesWhatTheDialogLeaves)
{
    const InstallCase &row = GetParam();
    WriteContents(ownClient, row.before);
    WriteContents(client, row.before);
    ASSERT_EQ(ContentsBelow(ownClient), row.before);
    std::wstring pack = folder + L"\\pack.sks";
    if (!row.entries.empty()) {
        ASSERT_TRUE(BuildPackage(pack, row.entries));
    }
    if (row.damage) {
        ASSERT_TRUE(row.damage(pack));
    }

    ConsoleRun result = Install({pack});
    std::string outcome = row.outcome;
    std::string line = Narrow(pack) + ": " + outcome;
    if (outcome == "installed") {
        EXPECT_EQ(result.out, line + " into " + Narrow(ownClient) + "\\Skins\\" + row.said + " (" +
                                  std::to_string(row.files) + " files)" + row.kept + "\n");
    } else {
        EXPECT_EQ(result.out.rfind(line + ": " + row.said, 0), 0u) << result.out;
        EXPECT_EQ(LinesAfter(result.out, "").size(), 1u) << result.out;
    }
    EXPECT_EQ(result.exitCode, outcome == "installed" ? 0u : 1u);
    EXPECT_EQ(result.err, "");

    Open(pack);
    ASSERT_TRUE(dialog);
    if (outcome == "refused") {
        EXPECT_EQ(ControlText(dialog, IDC_STATUS), kRefusal);
        EXPECT_FALSE(ControlEnabled(dialog, IDC_INSTALL));
    } else {
        ASSERT_TRUE(ControlEnabled(dialog, IDC_INSTALL)) << Narrow(ControlText(dialog, IDC_STATUS));
        ASSERT_TRUE(PressButton(dialog, IDC_INSTALL));
        EXPECT_EQ(ControlText(dialog, IDC_STATUS), outcome == "installed" ? DialogSuccess(row.said) : kFailure);
    }
    StopSkin(&run);

    FolderContents installed = ContentsBelow(ownClient);
    EXPECT_EQ(installed, ContentsBelow(client));
    if (outcome == "installed") {
        EXPECT_NE(installed, row.before);
    } else {
        EXPECT_EQ(installed, row.before);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, InstallAgreement, testing::ValuesIn(kInstallCases), CaseName<InstallCase>);

// ---- a dialog installing at the same time ----

// Thousands of small files, then a large entry that cannot be compressed:
// an install long enough to start another one beside it.
std::vector<PackageEntry> SlowSecondVersion()
{
    std::vector<PackageEntry> more;
    for (int i = 0; i < 2000; ++i)
        more.push_back({"images/f" + std::to_string(i) + ".bmp", "BM", true});
    more.push_back({"big.bmp", Incompressible(16u * 1024u * 1024u), true});
    return SecondVersion(more);
}

// Whether a file of this name has data in a folder that the install made
// beside the skin's: the install is writing its last entry.
bool StagedWithData(const std::wstring &skins, const std::wstring &name)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((skins + L"\\~*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    bool has = false;
    do {
        WIN32_FILE_ATTRIBUTE_DATA data;
        std::wstring path = skins + L"\\" + found.cFileName + L"\\" + name;
        has = has || (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) && data.nFileSizeLow > 0);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return has;
}

bool WaitForStagedData(const std::wstring &skins, const std::wstring &name)
{
    Deadline deadline(60000);
    while (!StagedWithData(skins, name) && !deadline.Passed())
        Sleep(5);
    return StagedWithData(skins, name);
}

// Both orders: the dialog installing when skinpack starts, and skinpack
// installing when Install is pressed. The one that comes second waits for
// the first, and both land; the folder then holds version 2 exactly with
// what version 1 and the user left, and nothing of either install.
TEST_F(SkinpackInstall, TakesItsTurnWithTheDialog)
{
    std::vector<PackageEntry> entries = SlowSecondVersion();
    std::wstring pack = folder + L"\\slow.sks";
    ASSERT_TRUE(BuildPackage(pack, entries));
    FolderContents expected = Installed(kFirstVersion, entries);
    expected[L"Skins\\Night\\a.bmp.yours"] = "a 1";
    expected[L"Skins\\Night\\skin.xml.yours"] = kFirstManifest;
    std::vector<std::wstring> arguments = {L"install", L"--base", client, pack};
    std::string installedLine = Narrow(pack) + ": installed into " + Narrow(skins) + "\\Night (2005 files)";
    auto pressInstall = [&] {
        ASSERT_TRUE(PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDC_INSTALL, BN_CLICKED),
                                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDC_INSTALL))));
    };

    for (bool dialogFirst : {true, false}) {
        SCOPED_TRACE(dialogFirst ? "the dialog first" : "skinpack first");
        RemoveTree(skins);
        WriteContents(client, kFirstVersion);
        Open(pack);
        ASSERT_TRUE(dialog);
        if (dialogFirst) {
            pressInstall();
            Deadline installing(20000);
            while (ControlText(dialog, IDC_STATUS).rfind(L"Installing (", 0) != 0 && !installing.Passed())
                Sleep(5);
        }
        ConsoleProgram skinpack(ProgramBesideTests(L"skinpack.exe"), arguments);
        ASSERT_TRUE(skinpack.Started());
        if (!dialogFirst) {
            ASSERT_TRUE(WaitForStagedData(skins, L"f0.bmp"));
            pressInstall();
        }

        bool sawWaiting = false;
        bool skinpackEndedFirst = false;
        std::wstring status;
        for (Deadline deadline(120000); !deadline.Passed(); Sleep(10)) {
            bool skinpackRunning = skinpack.Running();
            status = ControlText(dialog, IDC_STATUS);
            sawWaiting = sawWaiting || status == L"Waiting for another install to finish...";
            // Close is usable again once the install has ended.
            if ((status == kSuccess || status == kFailure) && ControlEnabled(dialog, IDOK))
                break;
            skinpackEndedFirst = skinpackEndedFirst || !skinpackRunning;
        }
        EXPECT_EQ(status, kSuccess);
        ConsoleRun result = skinpack.Finish(120000);
        StopSkin(&run);
        EXPECT_EQ(result.exitCode, 0u) << result.out << result.err;
        // The first install keeps what no record vouches for; the second finds it recorded.
        EXPECT_EQ(WithoutCarriageReturns(result.out), installedLine + (dialogFirst ? "" : kFirstVersionKept) + "\n");
        if (dialogFirst) {
            EXPECT_FALSE(skinpackEndedFirst) << "skinpack did not wait for the dialog's install";
        } else {
            EXPECT_TRUE(sawWaiting) << "the dialog did not wait for skinpack's install";
        }
        EXPECT_TRUE(ContentsBelow(client) == expected) << "not version 2 exactly with the user's file";
    }
}

// ---- interrupted ----

// Ctrl+C or Ctrl+Break typed into the program's own console window, sent
// from inside that console, which the test joins for the moment. Ctrl+C
// goes to every process of the console, the test too: it takes its own
// before it leaves. Returns the error when the system would not send it,
// WAIT_TIMEOUT when the test's own never came.
HANDLE ownCtrlC;

BOOL WINAPI TakeCtrlC(DWORD event)
{
    if (event != CTRL_C_EVENT)
        return FALSE;
    SetEvent(ownCtrlC);
    return TRUE;
}

DWORD TypeIntoConsoleOf(DWORD processId, DWORD event)
{
    FreeConsole();
    if (!AttachConsole(processId))
        return GetLastError();
    ownCtrlC = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(TakeCtrlC, TRUE);
    // Ctrl+Break goes to a process group, named by its first process.
    DWORD error = GenerateConsoleCtrlEvent(event, event == CTRL_BREAK_EVENT ? processId : 0) ? 0 : GetLastError();
    if (!error && event == CTRL_C_EVENT && WaitForSingleObject(ownCtrlC, 10000) != WAIT_OBJECT_0)
        error = WAIT_TIMEOUT;
    FreeConsole();
    SetConsoleCtrlHandler(TakeCtrlC, FALSE);
    CloseHandle(ownCtrlC);
    return error;
}

struct InterruptCase {
    const char *label;
    DWORD event;
    DWORD creationFlags;
};

void PrintTo(const InterruptCase &row, std::ostream *out)
{
    *out << row.label;
}

// Ctrl+C is ignored by a process started as a new process group, so it
// goes to one that shares its console with no other program.
const InterruptCase kInterruptCases[] = {
    {"Ctrl+C", CTRL_C_EVENT, CREATE_NEW_CONSOLE},
    {"Ctrl+Break", CTRL_BREAK_EVENT, CREATE_NEW_CONSOLE | CREATE_NEW_PROCESS_GROUP},
};

class Interrupted : public SkinpackInstall, public testing::WithParamInterface<InterruptCase> {};

// Interrupted while it writes the pack's last entry: the install is undone,
// the line says so, the exit code is 1, and version 1 with the user's file
// is there as it was, with nothing of the install beside it.
TEST_P(Interrupted, UndoesTheInstall)
{
    WriteContents(client, kFirstVersion);
    std::wstring pack = folder + L"\\slow.sks";
    ASSERT_TRUE(BuildPackage(pack, SlowSecondVersion()));
    ConsoleProgram skinpack(ProgramBesideTests(L"skinpack.exe"), {L"install", L"--base", client, pack},
                            GetParam().creationFlags);
    ASSERT_TRUE(skinpack.Started());
    ASSERT_TRUE(WaitForStagedData(skins, L"big.bmp"));
    DWORD error = TypeIntoConsoleOf(skinpack.ProcessId(), GetParam().event);
    if (error && GetParam().event == CTRL_BREAK_EVENT)
        GTEST_SKIP() << "this system does not send Ctrl+Break to a console (error " << error << ")";
    ASSERT_EQ(error, 0u);
    ConsoleRun result = skinpack.Finish(60000);
    EXPECT_EQ(result.exitCode, 1u) << result.out << result.err;
    EXPECT_EQ(WithoutCarriageReturns(result.out), Narrow(pack) + ": interrupted\n");
    EXPECT_TRUE(ContentsBelow(client) == kFirstVersion) << "version 1 not as it was";
}

INSTANTIATE_TEST_SUITE_P(Table, Interrupted, testing::ValuesIn(kInterruptCases), CaseName<InterruptCase>);

// ---- the outcome for scripts ----

// One object for one pack, an array in the order given for several; exit
// code 1 when any pack was not installed.
TEST_F(SkinpackInstall, JsonTellsEachPacksOutcome)
{
    std::wstring good = folder + L"\\good.sks";
    std::wstring refused = folder + L"\\refused.sks";
    std::wstring failing = folder + L"\\failing.sks";
    ASSERT_TRUE(BuildPackage(good, SkinWith({{"images/back.bmp", kPicture}})));
    ASSERT_TRUE(BuildPackage(refused, SkinWith({{"../x", "x"}})));
    ASSERT_TRUE(BuildPackage(failing, SkinWith({{"back.bmp", kPicture}}, "<manifest type=\"skin\"/>")));
    std::string target = Narrow(ownClient) + "\\Skins\\Night";
    auto expectOutcome = [&](const Report &report, const std::wstring &pack) {
        EXPECT_EQ(report.pack, Narrow(pack));
        if (pack == good) {
            EXPECT_EQ(report.outcome, "installed");
            EXPECT_EQ(report.causes, std::vector<std::string>());
            EXPECT_EQ(report.target, target);
            EXPECT_EQ(report.files, 2);
            return;
        }
        EXPECT_EQ(report.outcome, pack == refused ? "refused" : "failed");
        ASSERT_FALSE(report.causes.empty());
        if (pack == refused) {
            EXPECT_EQ(report.causes[0].rfind("../x: ", 0), 0u) << report.causes[0];
        }
        EXPECT_EQ(report.target, "");
        EXPECT_EQ(report.files, 0);
    };

    ConsoleRun all = Install({good, refused, failing}, {L"--json"});
    EXPECT_EQ(all.exitCode, 1u);
    EXPECT_EQ(all.err, "");
    std::vector<Report> reports;
    ASSERT_TRUE(ParseReports(all.out, &reports)) << all.out;
    ASSERT_EQ(reports.size(), 3u);
    expectOutcome(reports[0], good);
    expectOutcome(reports[1], refused);
    expectOutcome(reports[2], failing);

    for (const std::wstring &pack : {good, refused, failing}) {
        ConsoleRun alone = Install({pack}, {L"--json"});
        EXPECT_EQ(alone.exitCode, pack == good ? 0u : 1u) << Narrow(pack);
        Report report;
        ASSERT_TRUE(ParseReport(alone.out, &report)) << alone.out;
        expectOutcome(report, pack);
    }
    EXPECT_EQ(FilesBelow(ownClient), (std::vector<std::wstring>{L"Skins\\Night\\back.bmp", L"Skins\\Night\\skin.xml"}));
}

// Nothing installed, nothing on standard output, a message that names what
// is wrong, and exit code 2. A mistyped --base is never made.
TEST_F(SkinpackInstall, ArgumentsItCannotUseEndWithExitCodeTwo)
{
    std::wstring pack = Build(SkinWith({{"back.bmp", kPicture}}));
    std::wstring aFile = folder + L"\\client.txt";
    std::wstring mistyped = folder + L"\\no-such\\client";
    ASSERT_TRUE(WriteFileBytes(aFile, "not a folder"));
    const struct {
        std::vector<std::wstring> arguments;
        std::string named;
    } cases[] = {
        {{L"install"}, "a command and a pack"},
        {{L"install", L"--base", ownClient}, "a command and a pack"},
        {{L"install", L"--force", L"--base", ownClient, pack}, "unknown option --force"},
        {{L"install", L"--base", ownClient, pack, L"-o", folder + L"\\out.sks"}, "-o belongs to build"},
        {{L"install", pack, L"--base"}, "--base needs a folder"},
        {{L"install", L"--base", aFile, pack}, "--base " + Narrow(aFile) + " is a file"},
        {{L"install", L"--base", mistyped, pack}, "--base " + Narrow(mistyped) + ": no such folder"},
    };
    for (const auto &row : cases) {
        std::string shown;
        ConsoleRun result = RunExpectingExitTwo(row.arguments, &shown);
        EXPECT_EQ(result.err.rfind("skinpack: " + row.named, 0), 0u) << shown << ": " << result.err;
    }
    EXPECT_EQ(ContentsBelow(ownClient), FolderContents{});
    EXPECT_EQ(GetFileAttributesW((folder + L"\\no-such").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(ReadFileBytes(aFile), "not a folder");
}

// Asked for JSON, a failure to run is JSON too, on standard output.
TEST_F(SkinpackInstall, JsonAnswersEvenWhenItCannotRun)
{
    std::wstring pack = Build(SkinWith({{"back.bmp", kPicture}}));
    ConsoleRun result = RunSkinpack({L"install", L"--json", L"--base", L"C:\\no-such-client", pack});
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_EQ(result.out, "{\"error\": \"--base C:\\\\no-such-client: no such folder; name the client's existing "
                          "folder\"}\n");
}

// R: shows S: read-only: the cause names the Skins folder that cannot be
// written, not the installer's own file in it.
TEST_F(SkinpackInstall, SkinsFolderWithoutWriteAccessIsNamed)
{
    if (GetFileAttributesW(L"R:\\") == INVALID_FILE_ATTRIBUTES || GetFileAttributesW(L"S:\\") == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "no read-only drive mapped as R:";
    RemoveTree(L"S:\\skinpack-client");
    ASSERT_TRUE(CreateDirectoryW(L"S:\\skinpack-client", nullptr));
    ASSERT_TRUE(CreateDirectoryW(L"S:\\skinpack-client\\Skins", nullptr));
    std::wstring pack = Build(SkinWith({{"back.bmp", kPicture}}));
    ConsoleRun result = RunSkinpack({L"install", L"--base", L"R:\\skinpack-client", pack});
    RemoveTree(L"S:\\skinpack-client");
    EXPECT_EQ(result.exitCode, 1u);
    std::string cause = Narrow(pack) + ": failed: the Skins folder R:\\skinpack-client\\Skins cannot be written: ";
    EXPECT_EQ(result.out.rfind(cause, 0), 0u) << result.out;
    EXPECT_GT(result.out.size(), cause.size() + 2) << "no reason given";
}

// Without --base the pack goes where the dialog puts it: below the client's
// Path in the registry.
TEST_F(SkinpackInstall, WithoutBaseInstallsIntoTheClientsFolder)
{
    std::wstring pack = Build(SkinWith({{"back.bmp", kPicture}}));
    ConsoleRun result = RunSkinpack({L"install", pack});
    EXPECT_EQ(result.exitCode, 0u) << result.err;
    EXPECT_EQ(result.out, Narrow(pack) + ": installed into " + Narrow(skins) + "\\Night (2 files)\n");
    EXPECT_EQ(FilesBelow(client), (std::vector<std::wstring>{L"Skins\\Night\\back.bmp", L"Skins\\Night\\skin.xml"}));
}

// Relative paths name what they name where skinpack was started: also
// once the Skins folder is there, and for the packs after the first.
TEST_F(SkinpackInstall, RelativePathsNameWhatWasTyped)
{
    ASSERT_TRUE(BuildPackage(folder + L"\\night.sks", SkinWith({{"back.bmp", kPicture}})));
    const std::string day = "<manifest type=\"skin\" name=\"Day\"/>";
    ASSERT_TRUE(BuildPackage(folder + L"\\day.sks", SkinWith({{"back.bmp", "day"}}, day)));
    for (const std::wstring &skinsFolder : {skins, ownClient + L"\\Skins"})
        ASSERT_TRUE(CreateDirectoryW(skinsFolder.c_str(), nullptr));
    wchar_t started[MAX_PATH];
    ASSERT_TRUE(GetCurrentDirectoryW(MAX_PATH, started));
    ASSERT_TRUE(SetCurrentDirectoryW(folder.c_str()));
    std::wstring ownName = ownClient.substr(folder.size() + 1);
    ConsoleRun withBase = RunSkinpack({L"install", L"--base", ownName, L"night.sks", L"day.sks"});
    ConsoleRun withoutBase = RunSkinpack({L"install", L"night.sks", L"day.sks"});
    SetCurrentDirectoryW(started);
    EXPECT_EQ(withBase.exitCode, 0u) << withBase.out;
    EXPECT_EQ(withBase.out, "night.sks: installed into " + Narrow(ownName) + "\\Skins\\Night (2 files)\n" +
                                "day.sks: installed into " + Narrow(ownName) + "\\Skins\\Day (2 files)\n");
    EXPECT_EQ(withoutBase.exitCode, 0u) << withoutBase.out;
    std::vector<std::wstring> installed = {L"Skins\\Day\\back.bmp", L"Skins\\Day\\skin.xml", L"Skins\\Night\\back.bmp",
                                           L"Skins\\Night\\skin.xml"};
    EXPECT_EQ(FilesBelow(ownClient), installed);
    EXPECT_EQ(FilesBelow(client), installed);
}

// The system's own words for an error, as it gives them.
std::string SystemWords(DWORD error)
{
    wchar_t *text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string words = text ? Narrow(text) : "";
    LocalFree(text);
    while (!words.empty() && strchr("\r\n ", words.back()))
        words.pop_back();
    return words;
}

// A file of the installed skin held open without sharing: the upgrade
// fails, its cause names the file and gives the system's words for a
// sharing violation, and the installed skin is as it was.
TEST_F(SkinpackInstall, FailureNamesTheFileAndTheSystemsWords)
{
    WriteContents(ownClient, kFirstVersion);
    std::wstring pack = Build(SecondVersion());
    std::string cause = "skin.xml: " + SystemWords(ERROR_SHARING_VIOLATION);
    ASSERT_NE(cause, "skin.xml: ");
    HANDLE held = CreateFileW((ownClient + L"\\Skins\\Night\\skin.xml").c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ConsoleRun text = Install({pack});
    ConsoleRun json = Install({pack}, {L"--json"});
    CloseHandle(held);
    EXPECT_EQ(text.exitCode, 1u);
    EXPECT_EQ(text.out, Narrow(pack) + ": failed: " + cause + "\n");
    Report report;
    ASSERT_TRUE(ParseReport(json.out, &report)) << json.out;
    EXPECT_EQ(report.outcome, "failed");
    EXPECT_EQ(report.causes, std::vector<std::string>{cause});
    EXPECT_EQ(ContentsBelow(ownClient), kFirstVersion);
}

}  // namespace

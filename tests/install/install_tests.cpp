// Installs through the real dialog into folders of the test prefix, with the
// client's "Path" set in the prefix's registry: files written, outcomes and
// button states, and that a failed install never loses an installed file.
#include "install_fixture.h"
#include "case_names.h"

#include <gtest/gtest.h>

namespace {

TEST_F(Install, SkinIsFlattenedIntoItsOwnFolder)
{
    Open({{"skin.xml", kSkinManifest},
          {"images/", ""},
          {"images/back.bmp", "BM back"},
          {"images\\icons\\play.bmp", "BM play"},
          {"empty.txt", ""}});
    EXPECT_EQ(PressInstall(), kSuccess);
    ExpectButtons(false, true, false);
    ProgressState progress = ReadProgress(dialog, IDC_PROGRESS);
    EXPECT_EQ(progress.high, 5);
    EXPECT_EQ(progress.position, 5);
    std::vector<std::wstring> expected = {L"Night\\back.bmp", L"Night\\empty.txt", L"Night\\play.bmp", L"Night\\skin.xml"};
    EXPECT_EQ(FilesBelow(skins), expected);
    EXPECT_EQ(ReadFileBytes(skins + L"\\Night\\play.bmp"), "BM play");
    EXPECT_EQ(ReadFileBytes(skins + L"\\Night\\skin.xml"), kSkinManifest);
    EXPECT_EQ(ReadFileBytes(skins + L"\\Night\\empty.txt"), "");
}

TEST_F(Install, LaterEntryOfTheSameBaseNameWins)
{
    InstallOnce({{"skin.xml", kSkinManifest}, {"a/x.bmp", "first"}, {"b\\x.bmp", "second"}});
    EXPECT_EQ(ReadFileBytes(skins + L"\\Night\\x.bmp"), "second");
}

TEST_F(Install, NestedSkinNameMakesNestedFolders)
{
    InstallOnce({{"skin.xml", "<manifest name=\"Themes/Night Blue\"/>"}, {"back.bmp", "BM"}});
    EXPECT_TRUE(Exists(skins + L"\\Themes\\Night Blue\\back.bmp"));
}

TEST_F(Install, ReusedSkinFolderKeepsOtherFiles)
{
    CreateDirectoryW(skins.c_str(), nullptr);
    CreateDirectoryW((skins + L"\\Night").c_str(), nullptr);
    ASSERT_TRUE(WriteFileBytes(skins + L"\\Night\\mine.cfg", "kept"));
    ASSERT_TRUE(WriteFileBytes(skins + L"\\Night\\back.bmp", "old"));
    InstallOnce({{"skin.xml", kSkinManifest}, {"back.bmp", "new"}});
    EXPECT_EQ(ReadFileBytes(skins + L"\\Night\\mine.cfg"), "kept");
    EXPECT_EQ(ReadFileBytes(skins + L"\\Night\\back.bmp"), "new");
}

TEST_F(Install, LanguagePackGoesIntoTheSharedLanguagesFolder)
{
    CreateDirectoryW(skins.c_str(), nullptr);
    CreateDirectoryW((skins + L"\\Languages").c_str(), nullptr);
    Open({{"English.xml", "<manifest type=\"language\" name=\"English\"/>"}, {"flags/en.gif", "GIF"}});
    EXPECT_EQ(PressInstall(), kLanguageSuccess);
    ExpectButtons(false, true, false);
    std::vector<std::wstring> expected = {L"Languages\\English.xml", L"Languages\\en.gif"};
    EXPECT_EQ(FilesBelow(skins), expected);
}

TEST_F(Install, LanguagePackWithoutLanguagesFolderFailsInSkinWords)
{
    Open({{"English.xml", "<manifest type=\"language\" name=\"English\"/>"}, {"en.gif", "GIF"}});
    EXPECT_EQ(PressInstall(), kFailure);
    ExpectButtons(true, true, false);
    EXPECT_EQ(ReadProgress(dialog, IDC_PROGRESS).position, 2);
    EXPECT_TRUE(FilesBelow(client).empty());
}

TEST_F(Install, WithoutPathTheInstallersFolderIsUsed)
{
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Veltrane");
    std::wstring program = SkinProgramPath();
    std::wstring ownSkins = program.substr(0, program.rfind(L'\\')) + L"\\Skins";
    RemoveTree(ownSkins);
    InstallOnce({{"skin.xml", "<manifest name=\"Fallback Test\"/>"}, {"back.bmp", "BM"}});
    EXPECT_TRUE(Exists(ownSkins + L"\\Fallback Test\\back.bmp"));
    RemoveTree(ownSkins);
}

// A bad CRC on an entry that replaces a good file: the good file survives
// whole, no temporary file is left, and the install reports failure.
TEST_F(Install, BadCrcNeverReplacesAnInstalledFile)
{
    InstallOnce({{"skin.xml", kSkinManifest}, {"back.bmp", "good picture"}});
    std::string bad = "evil picture!";
    std::wstring path = folder + L"\\bad.sks";
    ASSERT_TRUE(BuildPackage(path, {{"skin.xml", kSkinManifest}, {"back.bmp", bad}}));
    ASSERT_TRUE(CorruptEntryCrc(path, bad));
    OpenPackage(path);
    EXPECT_EQ(PressInstall(), kFailure);
    EXPECT_EQ(ReadFileBytes(skins + L"\\Night\\back.bmp"), "good picture");
    std::vector<std::wstring> expected = {L"back.bmp", L"skin.xml"};
    EXPECT_EQ(FilesBelow(skins + L"\\Night"), expected);
}

TEST_F(Install, DamagedDataFailsAndKeepsTheEarlierFile)
{
    InstallOnce({{"skin.xml", kSkinManifest}, {"back.bmp", "good picture"}});
    std::wstring path = folder + L"\\damaged.sks";
    ASSERT_TRUE(BuildPackage(path, {{"skin.xml", kSkinManifest}, {"back.bmp", std::string(4000, 'z')}}));
    ASSERT_TRUE(DamageEntryData(path, 1));
    OpenPackage(path);
    EXPECT_EQ(PressInstall(), kFailure);
    EXPECT_EQ(ReadFileBytes(skins + L"\\Night\\back.bmp"), "good picture");
    EXPECT_EQ(FilesBelow(skins + L"\\Night").size(), 2u);
}

// A first install that fails leaves no trace, not even the folders it made.
TEST_F(Install, FailedFirstInstallLeavesNothing)
{
    std::wstring path = folder + L"\\damaged.sks";
    std::string last = Incompressible(4000);
    ASSERT_TRUE(BuildPackage(path, {{"skin.xml", "<manifest name=\"Themes/Night\"/>"}, {"a.bmp", "a"}, {"b.bmp", last}}));
    ASSERT_TRUE(CorruptEntryCrc(path, last));
    OpenPackage(path);
    EXPECT_EQ(PressInstall(), kFailure);
    EXPECT_EQ(ContentsBelow(client), FolderContents{});
}

// A target folder too long for a temporary name of the usual length: the
// replacement's name is made to fit wherever the target fits.
TEST_F(Install, LongTargetFolderIsReinstalled)
{
    std::wstring longClient = folder + L"\\long";
    CreateDirectoryW(longClient.c_str(), nullptr);
    SetClientPath(longClient);
    // The skin's folder comes after the client's folder and "\Skins\".
    std::string name(250 - (longClient.size() + 7), 'n');
    std::string manifest = "<manifest type=\"skin\" name=\"" + name + "\"/>";
    InstallOnce({{"skin.xml", manifest}, {"a.bmp", "old"}});
    std::wstring target = longClient + L"\\Skins\\" + Widen(name);
    ASSERT_EQ(target.size(), 250u);
    EXPECT_EQ(ReadFileBytes(target + L"\\a.bmp"), "old");
    InstallOnce({{"skin.xml", manifest}, {"a.bmp", "new"}, {"b.bmp", "added"}});
    EXPECT_EQ(ReadFileBytes(target + L"\\a.bmp"), "new");
    std::vector<std::wstring> expected = {L"a.bmp", L"b.bmp", L"skin.xml"};
    EXPECT_EQ(FilesBelow(target), expected);
}

// A target held open without sharing by another process: the install fails,
// the folder is untouched, and pressing Install again once it is free works.
TEST_F(Install, LockedTargetFailsThenRetrySucceeds)
{
    InstallOnce({{"skin.xml", kSkinManifest}, {"back.bmp", "old"}, {"front.bmp", "old front"}});
    FolderContents before = ContentsBelow(client);
    Open({{"skin.xml", kSkinManifest}, {"front.bmp", "new front"}, {"back.bmp", "new"}});
    std::wstring target = skins + L"\\Night\\back.bmp";
    HANDLE lock = CreateFileW(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    EXPECT_EQ(PressInstall(), kFailure);
    ExpectButtons(true, true, false);
    CloseHandle(lock);
    EXPECT_EQ(ContentsBelow(client), before);
    EXPECT_EQ(PressInstall(), kSuccess);
    ExpectButtons(false, true, false);
    FolderContents after = {{L"Skins\\", ""}, {L"Skins\\Night\\", ""}, {L"Skins\\Night\\skin.xml", kSkinManifest},
                            {L"Skins\\Night\\front.bmp", "new front"}, {L"Skins\\Night\\back.bmp", "new"}};
    EXPECT_EQ(ContentsBelow(client), after);
}

TEST_F(Install, FolderWhereAFileShouldGoFails)
{
    CreateDirectoryW(skins.c_str(), nullptr);
    CreateDirectoryW((skins + L"\\Night").c_str(), nullptr);
    CreateDirectoryW((skins + L"\\Night\\back.bmp").c_str(), nullptr);
    Open({{"skin.xml", kSkinManifest}, {"back.bmp", "BM"}});
    EXPECT_EQ(PressInstall(), kFailure);
}

struct RefusedCase {
    const char *label;
    std::vector<PackageEntry> entries;
};

// Packages that must install nothing at all, anywhere.
const RefusedCase kRefusedCases[] = {
    {"no name", {{"skin.xml", "<manifest type=\"skin\"/>"}, {"a.bmp", "x"}}},
    {"empty name", {{"skin.xml", "<manifest name=\"\"/>"}, {"a.bmp", "x"}}},
    {"climbing name", {{"skin.xml", "<manifest name=\"..\\..\\Escape\"/>"}, {"a.bmp", "x"}}},
    {"climbing with slashes", {{"skin.xml", "<manifest name=\"x/../../Escape\"/>"}, {"a.bmp", "x"}}},
    {"absolute name", {{"skin.xml", "<manifest name=\"\\Escape\"/>"}, {"a.bmp", "x"}}},
    {"drive name", {{"skin.xml", "<manifest name=\"C:\\Escape\"/>"}, {"a.bmp", "x"}}},
    {"UNC name", {{"skin.xml", "<manifest name=\"\\\\host\\share\"/>"}, {"a.bmp", "x"}}},
    {"device name", {{"skin.xml", "<manifest name=\"NUL\"/>"}, {"a.bmp", "x"}}},
    {"forbidden character", {{"skin.xml", "<manifest name=\"Ni?ght\"/>"}, {"a.bmp", "x"}}},
    {"device base name", {{"skin.xml", kSkinManifest}, {"good.bmp", "x"}, {"img/nul.bmp", "x"}}},
    {"device base name aux", {{"skin.xml", kSkinManifest}, {"aux.txt", "x"}}},
    {"alternate data stream", {{"skin.xml", kSkinManifest}, {"good.bmp", "x"}, {"a.bmp:x", "x"}}},
    {"dot dot base name", {{"skin.xml", kSkinManifest}, {"images/..", "x"}}},
    {"forbidden base character", {{"skin.xml", kSkinManifest}, {"a|b.bmp", "x"}}},
    {"path too long", {{"skin.xml", kSkinManifest}, {"good.bmp", "x"}, {std::string(240, 'p') + ".bmp", "x"}}},
};

class RefusedInstall : public Install, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedInstall, FailsBeforeWritingAnything)
{
    Open(GetParam().entries);
    EXPECT_EQ(PressInstall(), kFailure);
    ExpectButtons(true, true, false);
    EXPECT_TRUE(FilesBelow(client).empty());
    std::vector<std::wstring> outside = {L"client", L"pack.sks"};
    std::vector<std::wstring> present;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            present.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(present.begin(), present.end());
    EXPECT_EQ(present, outside);
    EXPECT_FALSE(Exists(L"C:\\Escape"));
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedInstall, testing::ValuesIn(kRefusedCases), CaseName<RefusedCase>);

// Recoding that minizip as built here would still open "OK": bzip2 read raw
// without a CRC check, encryption without decryption.
struct Recoding {
    int index = -1;  // -1: none
    uint16_t method = 0;
    uint16_t flagBits = 0;
};

const uint16_t kDeflated = 8;
const uint16_t kBzip2 = 12;
const uint16_t kEncrypted = 1;

struct RefusedOnOpeningCase {
    const char *label;
    std::vector<PackageEntry> entries;
    uint32_t manifestClaim;  // nonzero: the stored manifest claims this many bytes
    Recoding recoding = {};
    int endlessExtra = -1;  // this entry's central header runs past the end; -1: none
};

const std::string kOversizedManifest = kSkinManifest + std::string(16u * 1024u * 1024u, ' ');

// Packages that the dialog refuses as soon as it opens.
const RefusedOnOpeningCase kRefusedOnOpeningCases[] = {
    {"manifest claiming 4 GiB", {{"skin.xml", kSkinManifest, true}}, 0xFFFFFFF0u},
    {"manifest over 16 MiB", {{"skin.xml", kOversizedManifest}}, 0},
    {"name of 300 bytes", {{"skin.xml", kSkinManifest}, {std::string(296, 'x') + ".bmp", "x"}}, 0},
    {"manifest name of 300 bytes", {{std::string(296, 'x') + ".xml", kSkinManifest}}, 0},
    {"climbing entry", {{"skin.xml", kSkinManifest}, {"../../escape.bmp", "x"}}, 0},
    {"bzip2 manifest", {{"skin.xml", kSkinManifest}}, 0, {0, kBzip2}},
    {"bzip2 file after the manifest", {{"skin.xml", kSkinManifest}, {"back.bmp", "picture"}}, 0, {1, kBzip2}},
    {"encrypted file", {{"skin.xml", kSkinManifest}, {"back.bmp", "picture"}}, 0, {1, kDeflated, kEncrypted}},
    {"unknown method", {{"skin.xml", kSkinManifest}, {"back.bmp", "picture"}}, 0, {1, 99}},
    {"header past the end", {{"skin.xml", kSkinManifest}, {"back.bmp", "picture"}}, 0, {}, 1},
};

class RefusedOnOpening : public Install, public testing::WithParamInterface<RefusedOnOpeningCase> {};

void PrintTo(const RefusedOnOpeningCase &row, std::ostream *out)
{
    *out << row.label;
}

TEST_P(RefusedOnOpening, ShowsTheRefusalAndWritesNothing)
{
    InstallOnce({{"skin.xml", kSkinManifest}, {"back.bmp", "good picture"}});
    std::wstring path = folder + L"\\pack.sks";
    ASSERT_TRUE(BuildPackage(path, GetParam().entries));
    if (GetParam().manifestClaim) {
        ASSERT_TRUE(ClaimEntrySize(path, kSkinManifest, GetParam().manifestClaim));
    }
    const Recoding &recoding = GetParam().recoding;
    if (recoding.index >= 0) {
        ASSERT_TRUE(RecodeEntry(path, recoding.index, recoding.method, recoding.flagBits));
    }
    if (GetParam().endlessExtra >= 0) {
        ASSERT_TRUE(ClaimEndlessExtra(path, GetParam().endlessExtra));
    }
    std::vector<std::wstring> before = FilesBelow(folder);
    OpenPackage(path);
    EXPECT_EQ(ControlText(dialog, IDC_STATUS), kRefusal);
    ExpectButtons(false, true, false);
    ProgressState progress = ReadProgress(dialog, IDC_PROGRESS);
    EXPECT_EQ(progress.position, progress.high) << "full";
    EXPECT_EQ(FilesBelow(folder), before);
    EXPECT_EQ(ReadFileBytes(skins + L"\\Night\\back.bmp"), "good picture");
    EXPECT_TRUE(PressButton(dialog, IDOK));
    DWORD exitCode = 1;
    EXPECT_TRUE(WaitForSkinExit(run, 5000, &exitCode)) << "the dialog still answers and closes";
    EXPECT_EQ(exitCode, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedOnOpening, testing::ValuesIn(kRefusedOnOpeningCases),
                         CaseName<RefusedOnOpeningCase>);

// While many entries go by, the bar and the status line are painted only now
// and then; whatever the outcome, they are shown and painted at the end.
TEST_F(Install, ProgressControlsArePaintedAfterManyEntries)
{
    CreateDirectoryW(skins.c_str(), nullptr);
    CreateDirectoryW((skins + L"\\Night").c_str(), nullptr);
    CreateDirectoryW((skins + L"\\Night\\blocked.bmp").c_str(), nullptr);
    std::vector<PackageEntry> entries = {{"skin.xml", kSkinManifest}};
    for (int i = 0; i < 3000; ++i)
        entries.push_back({"images/", "", true});
    const std::pair<const char *, const wchar_t *> outcomes[] = {{"back.bmp", kSuccess}, {"blocked.bmp", kFailure}};
    for (const auto &[last, expected] : outcomes) {
        entries.push_back({last, "BM"});
        Open(entries);
        EXPECT_EQ(PressInstall(), expected);
        for (int id : {IDC_PROGRESS, IDC_STATUS})
            EXPECT_EQ(ControlStyle(dialog, id) & WS_VISIBLE, static_cast<DWORD>(WS_VISIBLE)) << id;
        RgbImage image;
        ASSERT_TRUE(CaptureWindowWhen(dialog, &image, [&](const RgbImage &shown) {
            return ShowsBlackText(dialog, IDC_STATUS, shown);
        }));
        EXPECT_TRUE(ShowsBlackText(dialog, IDC_STATUS, image)) << last;
        StopSkin(&run);
        entries.pop_back();
    }
}

// The progress range takes the low 16 bits of the count: 0 to 1 here.
TEST_F(Install, SixtyFiveThousandFiveHundredThirtySevenEntriesInstall)
{
    InstallOnce({{"skin.xml", kSkinManifest}, {"old.bmp", "good picture"}});
    std::vector<PackageEntry> entries = {{"skin.xml", kSkinManifest}};
    for (int i = 2; i < 65537; ++i)
        entries.push_back({"images/", "", true});
    entries.push_back({"images/back.bmp", "BM"});
    Open(entries);
    EXPECT_EQ(PressInstall(), kSuccess);
    ExpectButtons(false, true, false);
    ProgressState progress = ReadProgress(dialog, IDC_PROGRESS);
    EXPECT_EQ(progress.high, 1);
    EXPECT_EQ(progress.position, 1);
    // old.bmp, which the first install wrote and the second does not ship, goes.
    std::vector<std::wstring> expected = {L"Night\\back.bmp", L"Night\\skin.xml"};
    EXPECT_EQ(FilesBelow(skins), expected);
}

// The package changes between opening the dialog and pressing Install.
TEST_F(Install, PackageGoneOrTruncatedAfterOpeningFails)
{
    InstallOnce({{"skin.xml", kSkinManifest}, {"back.bmp", "good picture"}});
    for (bool remove : {true, false}) {
        std::wstring path = folder + L"\\pack.sks";
        Open({{"skin.xml", kSkinManifest}, {"back.bmp", std::string(5000, 'n')}});
        std::string bytes = ReadFileBytes(path);
        if (remove)
            ASSERT_TRUE(DeleteFileW(path.c_str()));
        else
            ASSERT_TRUE(WriteFileBytes(path, bytes.substr(0, bytes.size() / 2)));
        EXPECT_EQ(PressInstall(), kFailure) << (remove ? "deleted" : "truncated");
        EXPECT_EQ(ReadFileBytes(skins + L"\\Night\\back.bmp"), "good picture");
        StopSkin(&run);
    }
}

// Replaced after opening by a package whose data cannot be checked: the
// install checks every entry again before it writes anything.
TEST_F(Install, PackageRecodedAfterOpeningFailsBeforeWriting)
{
    std::wstring path = folder + L"\\pack.sks";
    Open({{"skin.xml", kSkinManifest}, {"back.bmp", "picture"}});
    ASSERT_TRUE(BuildPackage(path, {{"skin.xml", kSkinManifest}, {"a.bmp", "a"}, {"back.bmp", "picture"}}));
    ASSERT_TRUE(RecodeEntry(path, 2, kBzip2));
    EXPECT_EQ(PressInstall(), kFailure);
    EXPECT_TRUE(FilesBelow(client).empty());
}

// Replaced after opening by an archive without entries: nothing to write,
// but the skin's folder is made and the install succeeds.
TEST_F(Install, PackageEmptiedAfterOpeningMakesTheFolderOnly)
{
    Open({{"skin.xml", kSkinManifest}, {"back.bmp", "picture"}});
    ASSERT_TRUE(BuildEmptyArchive(folder + L"\\pack.sks"));
    EXPECT_EQ(PressInstall(), kSuccess);
    EXPECT_TRUE(FilesBelow(client).empty());
    EXPECT_TRUE(Exists(skins + L"\\Night"));
}

// A download or sync tool may still hold the package open for writing.
TEST_F(Install, PackageHeldOpenForWritingInstalls)
{
    std::wstring path = folder + L"\\pack.sks";
    ASSERT_TRUE(BuildPackage(path, {{"skin.xml", kSkinManifest}, {"back.bmp", "picture"}}));
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    OpenPackage(path);
    EXPECT_EQ(ControlText(dialog, IDC_STATUS), L"Ready to install");
    EXPECT_EQ(PressInstall(), kSuccess);
    CloseHandle(writer);
    EXPECT_EQ(ReadFileBytes(skins + L"\\Night\\back.bmp"), "picture");
}

// A relative path from a console names the package in the directory the
// installer was started in, not in the Skins folder it moves to.
TEST_F(Install, RelativePackagePathInstalls)
{
    ASSERT_TRUE(BuildPackage(folder + L"\\pack.sks", {{"skin.xml", kSkinManifest}, {"back.bmp", "picture"}}));
    // With the Skins folder there, the install can move into it.
    CreateDirectoryW(skins.c_str(), nullptr);
    wchar_t previous[MAX_PATH];
    ASSERT_TRUE(GetCurrentDirectoryW(MAX_PATH, previous));
    ASSERT_TRUE(SetCurrentDirectoryW(folder.c_str()));
    bool started = StartSkin(L"pack.sks", &run);
    SetCurrentDirectoryW(previous);
    ASSERT_TRUE(started);
    dialog = run.window;
    EXPECT_EQ(PressInstall(), kSuccess);
    EXPECT_EQ(ReadFileBytes(skins + L"\\Night\\back.bmp"), "picture");
}

// Entries whose headers claim far more data than they hold.
TEST_F(Install, EntryClaimingHugeSizeFailsAndKeepsTheEarlierFile)
{
    InstallOnce({{"skin.xml", kSkinManifest}, {"back.bmp", "good picture"}});
    std::string data = "short data";
    std::wstring path = folder + L"\\pack.sks";
    ASSERT_TRUE(BuildPackage(path, {{"skin.xml", kSkinManifest}, {"back.bmp", data, true}}));
    ASSERT_TRUE(ClaimEntrySize(path, data, 0xFFFFFFF0u));
    OpenPackage(path);
    EXPECT_EQ(PressInstall(), kFailure);
    EXPECT_EQ(ReadFileBytes(skins + L"\\Night\\back.bmp"), "good picture");
}

// Drive T: is a 256 KiB disk (set up by the test fixture when it may mount).
TEST_F(Install, DiskFillingUpFailsAndKeepsTheEarlierFiles)
{
    if (!Exists(L"T:\\"))
        GTEST_SKIP() << "no small disk mapped as T:";
    RemoveTree(L"T:\\client");
    CreateDirectoryW(L"T:\\client", nullptr);
    SetClientPath(L"T:\\client");
    InstallOnce({{"skin.xml", kSkinManifest}, {"back.bmp", "good picture"}});
    FolderContents before = ContentsBelow(L"T:\\client");
    for (const char *name : {"back.bmp", "new.bmp"}) {
        Open({{"skin.xml", kSkinManifest}, {name, Incompressible(400 * 1024), true}});
        EXPECT_EQ(PressInstall(), kFailure) << name;
        ExpectButtons(true, true, false);
        EXPECT_EQ(ContentsBelow(L"T:\\client"), before) << name;
        StopSkin(&run);
    }
    RemoveTree(L"T:\\client");
}

// R: shows S: read-only: the earlier install goes in through S:, the new one
// meets a Skins folder where nothing may be written.
TEST_F(Install, SkinsFolderWithoutWriteAccessFailsAndKeepsTheEarlierFiles)
{
    if (!Exists(L"R:\\") || !Exists(L"S:\\"))
        GTEST_SKIP() << "no read-only drive mapped as R:";
    RemoveTree(L"S:\\client");
    CreateDirectoryW(L"S:\\client", nullptr);
    SetClientPath(L"S:\\client");
    InstallOnce({{"skin.xml", kSkinManifest}, {"back.bmp", "good picture"}});
    SetClientPath(L"R:\\client");
    std::vector<std::wstring> expected = {L"Night\\back.bmp", L"Night\\skin.xml"};
    const std::string other = "<manifest type=\"skin\" name=\"Day\"/>";
    for (const std::string &manifest : {kSkinManifest, other}) {
        Open({{"skin.xml", manifest}, {"back.bmp", "new picture"}, {"new.bmp", "new"}});
        EXPECT_EQ(PressInstall(), kFailure) << manifest;
        ExpectButtons(true, true, false);
        EXPECT_EQ(FilesBelow(L"R:\\client\\Skins"), expected);
        EXPECT_EQ(ReadFileBytes(L"R:\\client\\Skins\\Night\\back.bmp"), "good picture");
        StopSkin(&run);
    }
    RemoveTree(L"S:\\client");
}

TEST_F(Install, ClientPathTooLongFailsCleanly)
{
    SetClientPath(L"C:\\" + std::wstring(250, L'q'));
    Open({{"skin.xml", kSkinManifest}, {"a.bmp", "x"}});
    EXPECT_EQ(PressInstall(), kFailure);
    ExpectButtons(true, true, false);
}

}  // namespace

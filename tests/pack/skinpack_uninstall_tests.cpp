// skinpack.exe uninstall on packs that skinpack install put in place: only
// the pack's own unchanged files go, the user's stay and are named, the
// record forgets the pack, and the client's skin list loses the skin's
// entries, never while the running client shows it.
#include "skinpack_fixture.h"
#include "case_names.h"
#include "client_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Each test builds packages with BuildPackage and installs them through InstallPack. It then runs
// skinpack's uninstall on one or more names and checks three views: the files below the client
// folder, the record file read by RecordedPacks, and the listing of skinpack installed read by
// InstalledPacks. The skin-list tests also seed values under kSkinListKey in HKEY_CURRENT_USER
// before the uninstall and read them back through SkinList. Each table row drives one
// parameterized case and is labelled by its PrintTo. Every test installs before it edits, deletes
// or snapshots anything, because the rows describe changes to files that install put in place.
const wchar_t kSkinListKey[] = L"Software\\Veltrane\\Veltrane\\Skins";

// Each manifest is the first entry of its package. The same strings appear again in the expected
// folder contents, so an installed manifest must keep its bytes exactly.
const std::string kNightManifest = "<manifest type=\"skin\" name=\"Night\" version=\"1\"/>";
const std::string kDayManifest = "<manifest type=\"skin\" name=\"Day\" version=\"1\"/>";
const std::string kEnglishManifest = "<manifest type=\"language\" name=\"English\" version=\"1\"/>";
const std::string kGermanManifest = "<manifest type=\"language\" name=\"Deutsch\" version=\"1\"/>";

// Night's four files set each SkinCase's removed count: 4 when all go, 3 when one is missing or
// changed. The rows expect them directly below Skins\Night, without the images or sounds folder
// the package gives them.
const std::vector<PackageEntry> kNight = {{"skin.xml", kNightManifest},
                                          {"images/back.bmp", "BM night back"},
                                          {"images/play.bmp", "BM night play"},
                                          {"sounds/click.wav", "RIFF night"}};
const std::vector<PackageEntry> kDay = {{"skin.xml", kDayManifest}, {"back.bmp", "BM day back"}};
// English has three files and Deutsch two. The language tests expect these counts less any file
// the user edited.
const std::vector<PackageEntry> kEnglish = {
    {"English.xml", kEnglishManifest}, {"en.lng", "English words"}, {"flags/en.gif", "GIF English"}};
const std::vector<PackageEntry> kGerman = {{"Deutsch.xml", kGermanManifest}, {"de.lng", "Deutsche Worte"}};

// What Day leaves, which no uninstall of another pack may touch.
const FolderContents kDayInstalled = {{L"Skins\\", ""},
                                      {L"Skins\\Day\\", ""},
                                      {L"Skins\\Day\\skin.xml", kDayManifest},
                                      {L"Skins\\Day\\back.bmp", "BM day back"}};

// Returns a copy of contents with every entry of more added, and an entry already present takes
// more's bytes. Contents is taken by value, so shared constants such as kDayInstalled are never
// changed.
FolderContents With(FolderContents contents, const FolderContents &more)
{
    for (const auto &[name, bytes] : more)
        contents[name] = bytes;
    return contents;
}

// The "removed" count of uninstall's JSON object, which ParseReport has
// checked to be well formed.
long JsonRemoved(const std::string &json)
{
    size_t at = json.find("\"removed\": ");
    // The number starts 11 characters after the match, which is the length of the quoted key, its
    // colon and the space; strtol stops at the first non-digit. A result of -1 means the key was
    // absent, which no row expects.
    return at == std::string::npos ? -1 : strtol(json.c_str() + at + 11, nullptr, 10);
}

// What an uninstall kept stays where it was: each is kept as itself.
std::vector<std::string> KeptInPlace(const std::vector<std::pair<std::string, std::string>> &kept)
{
    std::vector<std::string> names;
    // A pair whose two names are equal becomes just the name, and any other becomes "a as b". A
    // row listing bare names therefore fails if uninstall reported a kept file under another name.
    for (const auto &file : kept)
        names.push_back(file.first == file.second ? file.first : file.first + " as " + file.second);
    return names;
}

// Builds the tail of uninstall's plain line. For example {"back.bmp", "mine.cfg"} gives "; kept
// back.bmp; kept mine.cfg", and an empty list gives an empty string.
std::string KeptInLine(const std::vector<std::string> &kept)
{
    std::string text;
    for (const std::string &name : kept)
        text += "; kept " + name;
    return text;
}

class SkinpackUninstall : public Skinpack {
protected:
    // Every package is built at the same path, replacing the previous one. A failed build or a
    // non-zero install exit fails the test, but ASSERT returns only from this helper, so the
    // caller goes on.
    void InstallPack(const std::vector<PackageEntry> &entries)
    {
        std::wstring pack = folder + L"\\pack.sks";
        ASSERT_TRUE(BuildPackage(pack, entries));
        ConsoleRun result = RunSkinpack({L"install", L"--base", client, pack});
        ASSERT_EQ(result.exitCode, 0u) << result.out << result.err;
    }

    // Options come before the names, and the names keep the order given, which the JSON test
    // relies on for its report order. Every uninstall must finish and write nothing to the error
    // stream, whatever its exit code.
    ConsoleRun Uninstall(const std::vector<std::wstring> &names, bool json = false)
    {
        std::vector<std::wstring> arguments = {L"uninstall", L"--base", client};
        if (json)
            arguments.push_back(L"--json");
        arguments.insert(arguments.end(), names.begin(), names.end());
        ConsoleRun result = RunSkinpack(arguments);
        EXPECT_TRUE(result.finished);
        EXPECT_EQ(result.err, "");
        return result;
    }

    // The record lies inside the skins folder, so RemoveTree(skins) clears it along with the
    // installed files.
    std::wstring RecordPath() const { return skins + L"\\~installed.record"; }

    // "TYPE NAME WHERE" of each pack the record names, sorted.
    std::vector<std::string> RecordedPacks() const
    {
        std::vector<std::string> packs;
        // Carriage returns are stripped first so the last field has no trailing \r. Each line that
        // LinesAfter gives for "pack\t" is split on tabs: type is the first field, name the
        // second, WHERE the last, and any fields between are ignored. For example,
        // skin<TAB>Day<TAB>…<TAB>Day becomes "skin Day Day".
        for (std::string line : LinesAfter(WithoutCarriageReturns(ReadFileBytes(RecordPath())), "pack\t")) {
            std::string type = line.substr(0, line.find('\t'));
            line = line.substr(type.size() + 1);
            std::string name = line.substr(0, line.find('\t'));
            packs.push_back(type + " " + name + " " + line.substr(line.rfind('\t') + 1));
        }
        // Sorted so that comparisons ignore the order of the record's lines.
        std::sort(packs.begin(), packs.end());
        return packs;
    }

    // "TYPE NAME WHERE" of each pack skinpack installed names, sorted.
    std::vector<std::string> InstalledPacks()
    {
        // Each line for "skin " or "language " is read as NAME up to ", ", then WHERE between ",
        // in " and the next ": "; the 5 skips ", in ". The type keeps its trailing space, so the
        // strings match RecordedPacks' format.
        ConsoleRun result = RunSkinpack({L"installed", L"--base", client});
        EXPECT_EQ(result.exitCode, 0u) << result.out << result.err;
        std::vector<std::string> packs;
        for (const char *type : {"skin ", "language "}) {
            for (std::string line : LinesAfter(result.out, type)) {
                std::string name = line.substr(0, line.find(", "));
                size_t in = line.find(", in ") + 5;
                packs.push_back(type + name + " " + line.substr(in, line.find(": ", in) - in));
            }
        }
        std::sort(packs.begin(), packs.end());
        return packs;
    }

    // The skin list as "NAME=TYPE:DATA" lines, sorted.
    std::vector<std::string> SkinList() const
    {
        std::vector<std::string> values;
        HKEY key;
        // A missing key gives an empty list, the same as a key with no values.
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kSkinListKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return values;
        for (DWORD index = 0;; ++index) {
            wchar_t name[512];
            BYTE data[512] = {};
            // The data size is two bytes short of the zeroed buffer, so a REG_SZ value stored
            // without its terminating null still ends in a wide null when read as text. The sizes
            // are declared inside the loop so each call gets full sizes again, since RegEnumValueW
            // overwrites them.
            DWORD nameLength = 512, size = sizeof data - 2, type = 0;
            // Enumeration ends at the first failure, normally ERROR_NO_MORE_ITEMS, so a value too
            // large for the buffers also ends it.
            if (RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS)
                break;
            std::string shown = Narrow(name) + "=";
            // Any type other than REG_DWORD is shown as text, so a REG_SZ entry reads as
            // NAME=text:VALUE.
            if (type == REG_DWORD)
                shown += "dword:" + std::to_string(*reinterpret_cast<DWORD *>(data));
            else
                shown += "text:" + Narrow(reinterpret_cast<wchar_t *>(data));
            values.push_back(shown);
        }
        RegCloseKey(key);
        // Sorted so that comparisons do not depend on the enumeration order.
        std::sort(values.begin(), values.end());
        return values;
    }
};

// ---- a skin among others ----

struct SkinCase {
    const char *label;
    const wchar_t *name;             // as typed
    FolderContents changes;          // written below the client after the installs
    std::vector<std::wstring> gone;  // deleted below the client after the installs
    bool touch;                      // back.bmp gets another last-write time, its bytes as they were
    // Files uninstall must report as removed, checked both in the plain line and in the JSON
    // "removed" count.
    unsigned removed;
    // Names expected as kept, in the reported order, each one kept under its own name.
    std::vector<std::string> kept;
    FolderContents left;  // of Night, beside Day
};

void PrintTo(const SkinCase &row, std::ostream *out)
{
    *out << row.label;
}

// Every row works on Night's four files. A name differing only in case still finds the pack, and a
// new last-write time alone is no edit, so 4 files still go. A folder of the user's is kept and
// named while all four pack files go, despite the skin.xml inside it.
const SkinCase kSkinCases[] = {
    {"untouched", L"Night", {}, {}, false, 4, {}, {}},
    {"name in another case", L"nIGHT", {}, {}, false, 4, {}, {}},
    {"touched but not edited", L"Night", {}, {}, true, 4, {}, {}},
    {"a file missing", L"Night", {}, {L"Skins\\Night\\play.bmp"}, false, 3, {}, {}},
    {"one changed and one of the user's",
     L"Night",
     {{L"Skins\\Night\\back.bmp", "BM the user's back"}, {L"Skins\\Night\\mine.cfg", "the user's own"}},
     {},
     false,
     3,
     {"back.bmp", "mine.cfg"},
     {{L"Skins\\Night\\", ""},
      {L"Skins\\Night\\back.bmp", "BM the user's back"},
      {L"Skins\\Night\\mine.cfg", "the user's own"}}},
    // The size stays, so only the bytes tell the change.
    {"changed within its size",
     L"Night",
     {{L"Skins\\Night\\play.bmp", "BM NIGHT PLAY"}},
     {},
     false,
     3,
     {"play.bmp"},
     {{L"Skins\\Night\\", ""}, {L"Skins\\Night\\play.bmp", "BM NIGHT PLAY"}}},
    {"a folder of the user's",
     L"Night",
     {{L"Skins\\Night\\extras\\", ""}, {L"Skins\\Night\\extras\\skin.xml", "the user's"}},
     {},
     false,
     4,
     {"extras"},
     {{L"Skins\\Night\\", ""}, {L"Skins\\Night\\extras\\", ""}, {L"Skins\\Night\\extras\\skin.xml", "the user's"}}},
};

class SkinUninstall : public SkinpackUninstall, public testing::WithParamInterface<SkinCase> {};

// Night uninstalled beside Day, once with its line and once with JSON: what
// it leaves of Night is the user's, named as kept; Day, its record entry and
// the Skins folder stay; the record and skinpack installed no longer name
// Night; and a second uninstall finds nothing.
TEST_P(SkinUninstall, LeavesOnlyTheUsersFiles)
{
    const SkinCase &row = GetParam();
    // Both output forms run in one test, each on a fresh install. RemoveTree clears the first
    // pass's files and the record before the second pass.
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "line");
        RemoveTree(skins);
        InstallPack(kDay);
        InstallPack(kNight);
        // Names ending in a backslash are folders to create, and the rest are files to write. A
        // folder must be created before any file below it, since CreateDirectoryW makes no parent
        // folders.
        for (const auto &[name, bytes] : row.changes) {
            std::wstring path = client + L"\\" + name;
            if (name.back() == L'\\')
                ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
            else
                ASSERT_TRUE(WriteFileBytes(path, bytes));
        }
        for (const std::wstring &name : row.gone)
            ASSERT_TRUE(DeleteFileW((client + L"\\" + name).c_str()));
        // FILE_WRITE_ATTRIBUTES is enough for SetFileTime. Only the last-write time changes, so
        // the file's size and bytes still match what install wrote.
        if (row.touch) {
            HANDLE file = CreateFileW((skins + L"\\Night\\back.bmp").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(file, INVALID_HANDLE_VALUE);
            FILETIME old = {0x12345678, 0x01c00000};
            EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &old));
            CloseHandle(file);
        }

        ConsoleRun result = Uninstall({row.name}, json);
        EXPECT_EQ(result.exitCode, 0u) << result.out;
        std::string target = Narrow(skins) + "\\Night";
        if (json) {
            Report report;
            ASSERT_TRUE(ParseReport(result.out, &report)) << result.out;
            // The pack field echoes the name as typed, so a row typed nIGHT is reported as nIGHT.
            EXPECT_EQ(report.pack, Narrow(row.name));
            EXPECT_EQ(report.outcome, "uninstalled");
            EXPECT_EQ(report.causes, std::vector<std::string>());
            EXPECT_EQ(report.target, target);
            EXPECT_EQ(JsonRemoved(result.out), static_cast<long>(row.removed)) << result.out;
            EXPECT_EQ(KeptInPlace(report.kept), row.kept) << result.out;
        } else {
            // For the changed-and-user's row this is "Night: uninstalled from <skins>\Night (3
            // files removed); kept back.bmp; kept mine.cfg".
            EXPECT_EQ(result.out, Narrow(row.name) + ": uninstalled from " + target + " (" +
                                      std::to_string(row.removed) + " files removed)" + KeptInLine(row.kept) + "\n");
        }
        // Day stays whole, and Night leaves only the row's left entries; when a row has none, the
        // Night folder itself is gone.
        EXPECT_EQ(ContentsBelow(client), With(kDayInstalled, row.left));
        EXPECT_EQ(RecordedPacks(), std::vector<std::string>{"skin Day Day"});
        EXPECT_EQ(InstalledPacks(), std::vector<std::string>{"skin Day Day"});

        // The repeat runs without --json. It must exit 1 and leave the folder as the first
        // uninstall left it, kept files included.
        ConsoleRun again = Uninstall({row.name});
        EXPECT_EQ(again.exitCode, 1u);
        EXPECT_EQ(again.out, Narrow(row.name) + ": not installed: the record names no skin in the folder " +
                                 Narrow(row.name) + "\n");
        EXPECT_EQ(ContentsBelow(client), With(kDayInstalled, row.left));
    }
}

// CaseName builds each case's name from its row.
INSTANTIATE_TEST_SUITE_P(Table, SkinUninstall, testing::ValuesIn(kSkinCases), CaseName<SkinCase>);

// ---- a language pack among another and the user's files ----

// English shares Languages with Deutsch and a file of the user's: only
// English's unchanged files go, its changed one stays named, and Languages
// stays even when nothing is left in it.
TEST_F(SkinpackUninstall, LanguagePackTakesOnlyItsOwnFiles)
{
    // The Languages folder and a user's file exist before any install, so uninstalling both
    // language packs must leave them in place.
    ASSERT_TRUE(CreateDirectoryW(skins.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((skins + L"\\Languages").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(skins + L"\\Languages\\notes.txt", "the user's notes"));
    InstallPack(kGerman);
    InstallPack(kEnglish);
    InstallPack(kDay);
    // Overwriting en.lng after install makes it the user's edit. English then removes only
    // English.xml and en.gif, which gives the 2 files in the expected line.
    ASSERT_TRUE(WriteFileBytes(skins + L"\\Languages\\en.lng", "the user's English words"));
    const FolderContents languages = {{L"Skins\\Languages\\", ""},
                                      {L"Skins\\Languages\\notes.txt", "the user's notes"},
                                      {L"Skins\\Languages\\Deutsch.xml", kGermanManifest},
                                      {L"Skins\\Languages\\de.lng", "Deutsche Worte"}};

    ConsoleRun result = Uninstall({L"English"});
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.out, "English: uninstalled from " + Narrow(skins) + "\\Languages (2 files removed); kept en.lng\n");
    EXPECT_EQ(ContentsBelow(client),
              With(With(kDayInstalled, languages), {{L"Skins\\Languages\\en.lng", "the user's English words"}}));
    std::vector<std::string> left = {"language Deutsch Languages", "skin Day Day"};
    EXPECT_EQ(RecordedPacks(), left);
    EXPECT_EQ(InstalledPacks(), left);

    // Deutsch is unedited, so both its files go and kept is empty. Languages stays, holding the
    // user's notes and the kept en.lng.
    ConsoleRun json = Uninstall({L"Deutsch"}, true);
    EXPECT_EQ(json.exitCode, 0u);
    Report report;
    ASSERT_TRUE(ParseReport(json.out, &report)) << json.out;
    EXPECT_EQ(report.outcome, "uninstalled");
    EXPECT_EQ(report.target, Narrow(skins) + "\\Languages");
    EXPECT_EQ(JsonRemoved(json.out), 2);
    EXPECT_EQ(KeptInPlace(report.kept), std::vector<std::string>());
    EXPECT_EQ(ContentsBelow(client), With(kDayInstalled, {{L"Skins\\Languages\\", ""},
                                                          {L"Skins\\Languages\\notes.txt", "the user's notes"},
                                                          {L"Skins\\Languages\\en.lng", "the user's English words"}}));
    EXPECT_EQ(RecordedPacks(), std::vector<std::string>{"skin Day Day"});
}

// ---- names that do not tell one recorded pack ----

struct NameCase {
    const char *label;
    std::vector<std::wstring> names;
    unsigned exitCode;
    std::string out;  // "SKINS" stands for the Skins folder
    // Which of the two English packs the row expects to be uninstalled.
    bool skinGone, languageGone;
};

void PrintTo(const NameCase &row, std::ostream *out)
{
    *out << row.label;
}

// The same cause text is expected in the plain line and as the JSON cause of a refused bare
// English.
const char kBoth[] = "both a skin's folder and a language pack bear the name English: say skin:English or "
                     "language:English";

// The exit code is 1 when any name is not uninstalled, even if another name in the same run is, as
// the last row shows. A type prefix limits the search to that type, so language:Day and
// skin:Deutsch find nothing.
const NameCase kNameCases[] = {
    {"nothing of the name", {L"Dawn"}, 1, "Dawn: not installed: the record names no skin in the folder Dawn\n",
     false, false},
    {"no language pack of a skin's name", {L"language:Day"}, 1,
     "language:Day: not installed: the record names no language pack Day\n", false, false},
    {"no skin of a language pack's name", {L"skin:Deutsch"}, 1,
     "skin:Deutsch: not installed: the record names no skin in the folder Deutsch\n", false, false},
    {"both bear the name", {L"English"}, 1, std::string("English: refused: ") + kBoth + "\n", false, false},
    {"the skin chosen", {L"skin:English"}, 0, "skin:English: uninstalled from SKINS\\English (2 files removed)\n",
     true, false},
    {"the language pack chosen", {L"language:English"}, 0,
     "language:English: uninstalled from SKINS\\Languages (3 files removed)\n", false, true},
    {"several, one not installed", {L"Dawn", L"skin:English"}, 1,
     "Dawn: not installed: the record names no skin in the folder Dawn\n"
     "skin:English: uninstalled from SKINS\\English (2 files removed)\n",
     true, false},
};

class UninstallName : public SkinpackUninstall, public testing::WithParamInterface<NameCase> {};

// A skin in the folder English beside the language pack English: a bare
// name that fits both is refused, a prefix chooses; a name the record does
// not hold is not installed. What is not uninstalled stays as it was.
TEST_P(UninstallName, TellsThePackOrSaysWhyNot)
{
    const NameCase &row = GetParam();
    // Four packs are recorded: the English and Deutsch language packs, Day, and a skin whose
    // manifest names it English, installed in the folder English.
    ASSERT_TRUE(CreateDirectoryW(skins.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((skins + L"\\Languages").c_str(), nullptr));
    InstallPack(kEnglish);
    InstallPack(kGerman);
    InstallPack(kDay);
    InstallPack({{"skin.xml", "<manifest type=\"skin\" name=\"English\" version=\"1\"/>"}, {"back.bmp", "BM"}});
    FolderContents before = ContentsBelow(client);
    std::vector<std::string> packs = RecordedPacks();
    ASSERT_EQ(packs.size(), 4u);

    ConsoleRun result = Uninstall(row.names);
    std::string out = row.out;
    // Each SKINS in the row's text is replaced by the fixture's skins path, so the rows do not
    // depend on where that folder lies.
    for (size_t at; (at = out.find("SKINS")) != std::string::npos;)
        out.replace(at, 5, Narrow(skins));
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.exitCode, row.exitCode);

    // The expected state is the snapshot minus exactly the files of the packs the row marks as
    // gone, and the record minus their lines.
    FolderContents expected = before;
    std::vector<std::string> recorded;
    for (const std::string &pack : packs) {
        if (!(row.skinGone && pack == "skin English English") &&
            !(row.languageGone && pack == "language English Languages"))
            recorded.push_back(pack);
    }
    if (row.skinGone) {
        for (const wchar_t *name : {L"Skins\\English\\", L"Skins\\English\\skin.xml", L"Skins\\English\\back.bmp"})
            expected.erase(name);
    }
    if (row.languageGone) {
        // The language pack's three files lie directly in Languages; the folder itself stays, with
        // Deutsch's files in it.
        for (const wchar_t *name : {L"Skins\\Languages\\English.xml", L"Skins\\Languages\\en.lng",
                                    L"Skins\\Languages\\en.gif"})
            expected.erase(name);
    }
    EXPECT_EQ(ContentsBelow(client), expected);
    EXPECT_EQ(RecordedPacks(), recorded);
}

INSTANTIATE_TEST_SUITE_P(Table, UninstallName, testing::ValuesIn(kNameCases), CaseName<NameCase>);

// The JSON of several names: one object each, in the order given.
TEST_F(SkinpackUninstall, JsonTellsEachNamesOutcome)
{
    ASSERT_TRUE(CreateDirectoryW(skins.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((skins + L"\\Languages").c_str(), nullptr));
    InstallPack(kEnglish);
    InstallPack({{"skin.xml", "<manifest type=\"skin\" name=\"English\" version=\"1\"/>"}, {"back.bmp", "BM"}});
    // English fits both packs and is refused, and Dawn matches nothing; language:English still
    // succeeds, yet the run exits 1 because of the first two.
    ConsoleRun result = Uninstall({L"English", L"Dawn", L"language:English"}, true);
    EXPECT_EQ(result.exitCode, 1u);
    std::vector<Report> reports;
    ASSERT_TRUE(ParseReports(result.out, &reports)) << result.out;
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].pack, "English");
    EXPECT_EQ(reports[0].outcome, "refused");
    EXPECT_EQ(reports[0].causes, std::vector<std::string>{kBoth});
    // A refused report has an empty target.
    EXPECT_EQ(reports[0].target, "");
    EXPECT_EQ(reports[1].pack, "Dawn");
    EXPECT_EQ(reports[1].outcome, "not installed");
    EXPECT_EQ(reports[1].causes, std::vector<std::string>{"the record names no skin in the folder Dawn"});
    EXPECT_EQ(reports[2].pack, "language:English");
    EXPECT_EQ(reports[2].outcome, "uninstalled");
    EXPECT_EQ(reports[2].target, Narrow(skins) + "\\Languages");
    // Only language:English went, so the English skin remains recorded.
    EXPECT_EQ(RecordedPacks(), std::vector<std::string>{"skin English English"});
}

// ---- the client's skin list ----

struct ListValue {
    std::wstring name;
    DWORD type;
    std::wstring text;  // REG_SZ's
    DWORD flag;         // REG_DWORD's
};

struct ListCase {
    const char *label;
    std::vector<ListValue> before;  // set after the installs
    bool clientRunning;
    // When set, uninstall must refuse, and files, record and list are compared to their snapshots
    // rather than to after.
    bool refused;
    std::vector<std::string> after;  // when refused: as before
};

void PrintTo(const ListCase &row, std::ostream *out)
{
    *out << row.label;
}

// A value of 1 marks an entry as shown and 0 as only listed; the refusal rows turn on this.
const ListValue kNightShown = {L"Night\\skin.xml", REG_DWORD, L"", 1};
const ListValue kNightListed = {L"Night\\skin.xml", REG_DWORD, L"", 0};
const ListValue kDayShown = {L"Day\\skin.xml", REG_DWORD, L"", 1};
const ListValue kDayListed = {L"Day\\skin.xml", REG_DWORD, L"", 0};

const ListCase kListCases[] = {
    {"listed, no client", {kNightListed, kDayShown}, false, false, {"Day\\skin.xml=dword:1"}},
    {"shown, no client", {kNightShown, kDayListed}, false, false, {"Day\\skin.xml=dword:0"}},
    {"listed, client running", {kNightListed, kDayShown}, true, false, {"Day\\skin.xml=dword:1"}},
    {"shown, client running", {kNightShown, kDayListed}, true, true, {}},
    {"shown in another case, client running",
     {{L"NIGHT\\SKIN.XML", REG_DWORD, L"", 1}},
     true,
     true,
     {}},
    // Only the entries below Night's folder are Night's.
    {"a folder whose name starts alike",
     {kNightListed, {L"Nightfall\\skin.xml", REG_DWORD, L"", 1}, {L"Night.xml", REG_DWORD, L"", 0}},
     true,
     false,
     {"Night.xml=dword:0", "Nightfall\\skin.xml=dword:1"}},
    // An entry's file the user kept stays listed.
    {"an entry whose file stays",
     {kNightListed, {L"Night\\mine.xml", REG_DWORD, L"", 0}},
     false,
     false,
     {"Night\\mine.xml=dword:0"}},
    {"an entry that is text", {{L"Night\\skin.xml", REG_SZ, L"listed by hand", 0}, kDayShown}, false, false,
     {"Day\\skin.xml=dword:1"}},
};

class ListedSkin : public SkinpackUninstall, public testing::WithParamInterface<ListCase> {};

// Night, with a file of the user's, uninstalled with the list as the row
// has it: its entries whose file went are deleted; while a client window
// is up and an entry of Night's holds 1, it is refused and nothing changes.
TEST_P(ListedSkin, FollowsTheUninstall)
{
    const ListCase &row = GetParam();
    InstallPack(kDay);
    InstallPack(kNight);
    // mine.xml is the user's file and is kept by every uninstall here. Each successful line
    // therefore reports 4 removed and kept mine.xml, and the Night\mine.xml entry can survive.
    ASSERT_TRUE(WriteFileBytes(skins + L"\\Night\\mine.xml", "the user's"));
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kSkinListKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    for (const ListValue &value : row.before) {
        // A REG_DWORD row stores flag's four bytes, and a REG_SZ row stores text with its null;
        // "listed by hand" is 14 characters, so (14 + 1) * 2 = 30 bytes.
        const BYTE *data = value.type == REG_DWORD ? reinterpret_cast<const BYTE *>(&value.flag)
                                                   : reinterpret_cast<const BYTE *>(value.text.c_str());
        DWORD size = value.type == REG_DWORD ? sizeof value.flag
                                             : static_cast<DWORD>((value.text.size() + 1) * sizeof(wchar_t));
        ASSERT_EQ(RegSetValueExW(key, value.name.c_str(), 0, value.type, data, size), ERROR_SUCCESS);
    }
    RegCloseKey(key);
    ClientStandin standin;
    StopClientOnExit stopStandin(&standin);
    if (row.clientRunning) {
        ASSERT_TRUE(StartClientStandin(&standin, folder + L"\\standin.log"));
    }
    // The snapshots are taken after the list is seeded and the client is started, so a refusal
    // must leave exactly this state.
    FolderContents before = ContentsBelow(client);
    std::string record = ReadFileBytes(RecordPath());
    std::vector<std::string> list = SkinList();

    ConsoleRun result = Uninstall({L"Night"});
    if (row.refused) {
        EXPECT_EQ(result.exitCode, 1u);
        EXPECT_EQ(result.out, "Night: refused: the running client shows this skin: choose another skin in the "
                              "client, or close the client, then uninstall it\n");
        EXPECT_EQ(ContentsBelow(client), before);
        EXPECT_EQ(ReadFileBytes(RecordPath()), record);
        EXPECT_EQ(SkinList(), list);
        return;
    }
    EXPECT_EQ(result.exitCode, 0u) << result.out;
    // 4 removed: all of Night's own files, while the user's mine.xml stays and is named.
    EXPECT_EQ(result.out, "Night: uninstalled from " + Narrow(skins) + "\\Night (4 files removed); kept mine.xml\n");
    // row.after lists only the survivors: Day's entries and those of Night whose file stays.
    EXPECT_EQ(SkinList(), row.after);
    EXPECT_EQ(RecordedPacks(), std::vector<std::string>{"skin Day Day"});
}

INSTANTIATE_TEST_SUITE_P(Table, ListedSkin, testing::ValuesIn(kListCases), CaseName<ListCase>);

// A language pack is never the skin the client shows, whatever the list says.
TEST_F(SkinpackUninstall, LanguagePackGoesWhileTheClientRuns)
{
    ASSERT_TRUE(CreateDirectoryW(skins.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((skins + L"\\Languages").c_str(), nullptr));
    InstallPack(kEnglish);
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kSkinListKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    DWORD one = 1;
    // Under Languages, a 1 would look like a shown entry, yet the uninstall must still succeed
    // with the client running.
    RegSetValueExW(key, L"Languages\\English.xml", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&one), sizeof one);
    RegCloseKey(key);
    ClientStandin standin;
    StopClientOnExit stopStandin(&standin);
    ASSERT_TRUE(StartClientStandin(&standin, folder + L"\\standin.log"));
    ConsoleRun result = Uninstall({L"English"});
    EXPECT_EQ(result.exitCode, 0u) << result.out;
    // Only the two folders remain, so all three of English's files went and no user file was
    // there.
    EXPECT_EQ(ContentsBelow(client), (FolderContents{{L"Skins\\", ""}, {L"Skins\\Languages\\", ""}}));
    // The entry stays at 1 although its file is gone, so uninstalling a language pack leaves the
    // skin list unchanged.
    EXPECT_EQ(SkinList(), std::vector<std::string>{"Languages\\English.xml=dword:1"});
}

}  // namespace

// skinpack.exe, the pack authors' tool, run as an author runs it: its
// verdict must be what the real dialog then does with the same pack, for
// the same client folder. Also its handling of bad input, its listing and
// texts, and the packs its build command makes.
#include "skinpack_fixture.h"
#include "case_names.h"
#include "process_helpers.h"

#include <gtest/gtest.h>
#include <unzip.h>
#include <iowin32.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

// client + "\Skins\Night\" + base name may be 259 characters.
const size_t kLongestBaseName = 259 - kClientLength - 13;

// ---- the agreement table ----

const uint16_t kDeflated = 8;
const uint16_t kBzip2 = 12;
const uint16_t kEncrypted = 1;

using Damage = bool (*)(const std::wstring &path);

struct AgreementCase {
    const char *label;
    std::vector<PackageEntry> entries;
    Damage damage;        // applied to the built pack, or nullptr
    const char *verdict;  // skinpack's verdict and the dialog's outcome
    std::string entry;    // the finding's entry; "" for a finding that names none
    const char *word;     // a word of the finding's message; nullptr: no findings at all
};

void PrintTo(const AgreementCase &row, std::ostream *out)
{
    *out << row.label;
}

std::string ManifestNamed(const std::string &name)
{
    return "<manifest type=\"skin\" name=\"" + name + "\" version=\"1\" author=\"Mira\"/>";
}

// ASCII text in a wider encoding, as Windows Notepad's "Unicode" or a Java
// tool saves it, with or without its byte-order mark.
std::string Widened(const std::string &ascii, size_t unitBytes, bool bigEndian, bool marked)
{
    std::string wide;
    auto add = [&](unsigned code) {
        std::string unit(unitBytes, '\0');
        unit[bigEndian ? unitBytes - 1 : 0] = static_cast<char>(code & 0xFF);
        unit[bigEndian ? unitBytes - 2 : 1] = static_cast<char>(code >> 8);
        wide += unit;
    };
    if (marked)
        add(0xFEFF);
    for (char c : ascii)
        add(static_cast<unsigned char>(c));
    return wide;
}

const std::string kOversizedManifest = kManifest + std::string(16u * 1024u * 1024u, ' ');
const std::string kLongName = std::string(296, 'x') + ".bmp";
const std::string kFittingName = std::string(kLongestBaseName - 4, 'f') + ".bmp";
const std::string kOverlongName = std::string(kLongestBaseName - 3, 'f') + ".bmp";

const AgreementCase kAgreementCases[] = {
    {"good skin", SkinWith({{"images/", ""}, {"images/back.bmp", kPicture}}), nullptr, "installs", "", nullptr},
    {"good language pack", {{"English.xml", kLanguageManifest}, {"flags/en.gif", "GIF"}}, nullptr, "installs", "",
     "existing Skins\\Languages folder"},
    {"target path just fits", SkinWith({{kFittingName, "x"}}), nullptr, "installs", "", nullptr},

    // Refused when the dialog opens.
    {"not a zip", {}, [](const std::wstring &p) { return WriteFileBytes(p, "plain text, no archive\n"); }, "refused",
     "", "zip"},
    {"empty file", {}, [](const std::wstring &p) { return WriteFileBytes(p, ""); }, "refused", "", "zip"},
    {"truncated zip", SkinWith({{"back.bmp", Incompressible(6000)}}),
     [](const std::wstring &p) { return WriteFileBytes(p, ReadFileBytes(p).substr(0, 3000)); }, "refused", "", "zip"},
    {"climbing name", SkinWith({{"../x", "x"}}), nullptr, "refused", "../x", "\"../\""},
    {"top-level .DS_Store", SkinWith({{".DS_Store", "x"}}), nullptr, "refused", ".DS_Store", "begins with '.'"},
    {"dot slash before names", {{"./skin.xml", kManifest}, {"./back.bmp", kPicture}}, nullptr, "refused",
     "./skin.xml", "begins with '.'"},
    {"no xml entry", {{"skin.txt", kManifest}, {"back.bmp", kPicture}}, nullptr, "refused", "", ".xml"},
    {"manifest failing its CRC", SkinWith({{"back.bmp", kPicture}}),
     [](const std::wstring &p) { return CorruptEntryCrc(p, kManifest); }, "refused", "skin.xml", "CRC"},
    {"manifest claiming more than it has", {{"skin.xml", kManifest, true}},
     [](const std::wstring &p) { return ClaimEntrySize(p, kManifest, kManifest.size() + 100); }, "refused",
     "skin.xml", "ends before"},
    {"manifest over 16 MiB", {{"skin.xml", kOversizedManifest}}, nullptr, "refused", "skin.xml", "16 MiB"},
    {"manifest claiming 4 GiB", {{"skin.xml", kManifest, true}},
     [](const std::wstring &p) { return ClaimEntrySize(p, kManifest, 0xFFFFFFF0u); }, "refused", "skin.xml",
     "16 MiB"},
    {"bzip2 entry", SkinWith({{"back.bmp", kPicture}}), [](const std::wstring &p) { return RecodeEntry(p, 1, kBzip2); },
     "refused", "back.bmp", "method"},
    {"encrypted entry", SkinWith({{"back.bmp", kPicture}}),
     [](const std::wstring &p) { return RecodeEntry(p, 1, kDeflated, kEncrypted); }, "refused", "back.bmp",
     "encrypted"},
    // The name is given as far as it fits the installer's buffer.
    {"entry name of 300 bytes", SkinWith({{kLongName, "x"}}), nullptr, "refused", kLongName.substr(0, 259),
     "260 bytes"},

    // Opened, but Install fails.
    {"skin without a name", SkinWith({{"back.bmp", kPicture}}, "<manifest type=\"skin\" version=\"1\" author=\"M\"/>"),
     nullptr, "fails", "", "no name attribute"},
    {"name NUL", SkinWith({{"back.bmp", kPicture}}, ManifestNamed("NUL")), nullptr, "fails", "", "folder name"},
    {"name a?b", SkinWith({{"back.bmp", kPicture}}, ManifestNamed("a?b")), nullptr, "fails", "", "folder name"},
    {"entry aux.txt", SkinWith({{"back.bmp", kPicture}, {"images/aux.txt", "x"}}), nullptr, "fails",
     "images/aux.txt", "will not write"},
    {"entry a:b", SkinWith({{"a:b", "x"}}), nullptr, "fails", "a:b", "will not write"},
    {"target path one too long", SkinWith({{kOverlongName, "x"}}), nullptr, "fails", kOverlongName, "259"},
    // The manifest's encoding, or the wrong .xml taken, is named.
    {"UTF-16 manifest with a byte-order mark", SkinWith({{"back.bmp", kPicture}}, Widened(kManifest, 2, false, true)),
     nullptr, "fails", "skin.xml", "UTF-16 little-endian, with a byte-order mark"},
    {"UTF-16 big-endian manifest without a mark", SkinWith({}, Widened(kManifest, 2, true, false)), nullptr, "fails",
     "skin.xml", "UTF-16 big-endian, without"},
    {"UTF-32 manifest", SkinWith({}, Widened(kLanguageManifest, 4, false, true)), nullptr, "fails", "skin.xml",
     "UTF-32"},
    {"colors.xml before the manifest", {{"colors.xml", "<colors/>"}, {"skin.xml", kManifest}}, nullptr, "fails",
     "colors.xml", "the manifest is \"skin.xml\", which comes later"},
    {"damaged data", SkinWith({{"back.bmp", std::string(4000, 'z')}}),
     [](const std::wstring &p) { return DamageEntryData(p, 1); }, "fails", "back.bmp", "damaged"},
    {"entry failing its CRC", SkinWith({{"back.bmp", kPicture}}),
     [](const std::wstring &p) { return CorruptEntryCrc(p, kPicture); }, "fails", "back.bmp", "CRC"},
    {"entry claiming 4 GiB", SkinWith({{"back.bmp", kPicture, true}}),
     [](const std::wstring &p) { return ClaimEntrySize(p, kPicture, 0xFFFFFFF0u); }, "fails", "back.bmp",
     "ends before"},

    // Installs, with a warning.
    {"two entries flattening onto one file", SkinWith({{"a/X.bmp", "1"}, {"b\\x.bmp", "2"}}), nullptr, "installs",
     "a/X.bmp", "flattens"},
    {"second xml", SkinWith({{"extra.xml", "<colors/>"}}), nullptr, "installs", "extra.xml", "after the manifest"},
    {"no version", {{"skin.xml", "<manifest type=\"skin\" name=\"Night\" author=\"Mira\"/>"}}, nullptr, "installs",
     "", "no version"},
    {"no author", {{"skin.xml", "<manifest type=\"skin\" name=\"Night\" version=\"2\"/>"}}, nullptr, "installs", "",
     "no author"},
    {"type theme", {{"skin.xml", "<manifest type=\"theme\" name=\"Night\" version=\"2\" author=\"M\"/>"}}, nullptr,
     "installs", "", "neither skin nor language"},
    {"name not UTF-8", SkinWith({{"caf\xE9.bmp", "x"}}), nullptr, "installs", "caf\xEF\xBF\xBD.bmp", "UTF-8"},
    {"zipped on macOS", SkinWith({{"images/play.svg", "<svg/>"}, {"images/.DS_Store", "x"}, {"__MACOSX/", ""},
                                   {"__MACOSX/._skin.xml", "x"}, {"__MACOSX/images/._play.svg", "x"}}),
     nullptr, "installs", "__MACOSX/images/._play.svg", "installer writes it as \"Night\\._play.svg\""},
    {"Windows folder files", SkinWith({{"images/Thumbs.db", "x"}, {"desktop.ini", "x"}}), nullptr, "installs",
     "images/Thumbs.db", "Windows"},
    {"first manifest tag in a comment", SkinWith({}, "<!-- <manifest type=\"skin\" name=\"Old\"/> -->" + kManifest),
     nullptr, "installs", "skin.xml", "comment"},
    {"attribute holding &amp;", SkinWith({}, ManifestNamed("Night &amp; Day")), nullptr, "installs", "", "entity"},
};

class Agreement : public Skinpack, public testing::WithParamInterface<AgreementCase> {};

TEST_P(Agreement, VerdictIsWhatTheDialogDoes)
{
    const AgreementCase &row = GetParam();
    // A language pack goes into this shared folder, which the client makes.
    CreateDirectoryW(skins.c_str(), nullptr);
    CreateDirectoryW((skins + L"\\Languages").c_str(), nullptr);
    std::wstring path = folder + L"\\pack.sks";
    if (!row.entries.empty()) {
        ASSERT_TRUE(BuildPackage(path, row.entries));
    }
    if (row.damage) {
        ASSERT_TRUE(row.damage(path));
    }

    Report report;
    ConsoleRun checked = CheckJson(path, &report);
    bool installs = std::string(row.verdict) == "installs";
    EXPECT_EQ(report.verdict, row.verdict) << Describe(report);
    EXPECT_EQ(checked.exitCode, installs ? 0u : 1u);
    EXPECT_EQ(checked.err, "");
    if (row.word) {
        EXPECT_TRUE(HasFinding(report, installs ? "warning" : "error", row.entry, row.word))
            << "[" << row.entry << "] \"" << row.word << "\" missing from " << Describe(report);
    } else {
        EXPECT_TRUE(report.findings.empty()) << Describe(report);
    }

    EXPECT_EQ(DialogOutcome(path), report.verdict);
}

INSTANTIATE_TEST_SUITE_P(Table, Agreement, testing::ValuesIn(kAgreementCases), CaseName<AgreementCase>);

// Each file that macOS or Windows put into a pack behind its author's back
// is named with the file it becomes, and the real install writes them all.
TEST_F(Skinpack, CheckNamesEveryFileAnAuthorsSystemAdds)
{
    CreateDirectoryW(skins.c_str(), nullptr);
    const std::pair<std::string, std::string> added[] = {
        {"images/.DS_Store", ".DS_Store"},   {"__MACOSX/._skin.xml", "._skin.xml"},
        {"__MACOSX/images/._play.svg", "._play.svg"}, {"images/Thumbs.db", "Thumbs.db"},
        {"desktop.ini", "desktop.ini"},
    };
    std::vector<PackageEntry> more = {{"images/play.svg", "<svg/>"}, {"__MACOSX/", ""}};
    for (const auto &[entry, file] : added)
        more.push_back({entry, "x"});
    std::wstring pack = Build(SkinWith(more));

    Report report;
    CheckJson(pack, &report);
    EXPECT_EQ(report.verdict, "installs");
    for (const auto &[entry, file] : added) {
        EXPECT_TRUE(HasFinding(report, "warning", entry, "installer writes it as \"Night\\" + file + "\""))
            << entry << " not named in " << Describe(report);
    }
    EXPECT_EQ(DialogOutcome(pack), "installs");
    std::vector<std::wstring> installed = FilesBelow(skins + L"\\Night");
    for (const auto &[entry, file] : added)
        EXPECT_NE(std::find(installed.begin(), installed.end(), Widen(file)), installed.end()) << file;
}

// A language pack goes into the client's own Languages folder, which the
// installer never makes: check says so, and the real install fails without it.
TEST_F(Skinpack, LanguagePackNeedsTheClientsLanguagesFolder)
{
    CreateDirectoryW(skins.c_str(), nullptr);
    std::wstring pack = Build({{"English.xml", kLanguageManifest}, {"flags/en.gif", "GIF"}});
    Report report;
    CheckJson(pack, &report);
    EXPECT_EQ(report.verdict, "installs");
    EXPECT_TRUE(HasFinding(report, "warning", "", "fails on a client that has none")) << Describe(report);
    EXPECT_EQ(DialogOutcome(pack), "fails");
}

// Every refusal is listed, not only the first one the dialog meets.
TEST_F(Skinpack, CheckListsEveryRefusal)
{
    std::wstring pack = Build(SkinWith({{"../x", "x"}, {".DS_Store", "x"}, {"back.bmp", kPicture}}));
    ASSERT_TRUE(RecodeEntry(pack, 3, kBzip2));
    Report report;
    CheckJson(pack, &report);
    EXPECT_EQ(report.verdict, "refused");
    const std::pair<std::string, std::string> refusals[] = {
        {"../x", "\"../\""}, {".DS_Store", "begins with '.'"}, {"back.bmp", "method"}};
    for (const auto &[entry, word] : refusals)
        EXPECT_TRUE(HasFinding(report, "error", entry, word)) << entry << " missing from " << Describe(report);
    EXPECT_EQ(DialogOutcome(pack), "refused");
}

// check of several packs: a report for each in the order given and the exit
// code of the worst; with --json, an array of one object per pack.
TEST_F(Skinpack, CheckOfSeveralPacksReportsEach)
{
    std::wstring good = folder + L"\\good.sks";
    std::wstring failing = folder + L"\\failing.sks";
    std::wstring refused = folder + L"\\refused.sks";
    std::wstring missing = folder + L"\\missing.sks";
    ASSERT_TRUE(BuildPackage(good, SkinWith({{"back.bmp", kPicture}})));
    ASSERT_TRUE(BuildPackage(failing, SkinWith({{"a:b", "x"}})));
    ASSERT_TRUE(BuildPackage(refused, SkinWith({{"../x", "x"}})));

    ConsoleRun text = RunSkinpack({L"check", L"--base", client, good, failing, good});
    EXPECT_EQ(text.exitCode, 1u);
    EXPECT_EQ(LinesAfter(text.out, "Pack: "), (std::vector<std::string>{Narrow(good), Narrow(failing), Narrow(good)}));
    EXPECT_EQ(LinesAfter(text.out, "Verdict: "), (std::vector<std::string>{"installs", "fails", "installs"}));
    EXPECT_EQ(RunSkinpack({L"check", good, good}).exitCode, 0u);

    ConsoleRun json = RunSkinpack({L"check", L"--json", L"--base", client, refused, missing, good});
    EXPECT_EQ(json.exitCode, 2u);
    EXPECT_TRUE(Contains(json.err, "cannot open " + Narrow(missing))) << json.err;
    std::vector<Report> reports;
    ASSERT_TRUE(ParseReports(json.out, &reports)) << json.out;
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].pack, Narrow(refused));
    EXPECT_EQ(reports[0].verdict, "refused");
    EXPECT_EQ(reports[1].pack, Narrow(missing));
    EXPECT_EQ(reports[1].verdict, "") << "a pack that cannot be read has no verdict";
    EXPECT_TRUE(Contains(json.out, "\"error\": \"cannot open ")) << json.out;
    EXPECT_EQ(reports[2].pack, Narrow(good));
    EXPECT_EQ(reports[2].verdict, "installs");
}

// ---- skinpack's own behaviour ----

// No file to read, or a client folder too long to judge paths against: a
// message on standard error, exit code 2, and nothing on standard output
// for a script to take as a report; asked for JSON, an error object.
TEST_F(Skinpack, InputItCannotUseEndsWithExitCodeTwo)
{
    std::wstring locked = folder + L"\\locked.sks";
    ASSERT_TRUE(BuildPackage(locked, SkinWith({})));
    // Wine grants root every file, but keeps a share mode of none.
    HANDLE lock = CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    for (const std::wstring &path : {folder + L"\\missing.sks", folder, locked}) {
        for (const std::vector<std::wstring> &arguments :
             {std::vector<std::wstring>{L"check", path}, {L"check", L"--json", path}, {L"list", path}}) {
            ConsoleRun result = RunSkinpack(arguments);
            std::string shown = Narrow(arguments[0] + L" " + arguments.back());
            ASSERT_TRUE(result.finished) << shown;
            EXPECT_EQ(result.exitCode, 2u) << shown;
            if (arguments[1] == L"--json")
                EXPECT_EQ(result.out.rfind("{\"error\": \"cannot open ", 0), 0u) << shown << ": " << result.out;
            else
                EXPECT_EQ(result.out, "") << shown;
            EXPECT_TRUE(Contains(result.err, "cannot open " + Narrow(path))) << shown << ": " << result.err;
        }
    }
    CloseHandle(lock);
    ConsoleRun result = RunSkinpack({L"check", L"--base", L"C:\\" + std::wstring(260, L'c'), locked});
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(Contains(result.err, "client folder is too long")) << result.err;
}

TEST_F(Skinpack, UnknownCommandOrOptionEndsWithExitCodeTwo)
{
    std::wstring pack = Build(SkinWith({}));
    std::wstring output = folder + L"\\out.sks";
    const std::vector<std::wstring> cases[] = {
        {L"unpack", pack},
        {L"check", pack, L"--verbose"},
        {L"check", L"-x", pack},
        {L"check"},
        {L"list", pack, pack},
        {L"build", folder, folder},
        {L"list", pack, L"-o", output},
        {},
    };
    for (const std::vector<std::wstring> &arguments : cases) {
        std::string shown;
        ConsoleRun result = RunExpectingExitTwo(arguments, &shown);
        EXPECT_TRUE(Contains(result.err, "skinpack: ")) << shown << ": " << result.err;
    }
    EXPECT_EQ(GetFileAttributesW(output.c_str()), INVALID_FILE_ATTRIBUTES);
}

// The same bytes under a name of Greek and Japanese letters, in a folder of
// such letters, give the same report; a missing one is named right.
TEST_F(Skinpack, NonLatinPackPathWorksLikeAnyOther)
{
    std::wstring named = folder + L"\\" + Widen("Ωμέγα");
    ASSERT_TRUE(CreateDirectoryW(named.c_str(), nullptr));
    const std::vector<PackageEntry> packs[] = {
        SkinWith({{"images/back.bmp", kPicture}}),
        SkinWith({{"a/x.bmp", "1"}, {"b/x.bmp", "2"}}),
        SkinWith({{"../x", "x"}}),
    };
    for (const std::vector<PackageEntry> &entries : packs) {
        std::wstring plain = Build(entries);
        std::wstring other = named + L"\\" + Widen("Ωμέγα 日本.sks");
        ASSERT_TRUE(WriteFileBytes(other, ReadFileBytes(plain)));
        for (const wchar_t *command : {L"check", L"list"}) {
            ConsoleRun expected = RunSkinpack({command, L"--json", L"--base", client, plain});
            ConsoleRun result = RunSkinpack({command, L"--json", L"--base", client, other});
            EXPECT_EQ(result.exitCode, expected.exitCode) << entries.back().name;
            EXPECT_EQ(result.out, expected.out) << entries.back().name;
            EXPECT_EQ(result.err, "");
        }
    }
    std::wstring missing = named + L"\\" + Widen("日本.sks");
    ConsoleRun result = RunSkinpack({L"check", missing});
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_TRUE(Contains(result.err, Narrow(missing))) << result.err;
}

struct ListCase {
    std::vector<PackageEntry> entries;
    std::string listing;
};

// Each entry and the file it becomes, and those files are what the real
// install writes. Folder entries write nothing; later ones win.
TEST_F(Skinpack, ListShowsTheFilesTheInstallWrites)
{
    CreateDirectoryW(skins.c_str(), nullptr);
    CreateDirectoryW((skins + L"\\Languages").c_str(), nullptr);
    const ListCase cases[] = {
        {SkinWith({{"images/", ""}, {"images/back.bmp", "BM"}, {"images\\icons\\play.bmp", "BM"}, {"a/x.bmp", "1"},
                   {"b/x.bmp", "2"}}),
         "  skin.xml -> Night\\skin.xml\n"
         "  images/back.bmp -> Night\\back.bmp\n"
         "  images\\icons\\play.bmp -> Night\\play.bmp\n"
         "  a/x.bmp -> Night\\x.bmp\n"
         "  b/x.bmp -> Night\\x.bmp\n"},
        {{{"English.xml", kLanguageManifest}, {"flags/en.gif", "GIF"}},
         "  English.xml -> Languages\\English.xml\n"
         "  flags/en.gif -> Languages\\en.gif\n"},
    };
    for (const ListCase &row : cases) {
        std::wstring pack = Build(row.entries);
        ConsoleRun result = RunSkinpack({L"list", L"--base", client, pack});
        EXPECT_EQ(result.exitCode, 0u);
        EXPECT_EQ(result.out, row.listing);

        std::vector<std::wstring> listed;
        for (const std::string &line : LinesAfter(result.out, "  ")) {
            std::wstring target = Widen(line.substr(line.find(" -> ") + 4));
            if (std::find(listed.begin(), listed.end(), target) == listed.end())
                listed.push_back(target);
        }
        std::sort(listed.begin(), listed.end());
        RemoveTree(skins + L"\\Night");
        EXPECT_EQ(DialogOutcome(pack), "installs");
        EXPECT_EQ(FilesBelow(skins), listed);
        RemoveTree(skins + L"\\Night");
        RemoveTree(skins + L"\\Languages");
        CreateDirectoryW((skins + L"\\Languages").c_str(), nullptr);
    }
}

// The caption, name line and author line that check prints are the real
// dialog's, whatever the pack's verdict.
TEST_F(Skinpack, CheckShowsTheDialogsTexts)
{
    const std::string manifests[] = {
        "<manifest type=\"skin\" name=\"Night Harbor\" version=\"1.4\" author=\"Mira\" updatedby=\"Tomas\"/>",
        "<manifest type=\"skin\" name=\"Night\" version=\"2\" author=\"Mira\" updatedby=\"Mira\"/>",
        "<manifest type=\"skin\" name=\"Night\" updatedby=\"Tomas\"/>",
        "<manifest type=\"language\" name=\"English\" version=\"1.0\"/>",
        "<manifest type=\"skin\" name=\"Ωμέγα 日本\" version=\"β\" author=\"Ōta\"/>",
        "<manifest type=\"skin\" author=\"Mira\"/>",
        "<manifest type=\"skin\" name=\"Night &amp; Day\" version=\"3\"/>",
    };
    for (const std::string &manifest : manifests) {
        std::wstring pack = Build(SkinWith({{"back.bmp", kPicture}}, manifest));
        ConsoleRun result = RunSkinpack({L"check", L"--base", client, pack});
        Open(pack);
        ASSERT_TRUE(dialog) << manifest;
        EXPECT_EQ(LinesAfter(result.out, "  caption: "), std::vector<std::string>{Narrow(WindowCaption(dialog))})
            << manifest;
        EXPECT_EQ(LinesAfter(result.out, "  name line: "),
                  std::vector<std::string>{Narrow(ControlText(dialog, IDC_NAME))})
            << manifest;
        EXPECT_EQ(LinesAfter(result.out, "  author line: "),
                  std::vector<std::string>{Narrow(ControlText(dialog, IDC_AUTHOR))})
            << manifest;
        StopSkin(&run);
    }
}

// ---- skinpack build ----

// The repository's sample skin, through the drive Wine maps to "/".
std::wstring SampleFolder()
{
    std::string path = SAMPLES_FOLDER "/night-harbor";
    std::replace(path.begin(), path.end(), '/', '\\');
    return L"Z:" + Widen(path);
}

std::vector<std::string> EntryNames(const std::wstring &pack)
{
    std::vector<std::string> names;
    zlib_filefunc64_def functions;
    fill_win32_filefunc64W(&functions);
    unzFile archive = unzOpen2_64(pack.c_str(), &functions);
    if (!archive)
        return names;
    for (int status = unzGoToFirstFile(archive); status == UNZ_OK; status = unzGoToNextFile(archive)) {
        char name[1024];
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(archive, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
            break;
        names.push_back(name);
    }
    unzClose(archive);
    return names;
}

ConsoleRun BuildPack(const std::wstring &source, const std::wstring &output, const std::wstring &client)
{
    return RunSkinpack({L"build", source, L"-o", output, L"--base", client});
}

// Files of a folder tree written in the test: names relative to it, '/' between parts.
void WriteTree(const std::wstring &root, const std::vector<PackageEntry> &files)
{
    CreateDirectoryW(root.c_str(), nullptr);
    for (const PackageEntry &file : files) {
        std::wstring path = root + L"\\" + Widen(file.name);
        std::replace(path.begin(), path.end(), L'/', L'\\');
        for (size_t at = path.find(L'\\', root.size() + 1); at != std::wstring::npos; at = path.find(L'\\', at + 1))
            CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
        ASSERT_TRUE(WriteFileBytes(path, file.data)) << file.name;
    }
}

// The same folder gives the same bytes: twice in a row, and again from a
// copy written later (other dates, another order on disk). The manifest
// comes first, and the real installer installs the pack.
TEST_F(Skinpack, BuildOfTheSampleIsRepeatableAndInstalls)
{
    std::wstring sample = SampleFolder();
    std::vector<std::wstring> files = FilesBelow(sample);
    ASSERT_FALSE(files.empty()) << Narrow(sample);
    std::vector<PackageEntry> copied;
    for (auto file = files.rbegin(); file != files.rend(); ++file)
        copied.push_back({Narrow(*file), ReadFileBytes(sample + L"\\" + *file)});
    WriteTree(folder + L"\\copy", copied);

    std::wstring packs[] = {folder + L"\\first.sks", folder + L"\\second.sks", folder + L"\\copy.sks"};
    for (const std::wstring &pack : packs) {
        ConsoleRun result = BuildPack(pack == packs[2] ? folder + L"\\copy" : sample, pack, client);
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, 0u) << result.out << result.err;
    }
    std::string bytes = ReadFileBytes(packs[0]);
    ASSERT_FALSE(bytes.empty());
    EXPECT_TRUE(bytes == ReadFileBytes(packs[1])) << "built twice";
    EXPECT_TRUE(bytes == ReadFileBytes(packs[2])) << "built from a copy";
    std::vector<std::string> names = EntryNames(packs[0]);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0], "skin.xml");
    EXPECT_EQ(names.size(), files.size());

    EXPECT_EQ(DialogOutcome(packs[0]), "installs");
    std::vector<std::wstring> installed = FilesBelow(skins + L"\\Night Harbor");
    std::vector<std::wstring> expected;
    for (const std::wstring &file : files)
        expected.push_back(file.substr(file.rfind(L'\\') + 1));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(installed, expected);
    EXPECT_EQ(ReadFileBytes(skins + L"\\Night Harbor\\skin.xml"), ReadFileBytes(sample + L"\\skin.xml"));
}

// Exit code 1 and no pack, not even an older one, nor anything beside it:
// for a folder without exactly one manifest, a manifest the installer
// cannot read, and a pack built whole that the installer would not install.
TEST_F(Skinpack, BuildOfAPackThatWouldNotInstallLeavesNoPack)
{
    const std::string manifest = "<manifest type=\"skin\" name=\"Night\"/>";
    const std::pair<std::vector<PackageEntry>, const char *> cases[] = {
        {{{"skin.xml", manifest}, {"extra/other.xml", manifest}, {"back.bmp", kPicture}}, "more than one manifest"},
        {{{"back.bmp", kPicture}}, "no manifest"},
        {{{"colors.xml", "<colors/>"}, {"back.bmp", kPicture}}, "no manifest"},
        {{{"skin.xml", Widened(manifest, 2, false, true)}, {"back.bmp", kPicture}},
         "skin.xml: the manifest is UTF-16 little-endian, with a byte-order mark"},
        {{{"skin.xml", manifest}, {"images/" + kOverlongName, kPicture}}, "longer than 259"},
    };
    std::wstring output = folder + L"\\out";
    ASSERT_TRUE(CreateDirectoryW(output.c_str(), nullptr));
    int index = 0;
    for (const auto &[files, says] : cases) {
        std::wstring source = folder + L"\\source" + std::to_wstring(index++);
        WriteTree(source, files);
        std::wstring pack = output + L"\\my-skin.sks";
        ASSERT_TRUE(WriteFileBytes(pack, "an older pack"));
        ConsoleRun result = BuildPack(source, pack, client);
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, 1u) << says;
        EXPECT_TRUE(Contains(result.out + result.err, says)) << result.out << result.err;
        EXPECT_EQ(FilesBelow(output), std::vector<std::wstring>()) << says;
    }
}

// A build that succeeds puts its pack in place whole over an older one,
// and leaves nothing else beside it.
TEST_F(Skinpack, BuildReplacesAnOlderPackWhole)
{
    std::wstring source = folder + L"\\source";
    WriteTree(source, {{"skin.xml", kManifest}, {"back.bmp", kPicture}});
    std::wstring output = folder + L"\\out";
    ASSERT_TRUE(CreateDirectoryW(output.c_str(), nullptr));
    std::wstring fresh = folder + L"\\fresh.sks";
    ASSERT_EQ(BuildPack(source, fresh, client).exitCode, 0u);
    std::wstring pack = output + L"\\my-skin.sks";
    ASSERT_TRUE(WriteFileBytes(pack, "an older pack, longer than the new one will be" + std::string(9000, 'x')));
    ConsoleRun result = BuildPack(source, pack, client);
    EXPECT_EQ(result.exitCode, 0u) << result.out << result.err;
    EXPECT_TRUE(ReadFileBytes(pack) == ReadFileBytes(fresh));
    EXPECT_EQ(FilesBelow(output), std::vector<std::wstring>{L"my-skin.sks"});
}

// Entries after the manifest come in the byte order of their whole names,
// not in the order a walk through the folders meets them ("a/c.bmp" first).
TEST_F(Skinpack, BuildOrdersEntriesByTheirWholeNames)
{
    std::wstring source = folder + L"\\source";
    WriteTree(source, {{"skin.xml", kManifest}, {"a/c.bmp", "1"}, {"a-b.bmp", "2"}, {"b.bmp", "3"}});
    std::wstring pack = folder + L"\\out.sks";
    ConsoleRun result = BuildPack(source, pack, client);
    EXPECT_EQ(result.exitCode, 0u) << result.out << result.err;
    EXPECT_EQ(EntryNames(pack), (std::vector<std::string>{"skin.xml", "a-b.bmp", "a/c.bmp", "b.bmp"}));
}

// A folder dropped onto skinpack.exe in Explorer, its one argument, is built
// into FOLDER.sks beside it, wherever the program starts; a dropped pack is
// checked.
TEST_F(Skinpack, DroppedFolderIsBuiltBesideItAndDroppedPackChecked)
{
    std::wstring source = folder + L"\\Night";
    WriteTree(source, {{"skin.xml", kManifest}, {"images/back.bmp", kPicture}, {"Thumbs.db", "x"}});
    ConsoleRun built = RunSkinpack({source + L"\\"});
    EXPECT_EQ(built.exitCode, 0u) << built.out << built.err;
    EXPECT_TRUE(Contains(built.out, "built " + Narrow(source) + ".sks: installs")) << built.out;
    EXPECT_EQ(EntryNames(source + L".sks"), (std::vector<std::string>{"skin.xml", "images/back.bmp"}));

    ConsoleRun checked = RunSkinpack({source + L".sks"});
    EXPECT_EQ(checked.exitCode, 0u) << checked.out << checked.err;
    EXPECT_EQ(LinesAfter(checked.out, "Verdict: "), std::vector<std::string>{"installs"});
    ConsoleRun refused = RunSkinpack({Build(SkinWith({{"../x", "x"}}))});
    EXPECT_EQ(refused.exitCode, 1u);
    EXPECT_EQ(LinesAfter(refused.out, "Verdict: "), std::vector<std::string>{"refused"});
}

// A key pressed in the console window of another process.
bool PressKeyInConsoleOf(DWORD processId)
{
    FreeConsole();
    if (!AttachConsole(processId))
        return false;
    HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    INPUT_RECORD records[2] = {};
    for (int i = 0; i < 2; ++i) {
        records[i].EventType = KEY_EVENT;
        records[i].Event.KeyEvent.bKeyDown = i == 0;
        records[i].Event.KeyEvent.wRepeatCount = 1;
        records[i].Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
        records[i].Event.KeyEvent.uChar.UnicodeChar = L'\r';
    }
    DWORD written = 0;
    bool pressed = input != INVALID_HANDLE_VALUE && WriteConsoleInputW(input, records, 2, &written) && written == 2;
    if (input != INVALID_HANDLE_VALUE)
        CloseHandle(input);
    FreeConsole();
    return pressed;
}

// skinpack.exe started as Explorer or a scheduled task starts it: with a
// console window of its own, its standard handles that console's.
class OwnConsole {
public:
    explicit OwnConsole(const std::vector<std::wstring> &arguments)
    {
        std::wstring program = ProgramBesideTests(L"skinpack.exe");
        std::wstring commandLine = L"\"" + program + L"\"";
        for (const std::wstring &argument : arguments)
            commandLine += L" \"" + argument + L"\"";
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                            nullptr, &startup, &process_))
            process_ = {};
    }
    ~OwnConsole()
    {
        if (!process_.hProcess)
            return;
        TerminateProcess(process_.hProcess, 1);
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }
    OwnConsole(const OwnConsole &) = delete;
    OwnConsole &operator=(const OwnConsole &) = delete;

    bool Started() const { return process_.hProcess != nullptr; }
    DWORD ProcessId() const { return process_.dwProcessId; }
    bool EndsWithin(DWORD milliseconds) const
    {
        return WaitForSingleObject(process_.hProcess, milliseconds) == WAIT_OBJECT_0;
    }
    DWORD ExitCode() const
    {
        DWORD exitCode = 0xFFFFFFFF;
        GetExitCodeProcess(process_.hProcess, &exitCode);
        return exitCode;
    }

private:
    PROCESS_INFORMATION process_ = {};
};

// Started from Explorer, skinpack.exe has a console window of its own that
// closes with it: once the dropped folder is built and checked, it waits
// for a key, so that the author can read the verdict.
TEST_F(Skinpack, DroppedFolderWaitsForAKeyInItsOwnConsoleWindow)
{
    std::wstring source = folder + L"\\Night";
    WriteTree(source, {{"skin.xml", kManifest}});
    std::wstring pack = source + L".sks";
    OwnConsole skinpack({source});
    ASSERT_TRUE(skinpack.Started());
    Deadline built(30000);
    while (GetFileAttributesW(pack.c_str()) == INVALID_FILE_ATTRIBUTES && !built.Passed())
        Sleep(50);
    EXPECT_NE(GetFileAttributesW(pack.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(skinpack.EndsWithin(1000)) << "closed unread";
    EXPECT_TRUE(PressKeyInConsoleOf(skinpack.ProcessId()));
    EXPECT_TRUE(skinpack.EndsWithin(30000)) << "no key taken";
    EXPECT_EQ(skinpack.ExitCode(), 0u);
}

// A command typed, or started by a scheduled task or a logon script, has
// nobody to press a key: in a console of its own it ends when it is done.
TEST_F(Skinpack, TypedCommandsNeverWaitForAKey)
{
    std::wstring source = folder + L"\\Night";
    WriteTree(source, {{"skin.xml", kManifest}, {"back.bmp", kPicture}});
    std::wstring pack = folder + L"\\night.sks";
    const struct {
        std::vector<std::wstring> arguments;
        DWORD exitCode;
    } commands[] = {
        {{L"build", source, L"-o", pack}, 0},
        {{L"check", pack}, 0},
        {{L"install", L"--base", client, pack}, 0},
        {{L"--version"}, 0},
        {{L"check", folder + L"\\missing.sks"}, 2},
    };
    for (const auto &command : commands) {
        OwnConsole skinpack(command.arguments);
        ASSERT_TRUE(skinpack.Started());
        EXPECT_TRUE(skinpack.EndsWithin(30000)) << Narrow(command.arguments[0]) << " waited";
        EXPECT_EQ(skinpack.ExitCode(), command.exitCode) << Narrow(command.arguments[0]);
    }
    EXPECT_NE(GetFileAttributesW((client + L"\\Skins\\Night\\back.bmp").c_str()), INVALID_FILE_ATTRIBUTES);
}

// Hidden files and folders would make the pack refused, and the files that
// macOS and Windows add would install; they stay out, and build says which.
TEST_F(Skinpack, BuildLeavesDotFilesOut)
{
    std::wstring source = folder + L"\\source";
    WriteTree(source, {{"skin.xml", kManifest},
                       {".DS_Store", "x"},
                       {".git/config", "x"},
                       {"images/.DS_Store", "x"},
                       {"images/._back.bmp", "x"},
                       {"images/Thumbs.db", "x"},
                       {"Desktop.ini", "x"},
                       {"__MACOSX/._skin.xml", "x"},
                       {"images/back.bmp", kPicture}});
    std::wstring pack = folder + L"\\out.sks";
    ConsoleRun result = BuildPack(source, pack, client);
    EXPECT_EQ(result.exitCode, 0u) << result.out << result.err;
    EXPECT_EQ(EntryNames(pack), (std::vector<std::string>{"skin.xml", "images/back.bmp"}));
    EXPECT_EQ(LinesAfter(result.out, "left out: "),
              (std::vector<std::string>{".DS_Store", ".git/", "Desktop.ini", "__MACOSX/", "images/.DS_Store",
                                        "images/._back.bmp", "images/Thumbs.db"}));
    EXPECT_EQ(DialogOutcome(pack), "installs");
}

}  // namespace

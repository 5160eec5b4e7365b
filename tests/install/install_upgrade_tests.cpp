// Upgrades file by file, through the real dialog: what the record says the
// last install wrote is removed when the new version drops it and is still
// as written; what the user changed, or what no record vouches for, is
// never lost: kept in place, or beside the new file as NAME.yours. After
// each install the record holds exactly what the pack wrote, as it stands
// on the disk, and the other packs' entries as they were.
#include "install_fixture.h"
#include "case_names.h"
#include "install/install_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>

namespace {

const std::string kNight1 = "<manifest type=\"skin\" name=\"Night\" version=\"1\"/>";
const std::string kNight2 = "<manifest type=\"skin\" name=\"Night\" version=\"2\"/>";
const std::string kDay = "<manifest type=\"skin\" name=\"Day\" version=\"1\"/>";
const std::string kGerman1 = "<manifest type=\"language\" name=\"Deutsch\" version=\"1\"/>";
const std::string kGerman2 = "<manifest type=\"language\" name=\"Deutsch\" version=\"2\"/>";
const std::string kEnglish = "<manifest type=\"language\" name=\"English\" version=\"1.0\"/>";
const std::wstring kRecordKey = L"Skins\\~installed.record";

struct UpgradeCase {
    const char *label;
    FolderContents laidOut;                        // below the client folder, before any install
    std::vector<std::vector<PackageEntry>> first;  // installed through the dialog, in this order
    FolderContents edits;                          // the user's, after them
    std::vector<std::wstring> touched;             // a new last-write time, the same bytes
    std::vector<PackageEntry> upgrade;
    RecordedType type;
    const wchar_t *pack;                           // the upgrade's name in the record
    FolderContents after;                          // below the client folder, the record aside
};

void PrintTo(const UpgradeCase &row, std::ostream *out)
{
    *out << row.label;
}

const UpgradeCase kUpgradeCases[] = {
    {"skin dropping files",
     {},
     {{{"skin.xml", kNight1}, {"images/a.bmp", "a 1"}, {"b.bmp", "b 1"}, {"c.bmp", "c 1"}, {"d.bmp", "d 1"}}},
     {{L"Skins\\Night\\mine.cfg", "the user's own"}, {L"Skins\\Night\\c.bmp", "c, the user's"}},
     {L"Skins\\Night\\b.bmp"},
     {{"skin.xml", kNight2}, {"images/a.bmp", "a 2"}},
     kRecordedSkin,
     L"Night",
     {{L"Skins\\", ""},
      {L"Skins\\Night\\", ""},
      {L"Skins\\Night\\skin.xml", kNight2},
      {L"Skins\\Night\\a.bmp", "a 2"},
      {L"Skins\\Night\\c.bmp", "c, the user's"},
      {L"Skins\\Night\\mine.cfg", "the user's own"}}},

    // The first free name regardless of case, and none the pack ships.
    {"skin over files the user edited",
     {},
     {{{"skin.xml", kNight1}, {"colors.ini", "colors 1"}, {"fonts.ini", "fonts 1"}, {"back.bmp", "back 1"}}},
     {{L"Skins\\Night\\colors.ini", "my colors"},
      {L"Skins\\Night\\fonts.ini", "fonts 2"},
      {L"Skins\\Night\\Colors.ini.YOURS", "kept from before"}},
     {},
     {{"skin.xml", kNight2},
      {"colors.ini", "colors 2"},
      {"fonts.ini", "fonts 2"},
      {"back.bmp", "back 2"},
      {"colors.ini.yours2", "shipped as yours2"}},
     kRecordedSkin,
     L"Night",
     {{L"Skins\\", ""},
      {L"Skins\\Night\\", ""},
      {L"Skins\\Night\\skin.xml", kNight2},
      {L"Skins\\Night\\colors.ini", "colors 2"},
      {L"Skins\\Night\\colors.ini.yours3", "my colors"},
      {L"Skins\\Night\\Colors.ini.YOURS", "kept from before"},
      {L"Skins\\Night\\colors.ini.yours2", "shipped as yours2"},
      {L"Skins\\Night\\fonts.ini", "fonts 2"},
      {L"Skins\\Night\\back.bmp", "back 2"}}},

    // Names are one file whatever their ASCII case.
    {"skin shipping a file under another case",
     {},
     {{{"skin.xml", kNight1}, {"Back.bmp", "back 1"}, {"Edited.ini", "edited 1"}}},
     {{L"Skins\\Night\\Edited.ini", "the user's edit"}},
     {},
     {{"skin.xml", kNight2}, {"back.bmp", "back 2"}, {"EDITED.INI", "edited 2"}},
     kRecordedSkin,
     L"Night",
     {{L"Skins\\", ""},
      {L"Skins\\Night\\", ""},
      {L"Skins\\Night\\skin.xml", kNight2},
      {L"Skins\\Night\\back.bmp", "back 2"},
      {L"Skins\\Night\\EDITED.INI", "edited 2"},
      {L"Skins\\Night\\Edited.ini.yours", "the user's edit"}}},

    // English wrote flags.gif last: it is English's, not Deutsch's to drop.
    {"language pack dropping files",
     {{L"Skins\\", ""}, {L"Skins\\Languages\\", ""}},
     {{{"German.xml", kGerman1}, {"flags.gif", "German flags"}, {"de.lng", "Deutsch 1"}},
      {{"English.xml", kEnglish}, {"flags/flags.gif", "English flags"}, {"en.lng", "English 1"}}},
     {{L"Skins\\Languages\\notes.txt", "the user's notes"}},
     {},
     {{"German.xml", kGerman2}},
     kRecordedLanguage,
     L"Deutsch",
     {{L"Skins\\", ""},
      {L"Skins\\Languages\\", ""},
      {L"Skins\\Languages\\German.xml", kGerman2},
      {L"Skins\\Languages\\English.xml", kEnglish},
      {L"Skins\\Languages\\flags.gif", "English flags"},
      {L"Skins\\Languages\\en.lng", "English 1"},
      {L"Skins\\Languages\\notes.txt", "the user's notes"}}},

    {"skin from before records",
     {{L"Skins\\", ""},
      {L"Skins\\Night\\", ""},
      {L"Skins\\Night\\skin.xml", kNight1},
      {L"Skins\\Night\\a.bmp", "a 2"},
      {L"Skins\\Night\\b.bmp", "b by hand"},
      {L"Skins\\Night\\extra.txt", "the user's own"}},
     {},
     {},
     {},
     {{"skin.xml", kNight2}, {"images/a.bmp", "a 2"}, {"b.bmp", "b 2"}},
     kRecordedSkin,
     L"Night",
     {{L"Skins\\", ""},
      {L"Skins\\Night\\", ""},
      {L"Skins\\Night\\skin.xml", kNight2},
      {L"Skins\\Night\\skin.xml.yours", kNight1},
      {L"Skins\\Night\\a.bmp", "a 2"},
      {L"Skins\\Night\\b.bmp", "b 2"},
      {L"Skins\\Night\\b.bmp.yours", "b by hand"},
      {L"Skins\\Night\\extra.txt", "the user's own"}}},

    {"skin copied in by hand beside a recorded one",
     {{L"Skins\\", ""},
      {L"Skins\\Night\\", ""},
      {L"Skins\\Night\\skin.xml", kNight1},
      {L"Skins\\Night\\b.bmp", "b by hand"},
      {L"Skins\\Night\\extra.txt", "the user's own"}},
     {{{"skin.xml", kDay}, {"sun.bmp", "sun"}}},
     {},
     {},
     {{"skin.xml", kNight2}, {"b.bmp", "b 2"}},
     kRecordedSkin,
     L"Night",
     {{L"Skins\\", ""},
      {L"Skins\\Day\\", ""},
      {L"Skins\\Day\\skin.xml", kDay},
      {L"Skins\\Day\\sun.bmp", "sun"},
      {L"Skins\\Night\\", ""},
      {L"Skins\\Night\\skin.xml", kNight2},
      {L"Skins\\Night\\skin.xml.yours", kNight1},
      {L"Skins\\Night\\b.bmp", "b 2"},
      {L"Skins\\Night\\b.bmp.yours", "b by hand"},
      {L"Skins\\Night\\extra.txt", "the user's own"}}},

    // Not the installer's: never written, and the install goes on.
    {"record of the user's own text",
     {{L"Skins\\", ""}, {kRecordKey, "the user's notes\r\n"}},
     {},
     {},
     {},
     {{"skin.xml", kNight1}, {"a.bmp", "a 1"}},
     kRecordedSkin,
     L"Night",
     {{L"Skins\\", ""},
      {L"Skins\\Night\\", ""},
      {L"Skins\\Night\\skin.xml", kNight1},
      {L"Skins\\Night\\a.bmp", "a 1"}}},
};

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

// A last-write time long before any install, the bytes as they were.
void Touch(const std::wstring &path)
{
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << Narrow(path);
    FILETIME old = {0x2ac00000u, 0x01c08f5bu};  // 2001
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &old));
    CloseHandle(file);
}

bool SameName(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return tolower(static_cast<unsigned char>(x)) == tolower(static_cast<unsigned char>(y));
           });
}

// The files the pack flattens to: base names, a later one winning.
std::vector<std::wstring> FlattenedNames(const std::vector<PackageEntry> &entries)
{
    std::vector<std::string> names;
    for (const PackageEntry &entry : entries) {
        std::string base = entry.name.substr(entry.name.find_last_of("/\\") + 1);
        if (base.empty())
            continue;
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [&](const std::string &name) { return SameName(name, base); }),
                    names.end());
        names.push_back(base);
    }
    std::vector<std::wstring> wide;
    for (const std::string &name : names)
        wide.push_back(Widen(name));
    std::sort(wide.begin(), wide.end());
    return wide;
}

// Each pack as "type name version where" and its files as "name size crc time".
using RecordLines = std::map<std::string, std::vector<std::string>>;

std::string PackKey(RecordedType type, const wchar_t *name)
{
    return (type == kRecordedSkin ? "skin " : "language ") + Narrow(name);
}

RecordLines LinesOf(const InstallRecord &record)
{
    RecordLines lines;
    for (size_t p = 0; p < record.count; ++p) {
        const RecordedPack &pack = record.packs[p];
        std::vector<std::string> &files = lines[PackKey(pack.type, pack.name)];
        files.push_back(Narrow(pack.version) + " in " + Narrow(pack.where));
        for (size_t f = 0; f < pack.fileCount; ++f) {
            const RecordedFile &file = pack.files[f];
            files.push_back(Narrow(file.name) + " " + std::to_string(file.size) + " " + std::to_string(file.crc) +
                            " " + std::to_string(file.writeTime));
        }
    }
    return lines;
}

class Upgrade : public Install, public testing::WithParamInterface<UpgradeCase> {
protected:
    // The record's lines; false when it does not read as one.
    bool ReadRecord(RecordLines *lines, InstallRecord *record = nullptr)
    {
        InstallRecord read = {};
        RecordProblem problem = {};
        RecordReading reading = ReadInstallRecord((skins + L"\\" + kRecordName).c_str(), &read, &problem);
        *lines = LinesOf(read);
        if (record)
            *record = read;
        else
            ReleaseInstallRecord(&read);
        return reading == kRecordRead || reading == kRecordAbsent;
    }
};

TEST_P(Upgrade, KeepsWhatIsTheUsersAndRecordsWhatItWrote)
{
    const UpgradeCase &row = GetParam();
    WriteContents(client, row.laidOut);
    for (const std::vector<PackageEntry> &pack : row.first) {
        bool language = pack[0].data.find("type=\"language\"") != std::string::npos;
        InstallOnce(pack, language ? kLanguageSuccess : kSuccess);
    }
    WriteContents(client, row.edits);
    for (const std::wstring &name : row.touched)
        Touch(client + L"\\" + name);
    RecordLines before;
    bool usersRecord = row.laidOut.count(kRecordKey) != 0;
    if (!usersRecord) {
        ASSERT_TRUE(ReadRecord(&before));
    }

    Open(row.upgrade, L"upgrade.sks");
    EXPECT_EQ(PressInstall(), row.type == kRecordedLanguage ? kLanguageSuccess : kSuccess);
    StopSkin(&run);

    // ContentsBelow leaves the record out.
    EXPECT_EQ(ContentsBelow(client), row.after);
    std::wstring recordPath = client + L"\\" + kRecordKey;
    if (usersRecord) {
        EXPECT_EQ(ReadFileBytes(recordPath), row.laidOut.at(kRecordKey));
        return;
    }
    ASSERT_TRUE(Exists(recordPath)) << "no record after the install";

    // The upgrade's entry: every file it wrote and no other, each as it
    // stands now; the other entries as they were.
    RecordLines lines;
    InstallRecord record = {};
    ASSERT_TRUE(ReadRecord(&lines, &record)) << ReadFileBytes(skins + L"\\" + kRecordName);
    RecordedPack *pack = FindRecordedPack(record, row.type, row.pack);
    ASSERT_NE(pack, nullptr) << ReadFileBytes(skins + L"\\" + kRecordName);
    std::wstring where = row.type == kRecordedLanguage ? L"Languages" : row.pack;
    EXPECT_STREQ(pack->where, where.c_str());
    std::vector<std::wstring> recorded;
    for (size_t f = 0; f < pack->fileCount; ++f) {
        const RecordedFile &file = pack->files[f];
        recorded.push_back(file.name);
        std::wstring path = skins + L"\\" + where + L"\\" + file.name;
        std::string bytes = ReadFileBytes(path);
        uint64_t size = 0, time = 0;
        EXPECT_TRUE(ReadFileStamp(path.c_str(), &size, &time)) << Narrow(file.name);
        EXPECT_EQ(file.size, bytes.size()) << Narrow(file.name);
        EXPECT_EQ(file.crc, Crc32Of(bytes)) << Narrow(file.name);
        EXPECT_EQ(file.writeTime, time) << Narrow(file.name);
    }
    std::sort(recorded.begin(), recorded.end());
    EXPECT_EQ(recorded, FlattenedNames(row.upgrade));
    ReleaseInstallRecord(&record);

    lines.erase(PackKey(row.type, row.pack));
    before.erase(PackKey(row.type, row.pack));
    EXPECT_EQ(lines, before);
}

INSTANTIATE_TEST_SUITE_P(Table, Upgrade, testing::ValuesIn(kUpgradeCases), CaseName<UpgradeCase>);

}  // namespace

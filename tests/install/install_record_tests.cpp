// The install record: its text read and written, the flaws that keep bytes
// from being a record, its packs found and replaced, and recorded files
// told unchanged, changed or missing on the disk.
#include "base/heap_text.h"
#include "install/install_cause.h"
#include "install/install_record.h"
#include "package_builder.h"

#include <gtest/gtest.h>

namespace {

const std::string kHeader = "Veltrane skin installer record 1\r\n";
// A pack line holds type, name, version and folder; a file line holds decimal size, eight hex
// digits of CRC, sixteen hex digits of write time and the name relative to the pack's folder, e.g.
// 78, 0xe119d0b2, 0x01d9c3e1a2b3c4d5, skin.xml.
const std::string kNight = "pack\tskin\tNight\t2.1\tNight\r\n"
                           "file\t78\te119d0b2\t01d9c3e1a2b3c4d5\tskin.xml\r\n"
                           "file\t0\t00000000\t0000000000000000\timages\\b.bmp\r\n";
// A language pack with an empty version lives in Languages; its file carries the largest size and
// time the fields hold, both reading as UINT64_MAX.
const std::string kDeutsch = "pack\tlanguage\tDeutsch\t\tLanguages\r\n"
                             "file\t18446744073709551615\tffffffff\tffffffffffffffff\tdeutsch.lng\r\n";
// A UTF-8 name with a character outside the basic plane, read back as a surrogate pair; its slash
// in the name is a backslash in the folder, and the pack has no files.
const std::string kNested = "pack\tskin\t\xc3\x89t\xc3\xa9 \xf0\x9f\x98\x80/Blue\t1\t\xc3\x89t\xc3\xa9 \xf0\x9f\x98\x80\\Blue\r\n";
const std::string kSound = kHeader + kNight + kDeutsch + kNested + "end\r\n";

// Parses in its constructor and releases the record on destruction; problem says the flaw and line
// when read is false.
struct Parsed {
    InstallRecord record = {};
    RecordProblem problem = {};
    bool read = false;

    explicit Parsed(const std::string &text)
    {
        read = ParseInstallRecord(reinterpret_cast<const unsigned char *>(text.data()), text.size(), &record,
                                  &problem);
    }
    ~Parsed() { ReleaseInstallRecord(&record); }
};

// Empty text when RenderInstallRecord refuses the record; the flaw it returned goes to flaw when
// one is asked for.
std::string Render(const InstallRecord &record, RecordFlaw *flaw = nullptr)
{
    unsigned char *bytes = nullptr;
    size_t size = 0;
    RecordFlaw rendered = RenderInstallRecord(record, &bytes, &size);
    if (flaw)
        *flaw = rendered;
    std::string text(reinterpret_cast<const char *>(bytes), size);
    ReleaseBytes(bytes);
    return text;
}

std::string Replaced(std::string text, const std::string &from, const std::string &to)
{
    // The search resumes after the inserted text, so a replacement that contains from is not
    // matched again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST(RecordText, HoldsWhatItsLinesSay)
{
    Parsed parsed(kSound);
    ASSERT_TRUE(parsed.read) << DescribeRecordFlaw(parsed.problem.flaw) << " on line " << parsed.problem.line;
    const InstallRecord &record = parsed.record;
    ASSERT_EQ(record.count, 3u);
    const RecordedPack &night = record.packs[0];
    EXPECT_EQ(night.type, kRecordedSkin);
    EXPECT_STREQ(night.name, L"Night");
    EXPECT_STREQ(night.version, L"2.1");
    EXPECT_STREQ(night.where, L"Night");
    ASSERT_EQ(night.fileCount, 2u);
    EXPECT_STREQ(night.files[0].name, L"skin.xml");
    EXPECT_EQ(night.files[0].size, 78u);
    EXPECT_EQ(night.files[0].crc, 0xe119d0b2u);
    EXPECT_EQ(night.files[0].writeTime, 0x01d9c3e1a2b3c4d5ull);
    EXPECT_STREQ(night.files[1].name, L"images\\b.bmp");
    const RecordedPack &deutsch = record.packs[1];
    EXPECT_EQ(deutsch.type, kRecordedLanguage);
    EXPECT_STREQ(deutsch.version, L"");
    EXPECT_EQ(deutsch.files[0].size, UINT64_MAX);
    EXPECT_EQ(deutsch.files[0].writeTime, UINT64_MAX);
    EXPECT_STREQ(record.packs[2].name, L"\u00c9t\u00e9 \xD83D\xDE00/Blue");
    EXPECT_STREQ(record.packs[2].where, L"\u00c9t\u00e9 \xD83D\xDE00\\Blue");
    EXPECT_EQ(record.packs[2].fileCount, 0u);
}

// However an editor saved it, it reads as the same record, written one way.
TEST(RecordText, ReadsEverySpellingAndWritesOne)
{
    // LF line ends, a leading byte order mark, upper-case hex, a missing final line end, and a
    // record with no packs; each must render back in the one form of kSound: CRLF, lower-case hex,
    // no mark.
    const std::string spellings[] = {
        kSound,
        Replaced(kSound, "\r\n", "\n"),
        "\xef\xbb\xbf" + kSound,
        Replaced(kSound, "e119d0b2\t01d9c3e1a2b3c4d5", "E119D0B2\t01D9C3E1A2B3C4D5"),
        kSound.substr(0, kSound.size() - 2),
        kHeader + "end\r\n",
    };
    for (const std::string &text : spellings) {
        Parsed parsed(text);
        ASSERT_TRUE(parsed.read) << text;
        // A record with no packs renders as its header and end line only.
        std::string expected = parsed.record.count ? kSound : kHeader + "end\r\n";
        EXPECT_EQ(Render(parsed.record), expected) << text;
    }
}

// line is counted from 1 at the header; 0 means the flaw was found at the end of the text rather
// than on a line.
struct DamagedCase {
    const char *what;
    std::string text;
    RecordFlaw flaw;
    size_t line;
};

TEST(RecordText, RefusesWhatIsNotARecord)
{
    const std::string file = "file\t1\t00000000\t0000000000000000\t";
    const std::string skin = "pack\tskin\tx\t1\tx\r\n";
    const DamagedCase cases[] = {
        {"empty", "", kRecordCutShort, 0},
        {"another version", "Veltrane skin installer record 2\r\nend\r\n", kRecordHeaderUnknown, 1},
        {"header in other case", "veltrane skin installer record 1\r\nend\r\n", kRecordHeaderUnknown, 1},
        {"no end", kHeader + kNight, kRecordCutShort, 0},
        {"cut inside a line", kSound.substr(0, kSound.find("skin.xml") + 4), kRecordCutShort, 0},
        {"after the end", kSound + "\r\n", kRecordTextAfterEnd, 9},
        {"blank line", kHeader + "\r\n" + "end\r\n", kRecordLineUnknown, 2},
        {"spaces for tabs", kHeader + "pack skin x 1 x\r\nend\r\n", kRecordLineUnknown, 2},
        {"a field too many", kHeader + "pack\tskin\tx\t1\tx\tmore\r\nend\r\n", kRecordLineUnknown, 2},
        {"end with a field", kHeader + "end\tnow\r\n", kRecordLineUnknown, 2},
        {"long line", kHeader + "pack\tskin\tx\t" + std::string(4100, '1') + "\tx\r\nend\r\n", kRecordLineTooLong, 2},
        {"file first", kHeader + file + "a.bmp\r\nend\r\n", kRecordFileOutsidePack, 2},
        {"type", kHeader + "pack\ttheme\tx\t1\tx\r\nend\r\n", kRecordTypeUnknown, 2},
        {"ill-formed UTF-8", kHeader + "pack\tskin\tx\t\xc0\xaf\tx\r\nend\r\n", kRecordTextUnusable, 2},
        {"encoded surrogate", kHeader + "pack\tskin\tx\t\xed\xa0\x80\tx\r\nend\r\n", kRecordTextUnusable, 2},
        {"control character", kHeader + "pack\tskin\tx\t1\x01\tx\r\nend\r\n", kRecordTextUnusable, 2},
        {"lone CR", kHeader + "pack\tskin\tx\t1\rx\tx\r\nend\r\n", kRecordTextUnusable, 2},
        {"NUL", kHeader + skin + file + std::string("a\0b", 3) + "\r\nend\r\n", kRecordTextUnusable, 3},
        {"260 characters", kHeader + skin + file + std::string(260, 'a') + "\r\nend\r\n", kRecordTextUnusable, 3},
        {"skin out of Skins", kHeader + "pack\tskin\t..\t1\t..\r\nend\r\n", kRecordFolderUnusable, 2},
        {"skin elsewhere", kHeader + "pack\tskin\tx\t1\ty\r\nend\r\n", kRecordFolderUnusable, 2},
        {"skin by slash", kHeader + "pack\tskin\ta/b\t1\ta/b\r\nend\r\n", kRecordFolderUnusable, 2},
        {"language elsewhere", kHeader + "pack\tlanguage\tx\t1\tx\r\nend\r\n", kRecordFolderUnusable, 2},
        {"climbing file", kHeader + skin + file + "..\\a.bmp\r\nend\r\n", kRecordFileNameUnusable, 3},
        {"device file", kHeader + skin + file + "nul.bmp\r\nend\r\n", kRecordFileNameUnusable, 3},
        {"stream", kHeader + skin + file + "a.bmp:x\r\nend\r\n", kRecordFileNameUnusable, 3},
        {"absolute", kHeader + skin + file + "\\a.bmp\r\nend\r\n", kRecordFileNameUnusable, 3},
        {"slash", kHeader + skin + file + "a/b.bmp\r\nend\r\n", kRecordFileNameUnusable, 3},
        {"empty name", kHeader + skin + file + "\r\nend\r\n", kRecordFileNameUnusable, 3},
        {"sign", kHeader + skin + "file\t+1\t00000000\t0000000000000000\ta\r\nend\r\n", kRecordSizeUnusable, 3},
        {"leading zero", kHeader + skin + "file\t01\t00000000\t0000000000000000\ta\r\nend\r\n", kRecordSizeUnusable, 3},
        {"2^64", kHeader + skin + "file\t18446744073709551616\t00000000\t0000000000000000\ta\r\nend\r\n",
         kRecordSizeUnusable, 3},
        {"short CRC", kHeader + skin + "file\t1\t0000000\t0000000000000000\ta\r\nend\r\n", kRecordCrcUnusable, 3},
        {"CRC not hex", kHeader + skin + "file\t1\t0000000g\t0000000000000000\ta\r\nend\r\n", kRecordCrcUnusable, 3},
        {"time", kHeader + skin + "file\t1\t00000000\t000000000000000\ta\r\nend\r\n", kRecordTimeUnusable, 3},
        {"skin twice", kHeader + skin + "pack\tskin\tX\t2\tX\r\nend\r\n", kRecordPackTwice, 3},
        {"language twice", kHeader + "pack\tlanguage\tde\t1\tLanguages\r\npack\tlanguage\tde\t2\tlanguages\r\nend\r\n",
         kRecordPackTwice, 3},
        {"file twice", kHeader + skin + file + "a.bmp\r\n" + file + "A.BMP\r\nend\r\n", kRecordFileTwice, 2},
        {"one file, two packs", kHeader + "pack\tlanguage\tde\t1\tLanguages\r\n" + file + "f.bmp\r\n" +
                                    "pack\tlanguage\tfr\t1\tLanguages\r\n" + file + "F.bmp\r\nend\r\n",
         kRecordFileTwice, 2},
    };
    for (const DamagedCase &row : cases) {
        Parsed parsed(row.text);
        EXPECT_FALSE(parsed.read) << row.what;
        EXPECT_EQ(parsed.problem.flaw, row.flaw) << row.what << ": " << DescribeRecordFlaw(parsed.problem.flaw);
        EXPECT_EQ(parsed.problem.line, row.line) << row.what;
        // A refused record is left with no packs, so a caller never holds half of one.
        EXPECT_EQ(parsed.record.count, 0u) << row.what;
    }
}

TEST(RecordText, RefusesTooManyPacksAndTooMuchText)
{
    std::string many = kHeader;
    for (int i = 0; i <= 4096; ++i)
        many += "pack\tskin\ts" + std::to_string(i) + "\t\ts" + std::to_string(i) + "\n";
    Parsed packs(many + "end\n");
    EXPECT_EQ(packs.problem.flaw, kRecordTooMany);
    EXPECT_EQ(packs.problem.line, 4098u);
    std::string large = kHeader + std::string((64u << 20) - kHeader.size() + 1, 'x');
    Parsed huge(large);
    EXPECT_EQ(huge.problem.flaw, kRecordTooLarge);
}

// A null file makes a pack with no files.
struct PackText {
    RecordedType type;
    const wchar_t *name;
    const wchar_t *version;
    const wchar_t *where;
    const wchar_t *file;
};

// Past RecordPack, which would replace a pack of the same name.
void AppendAsItIs(InstallRecord *record, const PackText &text)
{
    // StartRecordedPack itself refuses nothing these cases give, so the flaws must be found by
    // RenderInstallRecord.
    RecordedPack pack;
    ASSERT_TRUE(StartRecordedPack(&pack, text.type, text.name, text.version, text.where));
    if (text.file) {
        ASSERT_TRUE(AddRecordedFile(&pack, text.file, 1, 2, 3));
    }
    // Builds an array one larger, moves the packs across and frees only the old array, leaving
    // capacity equal to count.
    RecordedPack *packs = static_cast<RecordedPack *>(AllocateBytes((record->count + 1) * sizeof(RecordedPack)));
    ASSERT_NE(packs, nullptr);
    for (size_t i = 0; i < record->count; ++i)
        packs[i] = record->packs[i];
    packs[record->count] = pack;
    ReleaseBytes(record->packs);
    record->packs = packs;
    record->capacity = ++record->count;
}

// What could not be read back is never written down.
TEST(RecordText, WritesNothingItCouldNotReadBack)
{
    struct Case {
        PackText first;
        PackText second;
        RecordFlaw flaw;
    };
    const wchar_t *none = nullptr;
    // Tab and lone surrogates in text, a skin outside its own folder, a slash in a skin's name, a
    // language outside Languages and bad file names are refused; skins x and X clash, while a
    // nested skin or a skin and a language of the same name are sound.
    const Case cases[] = {
        {{kRecordedSkin, L"x", L"1\t2", L"x", none}, {}, kRecordTextUnusable},
        {{kRecordedSkin, L"x", L"\xD800", L"x", none}, {}, kRecordTextUnusable},
        {{kRecordedLanguage, L"de\xDC00", L"1", L"Languages", none}, {}, kRecordTextUnusable},
        {{kRecordedSkin, L"x", L"1", L"y", none}, {}, kRecordFolderUnusable},
        {{kRecordedSkin, L"a/b", L"1", L"a/b", none}, {}, kRecordFolderUnusable},
        {{kRecordedLanguage, L"de", L"1", L"Skins", none}, {}, kRecordFolderUnusable},
        {{kRecordedSkin, L"x", L"1", L"x", L"a/b.bmp"}, {}, kRecordFileNameUnusable},
        {{kRecordedSkin, L"x", L"1", L"x", L"aux.txt"}, {}, kRecordFileNameUnusable},
        {{kRecordedSkin, L"x", L"1", L"x", L"a.bmp"}, {kRecordedSkin, L"X", L"2", L"X", none}, kRecordPackTwice},
        {{kRecordedSkin, L"x", L"1", L"x", L"a.bmp"}, {kRecordedSkin, L"x/y", L"2", L"x\\y", L"a.bmp"}, kRecordSound},
        {{kRecordedSkin, L"x", L"", L"x", none}, {kRecordedLanguage, L"x", L"", L"Languages", none}, kRecordSound},
    };
    for (const Case &row : cases) {
        InstallRecord record = {};
        for (const PackText *text : {&row.first, &row.second}) {
            // A row's default second pack has no name and is skipped.
            if (text->name)
                AppendAsItIs(&record, *text);
        }
        // Starts at kRecordSound so the comparison sees the flaw Render reported, not a leftover.
        RecordFlaw flaw = kRecordSound;
        std::string text = Render(record, &flaw);
        EXPECT_EQ(flaw, row.flaw) << Narrow(row.first.name) << ": " << DescribeRecordFlaw(flaw);
        // Text is written exactly when nothing was refused.
        EXPECT_EQ(text.empty(), row.flaw != kRecordSound);
        ReleaseInstallRecord(&record);
    }
}

// ---- Packs found, replaced and forgotten ------------------------------------------

RecordedPack MakePack(RecordedType type, const wchar_t *name, const wchar_t *version,
                      std::initializer_list<const wchar_t *> files)
{
    RecordedPack pack;
    // A skin lives in the folder of its own name, a language in Languages; every file gets size,
    // CRC and time 1.
    EXPECT_TRUE(StartRecordedPack(&pack, type, name, version, type == kRecordedSkin ? name : L"Languages"));
    for (const wchar_t *file : files)
        EXPECT_TRUE(AddRecordedFile(&pack, file, 1, 1, 1));
    return pack;
}

std::vector<std::wstring> FileNames(const RecordedPack &pack)
{
    std::vector<std::wstring> names;
    for (size_t i = 0; i < pack.fileCount; ++i)
        names.push_back(pack.files[i].name);
    return names;
}

TEST(RecordPacks, FoundByFolderOrNameReplacedInPlace)
{
    InstallRecord record = {};
    RecordedPack packs[] = {MakePack(kRecordedSkin, L"Night", L"1", {L"a.bmp", L"b.bmp"}),
                            MakePack(kRecordedLanguage, L"Deutsch", L"1", {L"de.lng", L"flags.bmp"}),
                            MakePack(kRecordedLanguage, L"Francais", L"1", {L"fr.lng", L"shared.bmp"}),
                            MakePack(kRecordedLanguage, L"Night", L"1", {L"night.lng"})};
    for (RecordedPack &pack : packs)
        ASSERT_TRUE(RecordPack(&record, &pack));
    ASSERT_EQ(record.count, 4u);

    // A skin is found by NIGHT whatever its case; a language only under its exact name, and a name
    // never across types.
    EXPECT_EQ(FindRecordedPack(record, kRecordedSkin, L"NIGHT"), &record.packs[0]);
    EXPECT_EQ(FindRecordedPack(record, kRecordedLanguage, L"Night"), &record.packs[3]);
    EXPECT_EQ(FindRecordedPack(record, kRecordedLanguage, L"deutsch"), nullptr);
    EXPECT_EQ(FindRecordedPack(record, kRecordedSkin, L"Deutsch"), nullptr);

    // Deutsch 2 writes shared.bmp too: it is Deutsch's now, and Francais keeps the rest.
    RecordedPack upgrade = MakePack(kRecordedLanguage, L"Deutsch", L"2", {L"de.lng", L"SHARED.bmp"});
    ASSERT_TRUE(RecordPack(&record, &upgrade));
    ASSERT_EQ(record.count, 4u);
    EXPECT_STREQ(record.packs[1].version, L"2");
    EXPECT_EQ(FileNames(record.packs[1]), (std::vector<std::wstring>{L"de.lng", L"SHARED.bmp"}));
    EXPECT_EQ(FileNames(record.packs[2]), std::vector<std::wstring>{L"fr.lng"});
    EXPECT_EQ(FileNames(record.packs[0]), (std::vector<std::wstring>{L"a.bmp", L"b.bmp"}));

    // Replaces packs[0] in place, keeping its index, and its file list is replaced whole, not
    // merged.
    RecordedPack skin = MakePack(kRecordedSkin, L"night", L"2", {L"c.bmp"});
    ASSERT_TRUE(RecordPack(&record, &skin));
    EXPECT_STREQ(record.packs[0].version, L"2");
    EXPECT_EQ(FileNames(record.packs[0]), std::vector<std::wstring>{L"c.bmp"});

    // Forgetting shifts the later packs down, so Deutsch becomes packs[0]; a second forget finds
    // nothing and returns false.
    EXPECT_TRUE(ForgetRecordedPack(&record, kRecordedSkin, L"Night"));
    EXPECT_FALSE(ForgetRecordedPack(&record, kRecordedSkin, L"Night"));
    ASSERT_EQ(record.count, 3u);
    EXPECT_STREQ(record.packs[0].name, L"Deutsch");
    EXPECT_STREQ(record.packs[2].name, L"Night");

    // The record built by these calls must survive a render, parse and render unchanged.
    Parsed again(Render(record));
    ASSERT_TRUE(again.read);
    EXPECT_EQ(Render(again.record), Render(record));
    ReleaseInstallRecord(&record);
}

// ---- The record and its files on the disk ----------------------------------------

class RecordOnDisk : public testing::Test {
protected:
    // skins ends in a backslash; ComposeRecordPath fills path with the record's file in that
    // folder.
    void SetUp() override
    {
        skins = ScratchFolder() + L"\\Skins\\";
        CreateDirectoryW(skins.c_str(), nullptr);
        ASSERT_TRUE(ComposeRecordPath(skins.c_str(), path));
    }

    std::wstring skins;
    wchar_t path[MAX_PATH];
};

TEST_F(RecordOnDisk, WrittenNewReadBackNeverOverAnything)
{
    InstallRecord record;
    RecordProblem problem;
    // No file reads as absent, with an empty record rather than an error.
    EXPECT_EQ(ReadInstallRecord(path, &record, &problem), kRecordAbsent);
    EXPECT_EQ(record.count, 0u);

    ASSERT_TRUE(WriteRecordBytes(path, reinterpret_cast<const unsigned char *>(kSound.data()), kSound.size()));
    EXPECT_EQ(ReadFileBytes(path), kSound);
    ASSERT_EQ(ReadInstallRecord(path, &record, &problem), kRecordRead);
    EXPECT_EQ(Render(record), kSound);
    ReleaseInstallRecord(&record);

    // A second write never replaces what stands: the journal's rename does that.
    ForgetInstallCause();
    std::string other = kHeader + "end\r\n";
    EXPECT_FALSE(WriteRecordBytes(path, reinterpret_cast<const unsigned char *>(other.data()), other.size()));
    EXPECT_EQ(InstallFailureCause().systemError, static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_EQ(ReadFileBytes(path), kSound);

    ASSERT_TRUE(WriteFileBytes(path, "the user's notes\r\n"));
    EXPECT_EQ(ReadInstallRecord(path, &record, &problem), kRecordDamaged);
    EXPECT_EQ(problem.flaw, kRecordHeaderUnknown);
    EXPECT_EQ(problem.line, 1u);
    EXPECT_EQ(record.count, 0u);
}

// A folder at the record's name is neither read as a record nor written over, and what the folder
// holds is kept.
TEST_F(RecordOnDisk, AFolderAtItsNameIsNeitherReadNorWritten)
{
    ASSERT_TRUE(CreateDirectoryW(path, nullptr));
    ASSERT_TRUE(WriteFileBytes(std::wstring(path) + L"\\mine.txt", "the user's"));
    InstallRecord record;
    RecordProblem problem;
    EXPECT_EQ(ReadInstallRecord(path, &record, &problem), kRecordDamaged);
    EXPECT_EQ(problem.flaw, kRecordNotAFile);
    EXPECT_FALSE(WriteRecordBytes(path, reinterpret_cast<const unsigned char *>(kSound.data()), kSound.size()));
    EXPECT_EQ(ReadFileBytes(std::wstring(path) + L"\\mine.txt"), "the user's");
}

struct StandingCase {
    const char *what;
    const char *onDisk;     // nullptr: no file; "/": a folder
    std::string recorded;   // the bytes the record vouches for
    uint64_t timeShift;     // added to the file's last-write time
    FileStanding expected;
};

// A size and time that match mean unchanged without reading, even though BYTES differs from the
// recorded bytes; a shifted time forces the bytes to be read and checked against the CRC; a size
// that differs is changed at once.
TEST_F(RecordOnDisk, TellsEachFileUnchangedChangedOrMissing)
{
    const StandingCase cases[] = {
        {"as installed", "bytes", "bytes", 0, kFileUnchanged},
        {"same stamp, not read", "bytes", "BYTES", 0, kFileUnchanged},
        {"touched, same bytes", "bytes", "bytes", 1, kFileUnchanged},
        {"edited, same size", "BYTES", "bytes", 1, kFileChanged},
        {"edited, other size", "bytes and more", "bytes", 0, kFileChanged},
        {"emptied", "", "bytes", 0, kFileChanged},
        {"deleted", nullptr, "bytes", 0, kFileMissing},
        {"a folder in its place", "/", "", 0, kFileChanged},
    };
    RecordedPack pack;
    ASSERT_TRUE(StartRecordedPack(&pack, kRecordedSkin, L"Night", L"1", L"Night"));
    std::wstring folder = skins + L"Night\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    for (const StandingCase &row : cases) {
        std::wstring name = Widen(row.what) + L".bmp";
        std::wstring file = folder + name;
        // A folder row makes a folder; a deleted row first writes the recorded bytes so a stamp
        // exists to record, and removes the file only after.
        if (row.onDisk && std::string(row.onDisk) == "/")
            ASSERT_TRUE(CreateDirectoryW(file.c_str(), nullptr));
        else
            ASSERT_TRUE(WriteFileBytes(file, row.onDisk ? row.onDisk : row.recorded));
        uint64_t size = 0, time = 0;
        ASSERT_TRUE(ReadFileStamp(file.c_str(), &size, &time));
        if (!row.onDisk)
            DeleteFileW(file.c_str());
        // Recorded size and CRC come from the recorded bytes, the time from the disk plus the
        // row's shift, so each row differs from the disk only where its case says.
        ASSERT_TRUE(AddRecordedFile(&pack, name.c_str(), row.recorded.size(), Crc32Of(row.recorded),
                                    time + row.timeShift));
    }
    // Files are indexed in the order they were added, matching the rows.
    for (size_t i = 0; i < pack.fileCount; ++i)
        EXPECT_EQ(CheckRecordedFile(skins.c_str(), pack, pack.files[i]), cases[i].expected) << cases[i].what;

    // Held open by another program: a file whose stamp tells is not read;
    // one that must be read cannot be, and says why.
    HANDLE held = CreateFileW((folder + L"as installed.bmp").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // Size and time still match, so the file held without sharing is not opened and reads as
    // unchanged.
    EXPECT_EQ(CheckRecordedFile(skins.c_str(), pack, pack.files[0]), kFileUnchanged);
    pack.files[0].writeTime += 1;
    FileStanding standing = CheckRecordedFile(skins.c_str(), pack, pack.files[0]);
    // Taken at once, before any other call can change it.
    DWORD error = GetLastError();
    EXPECT_EQ(standing, kFileUnknown);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(held);

    // With the folder gone, the pack's first file reads as missing though the pack still names it.
    RemoveTree(folder);
    EXPECT_EQ(CheckRecordedFile(skins.c_str(), pack, pack.files[0]), kFileMissing);
    ReleaseRecordedPack(&pack);
}

}  // namespace

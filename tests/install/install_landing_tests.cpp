// An install lands whole or not at all, through the real dialog: upgrades
// that fail at their last step, a language pack failing beside another
// one's files, a process ended in the middle, and a dialog that keeps
// answering, but acts on nothing, while a long install runs. Whole folders
// are compared, names and bytes, so a stray temporary file shows too.
#include "install_fixture.h"
#include "case_names.h"
#include "process_helpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

const std::string kSecondManifest = "<manifest type=\"skin\" name=\"Night\" version=\"2.2\"/>";

class Landing : public Install {
protected:
    // Version 1 of the skin, and a file of the user's own beside it.
    void InstallFirstVersion()
    {
        InstallOnce({{"skin.xml", kSkinManifest}, {"images/a.bmp", "a 1"}, {"b.bmp", "b 1"}, {"c.bmp", "c 1"}});
        ASSERT_TRUE(WriteFileBytes(skins + L"\\Night\\mine.cfg", "the user's own"));
    }

    // Version 2 renames nothing but adds a file, and ends with `last`.
    static std::vector<PackageEntry> SecondVersion(const PackageEntry &last)
    {
        return {{"skin.xml", kSecondManifest}, {"a.bmp", "a 2"}, {"only2.bmp", "new in 2"}, {"b.bmp", "b 2"}, last};
    }

    FolderContents SecondVersionInstalled(const std::string &lastName, const std::string &lastData)
    {
        FolderContents contents = {{L"Skins\\", ""},
                                   {L"Skins\\Night\\", ""},
                                   {L"Skins\\Night\\skin.xml", kSecondManifest},
                                   {L"Skins\\Night\\a.bmp", "a 2"},
                                   {L"Skins\\Night\\only2.bmp", "new in 2"},
                                   {L"Skins\\Night\\b.bmp", "b 2"},
                                   {L"Skins\\Night\\mine.cfg", "the user's own"}};
        // c.bmp, unchanged since version 1 wrote it, went with version 1.
        contents[L"Skins\\Night\\" + Widen(lastName)] = lastData;
        return contents;
    }

    // Presses Install without waiting for it to end.
    void StartInstall()
    {
        ASSERT_TRUE(PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDC_INSTALL, BN_CLICKED),
                                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDC_INSTALL))));
    }

    // The status line once it names an outcome and the install has ended
    // (Close usable again: success is said before what the pack replaced
    // has been removed); empty when none came in time.
    std::wstring WaitForOutcome(const std::function<void()> &meanwhile = [] {})
    {
        for (Deadline deadline(120000); !deadline.Passed(); Sleep(50)) {
            std::wstring status = ControlText(dialog, IDC_STATUS);
            if ((status == kSuccess || status == kFailure) && ControlEnabled(dialog, IDOK))
                return status;
            meanwhile();
        }
        return L"";
    }

    void WaitUntilInstalling()
    {
        Deadline deadline(20000);
        while (ControlText(dialog, IDC_STATUS).rfind(L"Installing (", 0) != 0 && !deadline.Passed())
            Sleep(10);
    }
};

enum class Fault { kBadCrc, kHugeClaim, kLocked, kReadOnly, kFolderInTheWay };

struct FailedUpgradeCase {
    const char *label;
    Fault fault;
};

const FailedUpgradeCase kFailedUpgradeCases[] = {
    {"bad CRC of the last entry", Fault::kBadCrc},
    {"last entry claiming a huge size", Fault::kHugeClaim},
    {"target held open without sharing", Fault::kLocked},
    {"read-only target", Fault::kReadOnly},
    {"folder where a file of the pack goes", Fault::kFolderInTheWay},
};

void PrintTo(const FailedUpgradeCase &row, std::ostream *out)
{
    *out << row.label;
}

class FailedUpgrade : public Landing, public testing::WithParamInterface<FailedUpgradeCase> {};

TEST_P(FailedUpgrade, LeavesTheInstalledSkinAsItWas)
{
    InstallFirstVersion();
    std::string last = Incompressible(3000);
    std::wstring path = folder + L"\\second.sks";
    ASSERT_TRUE(BuildPackage(path, SecondVersion({"c.bmp", last, true})));
    std::wstring night = skins + L"\\Night";
    HANDLE lock = INVALID_HANDLE_VALUE;
    switch (GetParam().fault) {
    case Fault::kBadCrc:
        ASSERT_TRUE(CorruptEntryCrc(path, last));
        break;
    case Fault::kHugeClaim:
        ASSERT_TRUE(ClaimEntrySize(path, last, 0xFFFFFFF0u));
        break;
    case Fault::kReadOnly:
        ASSERT_TRUE(SetFileAttributesW((night + L"\\c.bmp").c_str(), FILE_ATTRIBUTE_READONLY));
        break;
    case Fault::kFolderInTheWay:
        ASSERT_TRUE(CreateDirectoryW((night + L"\\only2.bmp").c_str(), nullptr));
        break;
    case Fault::kLocked:
        break;
    }
    FolderContents before = ContentsBelow(client);
    if (GetParam().fault == Fault::kLocked) {
        lock = CreateFileW((night + L"\\c.bmp").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    }
    OpenPackage(path);
    EXPECT_EQ(PressInstall(), kFailure);
    ExpectButtons(true, true, false);
    if (lock != INVALID_HANDLE_VALUE)
        CloseHandle(lock);
    EXPECT_EQ(ContentsBelow(client), before);
    SetFileAttributesW((night + L"\\c.bmp").c_str(), FILE_ATTRIBUTE_NORMAL);
}

INSTANTIATE_TEST_SUITE_P(Table, FailedUpgrade, testing::ValuesIn(kFailedUpgradeCases), CaseName<FailedUpgradeCase>);

// The pack's files replace the old ones, the user's own file stays, and
// nothing else is left anywhere below the client's folder.
TEST_F(Landing, UpgradeHoldsThePackAndTheUsersOwnFiles)
{
    InstallFirstVersion();
    Open(SecondVersion({"d.bmp", "d 2"}));
    EXPECT_EQ(PressInstall(), kSuccess);
    EXPECT_EQ(ContentsBelow(client), SecondVersionInstalled("d.bmp", "d 2"));
}

TEST_F(Landing, FailedLanguagePackLeavesTheSharedFolderAsItWas)
{
    std::wstring languages = skins + L"\\Languages";
    CreateDirectoryW(skins.c_str(), nullptr);
    CreateDirectoryW(languages.c_str(), nullptr);
    const std::string german = "<manifest type=\"language\" name=\"Deutsch\"/>";
    InstallOnce({{"German.xml", german}, {"flags.gif", "German flags"}}, kLanguageSuccess);
    FolderContents before = ContentsBelow(client);
    std::string recordBefore = ReadFileBytes(skins + L"\\~installed.record");
    const std::string english = "<manifest type=\"language\" name=\"English\"/>";
    std::string last = Incompressible(2000);
    std::vector<PackageEntry> entries = {{"English.xml", english}, {"flags.gif", "English flags"}, {"en.gif", last}};
    std::wstring path = folder + L"\\english.sks";
    ASSERT_TRUE(BuildPackage(path, entries));
    ASSERT_TRUE(CorruptEntryCrc(path, last));
    OpenPackage(path);
    EXPECT_EQ(PressInstall(), kFailure);
    EXPECT_EQ(ContentsBelow(client), before);
    EXPECT_EQ(ReadFileBytes(skins + L"\\~installed.record"), recordBefore);
    EXPECT_NE(recordBefore.find("\tDeutsch\t"), std::string::npos);
    StopSkin(&run);

    Open(entries);
    EXPECT_EQ(PressInstall(), kLanguageSuccess);
    FolderContents after = {{L"Skins\\", ""},
                            {L"Skins\\Languages\\", ""},
                            {L"Skins\\Languages\\German.xml", german},
                            {L"Skins\\Languages\\English.xml", english},
                            {L"Skins\\Languages\\flags.gif", "English flags"},
                            {L"Skins\\Languages\\en.gif", last}};
    EXPECT_EQ(ContentsBelow(client), after);
}

// Ended while the long last entry is written: the installed version stays
// whole, and the next install removes what the ended one left and lands.
TEST_F(Landing, EndedInTheMiddleKeepsTheSkinAndTheNextInstallLands)
{
    InstallFirstVersion();
    FolderContents before = ContentsBelow(skins + L"\\Night");
    std::string big = Incompressible(48u * 1024u * 1024u);
    std::vector<PackageEntry> entries = SecondVersion({"big.bmp", big, true});
    Open(entries);
    StartInstall();
    // Ended once the long entry's file has data, in a folder beside the skin's
    // (the journal beside them is a file).
    bool writing = false;
    for (Deadline deadline(60000); !writing && !deadline.Passed(); Sleep(5)) {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((skins + L"\\~*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            continue;
        do {
            std::wstring partial = skins + L"\\" + found.cFileName + L"\\big.bmp";
            WIN32_FILE_ATTRIBUTE_DATA data;
            writing = GetFileAttributesExW(partial.c_str(), GetFileExInfoStandard, &data) && data.nFileSizeLow > 0;
        } while (!writing && FindNextFileW(search, &found));
        FindClose(search);
    }
    ASSERT_TRUE(writing);
    ASSERT_TRUE(TerminateProcess(run.process.hProcess, 1));
    WaitForSingleObject(run.process.hProcess, 10000);
    StopSkin(&run);
    EXPECT_EQ(ContentsBelow(skins + L"\\Night"), before);
    EXPECT_GT(ContentsBelow(skins).size(), before.size() + 1) << "the ended run left its staging folder";

    Open(entries);
    EXPECT_EQ(PressInstall(), kSuccess);
    EXPECT_EQ(ContentsBelow(client), SecondVersionInstalled("big.bmp", big));
}

// Enough small files that the install lasts longer than the 5 s after
// which Windows takes a window that does not look at its queue for hung.
std::vector<PackageEntry> ManySmallFiles(int count)
{
    std::vector<PackageEntry> entries = {{"skin.xml", kSkinManifest}};
    for (int i = 0; i < count; ++i)
        entries.push_back({"images/f" + std::to_string(i) + ".bmp", "BM", true});
    return entries;
}

const int kLongInstallFiles = 6000;

TEST_F(Landing, LongInstallNeverLooksHung)
{
    Open(ManySmallFiles(kLongInstallFiles));
    StartInstall();
    WaitUntilInstalling();
    int asked = 0;
    int hung = 0;
    EXPECT_EQ(WaitForOutcome([&] {
                  ++asked;
                  hung += IsHungAppWindow(dialog) ? 1 : 0;
              }),
              kSuccess);
    EXPECT_EQ(hung, 0) << "of " << asked;
    EXPECT_GT(asked, 10) << "the install was too short to show anything";
}

// The user is told that the pack is installed as soon as it is in place:
// before the version it replaced has been removed, which the install does
// after, with Close held until then. The status is read before Close, so
// that a success seen with Close still held was said before the end.
TEST_F(Landing, SaysInstalledBeforeRemovingWhatItReplaced)
{
    std::vector<PackageEntry> pack = ManySmallFiles(kLongInstallFiles / 3);
    InstallOnce(pack);
    Open(pack);
    StartInstall();
    bool saidBeforeTheEnd = false;
    bool ended = false;
    for (Deadline deadline(120000); !ended && !deadline.Passed(); Sleep(5)) {
        bool said = ControlText(dialog, IDC_STATUS) == kSuccess;
        ended = said && ControlEnabled(dialog, IDOK);
        saidBeforeTheEnd = saidBeforeTheEnd || (said && !ended);
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(saidBeforeTheEnd) << "success was said only once the install had ended";
    ExpectButtons(false, true, false);
    EXPECT_EQ(FilesBelow(skins).size(), pack.size()) << "something of the install was left";
}

// Whatever the user does while the install runs is not acted on: the
// install ends as it would have, and the dialog is still there after it.
TEST_F(Landing, InputDuringAnInstallIsNotActedOn)
{
    Open(ManySmallFiles(kLongInstallFiles / 3));
    StartInstall();
    WaitUntilInstalling();
    auto command = [&](int id) {
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
    };
    for (int id : {IDC_INSTALL, IDOK, IDC_SELECT, IDCANCEL})
        command(id);
    PostMessageW(dialog, WM_KEYDOWN, VK_ESCAPE, 1);
    PostMessageW(dialog, WM_SYSKEYDOWN, VK_F4, 0x20000001);  // Alt+F4
    HWND close = GetDlgItem(dialog, IDOK);
    PostMessageW(close, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    PostMessageW(close, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    CloseByCaption(dialog);
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitForOutcome(), kSuccess);
    WaitUntilIdle(run);
    EXPECT_TRUE(SkinIsRunning(run));
    EXPECT_TRUE(IsWindow(dialog));
    ExpectButtons(false, true, false);
    EXPECT_EQ(FilesBelow(skins + L"\\Night").size(), static_cast<size_t>(kLongInstallFiles / 3 + 1));
    EXPECT_TRUE(PressButton(dialog, IDOK));
    DWORD exitCode = 1;
    EXPECT_TRUE(WaitForSkinExit(run, 5000, &exitCode)) << "the dialog closes once the install has ended";
}

// The names that appear below a folder while it is watched, relative to it.
class NameWatch {
public:
    explicit NameWatch(const std::wstring &folder)
        : folder_(folder), handle_(CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr))
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            thread_ = std::thread([this] { Watch(); });
    }
    ~NameWatch() { Stop(); }
    bool Watching() const { return handle_ != INVALID_HANDLE_VALUE; }

    std::vector<std::wstring> Stop()
    {
        if (thread_.joinable()) {
            stop_ = true;
            CancelIoEx(handle_, nullptr);
            // Wine may not cancel a waiting watch: one more change wakes it.
            WriteFileBytes(folder_ + L"\\wake", "");
            thread_.join();
            DeleteFileW((folder_ + L"\\wake").c_str());
        }
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        return seen_;
    }

private:
    void Watch()
    {
        alignas(DWORD) char buffer[64 * 1024];
        DWORD got = 0;
        while (!stop_ && ReadDirectoryChangesW(handle_, buffer, sizeof buffer, TRUE,
                                               FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME, &got,
                                               nullptr, nullptr)) {
            for (DWORD offset = 0; got;) {
                auto *change = reinterpret_cast<FILE_NOTIFY_INFORMATION *>(buffer + offset);
                std::wstring name(change->FileName, change->FileNameLength / sizeof(wchar_t));
                if (name != L"wake")
                    seen_.push_back(name);
                if (!change->NextEntryOffset)
                    break;
                offset += change->NextEntryOffset;
            }
        }
    }

    std::wstring folder_;
    HANDLE handle_;
    std::atomic<bool> stop_{false};
    std::vector<std::wstring> seen_;
    std::thread thread_;
};

// A client folder so long that a skin's longest file makes a path of
// MAX_PATH - 1 units; returns the Skins folder and that file's name.
std::wstring LongSkinsFolder(const std::wstring &folder, const std::string &skinName, std::string *file)
{
    std::wstring longClient = folder + L"\\long";
    std::wstring longSkins = longClient + L"\\Skins";
    CreateDirectoryW(longClient.c_str(), nullptr);
    CreateDirectoryW(longSkins.c_str(), nullptr);
    SetClientPath(longClient);
    *file = std::string(MAX_PATH - 1 - (longSkins.size() + 1 + skinName.size() + 1), 'f');
    return longSkins;
}

std::vector<PackageEntry> NamedSkin(const std::string &skinName, const std::string &file, const std::string &data)
{
    return {{"skin.xml", "<manifest type=\"skin\" name=\"" + skinName + "\"/>"}, {file, data}};
}

// Every name the install makes beside the skin's folder fits wherever the
// skin's own files fit, and its journal in the Skins folder fits too.
// Wine opens longer paths, so the names are watched, not the outcome.
TEST_F(Landing, ReinstallIntoALongFolderMakesNoLongerName)
{
    std::string name(8, 'n');
    std::string file;
    std::wstring longSkins = LongSkinsFolder(folder, name, &file);
    NameWatch watch(longSkins);
    ASSERT_TRUE(watch.Watching());
    InstallOnce(NamedSkin(name, file, "first"));
    InstallOnce(NamedSkin(name, file, "second"));
    std::vector<std::wstring> seen = watch.Stop();
    EXPECT_EQ(ReadFileBytes(longSkins + L"\\" + Widen(name) + L"\\" + Widen(file)), "second");
    size_t longest = 0;
    int beside = 0;
    for (const std::wstring &path : seen) {
        longest = std::max(longest, longSkins.size() + 1 + path.size());
        beside += path[0] == L'~' ? 1 : 0;
        std::wstring top = path.substr(0, path.find(L'\\'));
        if (top.rfind(L"~install", 0) != 0) {
            EXPECT_LE(top.size(), name.size()) << Narrow(path);
        }
    }
    EXPECT_GT(beside, 0) << "the watch saw the install's own folders";
    EXPECT_LE(longest, static_cast<size_t>(MAX_PATH - 1));
}

// A skin named by one letter, its file as long as fits: the install's own
// folders can then only be named by one character, and folders of the
// user's that bear such names are passed over, never touched.
TEST_F(Landing, OneLetterSkinAtTheLimitLeavesFoldersOfOneCharacterAlone)
{
    std::string file;
    std::wstring longSkins = LongSkinsFolder(folder, "X", &file);
    for (const wchar_t *mine : {L"~", L"!", L"#"}) {
        ASSERT_TRUE(CreateDirectoryW((longSkins + L"\\" + mine).c_str(), nullptr));
        ASSERT_TRUE(WriteFileBytes(longSkins + L"\\" + mine + L"\\keep.txt", "the user's own"));
    }
    FolderContents before = ContentsBelow(longSkins);
    InstallOnce(NamedSkin("X", file, "first"));
    InstallOnce(NamedSkin("X", file, "second"));
    FolderContents after = ContentsBelow(longSkins);
    EXPECT_EQ(after[L"X\\" + Widen(file)], "second");
    for (const auto &[name, bytes] : before)
        EXPECT_EQ(after[name], bytes) << Narrow(name);
    EXPECT_EQ(after.size(), before.size() + 3) << "the skin's folder and its two files, nothing more";
}

}  // namespace

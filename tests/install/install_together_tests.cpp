// Installs that meet in one Skins folder: two dialogs at once on one skin
// and on the shared Languages folder, an install waiting for a lock the test
// holds and closed while it waits, names of the user's that look like the
// installer's own, and a pack of entries that write nothing, through which
// the dialog keeps answering. Whole folders are compared, names and bytes.
#include "install_fixture.h"
#include "process_helpers.h"

#include <gtest/gtest.h>

#include <shlwapi.h>

#include <functional>

namespace {

const std::string kNewManifest = "<manifest type=\"skin\" name=\"Night\" version=\"2.2\"/>";
// A pack of this many small files and then a long entry takes seconds to
// install here: a second dialog opens and presses Install while the first
// one still works.
const int kSlowFiles = 3000;
const size_t kLongEntry = 32u << 20;

bool IsOutcome(const std::wstring &status)
{
    return status == kSuccess || status == kLanguageSuccess || status == kFailure;
}

// Presses Install without waiting for it to end.
void StartInstall(HWND dialog)
{
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDC_INSTALL, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDC_INSTALL)));
}

// An outcome once the install has ended: success is said as soon as the
// pack is in place, and Close is usable again once what it replaced has
// been removed.
bool HasEnded(HWND dialog, const std::wstring &status)
{
    return IsOutcome(status) && ControlEnabled(dialog, IDOK);
}

// The status line once `done` takes it (an outcome only once the install
// has ended), looking every 50 ms; the last one read when the time is up.
std::wstring WaitForStatus(HWND dialog, const std::function<bool(const std::wstring &)> &done,
                           const std::function<void()> &meanwhile = [] {})
{
    std::wstring status;
    for (Deadline deadline(180000); !deadline.Passed(); Sleep(50)) {
        status = ControlText(dialog, IDC_STATUS);
        if (done(status) && (!IsOutcome(status) || HasEnded(dialog, status)))
            break;
        meanwhile();
    }
    return status;
}

bool IsInstalling(const std::wstring &status)
{
    return status.rfind(L"Installing (", 0) == 0;
}

bool WaitsOrEnded(const std::wstring &status)
{
    return status == kWaiting || IsOutcome(status);
}

// Where a pack's entries land: under their last names, the later entry of a
// name over the earlier one; folder entries make nothing.
void AddLanded(FolderContents *contents, const std::wstring &folder, const std::vector<PackageEntry> &entries)
{
    (*contents)[folder] = "";
    for (const PackageEntry &entry : entries) {
        std::string base = entry.name.substr(entry.name.find_last_of('/') + 1);
        if (!base.empty())
            (*contents)[folder + Widen(base)] = entry.data;
    }
}

// What tells two folder readings apart, by name: what is missing, what is
// extra, and what holds other bytes; empty when they match. Large files
// and thousands of names make printing whole readings useless.
std::string Differences(const FolderContents &got, const FolderContents &wanted)
{
    std::vector<std::string> lines;
    for (const auto &[name, bytes] : wanted) {
        auto found = got.find(name);
        if (found == got.end())
            lines.push_back("missing " + Narrow(name));
        else if (found->second != bytes)
            lines.push_back("other bytes in " + Narrow(name));
    }
    for (const auto &[name, bytes] : got) {
        if (!wanted.count(name))
            lines.push_back("extra " + Narrow(name));
    }
    std::string differences;
    for (size_t i = 0; i < lines.size() && i < 20; ++i)
        differences += lines[i] + "\n";
    if (lines.size() > 20)
        differences += "and " + std::to_string(lines.size() - 20) + " more\n";
    return differences;
}

// The slow part of a pack: many small files under `prefix`, then the long entry.
void AddSlowEnd(std::vector<PackageEntry> *entries, const std::string &prefix, const std::string &longName)
{
    for (int i = 0; i < kSlowFiles; ++i)
        entries->push_back({"frames/" + prefix + std::to_string(i) + ".bmp", prefix + " frame " + std::to_string(i)});
    entries->push_back({longName, Incompressible(kLongEntry), true});
}

// Holds the Skins folder's lock the way an install does, until Release.
class HeldLock {
public:
    explicit HeldLock(const std::wstring &skins)
        : path_(skins + L"\\~install.lock"),
          file_(CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    ~HeldLock() { Release(false); }
    HeldLock(const HeldLock &) = delete;
    HeldLock &operator=(const HeldLock &) = delete;

    bool Held() const { return file_ != INVALID_HANDLE_VALUE; }

    // An install that waits may take the file between the close and the
    // delete; then it is that install's, and the delete fails.
    void Release(bool remove)
    {
        if (file_ != INVALID_HANDLE_VALUE)
            CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
        if (remove)
            DeleteFileW(path_.c_str());
    }

private:
    std::wstring path_;
    HANDLE file_;
};

class Together : public Install {
protected:
    void TearDown() override
    {
        StopSkin(&second);
        Install::TearDown();
    }

    // The fixture's dialog installs the first package; while it does, a
    // second dialog opens the second package and presses Install too.
    // Both outcomes are kept, and whether the second one waited meanwhile.
    void InstallBothAtOnce(const std::wstring &firstPath, const std::wstring &secondPath)
    {
        OpenPackage(firstPath);
        StartInstall(dialog);
        auto started = [](const std::wstring &status) { return IsInstalling(status) || IsOutcome(status); };
        ASSERT_TRUE(IsInstalling(WaitForStatus(dialog, started)));
        ASSERT_TRUE(StartSkin(L"\"" + secondPath + L"\"", &second));
        ASSERT_TRUE(IsInstallerDialog(second.window));
        StartInstall(second.window);
        secondWaited = false;
        for (Deadline deadline(180000); !deadline.Passed(); Sleep(50)) {
            firstOutcome = ControlText(dialog, IDC_STATUS);
            secondOutcome = ControlText(second.window, IDC_STATUS);
            if (secondOutcome == kWaiting && !IsOutcome(firstOutcome))
                secondWaited = true;
            if (HasEnded(dialog, firstOutcome) && HasEnded(second.window, secondOutcome))
                break;
        }
    }

    // The second dialog waited for the first, and both ended with `success`.
    void ExpectBothLandedInTurn(const wchar_t *success)
    {
        EXPECT_TRUE(secondWaited) << "the second dialog never showed that it waits";
        EXPECT_EQ(firstOutcome, success);
        EXPECT_EQ(secondOutcome, success);
    }

    SkinRun second;
    std::wstring firstOutcome, secondOutcome;
    bool secondWaited = false;
};

// Both dialogs upgrade the skin; the second one waits for the first, then
// upgrades over it. The user's file and folder stay, and neither install
// leaves a folder or journal of its own.
TEST_F(Together, TwoDialogsUpgradeTheSameSkin)
{
    InstallOnce({{"skin.xml", kSkinManifest}, {"images/a.bmp", "a 1"}, {"b.bmp", "b 1"}, {"big.bmp", "big 1"}});
    std::wstring night = skins + L"\\Night";
    ASSERT_TRUE(WriteFileBytes(night + L"\\mine.cfg", "the user's own"));
    ASSERT_TRUE(CreateDirectoryW((night + L"\\notes").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(night + L"\\notes\\todo.txt", "the user's notes"));
    std::vector<PackageEntry> upgrade = {
        {"skin.xml", kNewManifest}, {"a.bmp", "a 2"}, {"art/b.bmp", "b 2"}, {"only2.bmp", "new in 2"}};
    AddSlowEnd(&upgrade, "f", "art/big.bmp");
    std::wstring path = folder + L"\\second.sks";
    ASSERT_TRUE(BuildPackage(path, upgrade));

    ASSERT_NO_FATAL_FAILURE(InstallBothAtOnce(path, path));
    ExpectBothLandedInTurn(kSuccess);
    FolderContents expected = {{L"Skins\\", ""},
                               {L"Skins\\Night\\mine.cfg", "the user's own"},
                               {L"Skins\\Night\\notes\\", ""},
                               {L"Skins\\Night\\notes\\todo.txt", "the user's notes"}};
    AddLanded(&expected, L"Skins\\Night\\", upgrade);
    EXPECT_EQ(Differences(ContentsBelow(client), expected), "");
}

// Two language packs at once: each replaces its own earlier files in the
// shared folder, and a third pack's files stay as they were.
TEST_F(Together, TwoLanguagePacksLandWholeSideBySide)
{
    std::wstring languages = skins + L"\\Languages";
    CreateDirectoryW(skins.c_str(), nullptr);
    CreateDirectoryW(languages.c_str(), nullptr);
    auto manifest = [](const std::string &name, int version) {
        return "<manifest type=\"language\" name=\"" + name + "\" version=\"" + std::to_string(version) + "\"/>";
    };
    InstallOnce({{"German.xml", manifest("Deutsch", 1)}, {"flags/de.gif", "de 1"}, {"de.txt", "de text 1"}},
                kLanguageSuccess);
    InstallOnce({{"English.xml", manifest("English", 1)}, {"en.gif", "en 1"}, {"en.txt", "en text 1"}},
                kLanguageSuccess);
    ASSERT_TRUE(WriteFileBytes(languages + L"\\French.xml", manifest("Francais", 1)));
    ASSERT_TRUE(WriteFileBytes(languages + L"\\fr.gif", "fr 1"));
    std::vector<PackageEntry> german = {{"German.xml", manifest("Deutsch", 2)}, {"de.gif", "de 2"}};
    AddSlowEnd(&german, "de", "texts/de.txt");
    std::vector<PackageEntry> english = {{"English.xml", manifest("English", 2)},
                                         {"flags/en.gif", "en 2"},
                                         {"en.txt", "en text 2"}};
    std::wstring germanPath = folder + L"\\german.sks";
    std::wstring englishPath = folder + L"\\english.sks";
    ASSERT_TRUE(BuildPackage(germanPath, german));
    ASSERT_TRUE(BuildPackage(englishPath, english));

    ASSERT_NO_FATAL_FAILURE(InstallBothAtOnce(germanPath, englishPath));
    ExpectBothLandedInTurn(kLanguageSuccess);
    FolderContents expected = {{L"Skins\\", ""},
                               {L"Skins\\Languages\\French.xml", manifest("Francais", 1)},
                               {L"Skins\\Languages\\fr.gif", "fr 1"}};
    AddLanded(&expected, L"Skins\\Languages\\", german);
    AddLanded(&expected, L"Skins\\Languages\\", english);
    EXPECT_EQ(Differences(ContentsBelow(client), expected), "");
}

struct LookalikeCase {
    const char *label;
    bool atPathLimit;    // the install's own folders can then only be named "~" and one unit
    const char *digits;  // the user's folders: "~" and each of these
};

const LookalikeCase kLookalikeCases[] = {
    {"ordinary Skins folder", false, "0123456789abcdef"},
    {"at the path limit, three such names free", true, "0123456789abc"},
    {"at the path limit, every such name the user's", true, "0123456789abcdef"},
};

// A journal another account left: this installer's header with another
// key's fingerprint, and a sealed record that names the user's folder.
const char kTheirJournal[] = "VSKJ\x02\0\0\0\x11\x22\x33\x44\x55\x66\x77\x88"
                             "\x01\0\0\0\x04\0\0\0\x04\0\0\0\x5a\x5a\x5a\x5a\x5a\x5a\x5a\x5a";

// A value of the key's name that is no key (another type, another size)
// never sealed a journal: it is made anew, and installs land, rather than
// every install failing for good.
TEST_F(Together, ValueThatIsNoKeyIsMadeAnew)
{
    const wchar_t kInstallerKey[] = L"Software\\Veltrane\\Skin Installer";
    const struct {
        DWORD type;
        std::string bytes;
    } values[] = {{REG_SZ, std::string("n\0o\0t\0\0\0", 8)}, {REG_BINARY, "short"}, {REG_BINARY, std::string(40, 'k')}};
    for (const auto &value : values) {
        ASSERT_EQ(SHSetValueW(HKEY_CURRENT_USER, kInstallerKey, L"Journal Key", value.type, value.bytes.data(),
                              static_cast<DWORD>(value.bytes.size())),
                  ERROR_SUCCESS);
        InstallOnce({{"skin.xml", kSkinManifest}, {"a.bmp", value.bytes}});
        DWORD type = REG_NONE;
        unsigned char key[64];
        DWORD size = sizeof key;
        EXPECT_EQ(SHGetValueW(HKEY_CURRENT_USER, kInstallerKey, L"Journal Key", &type, key, &size), ERROR_SUCCESS);
        EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
        EXPECT_EQ(size, 16u);
    }
}

// A two-letter skin, first installed and then upgraded, beside folders of
// the user's named "~" and a hex digit, a file of the user's and another
// account's journal bearing the journal's names: nothing of the user's is
// taken for the installer's own.
TEST_F(Together, UsersNamesAreNeverTheInstallersOwn)
{
    int row = 0;
    for (const LookalikeCase &lookalikes : kLookalikeCases) {
        SCOPED_TRACE(lookalikes.label);
        std::wstring root = folder + L"\\client" + std::to_wstring(++row);
        std::wstring skinsFolder = root + L"\\Skins";
        ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW(skinsFolder.c_str(), nullptr));
        SetClientPath(root);
        std::string file = "skin.bmp";
        if (lookalikes.atPathLimit)
            file = std::string(MAX_PATH - 1 - (skinsFolder.size() + 1 + 2 + 1), 'f');
        for (const char *digit = lookalikes.digits; *digit; ++digit) {
            std::wstring mine = skinsFolder + L"\\~" + wchar_t(*digit);
            ASSERT_TRUE(CreateDirectoryW(mine.c_str(), nullptr));
            ASSERT_TRUE(WriteFileBytes(mine + L"\\keep.txt", std::string("the user's own ") + *digit));
        }
        ASSERT_TRUE(WriteFileBytes(skinsFolder + L"\\~install1.journal", "the user's journal"));
        ASSERT_TRUE(
            WriteFileBytes(skinsFolder + L"\\~install2.journal", std::string(kTheirJournal, sizeof kTheirJournal - 1)));
        FolderContents before = ContentsBelow(skinsFolder);
        for (const char *data : {"first", "second"}) {
            SCOPED_TRACE(data);
            std::vector<PackageEntry> pack = {{"skin.xml", "<manifest type=\"skin\" name=\"Ab\"/>"}, {file, data}};
            InstallOnce(pack);
            FolderContents expected = before;
            AddLanded(&expected, L"Ab\\", pack);
            EXPECT_EQ(Differences(ContentsBelow(skinsFolder), expected), "");
        }
    }
}

// Entries that write no data, empty files and folders by the thousand: the
// dialog still looks at its queue while they go by.
TEST_F(Together, EntriesThatWriteNothingNeverLookHung)
{
    const int kEach = 7000;
    std::vector<PackageEntry> pack = {{"skin.xml", kSkinManifest}};
    for (int i = 0; i < kEach; ++i) {
        pack.push_back({"images/e" + std::to_string(i) + ".bmp", "", true});
        pack.push_back({"folders/f" + std::to_string(i) + "/", "", true});
    }
    Open(pack);
    StartInstall(dialog);
    int asked = 0;
    int hung = 0;
    std::wstring status = WaitForStatus(dialog, IsOutcome, [&] {
        ++asked;
        hung += IsHungAppWindow(dialog) ? 1 : 0;
        Sleep(50);
    });
    EXPECT_EQ(status, kSuccess);
    EXPECT_EQ(hung, 0) << "of " << asked;
    // Each look takes 100 ms at least, so the watch outlasts the 5 s after
    // which a window that does not look at its queue is hung.
    EXPECT_GT(asked, 55) << "the install was too short to show anything";
    FolderContents expected = {{L"Skins\\", ""}};
    AddLanded(&expected, L"Skins\\Night\\", pack);
    EXPECT_EQ(Differences(ContentsBelow(client), expected), "");
}

// While the test holds the Skins folder's lock, Install waits and says so,
// keeps answering, and lets Close end the dialog; nothing is written.
TEST_F(Together, CloseWhileWaitingEndsTheDialogAndWritesNothing)
{
    ASSERT_TRUE(CreateDirectoryW(skins.c_str(), nullptr));
    FolderContents before = ContentsBelow(client);
    HeldLock lock(skins);
    ASSERT_TRUE(lock.Held());
    Open({{"skin.xml", kSkinManifest}, {"a.bmp", "a"}});
    StartInstall(dialog);
    EXPECT_EQ(WaitForStatus(dialog, WaitsOrEnded), kWaiting);
    // Longer than the 5 s after which a window that does not look at its queue is hung.
    int hung = 0;
    for (Deadline deadline(6500); !deadline.Passed(); Sleep(100))
        hung += IsHungAppWindow(dialog) ? 1 : 0;
    EXPECT_EQ(hung, 0);
    EXPECT_EQ(ControlText(dialog, IDC_STATUS), kWaiting);
    EXPECT_TRUE(ControlEnabled(dialog, IDOK));

    // A click as the mouse makes it, not a command sent past the button.
    HWND close = GetDlgItem(dialog, IDOK);
    PostMessageW(close, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    PostMessageW(close, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    DWORD exitCode = 1;
    EXPECT_TRUE(WaitForSkinExit(run, 10000, &exitCode)) << "Close did not end the waiting dialog";
    EXPECT_FALSE(IsWindow(dialog));
    lock.Release(false);
    before[L"Skins\\~install.lock"] = "";
    EXPECT_EQ(Differences(ContentsBelow(client), before), "") << "the closed install wrote something";
}

// Once the lock is let go, the waiting install goes on and lands.
TEST_F(Together, WaitingInstallLandsOnceTheLockIsLetGo)
{
    ASSERT_TRUE(CreateDirectoryW(skins.c_str(), nullptr));
    HeldLock lock(skins);
    ASSERT_TRUE(lock.Held());
    std::vector<PackageEntry> pack = {{"skin.xml", kSkinManifest}, {"images/a.bmp", "a"}, {"b.bmp", "b"}};
    Open(pack);
    StartInstall(dialog);
    EXPECT_EQ(WaitForStatus(dialog, WaitsOrEnded), kWaiting);
    FolderContents held = {{L"Skins\\", ""}, {L"Skins\\~install.lock", ""}};
    EXPECT_EQ(Differences(ContentsBelow(client), held), "") << "written while waiting";
    lock.Release(true);
    EXPECT_EQ(WaitForStatus(dialog, IsOutcome), kSuccess);
    FolderContents expected = {{L"Skins\\", ""}};
    AddLanded(&expected, L"Skins\\Night\\", pack);
    EXPECT_EQ(Differences(ContentsBelow(client), expected), "");
}

}  // namespace

// The hand-over to the running client: the real dialog, after a real
// install, with the client stand-in recording what reaches its window.
#include "client_control.h"
#include "dialog_driver.h"
#include "dialog_texts.h"
#include "package_builder.h"
#include "resource.h"

#include <gtest/gtest.h>

namespace {

// Both the tests and the dialog read the skin list under this key of HKEY_CURRENT_USER, and the
// tests also write it there.
const wchar_t kSkinListKey[] = L"Software\\Veltrane\\Veltrane\\Skins";
const std::string kSkinManifest = "<manifest type=\"skin\" name=\"Night\" version=\"2.1\"/>";
const std::string kLanguageManifest = "<manifest type=\"language\" name=\"English\"/>";

// RegCreateKeyExW makes the key when it is missing, so writing a flag also brings the list into
// being. The ASSERT_EQ only returns from this helper, and RegSetValueExW's result is ignored.
void WriteClientValue(const wchar_t *keyPath, const wchar_t *name, DWORD type, const void *data, DWORD bytes)
{
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
    RegSetValueExW(key, name, 0, type, static_cast<const BYTE *>(data), bytes);
    RegCloseKey(key);
}

void WriteFlag(const wchar_t *name, DWORD flag)
{
    WriteClientValue(kSkinListKey, name, REG_DWORD, &flag, sizeof flag);
}

// The value's data as "dword N", "string S", or "absent".
std::string ReadFlag(const wchar_t *name)
{
    BYTE data[520] = {};
    DWORD type = 0;
    // The buffer is zeroed and two bytes are held back, so a string stored without its terminator
    // still ends in a wide null. 520 - 2 = 518 bytes, which is 259 characters at most.
    DWORD size = sizeof data - 2;
    // RRF_RT_ANY accepts any type. Any failure, including a missing key or a value too large for
    // the buffer, comes back as "absent".
    if (RegGetValueW(HKEY_CURRENT_USER, kSkinListKey, name, RRF_RT_ANY, &type, data, &size) != ERROR_SUCCESS)
        return "absent";
    if (type == REG_DWORD)
        return "dword " + std::to_string(*reinterpret_cast<DWORD *>(data));
    return "string " + Narrow(reinterpret_cast<wchar_t *>(data));
}

// The key is opened read-only, so checking for the list never creates it.
bool SkinListExists()
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kSkinListKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

using Lines = std::vector<std::string>;

class HandOver : public testing::Test {
protected:
    void SetUp() override
    {
        // Each test starts with no skin list at all, and a test that needs one writes a flag
        // first.
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Veltrane");
        folder = ScratchFolder();
        // The client folder, its Skins folder and Skins\Languages exist before SetClientPath
        // points the installer at the client folder.
        skins = folder + L"\\client\\Skins";
        CreateDirectoryW((folder + L"\\client").c_str(), nullptr);
        CreateDirectoryW(skins.c_str(), nullptr);
        CreateDirectoryW((skins + L"\\Languages").c_str(), nullptr);
        SetClientPath(folder + L"\\client");
    }

    void TearDown() override
    {
        StopSkin(&run);
        StopClientStandin(&client);
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Veltrane");
    }

    void StartClient(ClientShow show = ClientShow::Normal)
    {
        ASSERT_TRUE(StartClientStandin(&client, folder + L"\\client.log", show));
    }

    // Opens the dialog on a package and installs it.
    void Install(const std::string &manifest, const wchar_t *manifestName = L"skin.xml")
    {
        std::wstring path = folder + L"\\pack.sks";
        // The package holds only the manifest, under the name the caller gives, and a two-byte
        // back.bmp.
        ASSERT_TRUE(BuildPackage(path, {{Narrow(manifestName), manifest}, {"back.bmp", "BM"}}));
        ASSERT_TRUE(StartSkin(L"\"" + path + L"\"", &run));
        dialog = run.window;
        ASSERT_TRUE(PressButton(dialog, IDC_INSTALL));
    }

    // Presses the hand-over button; true when the dialog ended with exit code 0.
    bool PressSelectAndExpectEnd()
    {
        // EXPECT rather than ASSERT, so the press and the wait still happen and report their own
        // result.
        EXPECT_TRUE(ControlEnabled(dialog, IDC_SELECT));
        PressButton(dialog, IDC_SELECT);
        // Starting at STILL_ACTIVE means a wait that fails or times out can never pass as exit
        // code 0.
        DWORD exitCode = STILL_ACTIVE;
        return WaitForSkinExit(run, 10000, &exitCode) && exitCode == 0;
    }

    std::wstring folder, skins;
    SkinRun run;
    ClientStandin client;
    HWND dialog = nullptr;
};

TEST_F(HandOver, SkinIsMarkedActiveBeforeTheClientIsToldToReload)
{
    // The old skin has a manifest on disk and a flag of 1, so it is a skin the walk must turn off.
    CreateDirectoryW((skins + L"\\Old").c_str(), nullptr);
    ASSERT_TRUE(WriteFileBytes(skins + L"\\Old\\skin.xml", "<manifest type=\"skin\" name=\"Old\"/>"));
    WriteFlag(L"Old\\skin.xml", 1);
    StartClient();
    Install(kSkinManifest);
    ASSERT_TRUE(PressSelectAndExpectEnd());
    // The recorded lines must match exactly and in order. The last line names Night\skin.xml as
    // active.
    EXPECT_EQ(ClientMessages(client), (Lines{"SYSCOMMAND 61728 0", "COMMAND 32879 0", "COMMAND 32959 0",
                                             "COMMAND 32965 0", "ACTIVE Night\\skin.xml"}));
    EXPECT_EQ(ReadFlag(L"Night\\skin.xml"), "dword 1");
    EXPECT_EQ(ReadFlag(L"Old\\skin.xml"), "dword 0");
}

TEST_F(HandOver, LanguagePackLeavesTheSkinListAlone)
{
    // A language pack gets no entry in the list, and the old skin's flag stays 1.
    WriteFlag(L"Old\\skin.xml", 1);
    StartClient(ClientShow::Minimized);
    Install(kLanguageManifest, L"English.xml");
    EXPECT_EQ(ControlText(dialog, IDC_SELECT), L"Configure &Language...");
    ASSERT_TRUE(PressSelectAndExpectEnd());
    EXPECT_EQ(ClientMessages(client), (Lines{"SYSCOMMAND 61728 0", "COMMAND 32879 0", "COMMAND 32974 0"}));
    EXPECT_EQ(ReadFlag(L"Old\\skin.xml"), "dword 1");
    EXPECT_EQ(ReadFlag(L"English\\English.xml"), "absent");
}

TEST_F(HandOver, MaximisedClientIsNotRestored)
{
    // A flag is written only so that the list exists. Against a maximised client, no SYSCOMMAND
    // line is expected and the window stays zoomed.
    WriteFlag(L"Other\\skin.xml", 0);
    StartClient(ClientShow::Maximized);
    Install(kSkinManifest);
    ASSERT_TRUE(PressSelectAndExpectEnd());
    EXPECT_EQ(ClientMessages(client), (Lines{"COMMAND 32879 0", "COMMAND 32959 0", "COMMAND 32965 0",
                                             "ACTIVE Night\\skin.xml"}));
    EXPECT_TRUE(ClientIsZoomed(client));
}

TEST_F(HandOver, WithoutSkinListOnlyTheClientIsShown)
{
    // No flag is written, so there is no list. Only two messages are expected, and the list is
    // still absent afterwards.
    StartClient();
    Install(kSkinManifest);
    ASSERT_TRUE(PressSelectAndExpectEnd());
    EXPECT_EQ(ClientMessages(client), (Lines{"SYSCOMMAND 61728 0", "COMMAND 32879 0"}));
    EXPECT_FALSE(SkinListExists());
}

TEST_F(HandOver, ClientGoneAtThePressPostsNothingAndTheDialogStays)
{
    WriteFlag(L"Old\\skin.xml", 1);
    StartClient();
    Install(kSkinManifest);
    EXPECT_TRUE(ControlEnabled(dialog, IDC_SELECT));
    StopClientStandin(&client);
    Lines before = ClientMessages(client);
    EXPECT_TRUE(PressButton(dialog, IDC_SELECT));
    EXPECT_TRUE(SkinIsRunning(run));
    EXPECT_TRUE(ControlEnabled(dialog, IDC_SELECT));
    EXPECT_EQ(ReadFlag(L"Old\\skin.xml"), "dword 1");
    EXPECT_EQ(ReadFlag(L"Night\\skin.xml"), "absent");
    EXPECT_EQ(ClientMessages(client), before);
}

TEST_F(HandOver, ClientNotRunningAtInstallLeavesSelectDisabled)
{
    Install(kSkinManifest);
    EXPECT_EQ(ControlText(dialog, IDC_STATUS), kSuccess);
    EXPECT_FALSE(ControlEnabled(dialog, IDC_SELECT));
    EXPECT_FALSE(ControlEnabled(dialog, IDC_INSTALL));
    EXPECT_TRUE(ControlEnabled(dialog, IDOK));
}

}  // namespace

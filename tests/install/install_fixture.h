// The fixture of the install tests: a client folder in a scratch folder,
// its "Path" in the prefix's registry, and the real dialog on a package.
#pragma once

#include "dialog_driver.h"
#include "dialog_texts.h"
#include "package_builder.h"
#include "resource.h"

#include <gtest/gtest.h>

// Manifest of a skin pack named Night at version 2.1; the landing tests' first version and their
// many-small-files packs start with it.
inline const std::string kSkinManifest = "<manifest type=\"skin\" name=\"Night\" version=\"2.1\"/>";

// True for any file or folder the system reports attributes for; false when the path is absent or
// its attributes cannot be read.
inline bool Exists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

class Install : public testing::Test {
protected:
    // The Veltrane tree is deleted before SetClientPath writes Path anew, so a value left by an
    // earlier test cannot point the installer elsewhere; client is created, but Skins is only
    // named and left for installs to make.
    void SetUp() override
    {
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Veltrane");
        folder = ScratchFolder();
        client = folder + L"\\client";
        skins = client + L"\\Skins";
        CreateDirectoryW(client.c_str(), nullptr);
        SetClientPath(client);
    }

    void TearDown() override
    {
        // Ends the run the test may have left open before the key goes, so the next test starts
        // with no client path and no dialog.
        StopSkin(&run);
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Veltrane");
    }

    void Open(const std::vector<PackageEntry> &entries, const wchar_t *leaf = L"pack.sks")
    {
        std::wstring path = folder + L"\\" + leaf;
        ASSERT_TRUE(BuildPackage(path, entries));
        OpenPackage(path);
    }

    // The path is quoted so a scratch folder with spaces reaches the installer as one argument;
    // dialog is set only once the started window is the installer's.
    void OpenPackage(const std::wstring &path)
    {
        ASSERT_TRUE(StartSkin(L"\"" + path + L"\"", &run));
        ASSERT_TRUE(IsInstallerDialog(run.window));
        dialog = run.window;
    }

    // Presses Install and returns the status line it leaves.
    std::wstring PressInstall()
    {
        // EXPECT rather than ASSERT, so the status is still read and compared when the press
        // fails.
        EXPECT_TRUE(PressButton(dialog, IDC_INSTALL));
        return ControlText(dialog, IDC_STATUS);
    }

    // Stops the run afterwards, so the next Open starts a fresh installer.
    void InstallOnce(const std::vector<PackageEntry> &entries, const wchar_t *expected = kSuccess)
    {
        Open(entries);
        EXPECT_EQ(PressInstall(), expected);
        StopSkin(&run);
    }

    // Arguments in the order Install, Close (IDOK), Select.
    void ExpectButtons(bool install, bool close, bool select)
    {
        EXPECT_EQ(ControlEnabled(dialog, IDC_INSTALL), install);
        EXPECT_EQ(ControlEnabled(dialog, IDOK), close);
        EXPECT_EQ(ControlEnabled(dialog, IDC_SELECT), select);
    }

    // folder is the scratch root, client the folder under it named by Path, skins where packs land
    // below client.
    std::wstring folder, client, skins;
    SkinRun run;
    HWND dialog = nullptr;
};

// The install run natively, as the dialog runs it, with no dialog: the
// install knows only its observer.
#include "native_install.h"

#include "fuzz_support.h"

#include "app/installer_state.h"
#include "install/install_location.h"
#include "install/pack_removal.h"
#include "install/package_extraction.h"
#include "package/package_archive.h"
#include "package/package_validation.h"

#include <windows.h>
#include <standins.h>

namespace {

const wchar_t kClientKey[] = L"Software\\Veltrane\\Veltrane";

// What the dialog does when it opens on a package; false when it refuses it.
bool OpenLikeTheDialog(const wchar_t *packagePath)
{
    // The state field is not const; InstallNatively clears it again so it never outlives the
    // caller's path.
    InstallerState.packagePath = const_cast<wchar_t *>(packagePath);
    InstallerState.entryCount = CountPackageEntries();
    // A count of zero is stored as 1, and ValidatePackage's result alone decides whether the
    // package is refused.
    if (InstallerState.entryCount == 0)
        InstallerState.entryCount = 1;
    return ValidatePackage() != 0;
}

std::string Narrow(const wchar_t *text)
{
    if (!text)
        text = L"";
    // With length -1 the size includes the terminator, which resize drops; a failed conversion
    // leaves a 1-byte buffer that shrinks to "".
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(bytes > 0 ? static_cast<size_t>(bytes) : 1, '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, &narrow[0], bytes, nullptr, nullptr);
    narrow.resize(narrow.size() - 1);
    return narrow;
}

OpenedPack WhatTheDialogRead()
{
    // A language pack's target stays "Languages"; a skin's target is its name with backslashes
    // turned to slashes, so "Dark\Blue" becomes "Dark/Blue".
    OpenedPack opened = {"Languages", InstallerState.isLanguagePack != 0, Narrow(InstallerState.packageName),
                         Narrow(InstallerState.packageVersion)};
    if (opened.language)
        return opened;
    opened.target = opened.name;
    for (char &unit : opened.target) {
        if (unit == '\\')
            unit = '/';
    }
    return opened;
}

}  // namespace

const char *InstallOutcomeName(InstallOutcome outcome)
{
    switch (outcome) {
    case kInstallRefused:
        return "refused";
    case kInstallFailed:
        return "failed";
    case kInstallSucceeded:
        return "installed";
    }
    // Reached only for a value outside the enum.
    return "?";
}

namespace {

void SetClientPath(const wchar_t *clientFolder)
{
    DWORD units = 0;
    // Counted by hand because wchar_t here is 2 bytes; the size includes the terminator, so 10
    // units give 22 bytes.
    while (clientFolder[units])
        ++units;
    SetStandInRegistryValue(HKEY_CURRENT_USER, kClientKey, L"Path", REG_SZ, clientFolder,
                            (units + 1) * static_cast<DWORD>(sizeof(wchar_t)));
}

}  // namespace

InstallOutcome UninstallNatively(const wchar_t *clientFolder, RecordedType type, const wchar_t *name)
{
    SetClientPath(clientFolder);
    if (!ResolveInstallBase())
        return kInstallFailed;
    RemovedPack removed;
    RemovalResult result = RemoveRecordedPack(type, name, &removed);
    // A record without the pack means refused; any other failure, like an unresolved base above,
    // means failed.
    return result == kPackRemoved ? kInstallSucceeded : result == kPackNotRecorded ? kInstallRefused : kInstallFailed;
}

InstallOutcome InstallNatively(const wchar_t *clientFolder, const wchar_t *packagePath, OpenedPack *opened)
{
    SetClientPath(clientFolder);
    InstallOutcome outcome = kInstallRefused;
    // Cleared first, so a refused package leaves every field empty.
    if (opened)
        *opened = {};
    if (OpenLikeTheDialog(packagePath)) {
        if (opened)
            *opened = WhatTheDialogRead();
        // Extraction is not tried when the base does not resolve.
        bool installed = ResolveInstallBase() && ExtractPackage() == kExtracted;
        outcome = installed ? kInstallSucceeded : kInstallFailed;
    }
    // Done on every outcome, refused too, so the next install starts from empty state.
    ReleaseStateStrings();
    InstallerState.packagePath = nullptr;
    return outcome;
}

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
    InstallerState.packagePath = const_cast<wchar_t *>(packagePath);
    InstallerState.entryCount = CountPackageEntries();
    if (InstallerState.entryCount == 0)
        InstallerState.entryCount = 1;
    return ValidatePackage() != 0;
}

std::string TargetName()
{
    if (InstallerState.isLanguagePack)
        return "Languages";
    const wchar_t *name = InstallerState.packageName ? InstallerState.packageName : L"";
    int bytes = WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(bytes > 0 ? static_cast<size_t>(bytes) : 1, '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, name, -1, &narrow[0], bytes, nullptr, nullptr);
    narrow.resize(narrow.size() - 1);
    for (char &unit : narrow) {
        if (unit == '\\')
            unit = '/';
    }
    return narrow;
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
    return "?";
}

namespace {

void SetClientPath(const wchar_t *clientFolder)
{
    DWORD units = 0;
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
    return result == kPackRemoved ? kInstallSucceeded : result == kPackNotRecorded ? kInstallRefused : kInstallFailed;
}

InstallOutcome InstallNatively(const wchar_t *clientFolder, const wchar_t *packagePath, std::string *targetName)
{
    SetClientPath(clientFolder);
    InstallOutcome outcome = kInstallRefused;
    if (targetName)
        targetName->clear();
    if (OpenLikeTheDialog(packagePath)) {
        if (targetName)
            *targetName = TargetName();
        bool installed = ResolveInstallBase() && ExtractPackage() == kExtracted;
        outcome = installed ? kInstallSucceeded : kInstallFailed;
    }
    ReleaseStateStrings();
    InstallerState.packagePath = nullptr;
    return outcome;
}

// The install run natively, through the dialog's stand-in controls.
#include "native_install.h"

#include "fuzz_support.h"

#include "app/installer_state.h"
#include "install/install_command.h"
#include "package/package_archive.h"
#include "package/package_validation.h"
#include "resource.h"
#include "support/dialog_texts.h"

#include <windows.h>
#include <commctrl.h>
#include <standins.h>

namespace {

const wchar_t kClientKey[] = L"Software\\Veltrane\\Veltrane";

bool SameText(const wchar_t *left, const wchar_t *right)
{
    while (*left && *left == *right) {
        ++left;
        ++right;
    }
    return *left == *right;
}

// What the dialog does when it opens on a package; false when it refuses it.
bool OpenLikeTheDialog(HWND dialog, const wchar_t *packagePath)
{
    InstallerState.packagePath = const_cast<wchar_t *>(packagePath);
    InstallerState.entryCount = CountPackageEntries();
    if (InstallerState.entryCount == 0)
        InstallerState.entryCount = 1;
    SendDlgItemMessageW(dialog, IDC_PROGRESS, PBM_SETRANGE, 0, MAKELPARAM(0, LOWORD(InstallerState.entryCount)));
    SendDlgItemMessageW(dialog, IDC_PROGRESS, PBM_SETSTEP, 1, 0);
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

InstallOutcome OutcomeShown()
{
    const StandInControl *status = FindStandInControl(IDC_STATUS);
    if (status && status->text && (SameText(status->text, kSuccess) || SameText(status->text, kLanguageSuccess)))
        return kInstallSucceeded;
    return kInstallFailed;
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

InstallOutcome InstallNatively(const wchar_t *clientFolder, const wchar_t *packagePath, std::string *targetName)
{
    DWORD units = 0;
    while (clientFolder[units])
        ++units;
    SetStandInRegistryValue(HKEY_CURRENT_USER, kClientKey, L"Path", REG_SZ, clientFolder,
                            (units + 1) * static_cast<DWORD>(sizeof(wchar_t)));
    ResetStandInDialog();
    HWND dialog = StandInDialog();
    InstallOutcome outcome = kInstallRefused;
    if (targetName)
        targetName->clear();
    if (OpenLikeTheDialog(dialog, packagePath)) {
        if (targetName)
            *targetName = TargetName();
        RunInstallCommand(dialog);
        outcome = OutcomeShown();
    }
    ReleaseStateStrings();
    InstallerState.packagePath = nullptr;
    ResetStandInDialog();
    return outcome;
}

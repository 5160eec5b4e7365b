// Program entry: one run does one thing, chosen by its one argument, and
// releases the pack's metadata strings at the end whatever it did.
#include "base/heap_text.h"
#include "app/installer_dialog.h"
#include "app/installer_state.h"
#include "client/file_association.h"
#include "package/package_validation.h"
#include "resource.h"

#include <commctrl.h>

namespace {

void ResetState()
{
    InstallerState.isLanguagePack = 0;
    InstallerState.packageName = nullptr;
    InstallerState.packageVersion = nullptr;
    InstallerState.packageAuthor = nullptr;
    InstallerState.packageUpdatedBy = nullptr;
    InstallerState.manifestFileName = nullptr;
}

void ShowAbout()
{
    MessageBoxW(nullptr,
                L"Veltrane Skin Installer 1.0.12.7\n\nDouble-click on a Veltrane Skin File to use the Veltrane Skin Installer.",
                L"Veltrane Skin Installer", MB_OK | MB_ICONINFORMATION);
}

// The install changes the current directory before it opens the package
// again, so a relative path would then name another file. The full path
// replaces the given one; when it cannot be made, the given one stays.
wchar_t *MakeFullPath(wchar_t *copy, wchar_t *path)
{
    DWORD units = *path ? GetFullPathNameW(path, 0, nullptr, nullptr) : 0;
    wchar_t *full = units ? static_cast<wchar_t *>(AllocateBytes(units * sizeof(wchar_t))) : nullptr;
    if (!full)
        return path;
    DWORD length = GetFullPathNameW(path, units, full, nullptr);
    if (length == 0 || length >= units) {
        ReleaseBytes(full);
        return path;
    }
    ReleaseBytes(copy);
    return full;
}

// The path becomes packagePath and lives until the process ends.
void ShowInstallerDialog(const wchar_t *argument)
{
    static wchar_t noPath[1];
    wchar_t *copy = DuplicateText(argument);
    wchar_t *path = copy ? copy : noPath;
    if (*path == L'"')
        ++path;
    for (wchar_t *unit = path; *unit; ++unit) {
        if (*unit == L'"') {
            *unit = 0;
            break;
        }
    }
    if (copy)
        path = MakeFullPath(copy, path);
    DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_INSTALLER), nullptr, InstallerDialogProc,
                    reinterpret_cast<LPARAM>(path));
}

int DispatchArgument(const wchar_t *argument)
{
    if (!*argument) {
        ShowAbout();
        return 0;
    }
    if (EqualsIgnoringAsciiCase(argument, L"/install") || EqualsIgnoringAsciiCase(argument, L"/installsilent"))
        return static_cast<int>(RegisterFileAssociation());
    if (EqualsIgnoringAsciiCase(argument, L"/uninstall") || EqualsIgnoringAsciiCase(argument, L"/uninstallsilent"))
        return static_cast<int>(UnregisterFileAssociation());
    ShowInstallerDialog(argument);
    return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR argument, int)
{
    InitCommonControls();
    ResetState();
    int exitCode = DispatchArgument(argument ? argument : L"");
    ReleasePackMetadata();
    return exitCode;
}

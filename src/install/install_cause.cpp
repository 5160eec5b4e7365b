// The first cause of a failed install.
#include "install/install_cause.h"

#include "base/heap_text.h"

namespace {

InstallCause cause;
bool noted;

void Keep(PackageFinding finding, DWORD error, const wchar_t *name)
{
    if (noted)
        return;
    noted = true;
    cause.finding = finding;
    cause.systemError = error;
    ComposeText(cause.name, MAX_PATH, {name ? name : L""});
}

}  // namespace

void ForgetInstallCause()
{
    noted = false;
    cause = {};
}

void NoteSystemFailure(const wchar_t *path)
{
    DWORD error = GetLastError();
    Keep(kFindingNone, error, path ? AfterLastSeparator(path) : nullptr);
    SetLastError(error);
}

void NoteFinding(PackageFinding finding, const wchar_t *name)
{
    Keep(finding, 0, name);
}

void NoteSkinsFolderNotWritable(const wchar_t *skinsFolder)
{
    DWORD error = GetLastError();
    Keep(kSkinsFolderNotWritable, error, skinsFolder);
    SetLastError(error);
}

const InstallCause &InstallFailureCause()
{
    return cause;
}

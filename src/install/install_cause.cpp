// The first cause of a failed install, and what recovery left for the user.
#include "install/install_cause.h"

#include "base/heap_text.h"

namespace {

InstallCause cause;
// Set by the first Keep; later failures are ignored until ForgetInstallCause clears it.
bool noted;
wchar_t leftBehind[kLeftBehindKept][MAX_PATH];
size_t leftBehindCount;

void Keep(PackageFinding finding, DWORD error, const wchar_t *name)
{
    if (noted)
        return;
    noted = true;
    cause.finding = finding;
    cause.systemError = error;
    // A null name becomes empty; a name too long is kept cut, since the result is ignored.
    ComposeText(cause.name, MAX_PATH, {name ? name : L""});
}

}  // namespace

void ForgetInstallCause()
{
    noted = false;
    cause = {};
}

void ForgetLeftBehind()
{
    // The entries are not cleared: LeftBehindPath only returns those below the count.
    leftBehindCount = 0;
}

void NoteSystemFailure(const wchar_t *path)
{
    // The error is read before anything else can change it and set again afterwards, so the caller
    // can still report it.
    DWORD error = GetLastError();
    Keep(kFindingNone, error, path ? AfterLastSeparator(path) : nullptr);
    SetLastError(error);
}

void NoteSystemFailureAt(const wchar_t *path)
{
    DWORD error = GetLastError();
    Keep(kFindingNone, error, path);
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

void NoteLeftBehind(const wchar_t *path)
{
    // A path already kept, compared without ASCII case, is not kept twice.
    for (size_t i = 0; i < leftBehindCount; ++i) {
        if (EqualsIgnoringAsciiCase(leftBehind[i], path))
            return;
    }
    // Past the fourth path, or for a path too long to copy whole, nothing is kept.
    if (leftBehindCount < kLeftBehindKept && ComposeText(leftBehind[leftBehindCount], MAX_PATH, {path}))
        ++leftBehindCount;
}

size_t LeftBehindCount()
{
    return leftBehindCount;
}

const wchar_t *LeftBehindPath(size_t index)
{
    // An index out of range gives an empty string, never null.
    return index < leftBehindCount ? leftBehind[index] : L"";
}

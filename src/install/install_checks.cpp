// The checks an install makes before it writes anything. Nothing here
// writes; every wide name is released by the check that made it.
#include "install/install_checks.h"

#include "app/installer_state.h"
#include "base/heap_text.h"
#include "install/install_observer.h"
#include "install/path_rules.h"
#include "package/manifest_scanner.h"
#include "package/package_archive.h"
#include "package/package_validation.h"

bool ComposeInstallBase(const wchar_t *clientFolder)
{
    // installBase ends with a separator so names can follow directly: "C:\Client" gives
    // "C:\Client\Skins\".
    if (ComposeText(InstallerState.installBase, MAX_PATH, {clientFolder, L"\\Skins\\"}))
        return true;
    // Emptied so that no cut base is ever used.
    InstallerState.installBase[0] = 0;
    return false;
}

PackageFinding BuildTargetFolder(wchar_t (&folder)[MAX_PATH])
{
    // A language pack goes to the shared Languages folder, whose path ends with a separator; its
    // package name is not checked.
    if (InstallerState.isLanguagePack)
        return ComposeText(folder, MAX_PATH, {InstallerState.installBase, L"Languages\\"}) ? kFindingNone
                                                                                           : kFolderPathTooLong;
    // The name is checked for presence, then for safety, and only then for length.
    if (!InstallerState.packageName || !*InstallerState.packageName)
        return kNoPackName;
    if (!IsSafeFolderName(InstallerState.packageName))
        return kUnusableFolderName;
    return ComposeText(folder, MAX_PATH, {InstallerState.installBase, InstallerState.packageName})
               ? kFindingNone
               : kFolderPathTooLong;
}

bool BuildTargetPath(const wchar_t *folder, const wchar_t *baseName, wchar_t (&path)[MAX_PATH])
{
    // Only the skin folder needs a separator: "...\Skins\Languages\" + "de.lng", but
    // "...\Skins\Pack" + "\" + "a.bmp".
    const wchar_t *separator = InstallerState.isLanguagePack ? L"" : L"\\";
    return ComposeText(path, MAX_PATH, {folder, separator, baseName});
}

PackageFinding ReadEntryWideName(unzFile archive, char (&name)[MAX_PATH], wchar_t **wideName)
{
    *wideName = nullptr;
    unz_file_info info;
    PackageFinding finding = ReadCurrentEntryName(archive, &info, name);
    if (finding == kFindingNone)
        finding = CheckEntryMethod(info);
    if (finding != kFindingNone)
        return finding;
    *wideName = Utf8ToWide(name);
    // A name whose conversion fails for lack of memory is no empty name.
    return *wideName || name[0] == 0 ? kFindingNone : kOutOfMemory;
}

PackageFinding CheckEntryTarget(const wchar_t *folder, const wchar_t *wideName)
{
    // Only the last name counts, so "img/a.bmp" lands as "a.bmp" directly in the folder.
    const wchar_t *baseName = wideName ? AfterLastSeparator(wideName) : L"";
    if (!*baseName)
        return kFindingNone;  // a folder entry writes nothing
    if (!IsSafeFileName(baseName, TextLength(baseName)))
        return kUnwritableBaseName;
    wchar_t path[MAX_PATH];
    // The path is built only to learn whether it fits, then dropped.
    return BuildTargetPath(folder, baseName, path) ? kFindingNone : kTargetPathTooLong;
}

namespace {

// The file an entry becomes, counted for the install's names and lengths.
bool NoteBaseName(const wchar_t *wideName, size_t *longestBaseName, NameSet *names)
{
    const wchar_t *baseName = wideName ? AfterLastSeparator(wideName) : L"";
    if (!*baseName)
        return true;
    if (TextLength(baseName) > *longestBaseName)
        *longestBaseName = TextLength(baseName);
    // With no names set, only the length is counted.
    return !names || AddName(names, baseName);
}

// False when the walk cannot go on.
bool CheckCurrentEntry(unzFile archive, const wchar_t *folder, const FindingReport *report, bool *passed,
                       size_t *longestBaseName, NameSet *names)
{
    char name[MAX_PATH];
    wchar_t *wideName = nullptr;
    PackageFinding finding = ReadEntryWideName(archive, name, &wideName);
    // Each check runs only while the ones before it found nothing; the first finding is the one
    // reported.
    if (finding == kFindingNone)
        finding = CheckEntryTarget(folder, wideName);
    if (finding == kFindingNone && !NoteBaseName(wideName, longestBaseName, names))
        finding = kOutOfMemory;
    // Released on every path, finding or not.
    ReleaseBytes(wideName);
    KeepAnswering();
    if (finding == kFindingNone)
        return true;
    *passed = false;
    // An unreadable header has no name worth showing.
    Report(report, finding, finding == kEntryHeaderUnreadable ? nullptr : name);
    // Without a report the first finding ends the walk; with one the walk goes on, except after an
    // unreadable header.
    return report && finding != kEntryHeaderUnreadable;
}

}  // namespace

int CheckEveryEntry(unzFile archive, uLong entryTotal, const wchar_t *folder, const FindingReport *report,
                    size_t *longestBaseName, NameSet *names)
{
    bool passed = true;
    // The length is gathered locally and written out only once the walk reaches the end.
    size_t longest = 0;
    for (uLong index = 0; index < entryTotal; ++index) {
        if (!CheckCurrentEntry(archive, folder, report, &passed, &longest, names))
            return 0;
        // No move after the last entry, which would fail with no next entry to reach.
        if (index + 1 < entryTotal && unzGoToNextFile(archive) != UNZ_OK) {
            Report(report, kNextEntryUnreachable, nullptr);
            return 0;
        }
    }
    // Written even when some entries failed, as long as the walk got through all of them.
    if (longestBaseName)
        *longestBaseName = longest;
    // Sorted once, after every name has been added.
    if (names)
        SortNames(names);
    // An empty archive has no first entry to go back to.
    return passed && (entryTotal == 0 || unzGoToFirstFile(archive) == UNZ_OK) ? 1 : 0;
}

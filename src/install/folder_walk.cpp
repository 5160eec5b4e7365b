// Folder walks for the install.
#include "install/folder_walk.h"

#include "base/heap_text.h"
#include "install/install_cause.h"
#include "install/install_observer.h"

namespace {

bool IsDotName(const wchar_t *name)
{
    // Only "." and ".." are skipped; names such as ".x" or "..." are visited.
    return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

bool AddFoundName(const wchar_t *, const WIN32_FIND_DATAW &found, void *names)
{
    // The folder argument is unused; a failed AddName ends the walk.
    return AddName(static_cast<NameSet *>(names), found.cFileName);
}

}  // namespace

bool VisitFolder(const wchar_t *folder,
                 bool (*visit)(const wchar_t *folder, const WIN32_FIND_DATAW &found, void *context), void *context)
{
    wchar_t pattern[MAX_PATH];
    // A pattern too long for MAX_PATH fails without noting a cause.
    if (!ComposeText(pattern, MAX_PATH, {folder, L"\\*"}))
        return false;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) {
        NoteSystemFailure(folder);
        return false;
    }
    bool visited = true;
    do {
        // The do-while hands the entry from FindFirstFileW to visit before any FindNextFileW.
        if (!IsDotName(found.cFileName))
            visited = visit(folder, found, context);
        KeepAnswering();
    } while (visited && FindNextFileW(search, &found));
    // FindNextFileW failing with ERROR_NO_MORE_FILES is the normal end; any other error means the
    // listing stopped partway, which is noted. A visit that returned false is expected to have
    // noted its own cause.
    bool ended = visited && GetLastError() == ERROR_NO_MORE_FILES;
    if (visited && !ended)
        NoteSystemFailure(folder);
    FindClose(search);
    return ended;
}

bool ListFolder(const wchar_t *folder, NameSet *names)
{
    return VisitFolder(folder, AddFoundName, names);
}

bool CutLastName(wchar_t *path)
{
    // The const_cast is sound because the result points into path itself.
    wchar_t *leaf = const_cast<wchar_t *>(AfterLastSeparator(path));
    if (leaf == path)
        return false;
    // The separator becomes the terminator: "a\b\c" becomes "a\b".
    leaf[-1] = 0;
    return true;
}

bool CopyWithoutTrailingSeparator(const wchar_t *folder, wchar_t (&copy)[MAX_PATH])
{
    if (!ComposeText(copy, MAX_PATH, {folder}))
        return false;
    size_t length = TextLength(copy);
    // length > 1 keeps a lone "\" intact; "C:\" becomes "C:".
    if (length > 1 && (copy[length - 1] == L'\\' || copy[length - 1] == L'/'))
        copy[length - 1] = 0;
    return true;
}

// Windows paths as the POSIX paths they name, for the native layer.
#include "layer.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

char *CopyAsUtf8(const wchar_t *path)
{
    // A length of -1 makes the count include the terminator. A count of 0 means the text cannot be
    // converted, and the result is then nullptr.
    int bytes = WideCharToMultiByte(CP_UTF8, 0, path, -1, nullptr, 0, nullptr, nullptr);
    char *narrow = bytes > 0 ? static_cast<char *>(malloc(static_cast<size_t>(bytes))) : nullptr;
    // The second call must write exactly the counted bytes, or the copy is discarded.
    if (narrow && WideCharToMultiByte(CP_UTF8, 0, path, -1, narrow, bytes, nullptr, nullptr) != bytes) {
        free(narrow);
        return nullptr;
    }
    return narrow;
}

bool IsSeparator(char unit)
{
    return unit == '/' || unit == '\\';
}

// Appends one name to out (which ends without '/'), as Windows reads it.
void AppendName(char *out, size_t *length, const char *name, size_t nameLength)
{
    // "." and ".." stay as they are. Any other name loses its trailing dots and blanks, so "a.txt.
    // " appends "a.txt" and "..." appends nothing.
    bool dots = (nameLength == 1 && name[0] == '.') || (nameLength == 2 && name[0] == '.' && name[1] == '.');
    if (!dots) {
        while (nameLength > 0 && (name[nameLength - 1] == '.' || name[nameLength - 1] == ' '))
            --nameLength;
    }
    if (nameLength == 0 || (nameLength == 1 && name[0] == '.'))
        return;
    if (nameLength == 2 && name[0] == '.' && name[1] == '.') {
        // ".." drops the last name and the '/' before it, so "/x/y" becomes "/x". At the root, out
        // stays empty.
        while (*length > 0 && out[*length - 1] != '/')
            --*length;
        if (*length > 0)
            --*length;  // the '/' before the dropped name
        out[*length] = 0;
        return;
    }
    out[(*length)++] = '/';
    memcpy(out + *length, name, nameLength);
    *length += nameLength;
    out[*length] = 0;
}

// The names of path, resolved by name against base (a resolved folder).
char *ResolveNames(const char *path, const char *base)
{
    size_t baseLength = base ? strlen(base) : 0;
    // Each appended name costs its length plus one '/'. The base, the path, one more '/' for a
    // relative path's first name, and the terminator therefore always fit.
    char *out = static_cast<char *>(malloc(baseLength + strlen(path) + 2));
    if (!out)
        return nullptr;
    size_t length = 0;
    out[0] = 0;
    // The base goes through AppendName too, so a ".." in path can climb above it. For example,
    // base "/home/u" and path "..\a.txt." give "/home/a.txt".
    if (base) {
        for (const char *name = base; *name;) {
            while (*name == '/')
                ++name;
            size_t nameLength = strcspn(name, "/");
            AppendName(out, &length, name, nameLength);
            name += nameLength;
        }
    }
    for (const char *name = path; *name;) {
        while (IsSeparator(*name))
            ++name;
        size_t nameLength = 0;
        while (name[nameLength] && !IsSeparator(name[nameLength]))
            ++nameLength;
        AppendName(out, &length, name, nameLength);
        name += nameLength;
    }
    // When every name has been dropped, the path is the root.
    if (length == 0) {
        out[0] = '/';
        out[1] = 0;
    }
    return out;
}

// What path leads to (a link's own status when it dangles), if anything.
bool StatusOf(const char *path, struct stat *status)
{
    if (lstat(path, status) != 0)
        return false;
    if (S_ISLNK(status->st_mode))
        stat(path, status);
    return true;
}

// Whether path, its names given their existing case in place, names
// something; *status is what it leads to.
bool MatchCaseOf(char *path, struct stat *status)
{
    if (StatusOf(path, status))
        return true;
    // When the path does not exist, the last name is split off and its folder is matched first,
    // the recursion fixing that folder's case in place. The name is then sought in the folder, and
    // the slash is put back whether or not that succeeds.
    char *slash = strrchr(path, '/');
    if (!slash || slash[1] == 0)
        return false;
    *slash = 0;
    struct stat folder;
    // A slash at the very start means the folder is the root.
    bool inFolder = slash == path ? stat("/", &folder) == 0 : MatchCaseOf(path, &folder);
    bool found = inFolder && S_ISDIR(folder.st_mode) && FindCaseVariant(slash == path ? "/" : path, folder, slash + 1);
    *slash = '/';
    return found && StatusOf(path, status);
}

}  // namespace

void MatchExistingCase(char *path)
{
    struct stat status;
    // Only the in-place change matters. A path whose last name matches nothing keeps whatever case
    // its folders were given.
    MatchCaseOf(path, &status);
}

char *ResolveUtf8PathByName(const char *path)
{
    if (!path)
        return nullptr;
    const char *base = nullptr;
    char *processFolder = nullptr;
    // A path not starting with '\' or '/' is relative. It is resolved against the layer's folder,
    // else against the process's folder from getcwd, which is freed afterwards.
    if (!IsSeparator(path[0])) {
        base = LayerCurrentFolder();
        if (!base)
            base = processFolder = getcwd(nullptr, 0);
        if (!base)
            return nullptr;
    }
    char *resolved = ResolveNames(path, base);
    free(processFolder);
    return resolved;
}

char *ResolvePathByName(const wchar_t *path)
{
    char *narrow = path ? CopyAsUtf8(path) : nullptr;
    char *resolved = ResolveUtf8PathByName(narrow);
    free(narrow);
    return resolved;
}

char *ResolvePath(const wchar_t *path)
{
    char *resolved = ResolvePathByName(path);
    // Case is matched only after the names are resolved, so ".." drops the name as written rather
    // than going where a link leads.
    if (resolved)
        MatchExistingCase(resolved);
    return resolved;
}

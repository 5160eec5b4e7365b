// Checks the compatibility layer against the Win32 behaviour the package
// code and the install rely on. Also builds with mingw-w64 against the real
// headers, so the same tables can be compared with Wine or Windows.
// Usage: compat_check [SCRATCH FOLDER]   (the file-system table runs there)
#include <windows.h>
#include <shlwapi.h>
#ifndef _WIN32
#include <fault_plan.h>
#include <standins.h>

#include <sys/wait.h>
#include <unistd.h>
#endif

#include <stdio.h>
#include <string.h>

namespace {

struct DecodeCase {
    const char *bytes;
    int byteCount;          // as passed: -1 for the whole string
    int capacity;           // 0 asks for the count only
    int result;
    const wchar_t *units;   // expected output when capacity > 0
    bool grouping = false;  // the U+FFFD count depends on how bad bytes are grouped
};

// With a byte count of -1 the terminator is counted too, so "abc" gives 4; a capacity too small
// for the result gives 0; bytes that are not valid UTF-8 become U+FFFD in the output.
const DecodeCase kDecodeCases[] = {
    {"abc", -1, 0, 4, nullptr},
    {"abc", -1, 4, 4, L"abc"},
    {"abc", 3, 3, 3, L"abc"},
    {"abc", 2, 0, 2, nullptr},
    {"abc", 0, 0, 0, nullptr},
    {"", -1, 1, 1, L""},
    {"abc", -1, 3, 0, nullptr},          // too small for the terminator
    {"\xC3\xA9", 2, 1, 1, L"\u00E9"},
    {"\xE2\x82\xAC", 3, 1, 1, L"\u20AC"},
    {"\xF0\x9F\x98\x80", 4, 2, 2, L"\xD83D\xDE00"},
    {"\xF4\x8F\xBF\xBF", 4, 2, 2, L"\xDBFF\xDFFF"},
    {"\xC0\xAF", 2, 2, 2, L"\xFFFD\xFFFD"},  // overlong
    {"\xE0\x80\xAF", 3, 3, 3, L"\xFFFD\xFFFD\xFFFD", true},
    {"\xED\xA0\x80", 3, 3, 3, L"\xFFFD\xFFFD\xFFFD", true},  // surrogate
    {"\xF4\x90\x80\x80", 4, 4, 4, L"\xFFFD\xFFFD\xFFFD\xFFFD", true},
    {"\xFF" "a", 2, 2, 2, L"\xFFFD" L"a"},
    {"\xE2\x82" "a", 3, 2, 2, L"\xFFFD" L"a"},
    {"\xE2\x82\x00", 3, 2, 2, L"\xFFFD"},  // the terminator survives
    {"\xE2\x82", 2, 1, 1, L"\xFFFD"},      // cut short at the end
    {"\xF0\x9F\x98", 3, 1, 1, L"\xFFFD"},
    {"\xE2" "a", 2, 2, 2, L"\xFFFD" L"a", true},
    {"a\0b", 3, 3, 3, L"a\0b"},
};

struct ExtensionCase {
    const char *path;
    // Where PathFindExtensionA's result must point; a path with no extension gives the offset of
    // its terminator.
    size_t offset;  // of the returned pointer
};

// "skin.xml" gives 4, at ".xml"; a dot before a backslash does not count, while "dir.d/file" gives
// 3 because '/' is not a separator here; a trailing blank or backslash leaves no extension, so the
// terminator is returned.
const ExtensionCase kExtensionCases[] = {
    {"skin.xml", 4},       {"a.b.xml", 3},     {"dir.d\\file", 10}, {"dir.d/file", 3},
    {"name.xml ", 9},      {"name. xml", 9},   {"noext", 5},        {"", 0},
    {".xml", 0},           {"a\\.xml", 2},     {"a.", 1},           {"a.xml\\", 6},
};

int CheckDecodeCase(const DecodeCase &row, size_t index)
{
#ifdef _WIN32
    // Wine 8 groups bad bytes its own way; these rows hold for the layer only.
    if (row.grouping)
        return 0;
#endif
    // The fill marks units the call never wrote, so a stale zero cannot match an expected
    // terminator by accident.
    wchar_t units[8] = {0x7777, 0x7777, 0x7777, 0x7777, 0x7777, 0x7777, 0x7777, 0x7777};
    // A capacity of 0 passes a null buffer, so the call only counts.
    int got = MultiByteToWideChar(CP_UTF8, 0, row.bytes, row.byteCount, row.capacity ? units : nullptr,
                                  row.capacity);
    bool same = got == row.result;
    // Only the first result units are compared; what lies past them is not checked.
    if (same && row.units)
        same = memcmp(units, row.units, static_cast<size_t>(row.result) * sizeof(wchar_t)) == 0;
    if (!same)
        printf("decode case %u: got %d\n", static_cast<unsigned>(index), got);
    return same ? 0 : 1;
}

int CheckExtensionCase(const ExtensionCase &row)
{
    const char *got = PathFindExtensionA(row.path);
    // The exact pointer is compared, not just the text it points to.
    bool same = got == row.path + row.offset;
    if (!same)
        printf("extension of \"%s\": got offset %d\n", row.path, static_cast<int>(got - row.path));
    return same ? 0 : 1;
}

int CheckInvalidCalls()
{
    wchar_t unit;
    int failures = 0;
    // Each line adds 1 on failure: a null buffer with a non-zero capacity must give 0, null input
    // must give 0, and freeing a zero-byte block must succeed.
    failures += MultiByteToWideChar(CP_UTF8, 0, "a", 1, nullptr, 1) != 0;
    failures += MultiByteToWideChar(CP_UTF8, 0, nullptr, 1, &unit, 1) != 0;
    failures += HeapFree(GetProcessHeap(), 0, HeapAlloc(GetProcessHeap(), 0, 0)) == FALSE;
    if (failures)
        printf("%d invalid-call checks failed\n", failures);
    return failures;
}

// ---- The file system, as the install meets it ------------------------------

struct Scratch {
    char folder[200];
};

// A path below the scratch folder in UTF-16, '\' or '/' as written.
const wchar_t *At(const Scratch &scratch, const char *name)
{
    // Four buffers used in turn, so up to four returned paths stay valid at once, as two do in a
    // MoveFileExW call; the fifth call reuses the first.
    static wchar_t paths[4][400];
    static int next;
    wchar_t *path = paths[next++ % 4];
    char joined[400];
    // The name is joined after a backslash and keeps whatever separators it was written with.
    snprintf(joined, sizeof joined, "%s\\%s", scratch.folder, name);
    MultiByteToWideChar(CP_UTF8, 0, joined, -1, path, 400);
    return path;
}

// By default a file is opened for writing with nothing shared.
HANDLE Create(const wchar_t *path, DWORD disposition, DWORD share = 0, DWORD access = GENERIC_WRITE)
{
    return CreateFileW(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_ARCHIVE,
                       nullptr);
}

bool MakeFile(const wchar_t *path, const char *bytes)
{
    HANDLE file = Create(path, CREATE_ALWAYS);
    DWORD written = 0;
    // made needs every byte written; the file is closed whenever it was opened, and both must
    // succeed.
    bool made = file != INVALID_HANDLE_VALUE &&
                WriteFile(file, bytes, static_cast<DWORD>(strlen(bytes)), &written, nullptr) && written == strlen(bytes);
    return file != INVALID_HANDLE_VALUE && CloseHandle(file) && made;
}

int Expect(bool held, const char *what)
{
    // The last error printed may come from an earlier call when the check itself is not a failing
    // call.
    if (!held)
        printf("file system: %s (error %u)\n", what, static_cast<unsigned>(GetLastError()));
    return held ? 0 : 1;
}

// A call that fails, and the error Windows gives for it.
int ExpectError(bool failed, DWORD error, const char *what)
{
    // Read first, before printf can change it.
    DWORD got = GetLastError();
    if (failed && got == error)
        return 0;
    printf("file system: %s: %s, error %u instead of %u\n", what, failed ? "failed" : "succeeded",
           static_cast<unsigned>(got), static_cast<unsigned>(error));
    return 1;
}

int CheckCreating(const Scratch &at)
{
    // The checks run in order on shared names: "made" and "made\\a.txt" from here are used by the
    // checks after this one.
    int failures = Expect(CreateDirectoryW(At(at, "made"), nullptr), "a new folder");
    failures += ExpectError(!CreateDirectoryW(At(at, "made"), nullptr), ERROR_ALREADY_EXISTS, "the folder again");
    failures += ExpectError(!CreateDirectoryW(At(at, "none\\made"), nullptr), ERROR_PATH_NOT_FOUND,
                            "a folder in a missing one");
    failures += Expect(MakeFile(At(at, "made\\a.txt"), "first"), "a new file");
    failures += ExpectError(Create(At(at, "made\\a.txt"), CREATE_NEW) == INVALID_HANDLE_VALUE, ERROR_FILE_EXISTS,
                            "CREATE_NEW over a file");
    failures += ExpectError(Create(At(at, "made"), CREATE_NEW) == INVALID_HANDLE_VALUE, ERROR_FILE_EXISTS,
                            "CREATE_NEW over a folder");
    failures += ExpectError(Create(At(at, "none\\a.txt"), CREATE_NEW) == INVALID_HANDLE_VALUE, ERROR_PATH_NOT_FOUND,
                            "a file in a missing folder");
    HANDLE again = Create(At(at, "made\\a.txt"), CREATE_ALWAYS);
    // CREATE_ALWAYS over an existing file succeeds yet sets ERROR_ALREADY_EXISTS, so the "failure"
    // here is the success of the call.
    failures += ExpectError(again != INVALID_HANDLE_VALUE, ERROR_ALREADY_EXISTS, "CREATE_ALWAYS over a file");
    if (again != INVALID_HANDLE_VALUE)
        CloseHandle(again);
    failures += ExpectError(Create(At(at, "made\\b.txt"), OPEN_EXISTING, 0, GENERIC_READ) == INVALID_HANDLE_VALUE,
                            ERROR_FILE_NOT_FOUND, "opening a missing file");
    return failures;
}

// Either separator, any ASCII case and trailing dots name the same file.
int CheckNames(const Scratch &at)
{
    int failures = Expect(MakeFile(At(at, "made/Name.txt"), "named"), "a file named with '/'");
    // Other case, '.' segments, a trailing dot and ".." through a folder that does not exist all
    // name the file made above, so CREATE_NEW must be refused.
    const char *const kSameNames[] = {"made\\name.txt", "MADE/NAME.TXT", "made\\.\\Name.txt.", "made\\x\\..\\name.txt"};
    for (const char *name : kSameNames) {
        HANDLE file = Create(At(at, name), CREATE_NEW);
        failures += ExpectError(file == INVALID_HANDLE_VALUE, ERROR_FILE_EXISTS, name);
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
    }
    return failures;
}

int CheckSharing(const Scratch &at)
{
    // Held with nothing shared, so every later open, rename and delete of it must give a sharing
    // violation.
    HANDLE held = Create(At(at, "made\\a.txt"), OPEN_EXISTING, 0, GENERIC_WRITE);
    int failures = Expect(held != INVALID_HANDLE_VALUE, "opening a file unshared");
    HANDLE second = Create(At(at, "made\\a.txt"), OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           GENERIC_READ);
    failures += ExpectError(second == INVALID_HANDLE_VALUE, ERROR_SHARING_VIOLATION, "opening it again");
    failures += ExpectError(!MoveFileExW(At(at, "made\\a.txt"), At(at, "made\\c.txt"), 0), ERROR_SHARING_VIOLATION,
                            "renaming it");
    failures += ExpectError(!DeleteFileW(At(at, "made\\a.txt")), ERROR_SHARING_VIOLATION, "deleting it");
#ifndef _WIN32
    // Windows refuses it; Wine 8 lets it through, so this row holds for the layer only.
    failures += ExpectError(!MoveFileExW(At(at, "made"), At(at, "moved"), 0), ERROR_ACCESS_DENIED,
                            "renaming its folder");
#endif
    if (held != INVALID_HANDLE_VALUE)
        CloseHandle(held);
    if (second != INVALID_HANDLE_VALUE)
        CloseHandle(second);
    // Once both handles are closed, an open for DELETE must succeed again.
    HANDLE probe = CreateFileW(At(at, "made\\a.txt"), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    failures += Expect(probe != INVALID_HANDLE_VALUE, "opening it for deleting once it was let go");
    if (probe != INVALID_HANDLE_VALUE)
        CloseHandle(probe);
    return failures;
}

int CheckMoving(const Scratch &at)
{
    int failures = Expect(MakeFile(At(at, "made\\b.txt"), "second"), "a second file");
    // Without MOVEFILE_REPLACE_EXISTING a rename onto an existing name fails; the next call
    // replaces it.
    failures += ExpectError(!MoveFileExW(At(at, "made\\b.txt"), At(at, "made\\a.txt"), 0), ERROR_ALREADY_EXISTS,
                            "renaming onto a file");
    failures += Expect(MoveFileExW(At(at, "made\\b.txt"), At(at, "made\\a.txt"), MOVEFILE_REPLACE_EXISTING),
                       "replacing a file");
    failures += ExpectError(GetFileAttributesW(At(at, "made\\b.txt")) == INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND,
                            "the replacing name is gone");
    failures += ExpectError(!MoveFileExW(At(at, "made\\b.txt"), At(at, "made\\c.txt"), 0), ERROR_FILE_NOT_FOUND,
                            "renaming a missing file");
    // From here on the folder is "moved"; the checks after this one use that name.
    failures += Expect(MoveFileExW(At(at, "made"), At(at, "moved"), 0), "renaming a folder");
    failures += Expect(GetFileAttributesW(At(at, "moved")) & FILE_ATTRIBUTE_DIRECTORY, "the folder's new name");
    return failures;
}

// What GetFileAttributesExW tells of a file, a folder and a missing name.
int CheckStamps(const Scratch &at)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    bool told = GetFileAttributesExW(At(at, "moved\\a.txt"), GetFileExInfoStandard, &data);
    // The size is 6 because b.txt, written as "second", replaced a.txt in CheckMoving.
    int failures = Expect(told && data.nFileSizeLow == 6 && data.nFileSizeHigh == 0 &&
                              data.dwFileAttributes == GetFileAttributesW(At(at, "moved\\a.txt")) &&
                              (data.ftLastWriteTime.dwLowDateTime || data.ftLastWriteTime.dwHighDateTime),
                          "a file's size, attributes and last-write time");
    told = GetFileAttributesExW(At(at, "moved"), GetFileExInfoStandard, &data);
    failures += Expect(told && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && data.nFileSizeLow == 0,
                       "a folder's attributes, and no size");
    failures += ExpectError(!GetFileAttributesExW(At(at, "moved\\none.txt"), GetFileExInfoStandard, &data),
                            ERROR_FILE_NOT_FOUND, "the attributes of a missing file");
    failures += ExpectError(!GetFileAttributesExW(At(at, "none\\a.txt"), GetFileExInfoStandard, &data),
                            ERROR_PATH_NOT_FOUND, "the attributes of a file in a missing folder");
    return failures;
}

int CheckRemoving(const Scratch &at)
{
    // "moved" still holds a.txt and name.txt, so it cannot be removed yet.
    int failures = ExpectError(!RemoveDirectoryW(At(at, "moved")), ERROR_DIR_NOT_EMPTY, "removing a full folder");
    failures += Expect(SetFileAttributesW(At(at, "moved\\a.txt"), FILE_ATTRIBUTE_READONLY), "making a file read-only");
    failures += ExpectError(!DeleteFileW(At(at, "moved\\a.txt")), ERROR_ACCESS_DENIED, "deleting a read-only file");
    failures += Expect(SetFileAttributesW(At(at, "moved\\a.txt"), FILE_ATTRIBUTE_NORMAL), "making it writable");
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(At(at, "moved\\*"), &found);
    int files = 0, folders = 0;
    // "." and ".." are counted as folders along with the two files.
    for (bool more = search != INVALID_HANDLE_VALUE; more; more = FindNextFileW(search, &found))
        ++((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? folders : files);
    // After the loop the last error comes from the FindNextFileW that ended it, which must be
    // ERROR_NO_MORE_FILES.
    failures += ExpectError(files == 2 && folders == 2, ERROR_NO_MORE_FILES, "listing two files, \".\" and \"..\"");
    failures += Expect(search != INVALID_HANDLE_VALUE && FindClose(search), "ending the listing");
    failures += Expect(DeleteFileW(At(at, "moved\\a.txt")) && DeleteFileW(At(at, "moved\\name.txt")),
                       "deleting the files");
    failures += Expect(RemoveDirectoryW(At(at, "moved")), "removing the emptied folder");
    return failures;
}

// ---- Folders held open, links and attributes ------------------------------
// The install holds a folder open, sharing reading and writing but not
// deleting, while it removes or moves what is inside by path; it reads who
// a folder is with its attributes alone, which any folder grants.

const DWORD kFolderFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

HANDLE OpenFolder(const wchar_t *path, DWORD access, DWORD share)
{
    return CreateFileW(path, access, share, nullptr, OPEN_EXISTING, kFolderFlags, nullptr);
}

bool SameFile(HANDLE left, HANDLE right)
{
    BY_HANDLE_FILE_INFORMATION a, b;
    // Two handles are the same file when the volume serial and both halves of the file index
    // match.
    return GetFileInformationByHandle(left, &a) && GetFileInformationByHandle(right, &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

struct HoldCase {
    const char *what;
    DWORD access;  // of the handle held on "held"
    DWORD share;
    DWORD renameError;  // renaming the held folder: 0 when it goes
};

// Holding the folder for reading without sharing deletion blocks renaming and removing it; with
// deletion shared, or with the folder open only for its attributes, the rename goes through.
const HoldCase kHoldCases[] = {
    {"held for reading, deleting not shared", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
     ERROR_SHARING_VIOLATION},
    {"held for reading, everything shared", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0},
    {"open for its attributes, nothing shared", FILE_READ_ATTRIBUTES, 0, 0},
};

int CheckHoldCase(const Scratch &at, const HoldCase &row)
{
    int failures = Expect(CreateDirectoryW(At(at, "held"), nullptr) && MakeFile(At(at, "held\\a.txt"), "a") &&
                              MakeFile(At(at, "b.txt"), "b"),
                          row.what);
    HANDLE held = OpenFolder(At(at, "held"), row.access, row.share);
    failures += Expect(held != INVALID_HANDLE_VALUE, row.what);
    // Returning early leaves the folder and files made above in place.
    if (held == INVALID_HANDLE_VALUE)
        return failures;
    // Its marks and those of what is inside change as ever, the file held too.
    HANDLE file = CreateFileW(At(at, "held\\a.txt"), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, kFolderFlags, nullptr);
    failures += Expect(file != INVALID_HANDLE_VALUE && SetFileAttributesW(At(at, "held\\a.txt"), FILE_ATTRIBUTE_READONLY) &&
                           SetFileAttributesW(At(at, "held\\a.txt"), FILE_ATTRIBUTE_NORMAL),
                       "a held file's read-only mark set and cleared");
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    failures += Expect(SetFileAttributesW(At(at, "held"), FILE_ATTRIBUTE_READONLY) &&
                           SetFileAttributesW(At(at, "held"), FILE_ATTRIBUTE_NORMAL),
                       "the held folder's read-only mark set and cleared");
    // What is inside is renamed, moved in and removed as ever.
    failures += Expect(MoveFileExW(At(at, "held\\a.txt"), At(at, "held\\c.txt"), 0), "renaming a file inside");
    failures += Expect(MoveFileExW(At(at, "b.txt"), At(at, "held\\b.txt"), 0), "moving a file in");
    failures += Expect(DeleteFileW(At(at, "held\\b.txt")) && DeleteFileW(At(at, "held\\c.txt")),
                       "deleting the files inside");
    // Whether the rename went through decides which name is removed at the end.
    bool renamed = MoveFileExW(At(at, "held"), At(at, "aside"), 0) != 0;
    if (row.renameError)
        failures += ExpectError(!renamed, row.renameError, "renaming the held folder");
    else
        failures += Expect(renamed, "renaming the folder");
    // When the rename is refused, removing the folder is refused with the same error.
    if (row.renameError)
        failures += ExpectError(!RemoveDirectoryW(At(at, "held")), row.renameError, "removing the held folder");
    CloseHandle(held);
    // The files inside were deleted above, so once the handle is closed the folder must go under
    // whichever name it has.
    failures += Expect(RemoveDirectoryW(At(at, renamed ? "aside" : "held")), "removing it once let go");
    return failures;
}

int CheckHolding(const Scratch &at)
{
    int failures = 0;
    for (const HoldCase &row : kHoldCases)
        failures += CheckHoldCase(at, row);
    // The attributes alone: the same identity, nothing to read.
    failures += Expect(CreateDirectoryW(At(at, "seen"), nullptr) && MakeFile(At(at, "seen\\a.txt"), "a"),
                       "a folder to look at");
    HANDLE reading = OpenFolder(At(at, "seen"), GENERIC_READ, FILE_SHARE_READ);
    HANDLE looking = OpenFolder(At(at, "seen"), FILE_READ_ATTRIBUTES, 0);
    // A second open for attributes alone, sharing nothing, still succeeds next to the reading
    // handle and reports the same identity.
    failures += Expect(reading != INVALID_HANDLE_VALUE && looking != INVALID_HANDLE_VALUE && SameFile(reading, looking),
                       "a folder's identity from its attributes alone");
    if (reading != INVALID_HANDLE_VALUE)
        CloseHandle(reading);
    if (looking != INVALID_HANDLE_VALUE)
        CloseHandle(looking);
    HANDLE file = CreateFileW(At(at, "seen\\a.txt"), FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    char byte;
    DWORD got = 0;
    // Opened for its attributes only, the file must refuse a read with ERROR_ACCESS_DENIED.
    failures += ExpectError(file != INVALID_HANDLE_VALUE && !ReadFile(file, &byte, 1, &got, nullptr),
                            ERROR_ACCESS_DENIED, "reading a file open for its attributes");
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    failures += Expect(DeleteFileW(At(at, "seen\\a.txt")) && RemoveDirectoryW(At(at, "seen")), "the folder removed");
    return failures;
}

#ifndef _WIN32
// ---- Names found regardless of case while others change the folder ------
// The layer finds a name's case without reading its folder each time; what
// it finds must follow every change, its own and another process's.

bool MakeNamed(const Scratch &at, const char *name)
{
    // Each file's content is its own name.
    return MakeFile(At(at, name), name);
}

bool MoveNamed(const Scratch &at, const char *from, const char *to)
{
    return MoveFileExW(At(at, from), At(at, to), 0);
}

bool Exists(const Scratch &at, const char *name)
{
    return GetFileAttributesW(At(at, name)) != INVALID_FILE_ATTRIBUTES;
}

// Whether the folder lists the path's last name in exactly the case given.
bool ListedAsGiven(const Scratch &at, const char *path)
{
    // The path must hold a backslash; the pattern is the folder part plus '*', so
    // "seen\\First.txt" gives "seen\\*".
    const char *name = strrchr(path, '\\') + 1;
    char pattern[100];
    snprintf(pattern, sizeof pattern, "%.*s*", static_cast<int>(name - path), path);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(At(at, pattern), &found);
    bool listed = false;
    for (bool more = search != INVALID_HANDLE_VALUE; more && !listed; more = FindNextFileW(search, &found)) {
        size_t i = 0;
        // Compared unit by unit in exact case; the cast keeps bytes above 0x7F from turning
        // negative.
        while (name[i] && found.cFileName[i] == static_cast<unsigned char>(name[i]))
            ++i;
        // A match needs both names to end at the same place, so a longer listed name does not
        // count.
        listed = name[i] == 0 && found.cFileName[i] == 0;
    }
    if (search != INVALID_HANDLE_VALUE)
        FindClose(search);
    return listed;
}

struct CaseFollowsCase {
    const char *what;
    bool (*change)(const Scratch &);
    bool inAnotherProcess;
    const char *gone;   // exists before the change, under another case; made anew in this case after
    const char *there;  // missing before, and CREATE_NEW refused after
};

// The rows run in order, each on the state the one before leaves: a file is made, renamed, moved
// out to "aside", moved back under a new name, its folder replaced, then the files made and
// renamed by this process itself.
const CaseFollowsCase kCaseFollowsCases[] = {
    {"made by another process", [](const Scratch &at) { return MakeNamed(at, "seen\\First.txt"); }, true, nullptr,
     "SEEN\\first.TXT"},
    {"renamed by another process",
     [](const Scratch &at) { return MoveNamed(at, "seen\\FIRST.txt", "seen\\Second.txt"); }, true,
     "seen\\first.TXT", "seen\\SECOND.TXT"},
    {"moved out by another process",
     [](const Scratch &at) { return MoveNamed(at, "seen\\second.txt", "aside\\Second.txt"); }, true,
     "seen\\SeCoNd.txt", "ASIDE\\second.txt"},
    {"moved in by another process",
     [](const Scratch &at) { return MoveNamed(at, "aside\\second.txt", "seen\\Third.txt"); }, true,
     "aside\\SECOND.TXT", "seen\\THIRD.TXT"},
    {"folder renamed and another made in its place",
     [](const Scratch &at) {
         // The old folder goes into "Aside" under another case, and a new "Seen" with a fresh file
         // takes its place.
         return MoveNamed(at, "seen", "Aside\\Old") && CreateDirectoryW(At(at, "Seen"), nullptr) &&
                MakeNamed(at, "Seen\\Fresh.txt");
     },
     true, "seen\\third.txt", "SEEN\\FRESH.TXT"},
    {"removed by another process", [](const Scratch &at) { return DeleteFileW(At(at, "seen\\fresh.txt")) != 0; },
     true, "seen\\FRESH.txt", nullptr},
    {"made here", [](const Scratch &at) { return MakeNamed(at, "seen\\Own.txt"); }, false, nullptr,
     "seen\\OWN.txt"},
    {"renamed here", [](const Scratch &at) { return MoveNamed(at, "SEEN\\own.TXT", "seen\\Renamed.txt"); }, false,
     "seen\\own.txt", "seen\\RENAMED.txt"},
};

// What the row's names say after the change, to any process that looks.
int CheckChanged(const Scratch &at, const CaseFollowsCase &row)
{
    int failures = 0;
    if (row.gone) {
        // The old name must be missing; CREATE_NEW under it must then succeed and be listed in
        // exactly the case given, so no remembered case lingers; then it is deleted again.
        failures += ExpectError(!Exists(at, row.gone), ERROR_FILE_NOT_FOUND, row.gone);
        HANDLE file = Create(At(at, row.gone), CREATE_NEW);
        bool made = file != INVALID_HANDLE_VALUE && CloseHandle(file) && ListedAsGiven(at, row.gone);
        failures += Expect(made && DeleteFileW(At(at, row.gone)), "a name made again in the case given");
    }
    if (row.there) {
        // The new name must be found in any case, so CREATE_NEW is refused.
        HANDLE file = Create(At(at, row.there), CREATE_NEW);
        failures += ExpectError(file == INVALID_HANDLE_VALUE, ERROR_FILE_EXISTS, row.there);
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
    }
    return failures;
}

// The other process looks too, after its change, as a second installer
// would: what it learns must not be lost to this one.
int ChangeInAnotherProcess(const Scratch &at, const CaseFollowsCase &row)
{
    // The child makes the change and checks it itself; its exit status is 0 only if both succeed.
    pid_t child = fork();
    if (child == 0)
        _exit(row.change(at) && CheckChanged(at, row) == 0 ? 0 : 1);
    int status = 0;
    // A failed fork or a child that did not exit with 0 counts as one failure.
    bool changed = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return Expect(changed, row.what);
}

int CheckCaseFollowsChanges(const Scratch &at)
{
    int failures = Expect(CreateDirectoryW(At(at, "seen"), nullptr) && CreateDirectoryW(At(at, "aside"), nullptr),
                          "the folders the names change in");
    for (const CaseFollowsCase &row : kCaseFollowsCases) {
        // Before each change the old name must exist and the new one must not.
        if (row.gone)
            failures += Expect(Exists(at, row.gone), row.gone);
        if (row.there)
            failures += ExpectError(!Exists(at, row.there), ERROR_FILE_NOT_FOUND, row.there);
        if (row.inAnotherProcess)
            failures += ChangeInAnotherProcess(at, row);
        else
            failures += Expect(row.change(at), row.what);
        // Run here after every change, so a change made in the child is also checked from this
        // process.
        failures += CheckChanged(at, row);
    }
    return failures;
}

// More names than a folder's first look holds, in more folders than the
// layer keeps in mind at once: each still found in any case.
int CheckManyNames(const Scratch &at)
{
    // 70 folders of 40 names each: 2800 files in all.
    const int kFolders = 70, kNames = 40;
    char name[64];
    int failures = Expect(CreateDirectoryW(At(at, "many"), nullptr), "a folder of folders");
    // Making stops at the first failure.
    for (int folder = 0; folder < kFolders && !failures; ++folder) {
        snprintf(name, sizeof name, "many\\Folder%02d", folder);
        failures += Expect(CreateDirectoryW(At(at, name), nullptr), name);
        for (int file = 0; file < kNames && !failures; ++file) {
            snprintf(name, sizeof name, "many\\FOLDER%02d\\Name%02d.txt", folder, file);
            failures += Expect(MakeNamed(at, name), name);
        }
    }
    for (int folder = 0; folder < kFolders && !failures; ++folder) {
        // Each folder is checked under a different name in other case: folder 10 gives (10 * 7) %
        // 40 = 30, so NAME30.TXT.
        snprintf(name, sizeof name, "MANY\\folder%02d\\NAME%02d.TXT", folder, (folder * 7) % kNames);
        failures += Expect(Exists(at, name), name);
        // Index 40 is one past the last name made, so it must not be found.
        snprintf(name, sizeof name, "many\\folder%02d\\name%02d.txt", folder, kNames);
        failures += ExpectError(!Exists(at, name), ERROR_FILE_NOT_FOUND, name);
    }
    return failures;
}

// ---- Links, and folders of another account's --------------------------------
// A symbolic link stands for a Windows link: opened as itself it has its own
// identity and the reparse-point attribute, and removing it leaves what it
// leads to. Windows opens through it without the flag; the layer refuses.
int CheckLinks(const Scratch &at)
{
    char target[300], link[300];
    snprintf(target, sizeof target, "%s/linked", at.folder);
    snprintf(link, sizeof link, "%s/link", at.folder);
    int failures = Expect(CreateDirectoryW(At(at, "linked"), nullptr) && MakeFile(At(at, "linked\\kept.txt"), "kept") &&
                              symlink(target, link) == 0,
                          "a link to a folder");
    HANDLE itself = OpenFolder(At(at, "link"), FILE_READ_ATTRIBUTES, FILE_SHARE_READ);
    HANDLE folder = OpenFolder(At(at, "linked"), FILE_READ_ATTRIBUTES, FILE_SHARE_READ);
    BY_HANDLE_FILE_INFORMATION information = {};
    bool seen = itself != INVALID_HANDLE_VALUE && GetFileInformationByHandle(itself, &information);
    // Opened as itself, the link must report exactly the reparse-point and directory attributes.
    failures += Expect(seen && information.dwFileAttributes == (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY),
                       "a link opened as itself is a folder's reparse point");
    failures += Expect(seen && folder != INVALID_HANDLE_VALUE && !SameFile(itself, folder),
                       "a link's identity is not its folder's");
    if (itself != INVALID_HANDLE_VALUE)
        CloseHandle(itself);
    if (folder != INVALID_HANDLE_VALUE)
        CloseHandle(folder);
    // Without the reparse-point flag the layer opens nothing through the link.
    HANDLE through = CreateFileW(At(at, "link"), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    failures += Expect(through == INVALID_HANDLE_VALUE, "nothing opened through a link");
    if (through != INVALID_HANDLE_VALUE)
        CloseHandle(through);
    // Removing the link must leave the file in the folder it led to.
    failures += Expect(RemoveDirectoryW(At(at, "link")) && GetFileAttributesW(At(at, "linked\\kept.txt")) != INVALID_FILE_ATTRIBUTES,
                       "removing a link leaves what it led to");
    failures += Expect(DeleteFileW(At(at, "linked\\kept.txt")) && RemoveDirectoryW(At(at, "linked")), "the folder removed");
    return failures;
}

// Reading denied: the attributes and the identity are still there, and
// the denial follows the folder through a rename.
int CheckReadingDenied(const Scratch &at)
{
    int failures = Expect(CreateDirectoryW(At(at, "theirs"), nullptr) && MakeFile(At(at, "theirs\\a.txt"), "a"),
                          "a folder of another account's");
    HANDLE before = OpenFolder(At(at, "theirs"), FILE_READ_ATTRIBUTES, FILE_SHARE_READ);
    // Reading is denied first and the folder renamed after, so the checks below see it under its
    // new name.
    failures += Expect(DenyReadingOf(At(at, "theirs")) && MoveFileExW(At(at, "theirs"), At(at, "renamed"), 0),
                       "its reading denied, then renamed");
    HANDLE reading = OpenFolder(At(at, "renamed"), GENERIC_READ, FILE_SHARE_READ);
    failures += ExpectError(reading == INVALID_HANDLE_VALUE, ERROR_ACCESS_DENIED, "opening it for reading");
    WIN32_FIND_DATAW found;
    failures += ExpectError(FindFirstFileW(At(at, "renamed\\*"), &found) == INVALID_HANDLE_VALUE, ERROR_ACCESS_DENIED,
                            "listing it");
    HANDLE looking = OpenFolder(At(at, "renamed"), FILE_READ_ATTRIBUTES, FILE_SHARE_READ);
    // The identity seen through the handle opened before the rename must match the one after it.
    failures += Expect(looking != INVALID_HANDLE_VALUE && before != INVALID_HANDLE_VALUE && SameFile(before, looking) &&
                           GetFileAttributesW(At(at, "renamed")) == FILE_ATTRIBUTE_DIRECTORY,
                       "its identity and attributes");
    HANDLE opened[] = {before, reading, looking};
    for (HANDLE open : opened) {
        if (open != INVALID_HANDLE_VALUE)
            CloseHandle(open);
    }
    DenyReadingOf(nullptr);
    failures += Expect(DeleteFileW(At(at, "renamed\\a.txt")) && RemoveDirectoryW(At(at, "renamed")), "the folder removed");
    return failures;
}

// The layer's own fault plan: the nth call of a kind fails and changes nothing.
int CheckFaultPlan(const Scratch &at)
{
    ResetFileCalls();
    // The second create-folder call is planned to fail with ERROR_DISK_FULL.
    FailFileCall(kCallCreateFolder, 2, ERROR_DISK_FULL);
    int failures = Expect(CreateDirectoryW(At(at, "one"), nullptr), "the first folder");
    failures += ExpectError(!CreateDirectoryW(At(at, "two"), nullptr), ERROR_DISK_FULL, "the planned fault");
    failures += ExpectError(GetFileAttributesW(At(at, "two")) == INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND,
                            "nothing made by the failed call");
    failures += Expect(CreateDirectoryW(At(at, "two"), nullptr), "the call after it");
    // Three create-folder calls were made, the planned failure among them, and with the
    // GetFileAttributesW call that makes four file calls of any kind.
    failures += Expect(CountFileCalls(kCallCreateFolder) == 3 && CountFileCalls(kAnyFileCall) == 4, "the counts");
    HANDLE file = Create(At(at, "one\\a.txt"), CREATE_NEW);
    failures += Expect(OpenHandleCount() == 1, "one handle open");
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    unsigned stray = StrayHandleUses();
    // Closing the same handle twice must fail and add one stray use, leaving no handle open.
    failures += Expect(!CloseHandle(file) && StrayHandleUses() == stray + 1 && OpenHandleCount() == 0,
                       "a second close noticed");
    ResetFileCalls();
    DeleteFileW(At(at, "one\\a.txt"));
    RemoveDirectoryW(At(at, "one"));
    RemoveDirectoryW(At(at, "two"));
    return failures;
}
#endif

int CheckFileSystem(const char *folder)
{
    Scratch at;
    // The folder is copied into the 200-byte buffer, cut short if longer.
    snprintf(at.folder, sizeof at.folder, "%s", folder);
    // The order matters: each check works on the names the one before left behind.
    int failures = CheckCreating(at) + CheckNames(at) + CheckSharing(at) + CheckMoving(at) + CheckStamps(at) +
                   CheckRemoving(at) + CheckHolding(at);
#ifndef _WIN32
    // These checks use the layer's own helpers and run only when building against it.
    failures += CheckFaultPlan(at) + CheckCaseFollowsChanges(at) + CheckManyNames(at) + CheckLinks(at) +
                CheckReadingDenied(at);
#endif
    printf("file system: %d failure(s)\n", failures);
    return failures;
}

}  // namespace

int main(int argc, char **argv)
{
    // The file-system table runs only when a scratch folder is given; the other tables always run.
    int failures = argc > 1 ? CheckFileSystem(argv[1]) : 0;
    failures += CheckInvalidCalls();
    for (size_t i = 0; i < sizeof kDecodeCases / sizeof kDecodeCases[0]; ++i)
        failures += CheckDecodeCase(kDecodeCases[i], i);
    for (const ExtensionCase &row : kExtensionCases)
        failures += CheckExtensionCase(row);
    printf("compat_check: %d failure(s)\n", failures);
    // Any failure at all gives exit code 1.
    return failures ? 1 : 0;
}

// skinpack build: a pack from a folder, then checked as skinpack check
// checks it. Names, order, dates and attributes are fixed, so the same
// folder always gives the same bytes.
#include "pack/pack_build.h"

#include "base/final_path.h"
#include "base/heap_text.h"
#include "pack/pack_check.h"
#include "pack/pack_report.h"
#include "package/manifest_scanner.h"
#include "package/package_validation.h"

#include <windows.h>
#include <zip.h>
#include <iowin32.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include <string.h>

namespace {

const int kMadeAndInstalls = 0;
const int kNotMade = 1;
const int kCannotRun = 2;
const DWORD kLargestFile = 1u << 30;
const DWORD kReadChunk = 16u << 20;
const int kDeepestFolder = 64;
const uLong kUtf8NamesFlag = 0x800;
const char kManifestTag[] = "<manifest";

typedef std::vector<wchar_t> WidePath;  // terminated

struct SourceFile {
    std::string entry;  // relative to the folder, '/' between parts, UTF-8
    WidePath path;
};

struct FolderContents {
    WidePath root;  // the folder given, its links resolved
    std::vector<SourceFile> files;
    std::vector<std::string> leftOut;
    int failure = kCannotRun;  // the exit code when the walk stops
};

int Fail(int exitCode, const std::string &problem)
{
    WriteError("skinpack: " + problem + "\n");
    return exitCode;
}

bool Refuse(const std::string &problem)
{
    Fail(kCannotRun, problem);
    return false;
}

bool IsSeparator(wchar_t unit)
{
    return unit == L'/' || unit == L'\\';
}

bool IsDotOrDotDot(const wchar_t *name, size_t length)
{
    return (length == 1 && name[0] == L'.') || (length == 2 && name[0] == L'.' && name[1] == L'.');
}

bool EndsWithIgnoringAsciiCase(const std::string &name, const char *suffix)
{
    size_t length = strlen(suffix);
    if (name.size() < length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        if (AsciiLower(static_cast<unsigned char>(name[name.size() - length + i])) != AsciiLower(suffix[i]))
            return false;
    }
    return true;
}

// '/' between the parts: Windows takes it, and POSIX needs it.
WidePath JoinPath(const wchar_t *folder, const wchar_t *name)
{
    size_t folderLength = TextLength(folder);
    WidePath path(folder, folder + folderLength);
    if (folderLength > 0 && !IsSeparator(folder[folderLength - 1]))
        path.push_back(L'/');
    path.insert(path.end(), name, name + TextLength(name));
    path.push_back(0);
    return path;
}

// The folder's own name with ".sks", in the current folder; empty when the
// folder has no name of its own ("." or a drive).
WidePath DefaultOutput(const wchar_t *folder)
{
    size_t end = TextLength(folder);
    while (end > 0 && IsSeparator(folder[end - 1]))
        --end;
    size_t start = end;
    while (start > 0 && !IsSeparator(folder[start - 1]) && !(start == 2 && folder[1] == L':'))
        --start;
    if (end == start || IsDotOrDotDot(folder + start, end - start))
        return WidePath();
    WidePath output(folder + start, folder + end);
    for (const wchar_t *unit = L".sks"; *unit; ++unit)
        output.push_back(*unit);
    output.push_back(0);
    return output;
}

// The absolute path that path's links lead to, terminated; *loop is set
// when they lead round and never end.
bool ResolveLinks(const wchar_t *path, WidePath *resolved, bool *loop)
{
    wchar_t *final = ResolveFinalPath(path, loop);
    if (!final)
        return false;
    resolved->assign(final, final + TextLength(final) + 1);
    ReleaseBytes(final);
    return true;
}

// A resolved path as an author writes it: without Windows' "\\?\" prefix.
std::string ShownPath(const WidePath &resolved)
{
    std::string shown = ToUtf8(resolved.data());
    if (shown.compare(0, 8, "\\\\?\\UNC\\") == 0)
        return "\\" + shown.substr(7);
    return shown.compare(0, 4, "\\\\?\\") == 0 ? shown.substr(4) : shown;
}

// True when path is folder itself or lies below it; both resolved.
bool IsWithin(const WidePath &path, const WidePath &folder)
{
    size_t length = TextLength(folder.data());
    if (TextLength(path.data()) < length || !std::equal(folder.data(), folder.data() + length, path.data()))
        return false;
    return path[length] == 0 || IsSeparator(path[length]) || (length > 0 && IsSeparator(folder[length - 1]));
}

// A link whose end is missing is the author's to mend: said with where it
// points, as the system stores it.
std::string BrokenLinkProblem(const WidePath &path, const std::string &entry)
{
    wchar_t *stored = ReadLinkText(path.data());
    std::string problem = entry + " is a broken link: " +
                          (stored ? "it points to " + ToUtf8(stored) + ", which" : std::string("what it points to")) +
                          " does not exist";
    ReleaseBytes(stored);
    return problem;
}

bool StopWalk(FolderContents *contents, const std::string &problem)
{
    contents->failure = Fail(kNotMade, problem);
    return false;
}

// Only what lies inside the folder goes into the pack: a link is followed
// while it stays inside, and one that leads out, or round, stops the build.
bool ResolveInside(const WidePath &path, const std::string &entry, const WidePath &parent, DWORD attributes,
                   FolderContents *contents, WidePath *resolved)
{
    bool isFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    bool isLink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    bool loop = false;
    if (!ResolveLinks(path.data(), resolved, &loop)) {
        if (loop)
            return StopWalk(contents, entry + " is a link loop: its links lead round and never to a file");
        if (isLink)
            return StopWalk(contents, BrokenLinkProblem(path, entry));
        return Refuse("cannot follow " + entry + " to a file or folder");
    }
    if (!IsWithin(*resolved, contents->root))
        return StopWalk(contents, entry + " leads outside the folder, to " + ShownPath(*resolved) +
                                      ": skinpack packs only what lies inside the folder it is given");
    if (isFolder && IsWithin(parent, *resolved))
        return StopWalk(contents, entry + " is a link loop: it leads back to " + ShownPath(*resolved) +
                                      ", a folder that holds it");
    return true;
}

bool WalkFolder(const wchar_t *folder, const WidePath &resolvedFolder, const std::string &prefix, int depth,
                FolderContents *contents);

// Names starting with '.' (.git, .DS_Store), files that authors' systems
// add, and packs are left out, so that an earlier build written into the
// folder never goes in.
bool TakeFound(const wchar_t *folder, const WidePath &resolvedFolder, const std::string &prefix,
               const WIN32_FIND_DATAW &found, int depth, FolderContents *contents)
{
    const wchar_t *name = found.cFileName;
    if (IsDotOrDotDot(name, TextLength(name)))
        return true;
    bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    std::string entry = prefix + ToUtf8(name) + (isFolder ? "/" : "");
    if (name[0] == L'.' || AddedBySystem(entry) || (!isFolder && EndsWithIgnoringAsciiCase(entry, ".sks"))) {
        contents->leftOut.push_back(entry);
        return true;
    }
    WidePath path = JoinPath(folder, name);
    WidePath resolved;
    if (!ResolveInside(path, entry, resolvedFolder, found.dwFileAttributes, contents, &resolved))
        return false;
    if (isFolder)
        return WalkFolder(path.data(), resolved, entry, depth + 1, contents);
    // What was checked is what is read: the file a link leads to, not the link.
    contents->files.push_back({entry, resolved});
    return true;
}

bool WalkFolder(const wchar_t *folder, const WidePath &resolvedFolder, const std::string &prefix, int depth,
                FolderContents *contents)
{
    if (depth > kDeepestFolder)
        return Refuse("folders nested deeper than 64 levels at " + ToUtf8(folder));
    WidePath pattern = JoinPath(folder, L"*");
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.data(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return Refuse("cannot read the folder " + ToUtf8(folder));
    bool walked = TakeFound(folder, resolvedFolder, prefix, found, depth, contents);
    while (walked && FindNextFileW(search, &found))
        walked = TakeFound(folder, resolvedFolder, prefix, found, depth, contents);
    if (walked && GetLastError() != ERROR_NO_MORE_FILES)
        walked = Refuse("cannot read the folder " + ToUtf8(folder));
    FindClose(search);
    return walked;
}

bool WalkRoot(const wchar_t *folder, FolderContents *contents)
{
    bool loop = false;
    if (!ResolveLinks(folder, &contents->root, &loop))
        return Refuse("cannot read the folder " + ToUtf8(folder));
    return WalkFolder(folder, contents->root, std::string(), 0, contents);
}

bool ReadExactly(HANDLE handle, unsigned char *data, DWORD size)
{
    DWORD done = 0;
    while (done < size) {
        DWORD got = 0;
        if (!ReadFile(handle, data + done, std::min(size - done, kReadChunk), &got, nullptr) || got == 0)
            return false;
        done += got;
    }
    return true;
}

// Hands the bytes of an open file to use while they are held.
template <typename Use>
bool UseHandleBytes(HANDLE handle, const SourceFile &file, Use use)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size))
        return Refuse("cannot read " + file.entry);
    if (size.QuadPart > kLargestFile)
        return Refuse(file.entry + " is larger than 1 GiB; skinpack packs no file that large");
    DWORD length = static_cast<DWORD>(size.QuadPart);
    unsigned char *data = static_cast<unsigned char *>(AllocateBytes(length));
    if (!data)
        return Refuse("out of memory for " + file.entry);
    bool used = ReadExactly(handle, data, length) ? use(data, length) : Refuse("cannot read " + file.entry);
    ReleaseBytes(data);
    return used;
}

template <typename Use>
bool UseFileBytes(const SourceFile &file, Use use)
{
    HANDLE handle = CreateFileW(file.path.data(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return Refuse("cannot open " + file.entry);
    bool used = UseHandleBytes(handle, file, use);
    CloseHandle(handle);
    return used;
}

bool HoldsManifestTag(const unsigned char *data, DWORD size)
{
    const unsigned char *tag = reinterpret_cast<const unsigned char *>(kManifestTag);
    const unsigned char *end = data + size;
    return std::search(data, end, tag, tag + strlen(kManifestTag)) != end;
}

// Moves the one manifest to the front; 0, or the exit code when there is
// none, more than one, or an .xml file cannot be read.
int PutManifestFirst(std::vector<SourceFile> *files, const wchar_t *folder)
{
    std::vector<size_t> manifests;
    for (size_t i = 0; i < files->size(); ++i) {
        const SourceFile &file = (*files)[i];
        bool isManifest = false;
        std::string encoding;
        // The installer's own rule for what may be a manifest.
        if (!HasManifestExtension(file.entry.c_str()))
            continue;
        if (!UseFileBytes(file, [&](const unsigned char *data, DWORD size) {
                isManifest = HoldsManifestTag(data, size);
                encoding = ManifestEncodingProblem(reinterpret_cast<const char *>(data), size);
                return true;
            }))
            return kCannotRun;
        if (!isManifest && !encoding.empty())
            return Fail(kNotMade, file.entry + ": " + encoding);
        if (isManifest)
            manifests.push_back(i);
    }
    if (manifests.empty())
        return Fail(kNotMade, "no manifest in " + ToUtf8(folder) + ": no .xml file holds " + kManifestTag);
    if (manifests.size() > 1) {
        std::string names;
        for (size_t index : manifests)
            names += "\n  " + (*files)[index].entry;
        return Fail(kNotMade, "more than one manifest in " + ToUtf8(folder) + ":" + names);
    }
    auto manifest = files->begin() + static_cast<std::ptrdiff_t>(manifests[0]);
    std::rotate(files->begin(), manifest, manifest + 1);
    return 0;
}

// Every entry alike: 2000-01-01 00:00, no attributes, no extra field.
zip_fileinfo FixedFileInfo()
{
    zip_fileinfo info = {};
    info.tmz_date.tm_mday = 1;
    info.tmz_date.tm_year = 2000;
    return info;
}

bool WriteEntry(zipFile zip, const SourceFile &file)
{
    zip_fileinfo info = FixedFileInfo();
    if (zipOpenNewFileInZip4_64(zip, file.entry.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr,
                                0, 0, kUtf8NamesFlag, 0) != ZIP_OK)
        return Refuse("cannot write the entry " + file.entry);
    bool written = UseFileBytes(file, [&](const unsigned char *data, DWORD size) {
        return zipWriteInFileInZip(zip, data, size) == ZIP_OK || Refuse("cannot write the entry " + file.entry);
    });
    bool closed = zipCloseFileInZip(zip) == ZIP_OK;
    if (written && !closed)
        written = Refuse("cannot write the entry " + file.entry);
    return written;
}

// Writes the pack, or leaves no file behind.
bool WritePack(const wchar_t *output, const std::vector<SourceFile> &files)
{
    zlib_filefunc64_def fileFunctions;
    fill_win32_filefunc64W(&fileFunctions);
    zipFile zip = zipOpen2_64(output, APPEND_STATUS_CREATE, nullptr, &fileFunctions);
    if (!zip)
        return Refuse("cannot create " + ToUtf8(output));
    bool written = true;
    for (size_t i = 0; written && i < files.size(); ++i)
        written = WriteEntry(zip, files[i]);
    bool closed = zipClose(zip, nullptr) == ZIP_OK;
    if (written && !closed)
        written = Refuse("cannot finish " + ToUtf8(output));
    if (!written)
        DeleteFileW(output);
    return written;
}

// Where the pack is written before it is moved into place: beside it, so
// the move copies nothing, and named with a '.', so no build packs it and
// no "*.sks" takes it up. A later build writes over what an ended one left.
WidePath PartialPath(const wchar_t *pack)
{
    const wchar_t *base = AfterLastSeparator(pack);
    if (base == pack && pack[0] && pack[1] == L':')
        base = pack + 2;  // "C:my-skin.sks"
    WidePath partial(pack, base);
    partial.push_back(L'.');
    for (const wchar_t *unit = base; *unit; ++unit)
        partial.push_back(*unit);
    for (const wchar_t *unit = L".partial"; *unit; ++unit)
        partial.push_back(*unit);
    partial.push_back(0);
    return partial;
}

void ReportLeftOut(std::vector<std::string> *leftOut)
{
    std::sort(leftOut->begin(), leftOut->end());
    for (const std::string &name : *leftOut)
        WriteOut("left out: " + name + "\n");
}

// Checks the pack written at partial and moves it to pack when it installs.
int CheckBuiltPack(const wchar_t *partial, const wchar_t *pack, const wchar_t *clientFolder)
{
    PackCheck check;
    std::string problem;
    if (!CheckPack(partial, clientFolder, &check, &problem)) {
        DeleteFileW(partial);
        return Fail(kCannotRun, problem);
    }
    PrintFindings(check);
    WriteOut("built " + ToUtf8(pack) + ": " + check.verdict + "\n");
    int exitCode = VerdictExitCode(check);
    if (exitCode != kMadeAndInstalls) {
        DeleteFileW(partial);
        WriteOut("no pack at " + ToUtf8(pack) + ": the installer would not install it\n");
        return exitCode;
    }
    if (!MoveFileExW(partial, pack, MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileW(partial);
        return Fail(kCannotRun, "cannot put the pack in place at " + ToUtf8(pack));
    }
    return exitCode;
}

int BuildPack(const wchar_t *folder, const wchar_t *pack, const wchar_t *clientFolder)
{
    FolderContents contents;
    if (!WalkRoot(folder, &contents))
        return contents.failure;
    ReportLeftOut(&contents.leftOut);
    // Byte order of the whole names, whatever order the folders list in.
    std::sort(contents.files.begin(), contents.files.end(),
              [](const SourceFile &left, const SourceFile &right) { return left.entry < right.entry; });
    int manifestProblem = PutManifestFirst(&contents.files, folder);
    if (manifestProblem != 0)
        return manifestProblem;
    WidePath partial = PartialPath(pack);
    if (!WritePack(partial.data(), contents.files))
        return kCannotRun;
    size_t count = contents.files.size();
    WriteOut("packed " + std::to_string(count) + (count == 1 ? " file" : " files") + " into " + ToUtf8(pack) + "\n");
    return CheckBuiltPack(partial.data(), pack, clientFolder);
}

// A failed build leaves no pack at all, so that nothing ships an older one.
void RemoveOlderPack(const wchar_t *pack)
{
    if (DeleteFileW(pack))
        WriteOut("removed the older " + ToUtf8(pack) + "\n");
    else if (GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND)
        WriteError("skinpack: cannot remove the older " + ToUtf8(pack) + "\n");
}

}  // namespace

int RunBuildCommand(const wchar_t *folder, const wchar_t *output, const wchar_t *clientFolder)
{
    if (!folder[0])
        return Fail(kCannotRun, "name the folder to pack");
    // .sks files are never packed, so the output can never overwrite an input.
    if (output && !EndsWithIgnoringAsciiCase(ToUtf8(output), ".sks"))
        return Fail(kCannotRun, "the pack's name must end in .sks: " + ToUtf8(output));
    WidePath defaultOutput = output ? WidePath() : DefaultOutput(folder);
    if (!output && defaultOutput.empty())
        return Fail(kCannotRun, "the folder has no name to give the pack; name it with -o PACK.sks");
    const wchar_t *pack = output ? output : defaultOutput.data();
    int exitCode = BuildPack(folder, pack, clientFolder);
    if (exitCode != kMadeAndInstalls)
        RemoveOlderPack(pack);
    return exitCode;
}

int RunBuildBesideFolder(const wchar_t *folder, const wchar_t *clientFolder)
{
    if (DefaultOutput(folder).empty())
        return Fail(kCannotRun, "the folder has no name to give the pack; name it with -o PACK.sks");
    size_t end = TextLength(folder);
    while (end > 0 && IsSeparator(folder[end - 1]))
        --end;
    WidePath pack(folder, folder + end);
    for (const wchar_t *unit = L".sks"; *unit; ++unit)
        pack.push_back(*unit);
    pack.push_back(0);
    return RunBuildCommand(folder, pack.data(), clientFolder);
}

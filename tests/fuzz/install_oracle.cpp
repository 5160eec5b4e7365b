// Folder snapshots, flattened files and path checks for the native install.
#include "install_oracle.h"

#include <windows.h>

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unzip.h>
#include <zip.h>

const char kFolderMark[] = "\x01<folder>";
const char kLinkMark[] = "\x01<link>";

std::string ReadBytes(const std::string &path)
{
    std::string bytes;
    FILE *file = fopen(path.c_str(), "rb");
    if (!file)
        return "\x01<unreadable>";
    char chunk[8192];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.append(chunk, got);
    fclose(file);
    return bytes;
}

namespace {

std::string LinkTarget(const std::string &path)
{
    char target[4096];
    ssize_t length = readlink(path.c_str(), target, sizeof target);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : "";
}

void ReadTreeInto(const std::string &folder, const std::string &prefix, FolderTree *tree)
{
    DIR *listing = opendir(folder.c_str());
    if (!listing)
        return;
    while (struct dirent *entry = readdir(listing)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = folder + "/" + name;
        struct stat status;
        if (lstat(path.c_str(), &status) != 0)
            continue;
        if (S_ISLNK(status.st_mode)) {
            (*tree)[prefix + name] = kLinkMark + LinkTarget(path);
        } else if (S_ISDIR(status.st_mode)) {
            (*tree)[prefix + name] = kFolderMark;
            ReadTreeInto(path, prefix + name + "/", tree);
        } else {
            (*tree)[prefix + name] = ReadBytes(path);
        }
    }
    closedir(listing);
}

}  // namespace

std::string FoldName(std::string name)
{
    for (char &unit : name) {
        if (unit >= 'A' && unit <= 'Z')
            unit = static_cast<char>(unit - 'A' + 'a');
    }
    return name;
}

namespace {

std::string Describe(const std::string &bytes)
{
    if (bytes == kFolderMark)
        return "a folder";
    return std::to_string(bytes.size()) + " bytes";
}

bool IsWithin(const std::string &path, const std::string &folder)
{
    return !folder.empty() && strncasecmp(path.c_str(), folder.c_str(), folder.size()) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

std::string ParentOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// One UTF-16 unit: one UTF-8 sequence of up to three bytes.
bool IsOneUnit(const std::string &name)
{
    size_t length = name.size();
    unsigned char lead = name.empty() ? 0 : static_cast<unsigned char>(name[0]);
    return length == 1 || (length == 2 && lead >= 0xC0 && lead < 0xE0) || (length == 3 && lead >= 0xE0 && lead < 0xF0);
}

// A '~' sibling of the target, or anything below one; with oneUnitNames,
// also the names the install gives its siblings beside a one-unit target.
bool IsInstallSibling(const std::string &path, const std::string &target, bool oneUnitNames)
{
    std::string parent = ParentOf(target) + "/";
    if (target.empty() || strncasecmp(path.c_str(), parent.c_str(), parent.size()) != 0 || path.size() <= parent.size())
        return false;
    char first = path[parent.size()];
    bool oneUnitSibling = (path.size() == parent.size() + 1 || path[parent.size() + 1] == '/') &&
                          strchr("!#$%&", first) && IsOneUnit(target.substr(parent.size()));
    return first == '~' || (oneUnitNames && oneUnitSibling);
}

bool ChangesNothingThere(FileCallKind kind)
{
    return kind == kCallCreateFolder || kind == kCallList || kind == kCallGetAttributes || kind == kCallOpenFile ||
           kind == kCallSetCurrentFolder;
}

// The journal, which is also the lock, lies in the Skins folder itself.
bool IsJournal(const std::string &path, const std::string &skins)
{
    return !skins.empty() && strcasecmp(ParentOf(path).c_str(), skins.c_str()) == 0 &&
           (strncasecmp(path.c_str() + skins.size() + 1, "~install", 8) == 0 ||
            strncasecmp(path.c_str() + skins.size() + 1, "~j", 2) == 0);
}

bool IsAllowed(FileCallKind kind, const std::string &path, const std::string &package, const std::string &target,
               bool oneUnitNames, const std::string &skins)
{
    if (path == package)
        return kind == kCallOpenFile || kind == kCallRead;
    if (IsWithin(path, target) || IsInstallSibling(path, target, oneUnitNames) || IsJournal(path, skins))
        return true;
    if (target.empty())
        return ChangesNothingThere(kind);
    return ChangesNothingThere(kind) && IsWithin(target, path);
}

void RecordCall(const FileCall &call, void *context)
{
    static_cast<CallLog *>(context)->push_back(
        {call.kind, call.path ? call.path : "", call.secondPath ? call.secondPath : "", call.failedWith != 0});
}

}  // namespace

FolderTree ReadTree(const std::string &folder)
{
    FolderTree tree;
    ReadTreeInto(folder, "", &tree);
    return tree;
}

void RemoveTree(const std::string &path)
{
    struct stat status;
    if (lstat(path.c_str(), &status) != 0)
        return;
    if (S_ISDIR(status.st_mode)) {
        chmod(path.c_str(), 0755);
        if (DIR *listing = opendir(path.c_str())) {
            while (struct dirent *entry = readdir(listing)) {
                if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                    RemoveTree(path + "/" + entry->d_name);
            }
            closedir(listing);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

namespace {

std::string workFolder;

void RemoveWorkFolder()
{
    RemoveTree(workFolder);
}

}  // namespace

std::string MakeWorkFolder(const char *prefix)
{
    const char *temporary = getenv("TMPDIR");
    std::string pattern = std::string(temporary && *temporary ? temporary : "/tmp") + "/" + prefix + "-XXXXXX";
    if (!mkdtemp(&pattern[0]))
        return "";
    workFolder = pattern;
    atexit(RemoveWorkFolder);
    return workFolder;
}

bool WriteBytes(const std::string &path, const std::string &bytes)
{
    FILE *file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && written;
}

bool WriteTree(const std::string &folder, const FolderTree &tree)
{
    RemoveTree(folder);
    bool written = mkdir(folder.c_str(), 0755) == 0;
    // A folder sorts before what it holds, so each parent comes first.
    for (const auto &item : tree) {
        std::string path = folder + "/" + item.first;
        if (item.second == kFolderMark)
            written = written && mkdir(path.c_str(), 0755) == 0;
        else if (item.second.compare(0, sizeof kLinkMark - 1, kLinkMark) == 0)
            written = written && symlink(item.second.c_str() + sizeof kLinkMark - 1, path.c_str()) == 0;
        else
            written = written && WriteBytes(path, item.second);
    }
    return written;
}

std::string TreeDifference(const FolderTree &expected, const FolderTree &got)
{
    for (const auto &item : expected) {
        auto found = got.find(item.first);
        if (found == got.end())
            return item.first + " is missing";
        if (found->second != item.second)
            return item.first + " holds other bytes (" + Describe(found->second) + ") than the " +
                   Describe(item.second) + " expected";
    }
    for (const auto &item : got) {
        if (!expected.count(item.first))
            return item.first + " (" + Describe(item.second) + ") should not be there";
    }
    return "";
}

FolderTree FoldNames(const FolderTree &tree)
{
    FolderTree folded;
    for (const auto &item : tree)
        folded[FoldName(item.first)] = item.second;
    return folded;
}

std::string ZipBytes(const std::vector<ZipEntry> &entries)
{
    char path[] = "/tmp/skin-zip-XXXXXX";
    int descriptor = mkstemp(path);
    if (descriptor < 0)
        return "";
    close(descriptor);
    zipFile archive = zipOpen64(path, APPEND_STATUS_CREATE);
    bool written = archive != nullptr;
    for (const ZipEntry &entry : entries) {
        zip_fileinfo info = {};
        written = written &&
                  zipOpenNewFileInZip64(archive, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                        Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0) == ZIP_OK &&
                  (entry.data.empty() || zipWriteInFileInZip(archive, entry.data.data(),
                                                             static_cast<unsigned>(entry.data.size())) == ZIP_OK) &&
                  zipCloseFileInZip(archive) == ZIP_OK;
    }
    if (archive)
        written = zipClose(archive, nullptr) == ZIP_OK && written;
    std::string bytes = written ? ReadBytes(path) : "";
    unlink(path);
    return bytes;
}

namespace {

struct MemoryArchive {
    const std::string *bytes;
    ZPOS64_T position;
};

voidpf ZCALLBACK OpenMemory(voidpf opaque, const void *, int)
{
    return opaque;
}

uLong ZCALLBACK ReadMemory(voidpf, voidpf stream, void *buffer, uLong size)
{
    MemoryArchive *archive = static_cast<MemoryArchive *>(stream);
    ZPOS64_T left = archive->position < archive->bytes->size() ? archive->bytes->size() - archive->position : 0;
    uLong got = left < size ? static_cast<uLong>(left) : size;
    memcpy(buffer, archive->bytes->data() + archive->position, got);
    archive->position += got;
    return got;
}

uLong ZCALLBACK WriteMemory(voidpf, voidpf, const void *, uLong)
{
    return 0;
}

ZPOS64_T ZCALLBACK TellMemory(voidpf, voidpf stream)
{
    return static_cast<MemoryArchive *>(stream)->position;
}

long ZCALLBACK SeekMemory(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    MemoryArchive *archive = static_cast<MemoryArchive *>(stream);
    ZPOS64_T base = origin == ZLIB_FILEFUNC_SEEK_CUR ? archive->position
                    : origin == ZLIB_FILEFUNC_SEEK_END ? archive->bytes->size() : 0;
    archive->position = base + offset;
    return 0;
}

int ZCALLBACK CloseMemory(voidpf, voidpf)
{
    return 0;
}

int ZCALLBACK MemoryError(voidpf, voidpf)
{
    return 0;
}

bool ReadEntryData(unzFile archive, std::string *data)
{
    if (unzOpenCurrentFile(archive) != UNZ_OK)
        return false;
    char chunk[4096];
    int got;
    while ((got = unzReadCurrentFile(archive, chunk, sizeof chunk)) > 0)
        data->append(chunk, static_cast<size_t>(got));
    bool whole = got == 0 && unzeof(archive) == 1;
    return unzCloseCurrentFile(archive) == UNZ_OK && whole;
}

// The entry's name as Windows takes it: UTF-8, ill-formed bytes as U+FFFD.
std::string AsWindowsName(const std::string &name)
{
    int units = MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    if (units <= 0)
        return "";
    std::vector<wchar_t> wide(static_cast<size_t>(units));
    MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wide.data(), units);
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    std::string narrow(bytes > 0 ? static_cast<size_t>(bytes) : 0, '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, &narrow[0], bytes, nullptr, nullptr);
    return narrow;
}

std::string BaseName(const std::string &name)
{
    size_t separator = name.find_last_of("/\\");
    return AsWindowsName(separator == std::string::npos ? name : name.substr(separator + 1));
}

// Keeps one file per name regardless of ASCII case, the later one winning.
void PutFile(FolderTree *files, const std::string &name, const std::string &data)
{
    for (auto item = files->begin(); item != files->end(); ++item) {
        if (strcasecmp(item->first.c_str(), name.c_str()) == 0) {
            files->erase(item);
            break;
        }
    }
    (*files)[name] = data;
}

}  // namespace

bool ReadFlattenedFiles(const std::string &bytes, FolderTree *files)
{
    files->clear();
    MemoryArchive memory = {&bytes, 0};
    zlib_filefunc64_def functions = {OpenMemory, ReadMemory, WriteMemory, TellMemory, SeekMemory,
                                     CloseMemory, MemoryError, &memory};
    unzFile archive = unzOpen2_64("memory", &functions);
    if (!archive)
        return false;
    bool whole = true;
    for (int status = unzGoToFirstFile(archive); whole && status == UNZ_OK; status = unzGoToNextFile(archive)) {
        char name[1024];
        unz_file_info64 info;
        whole = unzGetCurrentFileInfo64(archive, &info, name, sizeof name, nullptr, 0, nullptr, 0) == UNZ_OK;
        std::string base = whole ? BaseName(name) : "";
        std::string data;
        // A folder entry, or one whose name ends in a separator, writes nothing.
        if (whole && !base.empty()) {
            whole = ReadEntryData(archive, &data);
            PutFile(files, base, data);
        }
    }
    unzClose(archive);
    return whole;
}

FolderTree OverlayFiles(const FolderTree &before, const FolderTree &files)
{
    FolderTree after = before;
    for (const auto &file : files) {
        for (auto item = after.begin(); item != after.end(); ++item) {
            if (item->first.find('/') == std::string::npos && FoldName(item->first) == FoldName(file.first)) {
                after.erase(item);
                break;
            }
        }
        after[file.first] = file.second;
    }
    return after;
}

FolderTree ExpectedSkins(const FolderTree &before, const std::string &relativeTarget, const FolderTree &files)
{
    std::string prefix = relativeTarget + "/";
    FolderTree target, expected;
    for (const auto &item : FoldNames(before)) {
        if (item.first.compare(0, prefix.size(), FoldName(prefix)) == 0)
            target[item.first.substr(prefix.size())] = item.second;
        else
            expected[item.first] = item.second;
    }
    // The target's own folder and any it is nested in.
    for (size_t end = relativeTarget.find('/'); end != std::string::npos; end = relativeTarget.find('/', end + 1))
        expected[FoldName(relativeTarget.substr(0, end))] = kFolderMark;
    expected[FoldName(relativeTarget)] = kFolderMark;
    for (const auto &item : OverlayFiles(target, files))
        expected[FoldName(prefix + item.first)] = item.second;
    return expected;
}

void WatchCalls(CallLog *log)
{
    log->clear();
    RecordFileCalls(RecordCall, log);
}

void StopWatchingCalls()
{
    RecordFileCalls(nullptr, nullptr);
}

bool ChangesDisk(const WatchedCall &call)
{
    return !call.failed && call.kind != kCallList && call.kind != kCallGetAttributes && call.kind != kCallOpenFile &&
           call.kind != kCallRead && call.kind != kCallSetCurrentFolder;
}

std::string PathOutside(const CallLog &log, const std::string &package, const std::string &target, bool oneUnitNames,
                        const std::string &skins)
{
    for (const WatchedCall &call : log) {
        for (const std::string *path : {&call.path, &call.secondPath}) {
            if (!path->empty() && !IsAllowed(call.kind, *path, package, target, oneUnitNames, skins))
                return std::string(FileCallKindName(call.kind)) + " " + *path;
        }
    }
    return "";
}

namespace {

// The first name of a path below Skins, relative to the folder the target lies in.
bool IsBesideTarget(const std::string &path, const std::string &targetParent, std::string *name)
{
    if (path.compare(0, targetParent.size(), targetParent) != 0 || path.size() <= targetParent.size())
        return false;
    std::string rest = path.substr(targetParent.size());
    *name = rest.substr(0, rest.find('/'));
    return true;
}

}  // namespace

FolderTree InstallersOwn(const FolderTree &before, const FolderTree &after, const std::string &relativeTarget,
                         FolderTree *rest)
{
    std::string targetParent = relativeTarget.find('/') == std::string::npos
                                   ? ""
                                   : relativeTarget.substr(0, relativeTarget.rfind('/') + 1);
    std::string targetLeaf = relativeTarget.substr(targetParent.size());
    FolderTree own;
    rest->clear();
    for (const auto &item : after) {
        std::string name;
        bool beside = !relativeTarget.empty() && IsBesideTarget(item.first, targetParent, &name) &&
                      strcasecmp(name.c_str(), targetLeaf.c_str()) != 0 && !before.count(targetParent + name) &&
                      (name[0] == '~' || (name.size() == 1 && strchr("!#$%&", name[0])));
        bool journal = item.first.find('/') == std::string::npos && !before.count(item.first) &&
                       strncasecmp(item.first.c_str(), "~install", 8) == 0;
        (beside || journal ? own : *rest).insert(item);
    }
    return own;
}

std::string JudgeRun(const RunToJudge &run, bool leftoverAllowed, bool *leftover)
{
    if (leftover)
        *leftover = false;
    std::string outside = PathOutside(*run.log, run.package, run.target, run.oneUnitSiblingsTolerated, run.skins);
    if (!outside.empty())
        return "named a path outside the target: " + outside;
    if (OpenHandleCount() != 0)
        return std::to_string(OpenHandleCount()) + " handle(s) left open";
    if (StrayHandleUses() != run.strayUsesBefore)
        return "used a handle that was not open";
    bool changed = false;
    for (const WatchedCall &call : *run.log)
        changed = changed || ChangesDisk(call);
    // Only the layer writes here, so a run that changed nothing left all as it was.
    if (!changed && !run.succeeded)
        return "";
    std::string relative = run.target.size() > run.skins.size() ? run.target.substr(run.skins.size() + 1) : "";
    FolderTree after;
    FolderTree own = InstallersOwn(*run.before, ReadTree(run.skins), relative, &after);
    if (!own.empty()) {
        if (!leftoverAllowed)
            return "left " + own.begin()->first + " beside the target";
        if (leftover)
            *leftover = true;
    }
    std::string difference = run.succeeded ? TreeDifference(*run.expected, FoldNames(after))
                                           : TreeDifference(*run.before, after);
    if (difference.empty())
        return "";
    return std::string(run.succeeded ? "installed" : "failed") + ", but " + difference;
}

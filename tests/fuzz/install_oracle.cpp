// Folder snapshots, flattened files and path checks for the native install.
#include "install_oracle.h"

#include "base/heap_text.h"
#include "install/install_record.h"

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
#include <zlib.h>

#include <algorithm>
#include <set>

// Values a FolderTree holds in place of file bytes: kFolderMark for a folder, and kLinkMark
// followed by the link's target for a symbolic link. ReadBytes has its own marker for a file it
// cannot open.
const char kFolderMark[] = "\x01<folder>";
const char kLinkMark[] = "\x01<link>";
// The install record's name, in lowercase so that it matches keys after FoldName.
// WithoutRecordTimes and FoldNames look for it only at the top of a tree.
const char kRecordFile[] = "~installed.record";

// Reads a whole file in binary, 8 KiB at a time. A file that cannot be opened yields a marker
// value rather than failing, so a snapshot still shows that the entry exists. An empty file gives
// "".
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
    // readlink adds no terminator, so the string is built from the returned length. A failure (-1)
    // or an empty target yields "", and a target longer than the buffer is cut at 4096 bytes.
    ssize_t length = readlink(path.c_str(), target, sizeof target);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : "";
}

// Walks folder recursively and stores each entry under its path relative to the top. The prefix
// grows as "a/", then "a/b/", always with '/' separators.
void ReadTreeInto(const std::string &folder, const std::string &prefix, FolderTree *tree)
{
    DIR *listing = opendir(folder.c_str());
    // An unopenable folder adds nothing below it; at the top level, the tree stays empty.
    if (!listing)
        return;
    while (struct dirent *entry = readdir(listing)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = folder + "/" + name;
        struct stat status;
        // lstat, not stat, so links are recorded as links and are never followed or descended
        // into. An entry that vanished between listing and lstat is skipped.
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

// Lowercases ASCII letters only and leaves the bytes of multi-byte UTF-8 sequences alone.
// "Skin.INI" becomes "skin.ini", but a UTF-8 "Ä" keeps its case.
std::string FoldName(std::string name)
{
    for (char &unit : name) {
        if (unit >= 'A' && unit <= 'Z')
            unit = static_cast<char>(unit - 'A' + 'a');
    }
    return name;
}

namespace {

// Text for TreeDifference messages: a folder is named as such, and anything else, including a
// link's marker and target, is reported by its byte count.
std::string Describe(const std::string &bytes)
{
    if (bytes == kFolderMark)
        return "a folder";
    return std::to_string(bytes.size()) + " bytes";
}

// True when path is folder itself or lies below it. The comparison ignores ASCII case and requires
// a '/' right after the folder part: with folder "/w/Skins", "/w/skins/A" is within but
// "/w/SkinsOld" is not. An empty folder contains nothing.
bool IsWithin(const std::string &path, const std::string &folder)
{
    return !folder.empty() && strncasecmp(path.c_str(), folder.c_str(), folder.size()) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

// Cuts off the last component: "/w/Skins/A" gives "/w/Skins", while "/w" and a path with no slash
// both give "/".
std::string ParentOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// One UTF-16 unit: one UTF-8 sequence of up to three bytes.
bool IsOneUnit(const std::string &name)
{
    // Only the lead byte and the length are checked. "é" (two bytes, lead 0xC3) passes, while a
    // four-byte sequence, which needs a surrogate pair, never does.
    size_t length = name.size();
    unsigned char lead = name.empty() ? 0 : static_cast<unsigned char>(name[0]);
    return length == 1 || (length == 2 && lead >= 0xC0 && lead < 0xE0) || (length == 3 && lead >= 0xE0 && lead < 0xF0);
}

// A '~' sibling of the target, or anything below one; with oneUnitNames,
// also the names the install gives its siblings beside a one-unit target.
bool IsInstallSibling(const std::string &path, const std::string &target, bool oneUnitNames)
{
    // With target "/w/Skins/A", the parent is "/w/Skins/". path must start with that parent, in
    // any ASCII case, and must name something in it.
    std::string parent = ParentOf(target) + "/";
    if (target.empty() || strncasecmp(path.c_str(), parent.c_str(), parent.size()) != 0 || path.size() <= parent.size())
        return false;
    char first = path[parent.size()];
    // A one-unit sibling is exactly one of the characters !#$%& directly in the parent, or
    // something below it. It counts only when the target's own name is one UTF-16 unit:
    // "/w/Skins/#" beside target "/w/Skins/A" qualifies.
    bool oneUnitSibling = (path.size() == parent.size() + 1 || path[parent.size() + 1] == '/') &&
                          strchr("!#$%&", first) && IsOneUnit(target.substr(parent.size()));
    // A '~' name qualifies whatever the target's name or oneUnitNames.
    return first == '~' || (oneUnitNames && oneUnitSibling);
}

// Call kinds that may name a path outside the target. They are allowed when that path is an
// ancestor of the target, or anywhere when there is no target.
bool ChangesNothingThere(FileCallKind kind)
{
    return kind == kCallCreateFolder || kind == kCallList || kind == kCallGetAttributes || kind == kCallOpenFile ||
           kind == kCallSetCurrentFolder;
}

// The journal, which is also the lock, lies in the Skins folder itself.
bool IsJournal(const std::string &path, const std::string &skins)
{
    // The path's parent must equal skins, ASCII case aside, which also makes skins.size()+1 the
    // offset of its name. The record's name also begins with "~install", so calls on the record
    // pass here.
    return !skins.empty() && strcasecmp(ParentOf(path).c_str(), skins.c_str()) == 0 &&
           (strncasecmp(path.c_str() + skins.size() + 1, "~install", 8) == 0 ||
            strncasecmp(path.c_str() + skins.size() + 1, "~j", 2) == 0);
}

// Decides whether one logged call may name path. PathOutside applies it to both paths of every
// call, failed or not.
bool IsAllowed(FileCallKind kind, const std::string &path, const std::string &package, const std::string &target,
               bool oneUnitNames, const std::string &skins)
{
    // The package may only be opened and read, even where it would otherwise fall inside the
    // target.
    if (path == package)
        return kind == kCallOpenFile || kind == kCallRead;
    // Any call kind is allowed inside the target, on install siblings and on the journal.
    if (IsWithin(path, target) || IsInstallSibling(path, target, oneUnitNames) || IsJournal(path, skins))
        return true;
    if (target.empty())
        return ChangesNothingThere(kind);
    // Elsewhere, only non-changing calls on an ancestor of the target pass. With target
    // "/w/Skins/A", listing "/w/Skins" is allowed but deleting "/w/Skins/B" is not.
    return ChangesNothingThere(kind) && IsWithin(target, path);
}

// Callback handed to RecordFileCalls with a CallLog as its context. Null paths become "", and any
// nonzero failedWith marks the call as failed.
void RecordCall(const FileCall &call, void *context)
{
    static_cast<CallLog *>(context)->push_back(
        {call.kind, call.path ? call.path : "", call.secondPath ? call.secondPath : "", call.failedWith != 0});
}

}  // namespace


// ---- The record of installs, as the oracle holds it ----------------------------------

namespace {

// Only the record's format is the installer's (parsing and rendering); what
// goes into it is decided here.
struct OracleFile {
    std::string name;
    uint64_t size;
    uint32_t crc;
};

// One pack's entry in the record; language is true for a language pack and false for a skin.
struct OraclePack {
    bool language;
    std::string name;
    std::string version;
    std::string where;  // '\\'-separated, as the record has it
    std::vector<OracleFile> files;
};

typedef std::vector<OraclePack> OracleRecord;

// Converts a NUL-terminated UTF-16 string to UTF-8. The size call counts the terminator, so 1
// means an empty string and 0 a failure; both give "". The terminator is trimmed after the second
// call.
std::string Narrow(const wchar_t *text)
{
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1)
        return "";
    std::string narrow(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &narrow[0], bytes, nullptr, nullptr);
    narrow.resize(narrow.size() - 1);
    return narrow;
}

// Returns a NUL-terminated UTF-16 copy. On failure it holds a single 0, so data() is still an
// empty string for the installer's calls.
std::vector<wchar_t> Widen(const std::string &text)
{
    int units = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::vector<wchar_t> wide(units > 0 ? static_cast<size_t>(units) : 1, 0);
    if (units > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), units);
    return wide;
}

// False for the folder and link markers; the unreadable-file marker counts as file bytes.
bool IsFileBytes(const std::string &bytes)
{
    return bytes != kFolderMark && bytes.compare(0, sizeof kLinkMark - 1, kLinkMark) != 0;
}

bool ParseRecord(const std::string &bytes, OracleRecord *record)
{
    // Cleared first, so on any failure the caller sees an empty record.
    record->clear();
    if (!IsFileBytes(bytes))
        return false;
    InstallRecord parsed;
    RecordProblem problem;
    if (!ParseInstallRecord(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), &parsed, &problem))
        return false;
    for (size_t i = 0; i < parsed.count; ++i) {
        const RecordedPack &pack = parsed.packs[i];
        // Each pack is copied into narrow strings so that the installer's parsed structure can be
        // released before returning.
        OraclePack copy = {pack.type == kRecordedLanguage, Narrow(pack.name), Narrow(pack.version),
                           Narrow(pack.where), {}};
        for (size_t j = 0; j < pack.fileCount; ++j)
            copy.files.push_back({Narrow(pack.files[j].name), pack.files[j].size, pack.files[j].crc});
        record->push_back(copy);
    }
    ReleaseInstallRecord(&parsed);
    return true;
}

// The record rendered with every last-write time 0; false when the
// installer's format cannot hold it.
bool RenderRecord(const OracleRecord &record, std::string *bytes)
{
    // One installer pack per oracle pack; all of them are released at the end, whether or not
    // rendering succeeded.
    std::vector<RecordedPack> packs(record.size());
    bool built = true;
    // The loop stops at the first pack that fails to build, and every later step is skipped
    // through built.
    for (size_t i = 0; i < record.size() && built; ++i) {
        const OraclePack &pack = record[i];
        built = StartRecordedPack(&packs[i], pack.language ? kRecordedLanguage : kRecordedSkin,
                                  Widen(pack.name).data(), Widen(pack.version).data(), Widen(pack.where).data());
        for (const OracleFile &file : pack.files)
            built = built && AddRecordedFile(&packs[i], Widen(file.name).data(), file.size, file.crc, 0);
    }
    unsigned char *rendered = nullptr;
    size_t size = 0;
    InstallRecord whole = {packs.data(), packs.size(), packs.size()};
    built = built && RenderInstallRecord(whole, &rendered, &size) == kRecordSound;
    // bytes is written only on success, so a failed render leaves the caller's string as it was.
    if (built)
        bytes->assign(reinterpret_cast<const char *>(rendered), size);
    ReleaseBytes(rendered);
    for (RecordedPack &pack : packs)
        ReleaseRecordedPack(&pack);
    return built;
}

// A record's bytes with the times 0, or the bytes as they are when they
// are no record.
std::string WithoutTimes(const std::string &bytes)
{
    // Round-tripping through RenderRecord sets every last-write time to 0. Two records that differ
    // only in their times then compare equal.
    OracleRecord record;
    std::string rendered;
    return ParseRecord(bytes, &record) && RenderRecord(record, &rendered) ? rendered : bytes;
}

// Puts a record in canonical form for comparisons. File names are lowercased and sorted within
// each pack, and packs are ordered by folded where, then skins before languages, then by name;
// rendering also zeroes the times. Bytes that do not parse, or cannot be rendered, come back
// unchanged.
std::string FoldRecord(const std::string &bytes)
{
    OracleRecord record;
    std::string rendered;
    if (!ParseRecord(bytes, &record))
        return bytes;
    for (OraclePack &pack : record) {
        for (OracleFile &file : pack.files)
            file.name = FoldName(file.name);
        std::sort(pack.files.begin(), pack.files.end(),
                  [](const OracleFile &one, const OracleFile &other) { return one.name < other.name; });
    }
    // stable_sort keeps the recorded order of packs that tie on all three keys. Pack names and
    // where keep their case; only file names are folded.
    std::stable_sort(record.begin(), record.end(), [](const OraclePack &one, const OraclePack &other) {
        std::string left = FoldName(one.where), right = FoldName(other.where);
        if (left != right)
            return left < right;
        if (one.language != other.language)
            return one.language < other.language;
        return one.name < other.name;
    });
    return RenderRecord(record, &rendered) ? rendered : bytes;
}

// zlib's CRC-32 of the whole string, starting from 0, as the record stores it for each file.
uint32_t Crc32(const std::string &bytes)
{
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The record separates folders with backslashes: "Languages/de" becomes "Languages\de".
std::string Backslashed(std::string path)
{
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// Matches the record's name ignoring ASCII case, on the whole key, so a record below a subfolder
// never matches.
bool IsRecordName(const std::string &name)
{
    return FoldName(name) == kRecordFile;
}

}  // namespace

namespace {

// Only a record at the top of the tree (no '/' in its key) is rewritten with its times set to 0.
// Everything else is returned untouched.
FolderTree WithoutRecordTimes(FolderTree tree)
{
    for (auto &item : tree) {
        if (item.first.find('/') == std::string::npos && IsRecordName(item.first))
            item.second = WithoutTimes(item.second);
    }
    return tree;
}

}  // namespace

// Snapshot with the record's bytes exactly as they are on disk.
FolderTree ReadTreeAsItIs(const std::string &folder)
{
    FolderTree tree;
    ReadTreeInto(folder, "", &tree);
    return tree;
}

// Snapshot for comparing runs: the same as ReadTreeAsItIs, but with the record's write times
// zeroed.
FolderTree ReadTree(const std::string &folder)
{
    return WithoutRecordTimes(ReadTreeAsItIs(folder));
}

// Deletes path and everything under it, ignoring every error; a missing path does nothing. Because
// of lstat, a link to a folder is unlinked rather than followed.
void RemoveTree(const std::string &path)
{
    struct stat status;
    if (lstat(path.c_str(), &status) != 0)
        return;
    if (S_ISDIR(status.st_mode)) {
        // Gives the folder read, write and search permission first, so it can be listed and
        // emptied even if a run restricted it.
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

// The folder that RemoveWorkFolder deletes at exit; MakeWorkFolder sets it.
std::string workFolder;

void RemoveWorkFolder()
{
    RemoveTree(workFolder);
}

}  // namespace

// Makes a fresh folder named prefix-XXXXXX under TMPDIR, or under /tmp when TMPDIR is unset or
// empty. mkdtemp replaces the Xs; when it fails, "" is returned and no cleanup is registered.
std::string MakeWorkFolder(const char *prefix)
{
    const char *temporary = getenv("TMPDIR");
    std::string pattern = std::string(temporary && *temporary ? temporary : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp rewrites the Xs in place in the string's buffer, so pattern then holds the real
    // name.
    if (!mkdtemp(&pattern[0]))
        return "";
    workFolder = pattern;
    // Each successful call registers another exit handler. Every one of them removes whatever
    // workFolder holds at exit.
    atexit(RemoveWorkFolder);
    return workFolder;
}

// False when the file cannot be opened, the write comes up short, or fclose fails, since buffered
// bytes are only flushed at close.
bool WriteBytes(const std::string &path, const std::string &bytes)
{
    FILE *file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && written;
}

namespace {

// The inverse of ReadTreeInto for one entry. A folder marker makes a folder, a link marker makes a
// link to the text after the marker, and anything else is written as file bytes. The parent must
// exist, and mkdir fails on a folder that is already there.
bool WriteItem(const std::string &path, const std::string &value)
{
    if (value == kFolderMark)
        return mkdir(path.c_str(), 0755) == 0;
    if (value.compare(0, sizeof kLinkMark - 1, kLinkMark) == 0)
        return symlink(value.c_str() + sizeof kLinkMark - 1, path.c_str()) == 0;
    return WriteBytes(path, value);
}

// "Blue/skin.ini" gives "Blue"; a name without '/' comes back whole.
std::string TopName(const std::string &relative)
{
    return relative.substr(0, relative.find('/'));
}

// The name directly in folder that path lies in or is, folded; "" when path
// is folder itself or lies outside it.
std::string TopNameBelow(const std::string &path, const std::string &folder)
{
    // With folder "/w/Skins", "/w/Skins/Blue/a.bmp" gives "blue", while "/w/Skins" itself and
    // "/w/Other" give "".
    if (!IsWithin(path, folder) || path.size() == folder.size())
        return "";
    return FoldName(TopName(path.substr(folder.size() + 1)));
}

}  // namespace

// Recreates folder exactly as tree describes it. Everything there is removed first, then the items
// are written in the tree's order. After the first failure nothing more is written, and false is
// returned.
bool WriteTree(const std::string &folder, const FolderTree &tree)
{
    RemoveTree(folder);
    bool written = mkdir(folder.c_str(), 0755) == 0;
    // A folder sorts before what it holds, so each parent comes first.
    for (const auto &item : tree)
        written = written && WriteItem(folder + "/" + item.first, item.second);
    return written;
}

// Restores folder to tree after a run by redoing only the top-level entries that the logged calls
// changed. It relies on everything else in folder still matching tree.
bool WriteTreeAgain(const std::string &folder, const FolderTree &tree, const CallLog &log)
{
    std::set<std::string> touched;
    // Each path of each successful changing call marks its top-level name, folded.
    for (const ChangedPath &changed : ChangedPaths(log)) {
        std::string name = TopNameBelow(*changed.path, folder);
        // Making the folder that is there changes nothing in it.
        if (name.empty() && !(changed.call->kind == kCallCreateFolder && *changed.path == folder))
            return WriteTree(folder, tree);
        // For example, a rename of "/w/Skins/Blue/a" to "/w/Skins/~t1" touches both "blue" and
        // "~t1".
        if (!name.empty())
            touched.insert(name);
    }
    // Nothing changed below the folder, so it already matches tree.
    if (touched.empty())
        return true;
    // Every entry on disk whose folded name was touched is removed, in whatever case it now has,
    // so a name recreated in another case does not linger.
    if (DIR *listing = opendir(folder.c_str())) {
        while (struct dirent *entry = readdir(listing)) {
            if (touched.count(FoldName(entry->d_name)))
                RemoveTree(folder + "/" + entry->d_name);
        }
        closedir(listing);
    }
    bool written = true;
    // Then everything in tree under a touched name is written back. Touched names absent from
    // tree, such as "~t1", simply stay gone.
    for (const auto &item : tree) {
        if (touched.count(FoldName(TopName(item.first))))
            written = written && WriteItem(folder + "/" + item.first, item.second);
    }
    return written;
}

// Returns a message for the first difference found, or "" when both trees hold the same keys and
// values. Expected's keys are checked in order before any extras are looked for, e.g.
// "blue/skin.ini holds other bytes (12 bytes) than the 10 bytes expected".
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

// Lowercases every key (ASCII only) and puts the top-level record in canonical form, so trees from
// runs that differ only in case can be compared. Keys that fold to the same name collapse, and the
// one visited last wins.
FolderTree FoldNames(const FolderTree &tree)
{
    FolderTree folded;
    for (const auto &item : tree)
        folded[FoldName(item.first)] = IsRecordName(item.first) ? FoldRecord(item.second) : item.second;
    return folded;
}

// Writes the entries, deflated and in the given order, into a temporary zip and returns its bytes;
// "" when anything fails. The file is removed either way.
std::string ZipBytes(const std::vector<ZipEntry> &entries)
{
    char path[] = "/tmp/skin-zip-XXXXXX";
    int descriptor = mkstemp(path);
    if (descriptor < 0)
        return "";
    // Only the unique name is needed; minizip opens the file by its path itself.
    close(descriptor);
    zipFile archive = zipOpen64(path, APPEND_STATUS_CREATE);
    bool written = archive != nullptr;
    for (const ZipEntry &entry : entries) {
        // A zeroed file info gives each entry a zero date and zero attributes.
        zip_fileinfo info = {};
        written = written &&
                  zipOpenNewFileInZip64(archive, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                        Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0) == ZIP_OK &&
                  (entry.data.empty() || zipWriteInFileInZip(archive, entry.data.data(),
                                                             static_cast<unsigned>(entry.data.size())) == ZIP_OK) &&
                  zipCloseFileInZip(archive) == ZIP_OK;
    }
    // The archive is closed even after a failed entry; written then stays false.
    if (archive)
        written = zipClose(archive, nullptr) == ZIP_OK && written;
    std::string bytes = written ? ReadBytes(path) : "";
    unlink(path);
    return bytes;
}

namespace {

// Read-only state for minizip's I/O callbacks. It holds the archive bytes, which must outlive the
// unzFile, and a read position that may pass the end after a seek.
struct MemoryArchive {
    const std::string *bytes;
    ZPOS64_T position;
};

// The opaque pointer, the MemoryArchive, becomes the stream that every other callback receives.
voidpf ZCALLBACK OpenMemory(voidpf opaque, const void *, int)
{
    return opaque;
}

uLong ZCALLBACK ReadMemory(voidpf, voidpf stream, void *buffer, uLong size)
{
    MemoryArchive *archive = static_cast<MemoryArchive *>(stream);
    // A position at or past the end leaves 0 bytes to read, so reads there return 0 instead of
    // copying out of range.
    ZPOS64_T left = archive->position < archive->bytes->size() ? archive->bytes->size() - archive->position : 0;
    uLong got = left < size ? static_cast<uLong>(left) : size;
    memcpy(buffer, archive->bytes->data() + archive->position, got);
    archive->position += got;
    return got;
}

// The archive is only ever read; any write reports 0 bytes written.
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
    // SET counts from 0, CUR from the current position and END from the size. No bound is checked,
    // and seeking never fails.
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

// Appends the whole of the current entry to data.
bool ReadEntryData(unzFile archive, std::string *data)
{
    if (unzOpenCurrentFile(archive) != UNZ_OK)
        return false;
    char chunk[4096];
    int got;
    while ((got = unzReadCurrentFile(archive, chunk, sizeof chunk)) > 0)
        data->append(chunk, static_cast<size_t>(got));
    // Success needs the last read to return 0 rather than an error, and unzeof to confirm the end.
    // minizip's close then also checks the CRC of a fully read entry.
    bool whole = got == 0 && unzeof(archive) == 1;
    return unzCloseCurrentFile(archive) == UNZ_OK && whole;
}

// The entry's name as Windows takes it: UTF-8, ill-formed bytes as U+FFFD.
std::string AsWindowsName(const std::string &name)
{
    // Decoding with an explicit length means no terminator is counted or trimmed. An empty name,
    // or one that MultiByteToWideChar rejects, gives "".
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
    // Both "Blue\skin.ini" and "Blue/skin.ini" give "skin.ini". A name that ends in a separator
    // gives "", which the caller treats as a folder entry.
    size_t separator = name.find_last_of("/\\");
    return AsWindowsName(separator == std::string::npos ? name : name.substr(separator + 1));
}

// Keeps one file per name regardless of ASCII case, the later one winning.
void PutFile(FolderTree *files, const std::string &name, const std::string &data)
{
    // Every insert in ReadFlattenedFiles goes through here, so no two keys match
    // case-insensitively and one erase is enough. "Skin.ini" followed by "SKIN.INI" leaves only
    // "SKIN.INI", holding the second entry's data.
    for (auto item = files->begin(); item != files->end(); ++item) {
        if (strcasecmp(item->first.c_str(), name.c_str()) == 0) {
            files->erase(item);
            break;
        }
    }
    (*files)[name] = data;
}

}  // namespace

// Reads a zip held in memory and drops its folders: each entry lands under its base name. False
// when the archive cannot be opened or any entry cannot be read whole; files may then hold what
// came before.
bool ReadFlattenedFiles(const std::string &bytes, FolderTree *files)
{
    files->clear();
    MemoryArchive memory = {&bytes, 0};
    zlib_filefunc64_def functions = {OpenMemory, ReadMemory, WriteMemory, TellMemory, SeekMemory,
                                     CloseMemory, MemoryError, &memory};
    // The name is only handed to OpenMemory, which ignores it.
    unzFile archive = unzOpen2_64("memory", &functions);
    if (!archive)
        return false;
    bool whole = true;
    // The loop ends on the first status that is not OK, which includes reaching the end of the
    // list. Only a failed entry makes the result false.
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

namespace {

// A value of the manifest's start tag: name="..." or name='...', the
// name after blank space.
bool TagAttribute(const std::string &tag, const char *name, std::string *value)
{
    std::string wanted = std::string(name) + "=";
    // A blank must come before the name, so "filename=" is not taken for "name=". An occurrence
    // not followed by a quote is skipped, and the search goes on. In <manifest type="skin"
    // name='Blue', asking for name gives "Blue". Blanks around '=' are not accepted.
    for (size_t at = tag.find(wanted); at != std::string::npos; at = tag.find(wanted, at + 1)) {
        size_t quote = at + wanted.size();
        if (at == 0 || !strchr(" \t\r\n", tag[at - 1]) || quote >= tag.size() || !strchr("\"'", tag[quote]))
            continue;
        size_t end = tag.find(tag[quote], quote + 1);
        // An opening quote with no closing one ends the search with false.
        if (end == std::string::npos)
            return false;
        *value = tag.substr(quote + 1, end - quote - 1);
        return true;
    }
    return false;
}

bool EndsWith(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The recorded file of that (folded) name in the target: in a skin's folder
// its own entry's, in Languages any language pack's.
const OracleFile *RecordedAs(const OracleRecord &record, const PackIdentity &identity, const std::string &where,
                             const std::string &name, bool *ours)
{
    // name must already be folded. For a skin, only its own entry, found by folded where, counts.
    // For a language, every language pack recorded at the same where counts, and ours tells
    // whether the file's pack has the same name. The pointer returned points into record.
    for (const OraclePack &pack : record) {
        bool own = pack.language == identity.language &&
                   (identity.language ? pack.name == identity.name : FoldName(pack.where) == FoldName(where));
        bool counts = identity.language ? pack.language && FoldName(pack.where) == FoldName(where) : own;
        if (!counts)
            continue;
        for (const OracleFile &file : pack.files) {
            if (FoldName(file.name) == name) {
                *ours = own;
                return &file;
            }
        }
    }
    return nullptr;
}

// NAME.yours, or NAME.yours2, NAME.yours3 ... when that is taken.
std::string BesideName(const std::string &name, std::set<std::string> *taken)
{
    // With "skin.ini.yours" already taken, "skin.ini" gives "skin.ini.yours2". The result is added
    // to taken, so no two files get the same name.
    std::string beside = name + ".yours";
    for (unsigned number = 2; taken->count(beside); ++number)
        beside = name + ".yours" + std::to_string(number);
    taken->insert(beside);
    return beside;
}

// The pack's entry put in the record: in place of its own, or last; a file
// it wrote leaves any other pack's entry for that folder.
void PutPack(OracleRecord *record, const OraclePack &entry)
{
    // A language pack is its own by name, a skin by folded where, and only the first own entry is
    // replaced. Any other entry at the same folded where, a second own one included, loses every
    // file whose folded name the new entry lists.
    bool placed = false;
    std::set<std::string> written;
    for (const OracleFile &file : entry.files)
        written.insert(FoldName(file.name));
    for (OraclePack &pack : *record) {
        bool own = pack.language == entry.language &&
                   (entry.language ? pack.name == entry.name : FoldName(pack.where) == FoldName(entry.where));
        if (own && !placed) {
            pack = entry;
            placed = true;
        } else if (FoldName(pack.where) == FoldName(entry.where)) {
            pack.files.erase(std::remove_if(pack.files.begin(), pack.files.end(),
                                            [&](const OracleFile &file) { return written.count(FoldName(file.name)); }),
                             pack.files.end());
        }
    }
    if (!placed)
        record->push_back(entry);
}

}  // namespace

bool ReadPackIdentity(const FolderTree &files, PackIdentity *identity)
{
    const std::string *manifest = nullptr;
    // Exactly one .xml file (any case) whose bytes contain "<manifest" may exist; none, or two,
    // give false.
    for (const auto &file : files) {
        if (EndsWith(FoldName(file.first), ".xml") && file.second.find("<manifest") != std::string::npos) {
            if (manifest)
                return false;
            manifest = &file.second;
        }
    }
    if (!manifest)
        return false;
    // The tag runs from "<manifest" to the first '>', or to the end when there is none.
    size_t start = manifest->find("<manifest");
    size_t end = manifest->find('>', start);
    std::string tag = manifest->substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string type;
    // version is cleared first, so a manifest without one yields ""; type and name are both
    // required.
    identity->version.clear();
    if (!TagAttribute(tag, "type", &type) || !TagAttribute(tag, "name", &identity->name))
        return false;
    TagAttribute(tag, "version", &identity->version);
    // Any type other than "language", ASCII case aside, means a skin.
    identity->language = FoldName(type) == "language";
    return true;
}

// Predicts the folded Skins tree after installing files into relativeTarget, or after removing the
// pack, from the tree before. It splits off the target's contents, decides file by file what
// survives, adds what ships and updates the record. The identity comes from given, or else from
// the manifest; without one, nothing is recorded.
FolderTree ExpectedSkins(const FolderTree &before, const std::string &relativeTarget, const FolderTree &files,
                         const PackIdentity *given, bool removing)
{
    PackIdentity identity = {};
    bool identified = given ? (identity = *given, true) : ReadPackIdentity(files, &identity);
    std::string prefix = FoldName(relativeTarget + "/");
    FolderTree target, expected;
    // before's keys are folded here, so prefix and every lookup below use lowercase names.
    for (const auto &item : FoldNames(before)) {
        if (item.first.compare(0, prefix.size(), prefix) == 0)
            target[item.first.substr(prefix.size())] = item.second;
        else
            expected[item.first] = item.second;
    }
    // The target's own folder and any it is nested in.
    for (size_t end = relativeTarget.find('/'); end != std::string::npos; end = relativeTarget.find('/', end + 1))
        expected[FoldName(relativeTarget.substr(0, end))] = kFolderMark;
    // For example, "Languages/de" adds "languages" and "languages/de" as folders.
    expected[FoldName(relativeTarget)] = kFolderMark;

    // Something at the record's name that is no record is neither trusted
    // nor written: then nothing is recorded.
    OracleRecord record;
    auto stood = expected.find(kRecordFile);
    bool recording = identified && (stood == expected.end() || ParseRecord(stood->second, &record));
    // A language pack is recorded at its target folder and a skin at its name, both with
    // backslashes.
    std::string where = identity.language ? Backslashed(relativeTarget) : Backslashed(identity.name);
    FolderTree shipped = FoldNames(files);
    std::set<std::string> taken;
    // The names already in use at the target's top, plus every shipped name, which BesideName must
    // avoid.
    for (const auto &item : target) {
        if (item.first.find('/') == std::string::npos)
            taken.insert(item.first);
    }
    for (const auto &file : shipped)
        taken.insert(file.first);
    FolderTree after;
    for (const auto &item : target) {
        auto ships = shipped.find(item.first);
        // Below the folder, nothing changes; a folder or link of a name the
        // pack ships gives way to its file.
        if (item.first.find('/') != std::string::npos || !IsFileBytes(item.second)) {
            if (ships == shipped.end() || item.first.find('/') != std::string::npos)
                after.insert(item);
            continue;
        }
        bool ours = false;
        const OracleFile *recorded = RecordedAs(record, identity, where, item.first, &ours);
        // A file is unchanged when the record lists it with the same size and CRC. A skin.ini
        // recorded as 10 bytes that now holds 12 is changed.
        bool unchanged = recorded && recorded->size == item.second.size() && recorded->crc == Crc32(item.second);
        // A file the pack does not ship stays, unless it is this pack's own unchanged file, which
        // the install drops.
        if (ships == shipped.end()) {
            if (!(unchanged && ours))
                after.insert(item);
        } else if (!unchanged && item.second != ships->second) {
            after[BesideName(item.first, &taken)] = item.second;
        }
    }
    // Shipped files win over anything else left at their names.
    for (const auto &file : shipped)
        after[file.first] = file.second;
    for (const auto &item : after)
        expected[prefix + item.first] = item.second;
    // A removed skin's folder goes only when nothing would remain in it.
    if (removing && !identity.language && after.empty())
        expected.erase(FoldName(relativeTarget));

    // The entry lists the files under their names as shipped, unfolded, with their sizes and CRCs.
    OraclePack entry = {identity.language, identity.name, identity.version, where, {}};
    for (const auto &file : files)
        entry.files.push_back({file.first, file.second.size(), Crc32(file.second)});
    if (removing) {
        record.erase(std::remove_if(record.begin(), record.end(),
                                    [&](const OraclePack &pack) {
                                        return pack.language == entry.language &&
                                               (entry.language ? pack.name == entry.name
                                                               : FoldName(pack.where) == FoldName(entry.where));
                                    }),
                     record.end());
    } else {
        PutPack(&record, entry);
    }
    std::string rendered;
    // Uninstalled, the last pack takes the record with it.
    if (recording && removing && record.empty())
        expected.erase(kRecordFile);
    else if (recording && RenderRecord(record, &rendered))
        expected[kRecordFile] = FoldRecord(rendered);
    return expected;
}

// Expects a folded tree. It drops from the record every skin entry recorded at folder and deletes
// the record when none remain; a missing or unparsable record leaves the tree as it is.
FolderTree WithoutRecordedSkin(const FolderTree &folded, const std::string &folder)
{
    FolderTree tree = folded;
    OracleRecord record;
    auto stood = tree.find(kRecordFile);
    if (stood == tree.end() || !ParseRecord(stood->second, &record))
        return tree;
    record.erase(std::remove_if(record.begin(), record.end(),
                                [&](const OraclePack &pack) {
                                    return !pack.language && FoldName(pack.where) == FoldName(Backslashed(folder));
                                }),
                 record.end());
    std::string rendered;
    if (record.empty())
        tree.erase(stood);
    else if (RenderRecord(record, &rendered))
        stood->second = FoldRecord(rendered);
    return tree;
}

// Starts logging every file call into log, which is cleared first. log must stay alive until
// StopWatchingCalls.
void WatchCalls(CallLog *log)
{
    log->clear();
    RecordFileCalls(RecordCall, log);
}

void StopWatchingCalls()
{
    RecordFileCalls(nullptr, nullptr);
}

// Failed calls never count. Listing, getting attributes, opening, reading and setting the current
// folder do not count either, so creating a folder does.
bool ChangesDisk(const WatchedCall &call)
{
    return !call.failed && call.kind != kCallList && call.kind != kCallGetAttributes && call.kind != kCallOpenFile &&
           call.kind != kCallRead && call.kind != kCallSetCurrentFolder;
}

// Gives up to two entries per successful changing call, one for each nonempty path. They point
// into log, so log must outlive them and must not change meanwhile.
std::vector<ChangedPath> ChangedPaths(const CallLog &log)
{
    std::vector<ChangedPath> changed;
    for (const WatchedCall &call : log) {
        if (!ChangesDisk(call))
            continue;
        for (const std::string *path : {&call.path, &call.secondPath}) {
            if (!path->empty())
                changed.push_back({&call, path});
        }
    }
    return changed;
}

// Every call, failed ones included, may name only allowed paths. The first path that is not
// allowed is reported as the name of its call kind followed by the path.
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
    // The prefix check is case-sensitive. With an empty targetParent every path qualifies, and its
    // first component becomes name.
    if (path.compare(0, targetParent.size(), targetParent) != 0 || path.size() <= targetParent.size())
        return false;
    std::string rest = path.substr(targetParent.size());
    *name = rest.substr(0, rest.find('/'));
    return true;
}

}  // namespace

// Splits after into what the installer left behind and the rest. Leftovers are temporary names
// beside the target ('~' names or a single !#$%& character) and a top-level "~install..." journal,
// each only when absent before.
FolderTree InstallersOwn(const FolderTree &before, const FolderTree &after, const std::string &relativeTarget,
                         FolderTree *rest)
{
    // "Themes/Blue" gives the parent "Themes/" and the leaf "Blue"; a target at the top has the
    // parent "".
    std::string targetParent = relativeTarget.find('/') == std::string::npos
                                   ? ""
                                   : relativeTarget.substr(0, relativeTarget.rfind('/') + 1);
    std::string targetLeaf = relativeTarget.substr(targetParent.size());
    FolderTree own;
    rest->clear();
    for (const auto &item : after) {
        std::string name;
        // The target itself, and names present before, never count as leftovers, whatever their
        // first character.
        bool beside = !relativeTarget.empty() && IsBesideTarget(item.first, targetParent, &name) &&
                      strcasecmp(name.c_str(), targetLeaf.c_str()) != 0 && !before.count(targetParent + name) &&
                      (name[0] == '~' || (name.size() == 1 && strchr("!#$%&", name[0])));
        bool journal = item.first.find('/') == std::string::npos && !before.count(item.first) &&
                       strncasecmp(item.first.c_str(), "~install", 8) == 0;
        // The record, though its name starts as theirs, stays.
        bool record = item.first.find('/') == std::string::npos && IsRecordName(item.first);
        ((beside || journal) && !record ? own : *rest).insert(item);
    }
    return own;
}

// Returns "" when the run passes, and otherwise its first failure. That is a path outside the
// target, a handle left open, a use of a handle that was not open, a leftover beside the target,
// or a tree that differs from what was expected.
std::string JudgeRun(const RunToJudge &run, bool leftoverAllowed, bool *leftover)
{
    if (leftover)
        *leftover = false;
    std::string outside = PathOutside(*run.log, run.package, run.target, run.oneUnitSiblingsTolerated, run.skins);
    if (!outside.empty())
        return "named a path outside the target: " + outside;
    if (OpenHandleCount() != 0)
        return std::to_string(OpenHandleCount()) + " handle(s) left open";
    // Compared with the count taken before the run, so stray uses from earlier runs do not count
    // here.
    if (StrayHandleUses() != run.strayUsesBefore)
        return "used a handle that was not open";
    bool changed = false;
    for (const WatchedCall &call : *run.log)
        changed = changed || ChangesDisk(call);
    // Only the layer writes here, so a run that changed nothing left all as it was.
    if (!changed && !run.succeeded)
        return "";
    // With skins "/w/Skins" and target "/w/Skins/Blue", this gives "Blue"; a target no longer than
    // skins gives "".
    std::string relative = run.target.size() > run.skins.size() ? run.target.substr(run.skins.size() + 1) : "";
    FolderTree after;
    // The installer's leftovers are split off so they never show up as differences below; after
    // receives everything else.
    FolderTree own = InstallersOwn(*run.before, ReadTreeAsItIs(run.skins), relative, &after);
    if (!own.empty()) {
        if (!leftoverAllowed)
            return "left " + own.begin()->first + " beside the target";
        // Allowed leftovers are reported through leftover, and the trees are still compared.
        if (leftover)
            *leftover = true;
    }
    // The record laid out before a failed run is as it was read, times and
    // all, and stays byte for byte.
    std::string difference = run.succeeded ? TreeDifference(*run.expected, FoldNames(WithoutRecordTimes(after)))
                                           : TreeDifference(*run.before, after);
    if (difference.empty())
        return "";
    return std::string(run.succeeded ? "installed" : "failed") + ", but " + difference;
}

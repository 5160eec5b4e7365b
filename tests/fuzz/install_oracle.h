// What an install must leave, for the native fault sweep and the install
// fuzzer: whole folders read into memory and written back, the files a pack
// flattens to by a reading of the archive independent of the installer's,
// and the checks of one run against them. The record of installs is
// judged with the folder: what an install must write into it, and how the
// files it finds there decide an upgrade, as the contract's table says.
#pragma once

#include <fault_plan.h>

#include <map>
#include <string>
#include <vector>

// Every file and folder below a folder: relative path ('/'-separated) to
// its bytes; a folder's value is kFolderMark, a symbolic link's kLinkMark
// followed by what it leads to (never followed).
typedef std::map<std::string, std::string> FolderTree;
extern const char kFolderMark[];
extern const char kLinkMark[];

// A file at the top of the folder named as the record of installs, when it
// reads as one, is given in its own rendering with every last-write time 0:
// the file system chooses those. Written back, it is a record still, whose
// files the installer then tells unchanged by their bytes.
FolderTree ReadTree(const std::string &folder);
// With the record's bytes as they are.
FolderTree ReadTreeAsItIs(const std::string &folder);
extern const char kRecordFile[];
// Empties the folder (creating it when missing) and writes the tree into it.
bool WriteTree(const std::string &folder, const FolderTree &tree);
void RemoveTree(const std::string &path);
// A fresh folder below $TMPDIR (or /tmp), removed when the process exits;
// "" when it cannot be made. One a process.
std::string MakeWorkFolder(const char *prefix);
bool WriteBytes(const std::string &path, const std::string &bytes);
// A file's bytes, or a mark that it could not be read.
std::string ReadBytes(const std::string &path);
// The first difference between two trees, or "" when they are the same.
std::string TreeDifference(const FolderTree &expected, const FolderTree &got);
// The tree with its names in ASCII lower case, for comparing what a
// successful install left: Windows matches names regardless of case, so a
// replaced file may keep its old name's case. A record at the top is
// folded too: its files' names, and its packs and files put in order.
FolderTree FoldNames(const FolderTree &tree);
std::string FoldName(std::string name);

struct ZipEntry {
    std::string name;
    std::string data;
};
// A zip archive of the entries in order, deflated, as minizip writes it.
std::string ZipBytes(const std::vector<ZipEntry> &entries);

// The files the archive flattens to: each entry's base name (after its last
// '/' or '\'), a later entry winning over an earlier one whose name differs
// only in ASCII case. False when an entry that names a file cannot be read
// whole (or the archive not at all).
bool ReadFlattenedFiles(const std::string &archive, FolderTree *files);

// The calls one run made, with the paths they named.
struct WatchedCall {
    FileCallKind kind;
    std::string path;
    std::string secondPath;
    bool failed;
};
typedef std::vector<WatchedCall> CallLog;
void WatchCalls(CallLog *log);
void StopWatchingCalls();

// Whether a call that went ahead may have changed the disk.
bool ChangesDisk(const WatchedCall &call);

// Each path named by a call that may have changed the disk, with its call.
struct ChangedPath {
    const WatchedCall *call;
    const std::string *path;
};
std::vector<ChangedPath> ChangedPaths(const CallLog &log);

// WriteTree again, but only for the names directly in folder that the calls
// that may have changed the disk named, in any case: only the layer writes
// there, so the rest stands as the tree has it.
bool WriteTreeAgain(const std::string &folder, const FolderTree &tree, const CallLog &log);

// "kind path" of the first path named outside the target, or "": each path
// must be the package (opened or read), the target folder or below it, a
// sibling of the target whose name starts with '~' (the install's own) or
// below it, or, for calls that change nothing there, a folder the target
// lies in. Names compare regardless of ASCII case, as Windows compares them;
// an empty target allows nothing but the package and those folders. With
// oneUnitNames, "!", "#", "$", "%" and "&" beside a target named by one
// unit count as the install's own too, as the install looks for free ones
// among them.
// The journal in the Skins folder (a name that starts with "~install") is
// the install's own too.
std::string PathOutside(const CallLog &log, const std::string &package, const std::string &target,
                        bool oneUnitNames = false, const std::string &skins = "");

// What a pack's manifest says it is, in UTF-8.
struct PackIdentity {
    bool language;
    std::string name;
    std::string version;  // "" when the manifest names none
};
// From the one ".xml" file among the flattened files that holds a
// "<manifest" tag, by a plain search of its attributes; false when there is
// no such file, or more than one.
bool ReadPackIdentity(const FolderTree &files, PackIdentity *identity);

// What a successful install leaves in Skins, names folded: the target
// (relative to Skins, '/'-separated) upgraded file by file against the
// record as it stood (a file the pack recorded unchanged and no longer
// ships goes; one the user had, of a name the pack ships and of other bytes,
// stays beside it as NAME.yours, NAME.yours2, ...), and the record holding
// the pack's entry, unless what stood at its name did not read as a record.
// Everything else stays. The identity, when not given, is read from files.
// Removing, the pack is uninstalled: files is empty, its unchanged files
// go, its entry leaves the record (a record left empty goes), and a skin's
// folder left empty goes.
FolderTree ExpectedSkins(const FolderTree &before, const std::string &relativeTarget, const FolderTree &files,
                         const PackIdentity *identity = nullptr, bool removing = false);

// The folded tree with the skin of that folder gone from its record; a
// record left with no pack at all is taken for none.
FolderTree WithoutRecordedSkin(const FolderTree &folded, const std::string &folder);

// Splits a Skins folder after a run into what the install made (names
// that were not there before: '~' siblings of the target, or stand-ins
// beside a one-unit target, and a "~install" journal in Skins) and the rest,
// which holds the record of installs.
FolderTree InstallersOwn(const FolderTree &before, const FolderTree &after, const std::string &relativeTarget,
                         FolderTree *rest);

// One run of the install, as the oracle judges it.
struct RunToJudge {
    bool succeeded;
    const FolderTree *before;    // the Skins folder before the run
    const FolderTree *expected;  // what a success leaves there, names folded
    std::string skins;
    std::string package;
    std::string target;          // "" when the run never knew one
    const CallLog *log;
    unsigned strayUsesBefore;    // StrayHandleUses() before the run
    bool oneUnitSiblingsTolerated = false;  // see PathOutside
};

// What was wrong after the run, or "". A failure must leave Skins exactly
// as it was, the record's bytes too (a tree laid out by WriteTree before
// the run holds them as they are on disk); a success must leave what `expected` holds; no path outside the
// target, no handle open, nothing of the install's own beside the target.
// When leftoverAllowed, a run may leave that last one, which *leftover then
// tells; the next install must then remove it.
std::string JudgeRun(const RunToJudge &run, bool leftoverAllowed = false, bool *leftover = nullptr);

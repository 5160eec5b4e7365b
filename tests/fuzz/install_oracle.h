// What an install must leave, for the native fault sweep and the install
// fuzzer: whole folders read into memory and written back, the files a pack
// flattens to by a reading of the archive independent of the installer's,
// and the checks of one run against them.
#pragma once

#include <fault_plan.h>

#include <map>
#include <string>
#include <vector>

// Every file and folder below a folder: relative path ('/'-separated) to
// its bytes; a folder's value is kFolderMark.
typedef std::map<std::string, std::string> FolderTree;
extern const char kFolderMark[];

FolderTree ReadTree(const std::string &folder);
// Empties the folder (creating it when missing) and writes the tree into it.
bool WriteTree(const std::string &folder, const FolderTree &tree);
void RemoveTree(const std::string &path);
bool WriteBytes(const std::string &path, const std::string &bytes);
// The first difference between two trees, or "" when they are the same.
std::string TreeDifference(const FolderTree &expected, const FolderTree &got);
// The tree with its names in ASCII lower case, for comparing what a
// successful install left: Windows matches names regardless of case, so a
// replaced file may keep its old name's case.
FolderTree FoldNames(const FolderTree &tree);

struct ZipEntry {
    std::string name;
    std::string data;
};
// A zip archive of the entries in order, deflated, as minizip writes it.
std::string ZipBytes(const std::vector<ZipEntry> &entries);

// The files the archive flattens to: each entry's base name (after its last
// '/' or '\'), a later entry winning over an earlier one whose name differs
// only in ASCII case. False when the archive cannot be read whole.
bool ReadFlattenedFiles(const std::string &archive, FolderTree *files);

// The folder after a successful install: the files it held, those the pack
// names replaced (matched regardless of ASCII case).
FolderTree OverlayFiles(const FolderTree &before, const FolderTree &files);

// The paths one run named, checked as they come: each must be the package
// (opened or read), the target folder or below it, a sibling of the target
// whose name starts with '~' (the install's own) or below it, or, for calls
// that change nothing there, a folder the target lies in.
struct PathWatch {
    std::string package;
    std::string target;
    std::vector<std::string> strayPaths;  // "kind path" of each path outside
    std::vector<FileCallKind> kinds;      // of each call, by its number - 1
};
void WatchPaths(PathWatch *watch);
void StopWatchingPaths();

// The install's own siblings of the target left in its parent folder.
std::vector<std::string> LeftoverSiblings(const std::string &target);

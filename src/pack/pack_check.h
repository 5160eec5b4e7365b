// What the installer will do with a pack, found with the installer's own
// checks: skinpack's check, list and build commands all start here.
#pragma once

#include <string>
#include <vector>

struct PackFinding {
    bool warning;
    bool hasEntry;
    std::string entry;    // the entry's name, UTF-8 (invalid bytes replaced)
    std::string message;  // plain words: which rule, and what follows
};

struct PackFile {
    std::string entry;   // the entry's name, UTF-8
    std::string target;  // where it lands, relative to the Skins folder ("Night\back.bmp")
};

// An attribute of the manifest as the dialog reads it.
struct PackAttribute {
    bool present;
    std::string value;
};

struct PackCheck {
    const char *verdict;  // "installs", "fails" or "refused"
    std::vector<PackFinding> findings;
    PackAttribute type, name, version, author, updatedBy;
    bool isLanguagePack;
    // What the dialog shows when it opens on the pack.
    std::string caption, nameLine, authorLine;
    std::vector<PackFile> files;
};

// The typical client folder that path lengths are judged against.
extern const wchar_t kDefaultClientFolder[];

// Checks the pack at path as the installer would install it below
// clientFolder\Skins. False, with `problem` set, when the check cannot run
// (the file cannot be opened, or clientFolder is too long); a file that
// opens but is no pack is a refused pack, not a problem.
bool CheckPack(const wchar_t *path, const wchar_t *clientFolder, PackCheck *check, std::string *problem);

// The exit code for a verdict: 0 installs, 1 refused or fails.
int VerdictExitCode(const PackCheck &check);

// Causes that the installer's rules see only by their effect (no <manifest
// tag, an odd file installed), shared by check and build.

// The words for an .xml file whose bytes hold "<manifest" only as UTF-16 or
// UTF-32, which the installer never finds; "" when they do not.
std::string ManifestEncodingProblem(const char *data, size_t size);
// What put a file of this name into a folder behind its author's back
// (macOS, Windows), or nullptr.
const char *AddedBySystem(const std::string &entryName);

// Why a package is refused or its install would fail. Each of the
// installer's checks returns one of these; the dialog reduces it to its one
// line, and the authors' tool prints its words.
#pragma once

enum PackageFinding {
    kFindingNone = 0,
    // Refused when the dialog opens.
    kNotAnArchive,
    kNoEntries,
    kEntryHeaderUnreadable,
    kNameTooLong,
    kNameClimbs,
    kNameStartsWithDot,
    kUnreadableMethod,
    kEncryptedEntry,
    kManifestTooLarge,
    kNoManifest,
    kNextEntryUnreachable,
    // Found while an entry's data is read: the manifest's on opening, every
    // entry's on install.
    kDataDamaged,
    kDataEndsEarly,
    kDataFailsCrc,
    kDataNotTaken,
    kOutOfMemory,
    // The install would fail.
    kNoPackName,
    kUnusableFolderName,
    kFolderPathTooLong,
    kUnwritableBaseName,
    kTargetPathTooLong,
    // Met by the install itself, in the Skins folder as it finds it.
    kTargetIsAFile,
    kNoLanguagesFolder,
    kFolderInTheWay,
    kReadOnlyInTheWay,
    kEarlierInstallUnsettled,
    kSkinsFolderNotWritable,
    kTargetIsALink,
};

// Plain words for the finding, ASCII.
const char *DescribeFinding(PackageFinding finding);

// Where a check tells of each finding, with the entry's name as stored (or
// nullptr). The installer passes none and stops at the first finding; the
// authors' tool collects them all.
struct FindingReport {
    void (*add)(void *context, PackageFinding finding, const char *entryName);
    void *context;
};

// Tells report of the finding, when there is a report; returns the finding.
PackageFinding Report(const FindingReport *report, PackageFinding finding, const char *entryName);

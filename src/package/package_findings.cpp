// The words for each finding, in one table.
#include "package/package_findings.h"

namespace {

struct FindingWords {
    PackageFinding finding;
    const char *words;
};

const FindingWords kFindingWords[] = {
    {kNotAnArchive, "the file is not a zip archive that can be read: it is empty, cut short, or no zip at all"},
    {kNoEntries, "the archive holds no entries"},
    {kEntryHeaderUnreadable, "the entry's header cannot be read"},
    {kNameTooLong, "the entry's name is 260 bytes or longer"},
    {kNameClimbs, "the entry's name holds \"../\" or \"..\\\""},
    {kNameStartsWithDot, "the entry's name begins with '.' (as \"./\" before a name or a hidden file does)"},
    {kUnreadableMethod, "the entry is compressed with a method other than stored or deflate"},
    {kEncryptedEntry, "the entry is encrypted"},
    {kManifestTooLarge, "the manifest is larger than 16 MiB"},
    {kNoManifest, "no entry has the extension .xml, so the pack has no manifest"},
    {kNextEntryUnreachable, "the next entry cannot be reached"},
    {kDataDamaged, "the entry's data is damaged and cannot be decompressed"},
    {kDataEndsEarly, "the entry's data ends before its stated size"},
    {kDataFailsCrc, "the entry's data fails its CRC check"},
    {kDataNotTaken, "the entry's data could not be written"},
    {kOutOfMemory, "there is not enough memory to read the entry"},
    {kNoPackName, "the manifest has no name attribute, so the skin has no folder"},
    {kUnusableFolderName, "the pack's name cannot be a folder name (a device name, a forbidden character, "
                          "'..', or a trailing dot or blank)"},
    {kFolderPathTooLong, "the skin's folder path would be longer than 259 characters"},
    {kUnwritableBaseName, "the installer will not write a file of this name (a device name, a forbidden "
                          "character, '..', or a trailing dot or blank)"},
    {kTargetPathTooLong, "the file's path would be longer than 259 characters"},
    {kTargetIsAFile, "a file stands where the skin's folder goes"},
    {kNoLanguagesFolder, "the Skins folder has no Languages folder for the language pack"},
    {kFolderInTheWay, "a folder stands where the pack writes a file of that name"},
    {kReadOnlyInTheWay, "the file the pack replaces is read-only"},
    {kEarlierInstallUnsettled, "what an earlier install left could not be put back or removed yet"},
    {kSkinsFolderNotWritable, "the Skins folder cannot be written"},
    {kTargetIsALink,
     "the skin's folder, or a folder on its way, is a link to a folder elsewhere; the installer changes "
     "nothing through a link: move the folder back into Skins in place of the link, then install again"},
};

}  // namespace

// Scans the table in order and returns the first row whose finding matches, so if a finding had
// two rows the earlier one would win.
const char *DescribeFinding(PackageFinding finding)
{
    for (const FindingWords &row : kFindingWords) {
        if (row.finding == finding)
            return row.words;
    }
    // Reached for kFindingNone, which has no row, and for any value the table lacks. A finding
    // added to the enum without a row here is therefore described as "no finding".
    return "no finding";
}

// Lets a check tell of a finding and return it in one step, as in `return Report(report,
// kNameClimbs, name);`.
PackageFinding Report(const FindingReport *report, PackageFinding finding, const char *entryName)
{
    // Nothing is told when there is no report, as on the installer's path, or when the check found
    // nothing. entryName goes on unchanged, nullptr included, so the receiver must accept a null
    // name.
    if (report && finding != kFindingNone)
        report->add(report->context, finding, entryName);
    // The finding comes back whether or not it was told, so callers without a report still stop at
    // it.
    return finding;
}

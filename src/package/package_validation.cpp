// One pass over the archive: every entry is checked, and the first ".xml"
// entry is read as the manifest. Metadata goes to the program state; the
// archive and the manifest buffer never outlive the pass.
#include "package/package_validation.h"

#include "app/installer_state.h"
#include "base/heap_text.h"
#include "package/manifest_scanner.h"
#include "package/package_archive.h"

#include <shlwapi.h>
#include <string.h>

namespace {

// A manifest larger than this is not a manifest; refusing it keeps a
// hostile stated size from exhausting memory.
const uLong kMaxManifestBytes = 16u * 1024u * 1024u;
// General-purpose flag bit 0.
const uLong kEncryptedFlag = 1;

bool AdvanceInBuffer(EntryDataSink *sink, unsigned count)
{
    sink->next += count;
    sink->room -= count;
    return true;
}

// Reads the current entry as the manifest, and takes the metadata from it
// when `believe` is set.
PackageFinding ReadManifestEntry(unzFile archive, uLong size, bool believe)
{
    char *text = nullptr;
    PackageFinding finding = ReadManifestText(archive, size, &text);
    if (finding == kFindingNone && believe) {
        const char *tag = strstr(text, "<manifest");
        if (tag)
            ReadManifestMetadata(tag);
    }
    ReleaseBytes(text);
    return finding;
}

void RecordManifestFileName(const char *name)
{
    const char *base = name;
    for (const char *byte = name; *byte; ++byte) {
        if (*byte == '/' || *byte == '\\')
            base = byte + 1;
    }
    ReleaseString(&InstallerState.manifestFileName);
    InstallerState.manifestFileName = Utf8ToWide(base);
}

struct ValidationPass {
    const FindingReport *report;
    bool refused;
    bool manifestTaken;
};

// Records a finding; true while the pass may go on, which it does only to
// report more. The state is filled only until the first refusal, as the
// dialog's pass, which stops there, fills it.
bool Refuse(ValidationPass *pass, PackageFinding finding, const char *name)
{
    if (finding == kFindingNone)
        return true;
    Report(pass->report, finding, name);
    pass->refused = true;
    return pass->report != nullptr;
}

bool CheckManifest(ValidationPass *pass, const unz_file_info &info, const char *name, unzFile archive)
{
    pass->manifestTaken = true;
    bool believe = !pass->refused;
    if (!Refuse(pass, ReadManifestEntry(archive, info.uncompressed_size, believe), name))
        return false;
    if (believe)
        RecordManifestFileName(name);
    return true;
}

// False when the pass must stop.
bool CheckEntry(ValidationPass *pass, unzFile archive)
{
    unz_file_info info;
    char name[MAX_PATH];
    PackageFinding finding = ReadCurrentEntryName(archive, &info, name);
    if (finding == kEntryHeaderUnreadable) {
        Refuse(pass, finding, nullptr);
        return false;
    }
    if (!Refuse(pass, finding, name) || !Refuse(pass, CheckEntryName(name), name) ||
        !Refuse(pass, CheckEntryMethod(info), name))
        return false;
    if (finding == kFindingNone && !pass->manifestTaken && HasManifestExtension(name))
        return CheckManifest(pass, info, name, archive);
    return true;
}

// The archive's entries in order; false at the first finding that ends the pass.
bool CheckEntries(ValidationPass *pass, unzFile archive)
{
    unz_global_info global;
    if (unzGetGlobalInfo(archive, &global) != UNZ_OK) {
        Refuse(pass, kNotAnArchive, nullptr);
        return false;
    }
    if (global.number_entry == 0) {
        Refuse(pass, kNoEntries, nullptr);
        return false;
    }
    for (uLong index = 0; index < global.number_entry; ++index) {
        if (!CheckEntry(pass, archive))
            return false;
        if (index + 1 < global.number_entry && unzGoToNextFile(archive) != UNZ_OK) {
            Refuse(pass, kNextEntryUnreachable, nullptr);
            return false;
        }
    }
    return true;
}

int ValidateEntries(unzFile archive, const FindingReport *report)
{
    ValidationPass pass = {report, false, false};
    if (CheckEntries(&pass, archive) && !pass.manifestTaken)
        Refuse(&pass, kNoManifest, nullptr);
    return pass.refused ? 0 : 1;
}

}  // namespace

PackageFinding ReadManifestText(unzFile archive, uLong size, char **text)
{
    *text = nullptr;
    if (size > kMaxManifestBytes)
        return kManifestTooLarge;
    char *buffer = static_cast<char *>(AllocateBytes(size + 1));
    if (!buffer)
        return kOutOfMemory;
    EntryDataSink sink = {buffer, static_cast<unsigned>(size), AdvanceInBuffer, nullptr};
    PackageFinding finding = ReadCurrentEntryData(archive, &sink);
    *sink.next = 0;
    // Data that fails its CRC is damaged, so none of it is believed.
    if (finding == kFindingNone)
        *text = buffer;
    else
        ReleaseBytes(buffer);
    return finding;
}

PackageFinding CheckEntryName(const char *name)
{
    if (strstr(name, "../") || strstr(name, "..\\"))
        return kNameClimbs;
    return name[0] == '.' ? kNameStartsWithDot : kFindingNone;
}

bool IsSafeEntryName(const char *name)
{
    return CheckEntryName(name) == kFindingNone;
}

PackageFinding CheckEntryMethod(const unz_file_info &info)
{
    // minizip reads any other method raw and never checks its CRC, and
    // this build decrypts nothing: such data cannot be told from damage.
    const uLong kStored = 0;
    if (info.compression_method != kStored && info.compression_method != Z_DEFLATED)
        return kUnreadableMethod;
    return (info.flag & kEncryptedFlag) ? kEncryptedEntry : kFindingNone;
}

bool HasManifestExtension(const char *name)
{
    const char *extension = PathFindExtensionA(name);
    static const char kManifest[] = ".xml";
    for (size_t i = 0; i < sizeof kManifest; ++i) {
        char byte = extension[i];
        if (byte >= 'A' && byte <= 'Z')
            byte = static_cast<char>(byte + ('a' - 'A'));
        if (byte != kManifest[i])
            return false;
    }
    return true;
}

int ValidatePackageReporting(const FindingReport *report)
{
    unzFile archive = OpenPackageArchive();
    if (!archive) {
        Report(report, kNotAnArchive, nullptr);
        return 0;
    }
    int accepted = ValidateEntries(archive, report);
    unzClose(archive);
    return accepted;
}

void ReleasePackMetadata()
{
    ReleaseString(&InstallerState.packageName);
    ReleaseString(&InstallerState.packageVersion);
    ReleaseString(&InstallerState.packageAuthor);
    ReleaseString(&InstallerState.packageUpdatedBy);
    ReleaseString(&InstallerState.manifestFileName);
}

int ValidatePackage()
{
    return ValidatePackageReporting(nullptr);
}

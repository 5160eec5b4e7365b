// Extraction. Every name is checked before anything is written, and every
// file is written into a staging folder first: the install lands, by
// renames, only once every entry was read whole and passed its CRC. Who
// drives it hears of each entry through the install's observer.
#include "install/package_extraction.h"

#include "base/heap_text.h"
#include "app/installer_state.h"
#include "install/install_cause.h"
#include "install/install_checks.h"
#include "install/install_choices.h"
#include "install/install_observer.h"
#include "install/install_staging.h"
#include "package/manifest_scanner.h"
#include "package/package_archive.h"

namespace {

const DWORD kNewFileAttributes = FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_ARCHIVE;
unsigned filesOfLastInstall;
// The user's files the last install kept: beside the pack's, or in place
// (then kept as themselves).
KeptFiles keptByLastInstall;

struct OutputFile {
    HANDLE file;
    const wchar_t *path;
};

bool WriteChunk(EntryDataSink *sink, unsigned count)
{
    OutputFile *output = static_cast<OutputFile *>(sink->context);
    DWORD written = 0;
    bool whole = WriteFile(output->file, sink->next, count, &written, nullptr) && written == count;
    if (!whole)
        NoteSystemFailure(output->path);
    // While one large entry is written, the caller still answers, and may
    // stop the install without waiting for the entry's end.
    KeepAnswering();
    return whole && !ShouldStop();
}

// Fills a created file with the entry's data, through one 256-byte buffer,
// and closes it. True only when all of the data was read, passed its CRC,
// and was written.
bool FillFile(unzFile archive, HANDLE file, const wchar_t *path)
{
    char buffer[256];
    OutputFile output = {file, path};
    EntryDataSink sink = {buffer, sizeof buffer, WriteChunk, &output};
    PackageFinding finding = ReadCurrentEntryData(archive, &sink);
    if (finding != kFindingNone)
        NoteFinding(finding, AfterLastSeparator(path));
    if (!CloseHandle(file)) {
        NoteSystemFailure(path);
        return false;
    }
    return finding == kFindingNone;
}

// A later entry of the same base name replaces the earlier one's file.
bool WriteEntryFile(unzFile archive, const InstallStaging *staging, const wchar_t *baseName)
{
    wchar_t path[MAX_PATH];
    if (!ComposeStagedPath(staging, baseName, path)) {
        NoteFinding(kTargetPathTooLong, baseName);
        return false;
    }
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, kNewFileAttributes, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        NoteSystemFailure(path);
        return false;
    }
    return FillFile(archive, file, path);
}

// What the archive vouches for the file, for the record.
bool NotePackFile(unzFile archive, const wchar_t *baseName, PackFiles *files)
{
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
        NoteFinding(kEntryHeaderUnreadable, baseName);
        return false;
    }
    if (AddPackFile(files, baseName, info.uncompressed_size, static_cast<DWORD>(info.crc)))
        return true;
    NoteFinding(kOutOfMemory, baseName);
    return false;
}

bool ExtractCurrentEntry(unzFile archive, const InstallStaging *staging, PackFiles *files)
{
    char name[MAX_PATH];
    wchar_t *wideName = nullptr;
    PackageFinding finding = ReadEntryWideName(archive, name, &wideName);
    if (finding != kFindingNone) {
        NoteFinding(finding, nullptr);
        return false;
    }
    const wchar_t *baseName = wideName ? AfterLastSeparator(wideName) : L"";
    TellEntryStarted(baseName);
    // A folder entry, or one without a name, writes nothing.
    bool ok = !*baseName || (WriteEntryFile(archive, staging, baseName) && NotePackFile(archive, baseName, files));
    ReleaseBytes(wideName);
    // Folder entries and empty files write no data, and come by the thousand.
    KeepAnswering();
    return ok;
}

enum StageResult { kStaged, kStageFailed, kStageStopped };

StageResult StageEntries(unzFile archive, uLong entryTotal, const InstallStaging *staging, PackFiles *files)
{
    for (uLong index = 0; index < entryTotal; ++index) {
        if (ShouldStop())
            return kStageStopped;
        if (!ExtractCurrentEntry(archive, staging, files))
            return ShouldStop() ? kStageStopped : kStageFailed;
        if (index + 1 < entryTotal && unzGoToNextFile(archive) != UNZ_OK) {
            NoteFinding(kNextEntryUnreachable, nullptr);
            return kStageFailed;
        }
    }
    // Asked to stop during the last entry: nothing is put in place either.
    return ShouldStop() ? kStageStopped : kStaged;
}

// The first finding of the checks before writing is the install's cause.
void NoteCheckFinding(void *, PackageFinding finding, const char *entryName)
{
    wchar_t *wide = entryName ? Utf8ToWide(entryName) : nullptr;
    NoteFinding(finding, wide ? AfterLastSeparator(wide) : nullptr);
    ReleaseBytes(wide);
}

bool CheckBeforeWriting(unzFile archive, uLong entryTotal, wchar_t (&folder)[MAX_PATH], size_t *longestBaseName,
                        NameSet *names)
{
    PackageFinding finding = BuildTargetFolder(folder);
    if (finding != kFindingNone) {
        NoteFinding(finding, InstallerState.packageName);
        return false;
    }
    FindingReport report = {NoteCheckFinding, nullptr};
    return CheckEveryEntry(archive, entryTotal, folder, &report, longestBaseName, names) != 0;
}

PackLabel CurrentPackLabel()
{
    PackLabel label = {InstallerState.isLanguagePack ? kRecordedLanguage : kRecordedSkin,
                       InstallerState.packageName ? InstallerState.packageName : L"",
                       InstallerState.packageVersion ? InstallerState.packageVersion : L""};
    return label;
}

// Out of memory, the report is short of names; the install landed all the same.
void KeepReport(const KeptFiles &beside, const NameSet &inPlace)
{
    for (size_t i = 0; i < beside.count; ++i)
        AddKeptFile(&keptByLastInstall, beside.files[i].name, beside.files[i].keptAs);
    for (size_t i = 0; i < inPlace.count; ++i)
        AddKeptFile(&keptByLastInstall, inPlace.names[i], inPlace.names[i]);
    SortKeptFiles(&keptByLastInstall);
}

int ExtractEntries(unzFile archive)
{
    unz_global_info global;
    wchar_t folder[MAX_PATH];
    size_t longestBaseName = 0;
    NameSet names = {};
    if (unzGetGlobalInfo(archive, &global) != UNZ_OK) {
        NoteFinding(kNotAnArchive, nullptr);
        return kExtractFailed;
    }
    if (!CheckBeforeWriting(archive, global.number_entry, folder, &longestBaseName, &names)) {
        ReleaseNames(&names);
        return kExtractFailed;
    }
    unsigned files = static_cast<unsigned>(names.count);
    InstallStaging staging;
    StagingOutcome begun = BeginStaging(&staging, InstallerState.installBase, folder,
                                        InstallerState.isLanguagePack != 0, &names, longestBaseName);
    PackFiles packFiles = {};
    StageResult staged =
        begun == kStagingReady ? StageEntries(archive, global.number_entry, &staging, &packFiles) : kStageFailed;
    NameSet keptInPlace = {};
    bool landed = staged == kStaged && ChooseWhatStays(&staging, &packFiles, CurrentPackLabel(), &keptInPlace) &&
                  PutStagingInPlace(&staging);
    ReleasePackFiles(&packFiles);
    if (landed) {
        TellLanded();
        KeepReport(staging.plan.kept, keptInPlace);
    }
    ReleaseNames(&keptInPlace);
    EndStaging(&staging, landed);
    if (begun == kStagingStopped || staged == kStageStopped)
        return kExtractStopped;
    if (landed)
        filesOfLastInstall = files;
    return landed ? kExtracted : kExtractFailed;
}

}  // namespace

unsigned FilesOfLastInstall()
{
    return filesOfLastInstall;
}

const KeptFiles &KeptByLastInstall()
{
    return keptByLastInstall;
}

int ExtractPackage()
{
    ReleaseKeptFiles(&keptByLastInstall);
    ForgetInstallCause();
    ForgetLeftBehind();
    unzFile archive = OpenPackageArchive();
    if (!archive) {
        NoteFinding(kNotAnArchive, nullptr);
        return kExtractFailed;
    }
    int result = ExtractEntries(archive);
    unzClose(archive);
    return result;
}

// Opening the package archive by its exact UTF-16 path, and counting its
// entries. Handles returned here belong to the caller.
#include "package/package_archive.h"

#include "app/installer_state.h"

#include "package/package_file.h"

unzFile OpenPackageArchive()
{
    if (!InstallerState.packagePath)
        return nullptr;
    // The path is handed over whole: a narrowed one could name another file.
    zlib_filefunc64_def fileFunctions;
    FillPackageFileFunctions(&fileFunctions);
    return unzOpen2_64(InstallerState.packagePath, &fileFunctions);
}

DWORD CountPackageEntries()
{
    unzFile archive = OpenPackageArchive();
    if (!archive)
        return 0;
    unz_global_info global;
    int status = unzGetGlobalInfo(archive, &global);
    unzClose(archive);
    return status == UNZ_OK ? global.number_entry : 0;
}

PackageFinding ReadCurrentEntryName(unzFile archive, unz_file_info *info, char (&name)[MAX_PATH])
{
    if (unzGetCurrentFileInfo(archive, info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
        return kEntryHeaderUnreadable;
    if (info->size_filename < sizeof name)
        return kFindingNone;
    name[sizeof name - 1] = 0;
    return kNameTooLong;
}

namespace {

PackageFinding CopyEntryData(unzFile archive, EntryDataSink *sink)
{
    for (;;) {
        int got = unzReadCurrentFile(archive, sink->next, sink->room);
        if (got < 0)
            return kDataDamaged;
        // Data that ends before its stated size would escape the CRC check.
        if (got == 0)
            return unzeof(archive) == 1 ? kFindingNone : kDataEndsEarly;
        if (!sink->take(sink, static_cast<unsigned>(got)))
            return kDataNotTaken;
    }
}

}  // namespace

PackageFinding ReadCurrentEntryData(unzFile archive, EntryDataSink *sink)
{
    if (unzOpenCurrentFile(archive) != UNZ_OK)
        return kDataDamaged;
    PackageFinding finding = CopyEntryData(archive, sink);
    // The CRC verdict comes only with closing the entry's data.
    bool crcMatched = unzCloseCurrentFile(archive) == UNZ_OK;
    return finding == kFindingNone && !crcMatched ? kDataFailsCrc : finding;
}

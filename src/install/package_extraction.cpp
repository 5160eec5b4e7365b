// Extraction. Every name is checked before anything is written, and every
// file is written into a staging folder first: the install lands, by
// renames, only once every entry was read whole and passed its CRC.
#include "install/package_extraction.h"

#include "base/heap_text.h"
#include "app/installer_state.h"
#include "install/install_checks.h"
#include "install/install_observer.h"
#include "install/install_staging.h"
#include "package/package_archive.h"
#include "resource.h"

#include <commctrl.h>

namespace {

const DWORD kNewFileAttributes = FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_ARCHIVE;

// Each step of the bar and each new status text repaint their control at
// once, and over thousands of small entries that painting took longer than
// the extraction itself. While entries go by, the two controls are painted
// at most once per screen refresh, and once more when extraction ends.
const DWORD kRepaintIntervalMs = 16;

struct ProgressControls {
    HWND bar;
    HWND status;
    DWORD lastPaint;
    bool held;
};

ProgressControls FindProgressControls(HWND dialog)
{
    return {GetDlgItem(dialog, IDC_PROGRESS), GetDlgItem(dialog, IDC_STATUS), GetTickCount() - kRepaintIntervalMs,
            false};
}

// Held controls take their new position and text without painting them;
// released ones are painted whole, as the bar only repaints what one step changes.
void HoldPainting(ProgressControls *controls, bool hold)
{
    if (controls->held == hold)
        return;
    controls->held = hold;
    for (HWND control : {controls->bar, controls->status}) {
        // A null window would make RedrawWindow repaint the whole desktop.
        if (!control)
            continue;
        SendMessageW(control, WM_SETREDRAW, !hold, 0);
        if (!hold)
            RedrawWindow(control, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    }
}

// Paints the controls when their time has come; true when it had.
bool PaintWhenDue(ProgressControls *controls)
{
    DWORD now = GetTickCount();
    bool due = now - controls->lastPaint >= kRepaintIntervalMs;
    if (due)
        controls->lastPaint = now;
    HoldPainting(controls, !due);
    return due;
}

void ShowEntryProgress(ProgressControls *controls, const wchar_t *baseName)
{
    PaintWhenDue(controls);
    SendMessageW(controls->bar, PBM_STEPIT, 0, 0);
    wchar_t status[MAX_PATH];
    ComposeText(status, MAX_PATH, {L"Installing (", baseName, L")..."});
    SetWindowTextW(controls->status, status);
}

struct OutputFile {
    HANDLE file;
    ProgressControls *controls;
};

bool WriteChunk(EntryDataSink *sink, unsigned count)
{
    OutputFile *output = static_cast<OutputFile *>(sink->context);
    DWORD written = 0;
    bool whole = WriteFile(output->file, sink->next, count, &written, nullptr) && written == count;
    // While one large entry is written, the dialog still paints and answers.
    if (output->controls->held)
        PaintWhenDue(output->controls);
    KeepAnswering();
    return whole;
}

// Fills a created file with the entry's data, through one 256-byte buffer,
// and closes it. True only when all of the data was read, passed its CRC,
// and was written.
bool FillFile(unzFile archive, HANDLE file, ProgressControls *controls)
{
    char buffer[256];
    OutputFile output = {file, controls};
    EntryDataSink sink = {buffer, sizeof buffer, WriteChunk, &output};
    bool copied = ReadCurrentEntryData(archive, &sink) == kFindingNone;
    return CloseHandle(file) && copied;
}

// A later entry of the same base name replaces the earlier one's file.
bool WriteEntryFile(unzFile archive, const InstallStaging *staging, const wchar_t *baseName,
                    ProgressControls *controls)
{
    wchar_t path[MAX_PATH];
    if (!ComposeStagedPath(staging, baseName, path))
        return false;
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, kNewFileAttributes, nullptr);
    return file != INVALID_HANDLE_VALUE && FillFile(archive, file, controls);
}

bool ExtractCurrentEntry(unzFile archive, ProgressControls *controls, const InstallStaging *staging)
{
    char name[MAX_PATH];
    wchar_t *wideName = nullptr;
    if (ReadEntryWideName(archive, name, &wideName) != kFindingNone)
        return false;
    const wchar_t *baseName = wideName ? AfterLastSeparator(wideName) : L"";
    ShowEntryProgress(controls, baseName);
    // A folder entry, or one without a name, writes nothing.
    bool ok = !*baseName || WriteEntryFile(archive, staging, baseName, controls);
    ReleaseBytes(wideName);
    // Folder entries and empty files write no data, and come by the thousand.
    KeepAnswering();
    return ok;
}

bool StageEntries(unzFile archive, uLong entryTotal, ProgressControls *controls, const InstallStaging *staging)
{
    for (uLong index = 0; index < entryTotal; ++index) {
        if (!ExtractCurrentEntry(archive, controls, staging))
            return false;
        if (index + 1 < entryTotal && unzGoToNextFile(archive) != UNZ_OK)
            return false;
    }
    return true;
}

int ExtractEntries(unzFile archive, ProgressControls *controls)
{
    unz_global_info global;
    wchar_t folder[MAX_PATH];
    size_t longestBaseName = 0;
    NameSet names = {};
    if (unzGetGlobalInfo(archive, &global) != UNZ_OK || BuildTargetFolder(folder) != kFindingNone ||
        !CheckEveryEntry(archive, global.number_entry, folder, nullptr, &longestBaseName, &names)) {
        ReleaseNames(&names);
        return kExtractFailed;
    }
    InstallStaging staging;
    StagingOutcome begun = BeginStaging(&staging, InstallerState.installBase, folder,
                                        InstallerState.isLanguagePack != 0, &names, longestBaseName);
    bool landed = begun == kStagingReady && StageEntries(archive, global.number_entry, controls, &staging) &&
                  PutStagingInPlace(&staging);
    EndStaging(&staging, landed);
    if (begun == kStagingStopped)
        return kExtractStopped;
    return landed ? kExtracted : kExtractFailed;
}

}  // namespace

int ExtractPackage(HWND dialog)
{
    unzFile archive = OpenPackageArchive();
    if (!archive)
        return kExtractFailed;
    ProgressControls controls = FindProgressControls(dialog);
    int result = ExtractEntries(archive, &controls);
    HoldPainting(&controls, false);
    unzClose(archive);
    return result;
}

// Extraction. Every name is checked before anything is written. A file that
// is already there is replaced by one written beside it and moved over it
// only once its data has been read whole and has passed its CRC, so it is
// either replaced whole or left as it was; a new file that fails is deleted.
#include "install/package_extraction.h"

#include "base/heap_text.h"
#include "app/installer_state.h"
#include "install/install_checks.h"
#include "install/install_location.h"
#include "package/package_archive.h"
#include "resource.h"

#include <commctrl.h>

namespace {

const DWORD kNewFileAttributes = FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_ARCHIVE;
// Temporary names are "~" and hex digits, at most this long.
const size_t kTemporaryNameLength = 9;
const unsigned kTemporaryAttempts = 64;

bool WriteChunk(EntryDataSink *sink, unsigned count)
{
    DWORD written = 0;
    return WriteFile(sink->context, sink->next, count, &written, nullptr) && written == count;
}

// Fills a created file with the entry's data, through one 256-byte buffer,
// and closes it. True only when all of the data was read, passed its CRC,
// and was written.
bool FillFile(unzFile archive, HANDLE file)
{
    char buffer[256];
    EntryDataSink sink = {buffer, sizeof buffer, WriteChunk, file};
    bool copied = ReadCurrentEntryData(archive, &sink) == kFindingNone;
    return CloseHandle(file) && copied;
}

bool FillOrDelete(unzFile archive, HANDLE file, const wchar_t *path)
{
    if (FillFile(archive, file))
        return true;
    DeleteFileW(path);
    return false;
}

HANDLE CreateOutputFile(const wchar_t *path, DWORD disposition)
{
    return CreateFileW(path, GENERIC_WRITE, 0, nullptr, disposition, kNewFileAttributes, nullptr);
}

// A name for the replacement file, beside the target and no longer than the
// target's own name, so that it fits wherever the target fits.
void ComposeTemporaryPath(const wchar_t *target, unsigned attempt, wchar_t (&path)[MAX_PATH])
{
    const wchar_t *baseName = AfterLastSeparator(target);
    size_t folderLength = static_cast<size_t>(baseName - target);
    size_t nameLength = TextLength(baseName);
    if (nameLength > kTemporaryNameLength)
        nameLength = kTemporaryNameLength;
    for (size_t i = 0; i < folderLength; ++i)
        path[i] = target[i];
    wchar_t *name = path + folderLength;
    if (nameLength > 1) {
        *name++ = L'~';
        --nameLength;
    }
    static const wchar_t kDigits[] = L"0123456789abcdef";
    for (size_t i = nameLength; i-- > 0; attempt >>= 4)
        name[i] = kDigits[attempt & 0xF];
    name[nameLength] = 0;
}

// A new, unused temporary file beside the target, or INVALID_HANDLE_VALUE.
HANDLE CreateTemporaryFile(const wchar_t *target, wchar_t (&path)[MAX_PATH])
{
    for (unsigned attempt = GetTickCount() & 0xFFFF, tries = 0; tries < kTemporaryAttempts; ++attempt, ++tries) {
        ComposeTemporaryPath(target, attempt, path);
        HANDLE file = CreateOutputFile(path, CREATE_NEW);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
            return file;
    }
    return INVALID_HANDLE_VALUE;
}

// An existing file is replaced only by a complete copy written beside it.
bool ReplaceThroughTemporary(unzFile archive, const wchar_t *target)
{
    wchar_t temporary[MAX_PATH];
    HANDLE file = CreateTemporaryFile(target, temporary);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool written = FillOrDelete(archive, file, temporary) &&
                   MoveFileExW(temporary, target, MOVEFILE_REPLACE_EXISTING);
    if (!written)
        DeleteFileW(temporary);
    return written;
}

// A new file is written in place, as there is nothing in its way to lose,
// and deleted when it fails; that spares each new file the temporary name
// and the rename, which cost most in a folder of many files.
bool WriteEntryFile(unzFile archive, const wchar_t *folder, const wchar_t *baseName)
{
    wchar_t target[MAX_PATH];
    if (!BuildTargetPath(folder, baseName, target))
        return false;
    HANDLE file = CreateOutputFile(target, CREATE_NEW);
    if (file == INVALID_HANDLE_VALUE)
        return ReplaceThroughTemporary(archive, target);
    return FillOrDelete(archive, file, target);
}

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

void ShowEntryProgress(ProgressControls *controls, const wchar_t *baseName)
{
    DWORD now = GetTickCount();
    bool paint = now - controls->lastPaint >= kRepaintIntervalMs;
    if (paint)
        controls->lastPaint = now;
    HoldPainting(controls, !paint);
    SendMessageW(controls->bar, PBM_STEPIT, 0, 0);
    wchar_t status[MAX_PATH];
    ComposeText(status, MAX_PATH, {L"Installing (", baseName, L")..."});
    SetWindowTextW(controls->status, status);
}

bool ExtractCurrentEntry(unzFile archive, ProgressControls *controls, const wchar_t *folder)
{
    char name[MAX_PATH];
    wchar_t *wideName = nullptr;
    if (ReadEntryWideName(archive, name, &wideName) != kFindingNone)
        return false;
    const wchar_t *baseName = wideName ? AfterLastSeparator(wideName) : L"";
    ShowEntryProgress(controls, baseName);
    // A folder entry, or one without a name, writes nothing.
    bool ok = !*baseName || WriteEntryFile(archive, folder, baseName);
    ReleaseBytes(wideName);
    return ok;
}

int ExtractEntries(unzFile archive, ProgressControls *controls)
{
    unz_global_info global;
    wchar_t folder[MAX_PATH];
    if (unzGetGlobalInfo(archive, &global) != UNZ_OK || BuildTargetFolder(folder) != kFindingNone ||
        !CheckEveryEntry(archive, global.number_entry, folder, nullptr))
        return 0;
    // The shared Languages folder is the client's; it has to exist already.
    if (!InstallerState.isLanguagePack && !CreateDirectoryTree(folder))
        return 0;
    for (uLong index = 0; index < global.number_entry; ++index) {
        if (!ExtractCurrentEntry(archive, controls, folder))
            return 0;
        if (index + 1 < global.number_entry && unzGoToNextFile(archive) != UNZ_OK)
            return 0;
    }
    return 1;
}

}  // namespace

int ExtractPackage(HWND dialog)
{
    unzFile archive = OpenPackageArchive();
    if (!archive)
        return 0;
    ProgressControls controls = FindProgressControls(dialog);
    int result = ExtractEntries(archive, &controls);
    HoldPainting(&controls, false);
    unzClose(archive);
    return result;
}

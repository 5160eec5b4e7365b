// Takes the installer's extraction apart for scripts/bench, on the packages
// bench_driver built: what one Wine server request and one WriteFile cost
// here, inflating at several buffer sizes, the walk over the entry names
// and the dialog's validation of 10,001 and of 65,537 entries, creating
// files directly or through a temporary file and a rename, in an empty
// folder and in a full one, and the installer's own ExtractPackage run in
// this process with no dialog to update, first into a new folder and then
// again over what it wrote, and the two folder renames of an upgrade.
// Prints "profile <what> <value> <unit>" lines.
// Usage: bench_profile <work folder>
#include "package_builder.h"
#include "process_helpers.h"

#include "app/installer_state.h"
#include "install/install_location.h"
#include "install/package_extraction.h"
#include "package/package_validation.h"

#include <stdio.h>
#include <unzip.h>
// After unzip.h, which it builds on.
#include <iowin32.h>

#include <string>
#include <vector>

namespace {

constexpr unsigned kEntryBytes = 100u * 1024u * 1024u;
constexpr int kFilesTimed = 1000;
// About the files already present, on average, while 10,000 are flattened into one folder.
constexpr int kFilesPresent = 5000;
const char kSmallData[500] = "small entry";

template <typename Work>
double TimeMs(Work work)
{
    double start = NowMs();
    work();
    return NowMs() - start;
}

void Say(const std::string &what, double value, const char *unit)
{
    printf("profile %s %.2f %s\n", what.c_str(), value, unit);
    fflush(stdout);
}

// SetEvent is one request to the server and its reply.
void ProfileServerRequest()
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const int calls = 20000;
    double ms = TimeMs([&] {
        for (int i = 0; i < calls; ++i)
            SetEvent(event);
    });
    CloseHandle(event);
    Say("server-request", ms * 1000.0 / calls, "us");
}

// 100 MiB written in blocks of each size, as the copy loops write it.
void ProfileWrites(const std::wstring &folder)
{
    std::wstring path = folder + L"\\writes.bin";
    for (DWORD size : {256u, 8192u}) {
        std::string block(size, 'x');
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD calls = kEntryBytes / size;
        double ms = TimeMs([&] {
            DWORD written = 0;
            for (DWORD i = 0; i < calls; ++i)
                WriteFile(file, block.data(), size, &written, nullptr);
        });
        CloseHandle(file);
        Say("writefile-" + std::to_string(size) + "-total", ms, "ms");
        Say("writefile-" + std::to_string(size) + "-per-call", ms * 1000.0 / calls, "us");
    }
    DeleteFileW(path.c_str());
}

unzFile OpenArchive(const std::wstring &path)
{
    zlib_filefunc64_def functions;
    fill_win32_filefunc64W(&functions);
    return unzOpen2_64(path.c_str(), &functions);
}

// Inflating only, into a buffer of each size that is thrown away.
void ProfileInflate(const std::wstring &package)
{
    unzFile archive = OpenArchive(package);
    if (!archive || unzLocateFile(archive, "images/huge.bmp", 0) != UNZ_OK)
        return;
    for (unsigned size : {256u, 8192u, 65536u}) {
        std::vector<char> buffer(size);
        double ms = TimeMs([&] {
            if (unzOpenCurrentFile(archive) != UNZ_OK)
                return;
            while (unzReadCurrentFile(archive, buffer.data(), size) > 0) {
            }
            unzCloseCurrentFile(archive);
        });
        Say("inflate-100MiB-buffer-" + std::to_string(size), ms, "ms");
    }
    unzClose(archive);
}

// What the install's pre-scan and the dialog's validation walk: every name.
void ProfileNameWalk(const std::wstring &package)
{
    unzFile archive = OpenArchive(package);
    if (!archive)
        return;
    unz_global_info global;
    unzGetGlobalInfo(archive, &global);
    double ms = TimeMs([&] {
        unzGoToFirstFile(archive);
        do {
            char name[MAX_PATH];
            unzGetCurrentFileInfo(archive, nullptr, name, sizeof name, nullptr, 0, nullptr, 0);
        } while (unzGoToNextFile(archive) == UNZ_OK);
    });
    unzClose(archive);
    std::string entries = std::to_string(global.number_entry) + "-entries";
    Say("name-walk-" + entries, ms, "ms");
    ResetInstallerState(package);
    Say("validate-package-" + entries, TimeMs([] { ValidatePackage(); }), "ms");
}

bool WriteSmallFile(const wchar_t *path)
{
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_ARCHIVE, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok = WriteFile(file, kSmallData, sizeof kSmallData, &written, nullptr) != FALSE;
    return CloseHandle(file) && ok;
}

// The installer's way: a temporary file beside the target, renamed over it.
bool WriteThroughTemporary(const std::wstring &folder, const std::wstring &target)
{
    wchar_t temporary[MAX_PATH];
    return GetTempFileNameW(folder.c_str(), L"sks", 0, temporary) && WriteSmallFile(temporary) &&
           MoveFileExW(temporary, target.c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::wstring NumberedPath(const std::wstring &folder, const wchar_t *stem, int number)
{
    wchar_t leaf[32];
    swprintf(leaf, 32, L"\\%ls%05d.txt", stem, number);
    return folder + leaf;
}

void TimeFileCreation(const std::wstring &folder, int present)
{
    std::string where = present ? "-among-" + std::to_string(present) : "-empty-folder";
    double direct = TimeMs([&] {
        for (int i = 0; i < kFilesTimed; ++i)
            WriteSmallFile(NumberedPath(folder, L"direct", i).c_str());
    });
    double renamed = TimeMs([&] {
        for (int i = 0; i < kFilesTimed; ++i)
            WriteThroughTemporary(folder, NumberedPath(folder, L"renamed", i));
    });
    Say("create-direct" + where, direct * 1000.0 / kFilesTimed, "us-per-file");
    Say("create-temporary-and-rename" + where, renamed * 1000.0 / kFilesTimed, "us-per-file");
}

void ProfileFileCreation(const std::wstring &folder)
{
    std::wstring files = folder + L"\\files";
    for (int present : {0, kFilesPresent}) {
        RemoveTree(files);
        CreateDirectoryW(files.c_str(), nullptr);
        for (int i = 0; i < present; ++i)
            WriteSmallFile(NumberedPath(files, L"present", i).c_str());
        TimeFileCreation(files, present);
    }
    RemoveTree(files);
}

// What an upgrade's put-in-place moment costs beyond the files of the
// user's own: the installed folder renamed aside and the new one renamed in.
void ProfileFolderSwap(const std::wstring &installed, const char *label)
{
    std::wstring aside = installed + L" aside";
    double ms = TimeMs([&] {
        MoveFileExW(installed.c_str(), aside.c_str(), 0);
        MoveFileExW(aside.c_str(), installed.c_str(), 0);
    });
    Say(std::string("two-folder-renames-") + label, ms * 1000.0, "us");
}

// The installer's code on its own: no observer takes the progress, so
// nothing is drawn and no other process is asked.
void ProfileExtraction(const std::wstring &folder, const std::wstring &package, const char *label)
{
    std::wstring client = folder + L"\\client";
    CreateDirectoryW(client.c_str(), nullptr);
    RemoveTree(client + L"\\Skins");
    SetClientPath(client);
    ResetInstallerState(package);
    if (!ValidatePackage() || !ResolveInstallBase())
        return;
    int result = 0;
    double ms = TimeMs([&] { result = ExtractPackage(); });
    if (result == kExtracted)
        Say(std::string("extract-package-in-process-") + label, ms, "ms");
    ms = TimeMs([&] { result = ExtractPackage(); });
    if (result == kExtracted)
        Say(std::string("upgrade-package-in-process-") + label, ms, "ms");
    ProfileFolderSwap(std::wstring(InstallerState.installBase) + InstallerState.packageName, label);
    SetCurrentDirectoryW(folder.c_str());
    RemoveTree(client);
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: bench_profile <work folder>\n");
        return 2;
    }
    std::wstring work = argv[1];
    std::wstring packages = work + L"\\packages";
    std::wstring folder = work + L"\\profile";
    RemoveTree(folder);
    CreateDirectoryW(folder.c_str(), nullptr);
    ProfileServerRequest();
    ProfileWrites(folder);
    ProfileInflate(packages + L"\\huge.sks");
    ProfileNameWalk(packages + L"\\many.sks");
    ProfileNameWalk(packages + L"\\65537.sks");
    ProfileFileCreation(folder);
    for (const char *shape : {"typical", "many", "huge"})
        ProfileExtraction(folder, packages + L"\\" + Widen(shape) + L".sks", shape);
    RemoveTree(folder);
    return 0;
}

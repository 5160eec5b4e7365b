// Test packages, byte patches, scratch folders and state resets.
#include "package_builder.h"

#include "base/heap_text.h"
#include "app/installer_state.h"
#include "package/package_validation.h"

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>
#include <iowin32.h>

#include <algorithm>
#include <functional>
#include <fstream>

namespace {

bool AddEntry(zipFile archive, const PackageEntry &entry)
{
    zip_fileinfo info = {};
    // Method 0 stores the bytes as they are; otherwise zlib deflates them at its default level.
    int method = entry.stored ? 0 : Z_DEFLATED;
    if (zipOpenNewFileInZip64(archive, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                              method, Z_DEFAULT_COMPRESSION, 0) != ZIP_OK)
        return false;
    // Empty data writes nothing, yet the entry still gets its headers.
    bool written = entry.data.empty() ||
                   zipWriteInFileInZip(archive, entry.data.data(), static_cast<unsigned>(entry.data.size())) == ZIP_OK;
    // The entry is closed even after a failed write, so the archive stays consistent for zipClose.
    return zipCloseFileInZip(archive) == ZIP_OK && written;
}

// Reads width bytes at `at`, least significant first: bytes 34 12 with width 2 give 0x1234.
uint32_t ReadLittleEndian(const std::string &bytes, size_t at, int width)
{
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

}  // namespace

bool BuildPackage(const std::wstring &path, const std::vector<PackageEntry> &entries)
{
    zlib_filefunc64_def functions;
    fill_win32_filefunc64W(&functions);
    // Uses the wide-path Win32 file functions, so paths outside the ANSI code page work; the file
    // is created anew.
    zipFile archive = zipOpen2_64(path.c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
    if (!archive)
        return false;
    bool ok = true;
    for (const PackageEntry &entry : entries)
        ok = ok && AddEntry(archive, entry);
    return zipClose(archive, nullptr) == ZIP_OK && ok;
}

bool BuildEmptyArchive(const std::wstring &path)
{
    // Four bytes of junk, then a 22-byte end-of-central-directory record with every field zero,
    // i.e. no entries: 26 bytes in all.
    return WriteFileBytes(path, "stub" + std::string("PK\x05\x06", 4) + std::string(18, '\0'));
}

std::string ReadFileBytes(const std::wstring &path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    // A missing file reads as empty.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFileBytes(const std::wstring &path, const std::string &bytes)
{
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

int PatchFileBytes(const std::wstring &path, const std::string &from, const std::string &to)
{
    std::string bytes = ReadFileBytes(path);
    int count = 0;
    // The next search starts past the bytes just inserted, so a replacement that contains `from`
    // is not matched again.
    for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size())) {
        bytes.replace(at, from.size(), to);
        ++count;
    }
    // -1 when the write fails; otherwise the number of replacements, 0 included.
    return WriteFileBytes(path, bytes) ? count : -1;
}

long EntryDataOffset(const std::wstring &path, int index)
{
    std::string bytes = ReadFileBytes(path);
    size_t at = 0;
    for (int i = 0;; ++i) {
        // Walks the local headers from the start of the file; stops with -1 at anything that is
        // not a full 30-byte header with the local signature.
        if (at + 30 > bytes.size() || bytes.compare(at, 4, "PK\x03\x04") != 0)
            return -1;
        // Name and extra lengths sit at 26 and 28; a first entry "a.txt" at 0 with no extra field
        // has its data at 30 + 5 = 35.
        size_t nameLength = ReadLittleEndian(bytes, at + 26, 2);
        size_t extraLength = ReadLittleEndian(bytes, at + 28, 2);
        size_t data = at + 30 + nameLength + extraLength;
        if (i == index)
            return static_cast<long>(data);
        // The next header follows the data, whose compressed size is at offset 18 of the local
        // header.
        at = data + ReadLittleEndian(bytes, at + 18, 4);
    }
}

std::string LittleEndian32(uint32_t value)
{
    // Example: 0x12345678 becomes bytes 78 56 34 12.
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

uint32_t Crc32Of(const std::string &data)
{
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(data.data()),
                                       static_cast<uInt>(data.size())));
}

bool CorruptEntryCrc(const std::wstring &path, const std::string &data)
{
    uint32_t crc = Crc32Of(data);
    // The CRC must appear exactly twice, once in the local header and once in the central one, so
    // data whose CRC turns up elsewhere in the file counts as a failure.
    return PatchFileBytes(path, LittleEndian32(crc), LittleEndian32(crc ^ 0x5A5A5A5Au)) == 2;
}

bool ClaimEntrySize(const std::wstring &path, const std::string &data, uint32_t claimed)
{
    std::string crc = LittleEndian32(Crc32Of(data));
    std::string size = LittleEndian32(static_cast<uint32_t>(data.size()));
    // CRC, compressed size and uncompressed size lie side by side in both headers; the pattern
    // matches only when the compressed size equals the data's length, as for a stored entry, and
    // only the uncompressed size is replaced.
    return PatchFileBytes(path, crc + size + size, crc + size + LittleEndian32(claimed)) == 2;
}

namespace {

// The header of the given signature that describes entry `index`: local
// headers follow each other with their data, central ones with their names.
size_t FindEntryHeader(const std::string &bytes, const char *signature, int index)
{
    // Counts signatures from the file's start, so entry 2 is the third occurrence; npos when there
    // are fewer.
    size_t at = bytes.find(signature);
    for (int i = 0; i < index && at != std::string::npos; ++i)
        at = bytes.find(signature, at + 4);
    return at;
}

void PutLittleEndian16(std::string *bytes, size_t at, uint16_t value)
{
    (*bytes)[at] = static_cast<char>(value & 0xFF);
    (*bytes)[at + 1] = static_cast<char>(value >> 8);
}

}  // namespace

bool RecodeEntry(const std::wstring &path, int index, uint16_t method, uint16_t flagBits)
{
    std::string bytes = ReadFileBytes(path);
    size_t local = FindEntryHeader(bytes, "PK\x03\x04", index);
    size_t central = FindEntryHeader(bytes, "PK\x01\x02", index);
    if (local == std::string::npos || central == std::string::npos || central + 12 > bytes.size())
        return false;
    // Flag and method: at 6 and 8 in a local header, at 8 and 10 in a central one.
    PutLittleEndian16(&bytes, local + 6, static_cast<uint16_t>(ReadLittleEndian(bytes, local + 6, 2) | flagBits));
    PutLittleEndian16(&bytes, local + 8, method);
    PutLittleEndian16(&bytes, central + 8, static_cast<uint16_t>(ReadLittleEndian(bytes, central + 8, 2) | flagBits));
    PutLittleEndian16(&bytes, central + 10, method);
    return WriteFileBytes(path, bytes);
}

bool ClaimEndlessExtra(const std::wstring &path, int index)
{
    std::string bytes = ReadFileBytes(path);
    size_t central = FindEntryHeader(bytes, "PK\x01\x02", index);
    if (central == std::string::npos || central + 32 > bytes.size())
        return false;
    // The extra field's length lies at 30 in a central header.
    PutLittleEndian16(&bytes, central + 30, 0xFFFF);
    return WriteFileBytes(path, bytes);
}

// Flips the first bytes of an entry's compressed data.
bool DamageEntryData(const std::wstring &path, int index)
{
    long offset = EntryDataOffset(path, index);
    std::string bytes = ReadFileBytes(path);
    // An offset of 0 or less, and data shorter than 6 bytes, fail without writing.
    if (offset <= 0 || offset + 6 > static_cast<long>(bytes.size()))
        return false;
    for (long i = offset; i < offset + 6; ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ 0xA5);
    return WriteFileBytes(path, bytes);
}

std::string Incompressible(size_t size)
{
    std::string data(size, '\0');
    // A shift-and-xor generator with a fixed seed, so the same size always gives the same bytes,
    // which deflate cannot shrink.
    uint32_t state = 2463534242u;
    for (char &byte : data) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state);
    }
    return data;
}

std::wstring Widen(const std::string &utf8)
{
    // The first call only measures; the second fills a buffer of that size.
    int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &text[0], units);
    return text;
}

std::string Narrow(const std::wstring &text)
{
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &utf8[0], bytes, nullptr, nullptr);
    return utf8;
}

void RemoveTree(const std::wstring &path)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring child = path + L"\\" + name;
            // Read-only entries are made normal first so that they can be deleted.
            SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(child);
            else
                DeleteFileW(child.c_str());
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    // The folder is removed last, once its contents are gone; failures along the way are ignored.
    RemoveDirectoryW(path.c_str());
}

std::wstring ScratchFolder()
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
    // Outside a running test the folder is "scratch".
    std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "scratch";
    for (char &c : name) {
        // Parameterised test names contain '/', which cannot stand in a folder name.
        if (c == '/')
            c = '_';
    }
    std::wstring root = std::wstring(temp) + L"skintests";
    CreateDirectoryW(root.c_str(), nullptr);
    std::wstring folder = root + L"\\" + Widen(name);
    // Whatever an earlier run of the same test left is deleted, so each call returns an empty
    // folder.
    RemoveTree(folder);
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

void ResetInstallerState(const std::wstring &path)
{
    // Releases what an earlier run left in the shared InstallerState before it is pointed at path
    // as a skin, not a language pack.
    ReleasePackMetadata();
    ReleaseString(&InstallerState.packagePath);
    InstallerState.isLanguagePack = 0;
    InstallerState.packagePath = DuplicateText(path.c_str());
}

void SetClientPath(const std::wstring &folder)
{
    HKEY key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Veltrane\\Veltrane", 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    // The size counts the terminating zero.
    RegSetValueExW(key, L"Path", 0, REG_SZ, reinterpret_cast<const BYTE *>(folder.c_str()),
                   static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

// Calls visit with the relative name (a folder's ending in '\\') and the
// full path of everything below folder.
static void WalkBelow(const std::wstring &folder, const std::wstring &prefix,
                      const std::function<void(const std::wstring &, const std::wstring &)> &visit)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        // A folder is reported before its contents.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            visit(prefix + name + L"\\", folder + L"\\" + name);
            WalkBelow(folder + L"\\" + name, prefix + name + L"\\", visit);
        } else {
            visit(prefix + name, folder + L"\\" + name);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

namespace {

// The record of installs changes with every install and holds times no test
// can foresee; tests of their own read it.
bool IsInstallRecord(const std::wstring &name)
{
    size_t leaf = name.rfind(L'\\');
    // Only the last part of the name is compared, without case, so the record is skipped in any
    // folder.
    return _wcsicmp(name.c_str() + (leaf == std::wstring::npos ? 0 : leaf + 1), L"~installed.record") == 0;
}

}  // namespace

std::vector<std::wstring> FilesBelow(const std::wstring &folder)
{
    std::vector<std::wstring> names;
    WalkBelow(folder, L"", [&](const std::wstring &name, const std::wstring &) {
        // Folders, whose names end in '\\', are left out; the names are sorted so that comparisons
        // do not depend on the order the file system returns them in.
        if (name.back() != L'\\' && !IsInstallRecord(name))
            names.push_back(name);
    });
    std::sort(names.begin(), names.end());
    return names;
}


FolderContents ContentsBelow(const std::wstring &folder)
{
    FolderContents contents;
    WalkBelow(folder, L"", [&](const std::wstring &name, const std::wstring &path) {
        if (!IsInstallRecord(name))
            contents[name] = name.back() == L'\\' ? "" : ReadFileBytes(path);
    });
    return contents;
}

// Test packages built on the spot with minizip's zip writer, byte patches
// for damaged ones, scratch folders inside the test prefix, and a reset of
// the program state between cases.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct PackageEntry {
    std::string name;   // bytes as stored, UTF-8 expected
    std::string data;
    bool stored = false;  // true: no compression, so data bytes sit in the file as is
};

// Writes a zip archive at path (any UTF-16 path). Returns false on failure.
bool BuildPackage(const std::wstring &path, const std::vector<PackageEntry> &entries);

// An archive without entries. minizip refuses one whose end record sits at
// offset 0, so a few bytes go before it, as a self-extracting stub would.
bool BuildEmptyArchive(const std::wstring &path);

std::string ReadFileBytes(const std::wstring &path);
bool WriteFileBytes(const std::wstring &path, const std::string &bytes);

// Replaces every occurrence of `from` in the file by `to` (same length);
// returns how many were replaced.
int PatchFileBytes(const std::wstring &path, const std::string &from, const std::string &to);

// Offset in the file of the first data byte of entry `index`, or -1.
long EntryDataOffset(const std::wstring &path, int index);

std::string LittleEndian32(uint32_t value);
uint32_t Crc32Of(const std::string &data);

// Gives an entry a wrong CRC in both of its headers, so that only the check
// after reading the data can notice.
bool CorruptEntryCrc(const std::wstring &path, const std::string &data);

// Makes a stored entry claim `claimed` bytes of uncompressed data in both of
// its headers, so that the archive stays self-consistent.
bool ClaimEntrySize(const std::wstring &path, const std::string &data, uint32_t claimed);

// Gives entry `index` another compression method and sets flag bits in both
// of its headers; its data stays as it was written.
bool RecodeEntry(const std::wstring &path, int index, uint16_t method, uint16_t flagBits = 0);

// Makes entry `index`'s central header claim 65,535 bytes of extra field,
// which in a small package run past its end.
bool ClaimEndlessExtra(const std::wstring &path, int index);

// Flips the first bytes of an entry's compressed data.
bool DamageEntryData(const std::wstring &path, int index);

// Bytes that deflate cannot shrink, the same for the same size.
std::string Incompressible(size_t size);

std::wstring Widen(const std::string &utf8);
std::string Narrow(const std::wstring &text);

// A fresh, empty folder under the prefix's temporary folder, named after
// the running test. Ends without a backslash.
std::wstring ScratchFolder();
void RemoveTree(const std::wstring &path);

// The client's "Path" setting in the prefix's registry.
void SetClientPath(const std::wstring &folder);

// Every file below a folder, relative to it ("sub\\name"), sorted. Both
// leave out the record of installs.
std::vector<std::wstring> FilesBelow(const std::wstring &folder);

// Every file (name and bytes) and every folder (name ending in '\\') below
// a folder, keyed by its path relative to it.
using FolderContents = std::map<std::wstring, std::string>;
FolderContents ContentsBelow(const std::wstring &folder);

// Frees the program state's strings and points packagePath at `path`.
void ResetInstallerState(const std::wstring &path = L"");

// What ships must start on a bare Windows: the programs import only DLLs
// that every Windows has. Read from the PE files' own import tables.
#include "dialog_driver.h"
#include "package_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

namespace {

const std::set<std::string> kSystemDlls = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "comctl32.dll",
    "shlwapi.dll",  "msvcrt.dll", "shell32.dll", "ole32.dll", "uxtheme.dll",
};

template <typename Record>
bool ReadRecord(const std::string &image, size_t at, Record *record)
{
    if (at > image.size() || image.size() - at < sizeof(Record))
        return false;
    memcpy(record, image.data() + at, sizeof(Record));
    return true;
}

// The file offset of a relative virtual address, through the section table.
size_t FileOffsetOf(const std::string &image, size_t sections, int count, DWORD rva)
{
    for (int i = 0; i < count; ++i) {
        IMAGE_SECTION_HEADER section;
        if (!ReadRecord(image, sections + i * sizeof section, &section))
            break;
        if (rva >= section.VirtualAddress && rva < section.VirtualAddress + section.SizeOfRawData)
            return rva - section.VirtualAddress + section.PointerToRawData;
    }
    return std::string::npos;
}

// The lower-cased names of the DLLs that a 32-bit PE file imports; empty
// when the file is no such image.
std::vector<std::string> ImportedDlls(const std::string &image)
{
    std::vector<std::string> names;
    IMAGE_DOS_HEADER dos;
    IMAGE_NT_HEADERS32 nt;
    if (!ReadRecord(image, 0, &dos) || !ReadRecord(image, dos.e_lfanew, &nt) || nt.Signature != IMAGE_NT_SIGNATURE)
        return names;
    size_t sections = dos.e_lfanew + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) + nt.FileHeader.SizeOfOptionalHeader;
    DWORD importRva = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    size_t at = FileOffsetOf(image, sections, nt.FileHeader.NumberOfSections, importRva);
    IMAGE_IMPORT_DESCRIPTOR descriptor;
    for (; ReadRecord(image, at, &descriptor) && descriptor.Name; at += sizeof descriptor) {
        size_t name = FileOffsetOf(image, sections, nt.FileHeader.NumberOfSections, descriptor.Name);
        if (name >= image.size())
            break;
        std::string dll(image.c_str() + name);
        std::transform(dll.begin(), dll.end(), dll.begin(), [](unsigned char c) { return std::tolower(c); });
        names.push_back(dll);
    }
    return names;
}

class ImportTable : public testing::TestWithParam<const wchar_t *> {};

TEST_P(ImportTable, NamesOnlySystemDlls)
{
    std::wstring program = SkinProgramPath();
    program = program.substr(0, program.rfind(L'\\') + 1) + GetParam();
    std::vector<std::string> dlls = ImportedDlls(ReadFileBytes(program));
    ASSERT_FALSE(dlls.empty()) << Narrow(program) << " is no 32-bit program with imports";
    EXPECT_NE(std::find(dlls.begin(), dlls.end(), "kernel32.dll"), dlls.end());
    for (const std::string &dll : dlls)
        EXPECT_TRUE(kSystemDlls.count(dll)) << Narrow(GetParam()) << " imports " << dll;
}

INSTANTIATE_TEST_SUITE_P(Programs, ImportTable, testing::Values(L"skin.exe", L"skinpack.exe"));

}  // namespace

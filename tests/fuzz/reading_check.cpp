// Checks, natively, how package reading asks for the package's bytes: a
// damaged header that sends minizip reading past the end, a few bytes at a
// time, must not become a read of the system's for every one of them, and
// must refuse the package.
#include "fuzz_support.h"
#include "install_oracle.h"

#include "app/installer_state.h"
#include "package/package_archive.h"
#include "package/package_validation.h"

#include <fault_plan.h>
#include <standins.h>

#include <stdio.h>

namespace {

wchar_t kPackagePath[] = L"/check/package.sks";

// The central header of the archive's only entry claims 65,535 bytes of
// extra field, which lie past the end of the file.
std::string PackageWithEndlessExtra()
{
    std::string bytes = ZipBytes({{"skin.xml", "<manifest type=\"skin\" name=\"Claim\"/>"}});
    size_t header = bytes.find("PK\x01\x02");
    if (header == std::string::npos)
        return "";
    bytes[header + 30] = '\xFF';
    bytes[header + 31] = '\xFF';
    return bytes;
}

}  // namespace

int main()
{
    std::string bytes = PackageWithEndlessExtra();
    InstallerState.packagePath = kPackagePath;
    ServeFileFromMemory(kPackagePath, bytes.data(), bytes.size());
    ResetFileCalls();
    CountPackageEntries();
    int accepted = ValidatePackage();
    unsigned reads = CountFileCalls(kCallRead);
    ReleaseStateStrings();
    ServeFileFromMemory(nullptr, nullptr, 0);
    // Two passes over a file of a few hundred bytes need a handful of reads,
    // and the header that runs past the end refuses the package.
    bool passed = !bytes.empty() && reads <= 16 && !accepted;
    printf("reading_check: a package damaged past its end (%s) took %u reads: %s\n", accepted ? "accepted" : "refused", reads,
           passed ? "passed" : "FAILED");
    return passed ? 0 : 1;
}

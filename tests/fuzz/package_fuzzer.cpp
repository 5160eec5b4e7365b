// Fuzzes whole packages: each input is served from memory as the package
// file, which is then counted and validated by path as the program does;
// nothing is written to disk. The input also serves as an entry name for
// the name rules.
#include "fuzz_support.h"

#include "app/installer_state.h"
#include "package/package_archive.h"
#include "package/package_validation.h"

#include <standins.h>

#include <stdlib.h>

namespace {

wchar_t kPackagePath[] = L"/fuzz/package.sks";

void CheckNameRules(const uint8_t *data, size_t size)
{
    char *name = TerminatedBytes(data, size);
    if (!name)
        return;
    IsSafeEntryName(name);
    HasManifestExtension(name);
    free(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CheckNameRules(data, size);
    InstallerState.packagePath = kPackagePath;
    ServeFileFromMemory(kPackagePath, data, size);
    DWORD entries = CountPackageEntries();
    int accepted = ValidatePackage();
    // An accepted package has entries and its manifest's name recorded.
    if (accepted && (entries == 0 || !InstallerState.manifestFileName))
        abort();
    ServeFileFromMemory(nullptr, nullptr, 0);
    ReleaseStateStrings();
    return 0;
}

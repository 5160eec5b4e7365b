// What an install keeps, drops and records, chosen once the pack is staged
// and before anything moves: by the record of what the installer put there
// before, a file of the old version that the user did not change goes when
// the new one drops it; one the user changed, or that no record names,
// stays, beside the new file of its name when the pack ships one. The new
// record is written then, under a name of its own, and takes the record's
// place with the landing (install_moves.h).
#pragma once

#include "install/install_record.h"
#include "install/install_staging.h"

#include <stdint.h>

// What the archive vouched for one file the pack writes.
struct PackFile {
    wchar_t *name;  // the base name
    uint64_t size;
    DWORD crc;
    size_t order;   // of the entries: a later one of a name wins
};

struct PackFiles {
    PackFile *files;
    size_t count;
    size_t capacity;
};

bool AddPackFile(PackFiles *files, const wchar_t *name, uint64_t size, DWORD crc);
void ReleasePackFiles(PackFiles *files);

struct PackLabel {
    RecordedType type;
    const wchar_t *name;
    const wchar_t *version;
};

// Chooses, journals and writes the new record. keptInPlace gets the old
// version's files the user changed that the new one drops. False, its
// cause noted, when the install cannot go on.
bool ChooseWhatStays(InstallStaging *staging, PackFiles *files, const PackLabel &label, NameSet *keptInPlace);

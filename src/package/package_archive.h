// Opening the package archive. Every pass opens it afresh through
// OpenPackageArchive and closes the handle itself with unzClose.
#pragma once

#include "package/package_findings.h"

#include <windows.h>
#include <unzip.h>

unzFile OpenPackageArchive();
DWORD CountPackageEntries();

// Reads the current entry's information and its name, terminated, into a
// MAX_PATH byte buffer. A name that would not fit with its terminator is
// kNameTooLong, and the buffer then holds as much of it as fits, so no
// caller ever sees an unterminated name.
PackageFinding ReadCurrentEntryName(unzFile archive, unz_file_info *info, char (&name)[MAX_PATH]);

// Where the chunks of an entry's data go: each read fills at most `room`
// bytes at `next`, and `take` then gets its count; take returns false to stop.
struct EntryDataSink {
    char *next;
    unsigned room;
    bool (*take)(EntryDataSink *sink, unsigned count);
    void *context;
};

// Reads the current entry's data to its end through the sink. Data is only
// believed whole once every stated byte was read and its CRC matched.
PackageFinding ReadCurrentEntryData(unzFile archive, EntryDataSink *sink);

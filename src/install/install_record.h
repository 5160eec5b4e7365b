// What the installs into a Skins folder put there: for each pack its type,
// name, version and folder, and for each of its files the size and CRC-32
// the archive vouched for and the last-write time it was left with, so
// that a file can be told unchanged without reading it. Kept in the Skins
// folder as `~installed.record`, plain UTF-8 text (README: "The record's
// format"). Anything at that name that does not read as a record (a
// folder, a link, a file of other text) is not the installer's: it is
// never trusted and never written.
#pragma once

#include <windows.h>

#include <stddef.h>
#include <stdint.h>

enum RecordedType { kRecordedSkin, kRecordedLanguage };

struct RecordedFile {
    wchar_t *name;       // below the pack's folder, '\' separated
    uint64_t size;
    DWORD crc;
    uint64_t writeTime;  // a FILETIME as one number
};

struct RecordedPack {
    RecordedType type;
    wchar_t *name;
    wchar_t *version;    // empty when the manifest names none
    wchar_t *where;      // below Skins: the skin's folder, or "Languages"
    RecordedFile *files;
    size_t fileCount;
    size_t fileCapacity;
};

struct InstallRecord {
    RecordedPack *packs;
    size_t count;
    size_t capacity;
};

// Why bytes are not a record, or a record cannot be written down.
enum RecordFlaw {
    kRecordSound,
    kRecordHeaderUnknown,
    kRecordLineTooLong,
    kRecordCutShort,
    kRecordTextAfterEnd,
    kRecordLineUnknown,
    kRecordFileOutsidePack,
    kRecordTypeUnknown,
    kRecordTextUnusable,
    kRecordFolderUnusable,
    kRecordFileNameUnusable,
    kRecordSizeUnusable,
    kRecordCrcUnusable,
    kRecordTimeUnusable,
    kRecordPackTwice,
    kRecordFileTwice,
    kRecordTooMany,
    kRecordTooLarge,
    kRecordNotAFile,
    kRecordOutOfMemory,
};

const char *DescribeRecordFlaw(RecordFlaw flaw);

struct RecordProblem {
    RecordFlaw flaw;    // kRecordSound where a system call failed
    size_t line;        // from 1; 0 for the record as a whole
    DWORD systemError;  // 0 where the flaw says why
};

extern const wchar_t kRecordName[];
// The record's path in a Skins folder given with its trailing separator;
// false when it would not fit.
bool ComposeRecordPath(const wchar_t *skinsFolder, wchar_t (&path)[MAX_PATH]);

// A whole record from bytes, or none: false with the first flaw and its
// line, the record then empty. Any bytes may come; nothing is trusted.
bool ParseInstallRecord(const unsigned char *bytes, size_t size, InstallRecord *record, RecordProblem *problem);
// The record as text, into a heap block the caller frees; the flaw that
// keeps it from being written down, or kRecordSound.
RecordFlaw RenderInstallRecord(const InstallRecord &record, unsigned char **bytes, size_t *size);

enum RecordReading { kRecordRead, kRecordAbsent, kRecordDamaged, kRecordUnread };
// kRecordAbsent: nothing bears the name, so nothing is recorded.
RecordReading ReadInstallRecord(const wchar_t *path, InstallRecord *record, RecordProblem *problem);
// Writes bytes as a new file at path, flushed; never over anything that
// stands there. A failed write leaves nothing behind and notes its cause.
bool WriteRecordBytes(const wchar_t *path, const unsigned char *bytes, size_t size);

// The same, through a file made for it; the caller closes it.
bool WriteRecordInto(HANDLE file, const wchar_t *path, const unsigned char *bytes, size_t size);

// Starts a pack of copies of the texts; false when out of memory.
bool StartRecordedPack(RecordedPack *pack, RecordedType type, const wchar_t *name, const wchar_t *version,
                       const wchar_t *where);
bool AddRecordedFile(RecordedPack *pack, const wchar_t *name, uint64_t size, DWORD crc, uint64_t writeTime);
void ReleaseRecordedPack(RecordedPack *pack);
void ReleaseInstallRecord(InstallRecord *record);

// A skin by its folder regardless of ASCII case, a language pack by its
// exact name; nullptr when it is not recorded.
RecordedPack *FindRecordedPack(const InstallRecord &record, RecordedType type, const wchar_t *name);
// Puts the pack in the record, taking what it holds, in place of the one
// it replaces or last. A file of its folder that another pack recorded is
// now this pack's: it wrote it last. False, the pack released, when out
// of memory.
bool RecordPack(InstallRecord *record, RecordedPack *pack);
// False when no such pack is recorded.
bool ForgetRecordedPack(InstallRecord *record, RecordedType type, const wchar_t *name);

// Where a recorded file's bytes stand now. Same size and last-write time
// is unchanged without reading; otherwise the bytes are read and their
// CRC-32 compared. A folder or a link at the name is changed: it is not
// the file the pack wrote. kFileUnknown when a call failed (its error set).
enum FileStanding { kFileUnchanged, kFileChanged, kFileMissing, kFileUnknown };
FileStanding CheckRecordedFile(const wchar_t *skinsFolder, const RecordedPack &pack, const RecordedFile &file);
// The CRC-32 and the count of the bytes a file holds now, read whole.
bool ReadFileCrc(const wchar_t *path, DWORD *crc, uint64_t *size);
// A file's size and last-write time as the record keeps them.
bool ReadFileStamp(const wchar_t *path, uint64_t *size, uint64_t *writeTime);

// The file-system calls of the native layer, counted, named and failed on
// request: a test counts the calls of a clean run, then fails call N with
// the error Windows gives there, and checks every path the run named and
// every handle it left open.
#pragma once

#include <windows.h>

enum FileCallKind {
    kCallCreateFolder,
    kCallRemoveFolder,
    kCallCreateFile,   // CreateFileW that may create or truncate
    kCallOpenFile,     // CreateFileW of an existing file or folder
    kCallRead,
    kCallWrite,
    kCallRename,
    kCallDelete,
    kCallList,         // FindFirstFileW
    kCallGetAttributes,
    kCallSetAttributes,
    kCallSetCurrentFolder,
    kFileCallKinds,
    kAnyFileCall = kFileCallKinds,
};

struct FileCall {
    FileCallKind kind;
    unsigned number;         // of all calls since ResetFileCalls, from 1
    const char *path;        // as the layer resolved it: UTF-8, '/' separated
    const char *secondPath;  // a rename's target, else nullptr
    DWORD failedWith;        // the planned error, or 0 when the call went ahead
};

const char *FileCallKindName(FileCallKind kind);

// The errors Windows gives for a call of this kind that fails for reasons of
// the disk, its rights or other programs; the first is the most common.
const DWORD *WindowsErrorsOf(FileCallKind kind, size_t *count);

// Zeroes the counts and drops any planned fault; the recorder stays.
void ResetFileCalls();
// Fails the nth call (from 1) of the kind, or of any kind, with the error;
// the call then changes nothing. Drops every other planned fault.
void FailFileCall(FileCallKind kind, unsigned nth, DWORD error);
// Plans one more fault (up to four at once): the nth call as above, then
// `repeats` further calls of the same kind on the same paths (a rename
// tried again, say); kFailAlways for a fault that stays.
const unsigned kFailAlways = 0xFFFFFFFFu;
void AddFileFault(FileCallKind kind, unsigned nth, DWORD error, unsigned repeats);

// In a child made by fork(): the parent's open files and searches are not
// the child's, as a new process has none; closes the copies and forgets them.
void ForgetInheritedHandles();
unsigned CountFileCalls(FileCallKind kind);

// Every call is shown to the recorder before it runs; nullptr stops it.
typedef void (*FileCallRecorder)(const FileCall &call, void *context);
void RecordFileCalls(FileCallRecorder recorder, void *context);

// Files and folder searches now open, and uses of handles that were not
// open (a second close, say) since the process started.
unsigned OpenHandleCount();
unsigned StrayHandleUses();

// Called by the layer's own calls: counts the call, shows it to the
// recorder and returns the error to fail it with, or 0.
DWORD TakeFileCall(FileCallKind kind, const char *path, const char *secondPath);
// TakeFileCall on one resolved path, which it frees, setting the error,
// when the call is to fail; false then.
bool TakeCallOn(FileCallKind kind, char *resolved);

// Counting, recording and failing the native layer's file-system calls.
#include "fault_plan.h"

#include <stdlib.h>

namespace {

struct KindInfo {
    const char *name;
    DWORD errors[4];  // the first most common; 0 ends the list early
};

// What Windows answers when a call of each kind fails for reasons outside
// the program: a full disk, missing rights, another program holding the
// file, or a folder that went away.
const KindInfo kKinds[kFileCallKinds] = {
    {"create folder", {ERROR_ACCESS_DENIED, ERROR_DISK_FULL, ERROR_PATH_NOT_FOUND}},
    {"remove folder", {ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED}},
    {"create file", {ERROR_ACCESS_DENIED, ERROR_DISK_FULL, ERROR_SHARING_VIOLATION, ERROR_PATH_NOT_FOUND}},
    {"open file", {ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED, ERROR_PATH_NOT_FOUND}},
    {"read", {ERROR_ACCESS_DENIED}},
    {"write", {ERROR_DISK_FULL, ERROR_ACCESS_DENIED}},
    {"rename", {ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED, ERROR_DISK_FULL}},
    {"delete", {ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED}},
    {"list", {ERROR_ACCESS_DENIED, ERROR_PATH_NOT_FOUND}},
    {"get attributes", {ERROR_ACCESS_DENIED, ERROR_PATH_NOT_FOUND}},
    {"set attributes", {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}},
    {"set current folder", {ERROR_ACCESS_DENIED, ERROR_PATH_NOT_FOUND}},
};

unsigned callCounts[kFileCallKinds + 1];
FileCallKind plannedKind = kAnyFileCall;
unsigned plannedCall;
DWORD plannedError;
FileCallRecorder recorder;
void *recorderContext;

}  // namespace

const char *FileCallKindName(FileCallKind kind)
{
    return kind < kFileCallKinds ? kKinds[kind].name : "any";
}

const DWORD *WindowsErrorsOf(FileCallKind kind, size_t *count)
{
    *count = 0;
    if (kind >= kFileCallKinds)
        return nullptr;
    while (*count < 4 && kKinds[kind].errors[*count])
        ++*count;
    return kKinds[kind].errors;
}

void ResetFileCalls()
{
    for (unsigned &count : callCounts)
        count = 0;
    plannedCall = 0;
}

void FailFileCall(FileCallKind kind, unsigned nth, DWORD error)
{
    plannedKind = kind;
    plannedCall = nth;
    plannedError = error;
}

unsigned CountFileCalls(FileCallKind kind)
{
    return callCounts[kind <= kAnyFileCall ? kind : kAnyFileCall];
}

void RecordFileCalls(FileCallRecorder record, void *context)
{
    recorder = record;
    recorderContext = context;
}

DWORD TakeFileCall(FileCallKind kind, const char *path, const char *secondPath)
{
    unsigned number = ++callCounts[kAnyFileCall];
    unsigned ofKind = ++callCounts[kind];
    bool fails = plannedCall != 0 && (plannedKind == kAnyFileCall ? number : ofKind) == plannedCall &&
                 (plannedKind == kAnyFileCall || plannedKind == kind);
    DWORD error = fails ? plannedError : 0;
    if (recorder)
        recorder({kind, number, path, secondPath, error}, recorderContext);
    return error;
}

bool TakeCallOn(FileCallKind kind, char *resolved)
{
    DWORD fault = TakeFileCall(kind, resolved, nullptr);
    if (!fault)
        return true;
    free(resolved);
    SetLastError(fault);
    return false;
}

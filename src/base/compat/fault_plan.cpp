// Counting, recording and failing the native layer's file-system calls.
#include "fault_plan.h"

#include <stdlib.h>
#include <string.h>

namespace {

struct KindInfo {
    const char *name;
    // The lists are read by WindowsErrorsOf; a test picks one of their errors to fail a call with.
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

struct PlannedFault {
    FileCallKind kind;
    unsigned nth;
    DWORD error;
    // Before the fault strikes, its paths are null and nth selects the call; once it has struck,
    // only repeats and the recorded paths decide.
    unsigned repeats;  // further calls of the kind on the same paths
    char *path;        // once it has struck
    char *secondPath;
};

// AddFileFault silently drops any fault beyond the fourth.
const size_t kPlanCapacity = 4;
// One counter per kind, plus a last one at kAnyFileCall that counts calls of every kind.
unsigned callCounts[kFileCallKinds + 1];
PlannedFault planned[kPlanCapacity];
size_t plannedCount;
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
    // The count stops at the first 0 or after four entries; "read", for example, gives 1.
    while (*count < 4 && kKinds[kind].errors[*count])
        ++*count;
    return kKinds[kind].errors;
}

void ResetFileCalls()
{
    for (unsigned &count : callCounts)
        count = 0;
    // The recorded paths are owned here and are freed before the plan is emptied.
    for (size_t i = 0; i < plannedCount; ++i) {
        free(planned[i].path);
        free(planned[i].secondPath);
    }
    plannedCount = 0;
}

void FailFileCall(FileCallKind kind, unsigned nth, DWORD error)
{
    unsigned counts[kFileCallKinds + 1];
    // The counts survive the reset, so nth is measured from the last ResetFileCalls and not from
    // this call; a call number already passed never strikes.
    memcpy(counts, callCounts, sizeof counts);
    ResetFileCalls();
    memcpy(callCounts, counts, sizeof counts);
    AddFileFault(kind, nth, error, 0);
}

void AddFileFault(FileCallKind kind, unsigned nth, DWORD error, unsigned repeats)
{
    if (plannedCount < kPlanCapacity)
        planned[plannedCount++] = {kind, nth, error, repeats, nullptr, nullptr};
}

unsigned CountFileCalls(FileCallKind kind)
{
    // Any value above kAnyFileCall reads the total.
    return callCounts[kind <= kAnyFileCall ? kind : kAnyFileCall];
}

void RecordFileCalls(FileCallRecorder record, void *context)
{
    recorder = record;
    recorderContext = context;
}

namespace {

bool SamePath(const char *left, const char *right)
{
    // Two null paths match each other; a null never matches a string.
    return (!left && !right) || (left && right && strcmp(left, right) == 0);
}

// The error a planned fault gives this call, or 0.
DWORD Strikes(PlannedFault *fault, FileCallKind kind, unsigned number, unsigned ofKind, const char *path,
              const char *secondPath)
{
    if (fault->path) {
        if (fault->repeats == 0 || fault->kind != kind || !SamePath(fault->path, path) ||
            !SamePath(fault->secondPath, secondPath))
            return 0;
        // A fault that has repeats left stays armed only for the same kind on the same pair of
        // paths; once its repeats reach 0 it returns 0 forever.
        if (fault->repeats != kFailAlways)
            --fault->repeats;
        return fault->error;
    }
    // A kAnyFileCall fault compares nth with the overall number, any other fault with its kind's
    // own count; for example, {kCallWrite, 3} strikes on the third write.
    bool strikes = (fault->kind == kAnyFileCall ? number : ofKind) == fault->nth &&
                   (fault->kind == kAnyFileCall || fault->kind == kind);
    if (!strikes)
        return 0;
    // A fault of any kind takes the kind it struck, so its repeats match only that kind from then
    // on.
    fault->kind = kind;
    fault->path = strdup(path ? path : "");
    fault->secondPath = secondPath ? strdup(secondPath) : nullptr;
    return fault->error;
}

}  // namespace

DWORD TakeFileCall(FileCallKind kind, const char *path, const char *secondPath)
{
    unsigned number = ++callCounts[kAnyFileCall];
    unsigned ofKind = ++callCounts[kind];
    DWORD error = 0;
    for (size_t i = 0; i < plannedCount; ++i) {
        // Every fault is consulted even after one has struck, so each can record its paths and
        // spend its strike; the first non-zero error is the one returned.
        DWORD struck = Strikes(&planned[i], kind, number, ofKind, path ? path : "", secondPath);
        if (!error)
            error = struck;
    }
    // The recorder sees each call, with the error it is to fail with, before the caller does any
    // real work.
    if (recorder)
        recorder({kind, number, path, secondPath, error}, recorderContext);
    return error;
}

bool TakeCallOn(FileCallKind kind, char *resolved)
{
    // On success the caller still owns the path; on failure it has been freed here.
    DWORD fault = TakeFileCall(kind, resolved, nullptr);
    if (!fault)
        return true;
    free(resolved);
    SetLastError(fault);
    return false;
}

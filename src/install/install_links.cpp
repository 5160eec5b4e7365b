// Each name of a path below the Skins folder, looked at in turn.
#include "install/install_links.h"

#include "base/heap_text.h"

bool IsLinkAttributes(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

namespace {

bool IsSeparator(wchar_t unit)
{
    return unit == L'\\' || unit == L'/';
}

enum Step { kStepThere, kStepAbsent, kStepLink, kStepUnknown };

Step StepAt(const wchar_t *path)
{
    DWORD attributes = GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return IsLinkAttributes(attributes) ? kStepLink : kStepThere;
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? kStepAbsent : kStepUnknown;
}

}  // namespace

LinkCrossing CrossingOf(const wchar_t *skins, const wchar_t *path)
{
    size_t start = TextLength(skins);
    if (!*path)
        return kNoLink;
    wchar_t way[MAX_PATH];
    if (!RangeEqualsIgnoringAsciiCase(path, start, skins) || !ComposeText(way, MAX_PATH, {path}))
        return kLinkUnknown;
    if (!way[start])
        return kNoLink;
    for (size_t end = start + 1;; ++end) {
        if (way[end] && !IsSeparator(way[end]))
            continue;
        wchar_t kept = way[end];
        way[end] = 0;
        Step step = StepAt(way);
        way[end] = kept;
        if (step == kStepLink || step == kStepUnknown)
            return step == kStepLink ? kThroughLink : kLinkUnknown;
        if (step == kStepAbsent || !kept)
            return kNoLink;
    }
}

LinkCrossing PlanCrossing(const InstallPlan *plan)
{
    LinkCrossing worst = kNoLink;
    for (const wchar_t *path : {plan->target, plan->staging, plan->backup, plan->createdParent}) {
        LinkCrossing crossing = CrossingOf(plan->skins, path);
        if (crossing == kThroughLink)
            return kThroughLink;
        if (crossing == kLinkUnknown)
            worst = kLinkUnknown;
    }
    return worst;
}

namespace {

// Gone, as a second look confirms: one failed call proves nothing.
bool IsAbsent(const wchar_t *path)
{
    DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
        return false;
    if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES)
        return false;
    error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

Standing HoldFolder(const wchar_t *path, const FileIdentity *identity, HANDLE *held)
{
    *held = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (*held == INVALID_HANDLE_VALUE) {
        if (IsAbsent(path))
            return kStandsNothing;
        // Refused: its identity, which anyone may read, tells another's folder
        // from one of the installer's that cannot be held for now.
        Standing standing = identity ? WhatStandsAt(path, *identity) : kStandsUnknown;
        return standing == kStandsThatOne ? kStandsUnknown : standing;
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(*held, &information)) {
        LetGo(held);
        return kStandsUnknown;
    }
    FileIdentity found = {information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
    bool folder = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                  !IsLinkAttributes(information.dwFileAttributes);
    if (folder && (!identity || (!IsNoIdentity(*identity) && SameIdentity(found, *identity))))
        return kStandsThatOne;
    LetGo(held);
    return kStandsAnother;
}

bool ClearReadOnly(const wchar_t *path)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION information;
    bool cleared = GetFileInformationByHandle(file, &information) &&
                   (IsLinkAttributes(information.dwFileAttributes) || SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL));
    DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    return cleared;
}

void LetGo(HANDLE *held)
{
    if (*held != INVALID_HANDLE_VALUE)
        CloseHandle(*held);
    *held = INVALID_HANDLE_VALUE;
}

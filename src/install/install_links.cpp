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

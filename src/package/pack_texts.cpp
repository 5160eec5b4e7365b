// The pack's caption, name line and author line, for the dialog and for the
// authors' tool, which shows what the dialog will show.
#include "package/pack_texts.h"

#include "app/installer_state.h"
#include "base/heap_text.h"

const wchar_t *PackTitle()
{
    return InstallerState.isLanguagePack ? L"Veltrane Language Installer" : L"Veltrane Skin Installer";
}

bool ComposeNameLine(wchar_t (&nameLine)[MAX_PATH], wchar_t (&caption)[MAX_PATH])
{
    if (!InstallerState.packageName)
        return false;
    const wchar_t *version = InstallerState.packageVersion ? InstallerState.packageVersion : L"";
    ComposeText(nameLine, MAX_PATH, {InstallerState.packageName, L" ", version});
    ComposeText(caption, MAX_PATH, {nameLine, L" - ", PackTitle()});
    return true;
}

bool ComposeAuthorLine(wchar_t (&line)[MAX_PATH])
{
    const wchar_t *author = InstallerState.packageAuthor;
    const wchar_t *updater = InstallerState.packageUpdatedBy;
    if (!author && !updater)
        return false;
    if (!author) {
        ComposeText(line, MAX_PATH, {L"Updated by ", updater});
        return true;
    }
    if (!updater || EqualsExactly(author, updater)) {
        ComposeText(line, MAX_PATH, {L"By ", author});
        return true;
    }
    // Each part is cut to its buffer first, as the dialog composes them apart.
    wchar_t byAuthor[MAX_PATH];
    wchar_t addition[MAX_PATH];
    ComposeText(byAuthor, MAX_PATH, {L"By ", author});
    ComposeText(addition, MAX_PATH, {L"; Updated by ", updater});
    ComposeText(line, MAX_PATH, {byAuthor, addition});
    return true;
}

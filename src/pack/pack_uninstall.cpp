// skinpack uninstall: each named pack removed as an install would replace
// it, by the record of what was installed. On Windows the skin leaves the
// client's skin list too, and the skin the client shows is never taken
// from under it.
#include "pack/pack_uninstall.h"

#include "app/installer_state.h"
#include "base/client_names.h"
#include "base/heap_text.h"
#include "install/install_cause.h"
#include "install/install_record.h"
#include "install/package_extraction.h"
#include "install/pack_removal.h"
#include "pack/pack_install.h"
#include "pack/pack_report.h"

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace {

const wchar_t kSkinPrefix[] = L"skin:";
const wchar_t kLanguagePrefix[] = L"language:";

struct RemovalOutcome {
    std::string name;
    const char *outcome;  // "uninstalled", "not installed", "refused" or "failed"
    std::vector<std::string> causes;
    std::string where;
    size_t removed;
    std::vector<std::string> kept;
};

// ---- The client's skin list ------------------------------------------------------

#ifdef _WIN32
// Whether the value names a file below the skin's folder.
bool IsEntryOf(const wchar_t *entry, const wchar_t *where)
{
    size_t length = TextLength(where);
    return RangeEqualsIgnoringAsciiCase(entry, length, where) && entry[length] == L'\\';
}

bool MarksActive(HKEY key, const wchar_t *name)
{
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof data;
    return RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(&data), &size) == ERROR_SUCCESS &&
           type == REG_DWORD && size == sizeof data && data == 1;
}

// The list's entries of the skin, whatever their data: each name and
// whether it marks the skin active.
std::vector<std::pair<std::wstring, bool>> EntriesOf(HKEY key, const wchar_t *where)
{
    std::vector<std::pair<std::wstring, bool>> entries;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD capacity = 256;
        LONG read = RegEnumValueW(key, index, name, &capacity, nullptr, nullptr, nullptr, nullptr);
        if (read == ERROR_MORE_DATA)
            continue;  // a name too long for any skin's manifest
        if (read != ERROR_SUCCESS)
            break;
        if (IsEntryOf(name, where))
            entries.push_back({name, MarksActive(key, name)});
    }
    return entries;
}

// The skin the running client shows cannot go from under it.
bool IsShownByClient(const wchar_t *where)
{
    HKEY key;
    if (!FindWindowW(kClientWindowClass, nullptr) ||
        RegOpenKeyExW(HKEY_CURRENT_USER, kSkinListKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    bool active = false;
    for (const auto &entry : EntriesOf(key, where))
        active = active || entry.second;
    RegCloseKey(key);
    return active;
}

// The entries whose manifest went with the skin; one the user kept stays listed.
void ForgetListedManifests(const wchar_t *where)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kSkinListKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return;
    for (const auto &entry : EntriesOf(key, where)) {
        wchar_t path[MAX_PATH];
        bool gone = ComposeText(path, MAX_PATH, {InstallerState.installBase, entry.first.c_str()}) &&
                    GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES &&
                    (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND);
        if (gone)
            RegDeleteValueW(key, entry.first.c_str());
    }
    RegCloseKey(key);
}
#else
// Natively there is no client to show a skin, and no list of its.
bool IsShownByClient(const wchar_t *)
{
    return false;
}

void ForgetListedManifests(const wchar_t *)
{
}
#endif

// ---- Telling the pack ------------------------------------------------------------

bool StartsWith(const wchar_t *text, const wchar_t *prefix, const wchar_t **rest)
{
    size_t length = TextLength(prefix);
    if (!RangeEqualsIgnoringAsciiCase(text, length, prefix))
        return false;
    *rest = text + length;
    return true;
}

// A skin by its folder, a language pack by its name; "skin:" or
// "language:" before the name tells a name that is both apart.
bool TellPack(const wchar_t *given, RecordedType *type, const wchar_t **name, RemovalOutcome *outcome)
{
    if (StartsWith(given, kSkinPrefix, name)) {
        *type = kRecordedSkin;
        return true;
    }
    if (StartsWith(given, kLanguagePrefix, name)) {
        *type = kRecordedLanguage;
        return true;
    }
    *name = given;
    wchar_t path[MAX_PATH];
    InstallRecord record = {};
    RecordProblem problem = {};
    bool read = ComposeRecordPath(InstallerState.installBase, path) &&
                ReadInstallRecord(path, &record, &problem) == kRecordRead;
    bool skin = read && FindRecordedPack(record, kRecordedSkin, given);
    bool language = read && FindRecordedPack(record, kRecordedLanguage, given);
    ReleaseInstallRecord(&record);
    *type = language && !skin ? kRecordedLanguage : kRecordedSkin;
    if (!skin || !language)
        return true;
    std::string text = ToUtf8(given);
    outcome->outcome = "refused";
    outcome->causes.push_back("both a skin's folder and a language pack bear the name " + text + ": say skin:" +
                              text + " or language:" + text);
    return false;
}

void TellKept(RemovalOutcome *outcome)
{
    const KeptFiles &kept = KeptByLastInstall();
    for (size_t i = 0; i < kept.count; ++i)
        outcome->kept.push_back(ToUtf8(kept.files[i].name));
}

void RemoveTold(RecordedType type, const wchar_t *name, RemovalOutcome *outcome)
{
    if (type == kRecordedSkin && IsShownByClient(name)) {
        outcome->outcome = "refused";
        outcome->causes.push_back("the running client shows this skin: choose another skin in the client, or "
                                  "close the client, then uninstall it");
        return;
    }
    RemovedPack removed;
    RemovalResult result = RemoveRecordedPack(type, name, &removed);
    if (result == kPackRemoved) {
        outcome->outcome = "uninstalled";
        wchar_t target[MAX_PATH];
        if (ComposeText(target, MAX_PATH, {InstallerState.installBase, removed.where}))
            outcome->where = DisplayedPath(target);
        outcome->removed = removed.filesRemoved;
        TellKept(outcome);
        if (type == kRecordedSkin)
            ForgetListedManifests(removed.where);
    } else if (result == kPackNotRecorded) {
        outcome->outcome = "not installed";
        outcome->causes.push_back(std::string("the record names no ") +
                                  (type == kRecordedSkin ? "skin in the folder " : "language pack ") + ToUtf8(name));
    } else {
        outcome->outcome = "failed";
        outcome->causes.push_back(CauseText(InstallFailureCause()));
    }
    AddLeftBehind(&outcome->causes);
}

RemovalOutcome UninstallOne(const wchar_t *given)
{
    RemovalOutcome outcome = {ToUtf8(given), "failed", {}, "", 0, {}};
    RecordedType type;
    const wchar_t *name;
    if (TellPack(given, &type, &name, &outcome))
        RemoveTold(type, name, &outcome);
    return outcome;
}

void PrintOutcome(const RemovalOutcome &outcome)
{
    std::string line = outcome.name + ": " + outcome.outcome;
    if (!outcome.where.empty())
        line += " from " + outcome.where + " (" + std::to_string(outcome.removed) +
                (outcome.removed == 1 ? " file removed)" : " files removed)");
    for (const std::string &kept : outcome.kept)
        line += "; kept " + kept;
    WriteOutcomeLine(line, outcome.causes);
}

// As install's list: each file kept, and as what; here always as itself.
std::string KeptAsJson(const std::vector<std::string> &kept)
{
    std::string list;
    for (const std::string &name : kept)
        list += (list.empty() ? "{\"file\": " : ", {\"file\": ") + JsonString(name) + ", \"as\": " + JsonString(name) + "}";
    return "[" + list + "]";
}

std::string OutcomeAsJson(const RemovalOutcome &outcome)
{
    std::string where = outcome.where.empty() ? "null" : JsonString(outcome.where);
    return "{\"pack\": " + JsonString(outcome.name) + ", \"outcome\": " + JsonString(outcome.outcome) +
           ", \"causes\": " + JsonList(outcome.causes) + ", \"target\": " + where +
           ", \"removed\": " + std::to_string(outcome.removed) + ", \"kept\": " + KeptAsJson(outcome.kept) + "}";
}

}  // namespace

int RunUninstall(const std::vector<const wchar_t *> &names, const wchar_t *clientFolder, bool json)
{
    if (!ResolveBase(clientFolder)) {
        WriteError("skinpack: the client folder is too long for its Skins folder\n");
        return 2;
    }
    std::vector<std::string> objects;
    int exitCode = 0;
    for (const wchar_t *name : names) {
        RemovalOutcome outcome = UninstallOne(name);
        if (std::string(outcome.outcome) != "uninstalled")
            exitCode = 1;
        if (json)
            objects.push_back(OutcomeAsJson(outcome));
        else
            PrintOutcome(outcome);
    }
    if (json)
        WriteJsonObjects(objects, names.size() > 1);
    return exitCode;
}

// skinpack installed: reads the record and looks at each recorded file,
// reading one only where its size or last-write time differs. What an
// ended install left is settled first, as install and uninstall do.
#include "pack/pack_installed.h"

#include "app/installer_state.h"
#include "install/install_cause.h"
#include "install/install_record.h"
#include "install/install_staging.h"
#include "pack/pack_install.h"
#include "pack/pack_report.h"

#include <string>
#include <vector>

namespace {

struct PackState {
    const RecordedPack *pack;
    std::vector<std::string> changed;
    std::vector<std::string> missing;
    std::vector<std::string> unread;  // "NAME: the system's error"
};

PackState LookAtPack(const RecordedPack &pack)
{
    PackState state = {&pack, {}, {}, {}};
    for (size_t i = 0; i < pack.fileCount; ++i) {
        std::string name = ToUtf8(pack.files[i].name);
        FileStanding standing = CheckRecordedFile(InstallerState.installBase, pack, pack.files[i]);
        // Checks each recorded file against the install base. A standing other than changed,
        // missing or unknown adds nothing, so that file counts as unchanged. For an unreadable
        // file, the error CheckRecordedFile left is read right away and kept with the name.
        if (standing == kFileChanged)
            state.changed.push_back(name);
        else if (standing == kFileMissing)
            state.missing.push_back(name);
        else if (standing == kFileUnknown)
            state.unread.push_back(name + ": " + SystemErrorText(GetLastError()));
    }
    return state;
}

const char *TypeName(RecordedType type)
{
    return type == kRecordedSkin ? "skin" : "language";
}

// Only exactly one takes the singular: Count(1, "file", "files") gives "1 file", while 0 gives "0
// files" and 3 gives "3 files".
std::string Count(size_t count, const char *one, const char *many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

void PrintNames(const char *label, const std::vector<std::string> &names)
{
    for (const std::string &name : names)
        WriteOut(std::string("  ") + label + ": " + name + "\n");
}

void PrintPack(const PackState &state)
{
    const RecordedPack &pack = *state.pack;
    // An empty version string prints "no version" rather than "version " with nothing after it.
    std::string version = *pack.version ? "version " + ToUtf8(pack.version) : "no version";
    // Example: a skin Blue, version 2.1, in Blue with 5 files, two of them gone, prints "skin
    // Blue, version 2.1, in Blue: 5 files, 2 missing", then one "  missing: NAME" line for each of
    // the two.
    std::string line = std::string(TypeName(pack.type)) + " " + ToUtf8(pack.name) + ", " + version + ", in " +
                       ToUtf8(pack.where) + ": " + Count(pack.fileCount, "file", "files");
    if (!state.changed.empty())
        line += ", " + std::to_string(state.changed.size()) + " changed";
    if (!state.missing.empty())
        line += ", " + std::to_string(state.missing.size()) + " missing";
    if (!state.unread.empty())
        line += ", " + std::to_string(state.unread.size()) + " unread";
    // Only a pack whose three lists are all empty earns this ending; any changed, missing or
    // unread file replaces it with the counts above.
    if (state.changed.empty() && state.missing.empty() && state.unread.empty())
        line += ", all as installed";
    WriteOut(line + "\n");
    PrintNames("changed", state.changed);
    PrintNames("missing", state.missing);
    PrintNames("cannot be read", state.unread);
}

// Unlike the text line, an empty version stays "" here. All three lists are always present, empty
// ones as [], so a script need not test for absent keys.
std::string PackAsJson(const PackState &state)
{
    const RecordedPack &pack = *state.pack;
    return std::string("{\"type\": \"") + TypeName(pack.type) + "\", \"name\": " + JsonString(ToUtf8(pack.name)) +
           ", \"version\": " + JsonString(ToUtf8(pack.version)) + ", \"where\": " +
           JsonString(ToUtf8(pack.where)) + ", \"files\": " + std::to_string(pack.fileCount) +
           ", \"changed\": " + JsonList(state.changed) + ", \"missing\": " + JsonList(state.missing) +
           ", \"unread\": " + JsonList(state.unread) + "}";
}

std::string RecordAsJson(const std::string &path, bool recorded, const std::vector<PackState> &states)
{
    std::string packs;
    // No comma before the first object, and each object goes on its own line indented two spaces;
    // with no packs the array closes as "[]" on the same line.
    for (const PackState &state : states)
        packs += (packs.empty() ? "\n  " : ",\n  ") + PackAsJson(state);
    return "{\"record\": " + JsonString(path) + ", \"recorded\": " + (recorded ? "true" : "false") +
           ", \"packs\": [" + packs + (packs.empty() ? "]}" : "\n]}");
}

// Why the record cannot be used, in the installer's words.
std::string RecordProblemText(const std::string &path, RecordReading reading, const RecordProblem &problem)
{
    // An unread record carries the system's words for the error kept in the problem. Otherwise the
    // record is damaged, and the "line N: " prefix appears only when the problem names a nonzero
    // line.
    if (reading == kRecordUnread)
        return "the install record " + path + " cannot be read: " + SystemErrorText(problem.systemError);
    std::string where = problem.line ? "line " + std::to_string(problem.line) + ": " : "";
    return "the install record " + path + " does not read as one: " + where + DescribeRecordFlaw(problem.flaw);
}

void Report(const std::string &path, bool recorded, const InstallRecord &record, bool json)
{
    // Every pack is looked at before anything is written, so the JSON and the text are built from
    // the same lists.
    std::vector<PackState> states;
    for (size_t i = 0; i < record.count; ++i)
        states.push_back(LookAtPack(record.packs[i]));
    if (json) {
        WriteOut(RecordAsJson(path, recorded, states) + "\n");
    } else if (!recorded) {
        WriteOut("no pack recorded: nothing bears " + path + "\n");
    } else {
        WriteOut(path + ": " + Count(record.count, "pack", "packs") + " recorded\n");
        for (const PackState &state : states)
            PrintPack(state);
    }
}

// Until an ended install is settled, the record may name a landing that
// the next install undoes, and its files would all look changed. Where it
// cannot be settled (a folder this user may not write) the record is
// listed as it stands, and standard error says why.
void SettleFirst()
{
    // Clears whatever an earlier call left as the failure cause and as the folders left behind, so
    // only what this settling finds is reported.
    ForgetInstallCause();
    ForgetLeftBehind();
    std::vector<std::string> causes;
    // Failing to settle is not fatal: the cause goes to standard error and the listing goes on.
    if (SettleEndedInstall(InstallerState.installBase) != kStagingReady)
        causes.push_back("an install that ended here may be unsettled: " + CauseText(InstallFailureCause()));
    AddLeftBehind(&causes);
    for (const std::string &cause : causes)
        WriteError("skinpack: " + cause + "\n");
}

}  // namespace

// Returns false with a problem only when the base path is too long or the record reads as damaged
// or unread. Any other reading that is not kRecordRead is reported with recorded false and still
// returns true.
bool RunInstalled(const wchar_t *clientFolder, bool json, std::string *problem)
{
    wchar_t path[MAX_PATH];
    if (!ResolveBase(clientFolder) || !ComposeRecordPath(InstallerState.installBase, path)) {
        *problem = "the client folder is too long for its Skins folder";
        return false;
    }
    // Settling must come before the read, so that the record read reflects what the settled
    // install left, not a landing the next install would undo.
    SettleFirst();
    InstallRecord record;
    RecordProblem flaw;
    RecordReading reading = ReadInstallRecord(path, &record, &flaw);
    if (reading == kRecordDamaged || reading == kRecordUnread) {
        *problem = RecordProblemText(DisplayedPath(path), reading, flaw);
        return false;
    }
    Report(DisplayedPath(path), reading == kRecordRead, record, json);
    ReleaseInstallRecord(&record);
    return true;
}

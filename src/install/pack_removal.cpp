// The removal runs as an install of no files whose record forgets the pack:
// the old folder goes aside, an empty one takes its place and the user's
// files follow into it, so that an end at any call is undone or finished
// by the next install, as for an upgrade.
#include "install/pack_removal.h"

#include "app/installer_state.h"
#include "base/heap_text.h"
#include "install/install_cause.h"
#include "install/install_choices.h"
#include "install/package_extraction.h"

namespace {

// The pack as the record names it before the lock is taken; under the lock
// the choice finds it again, or finds it gone.
RemovalResult FindPack(RecordedType type, const wchar_t *name, RecordedPack *found)
{
    wchar_t path[MAX_PATH];
    InstallRecord record = {};
    RecordProblem problem = {};
    if (!ComposeRecordPath(InstallerState.installBase, path))
        return kPackNotRecorded;
    RecordReading reading = ReadInstallRecord(path, &record, &problem);
    if (reading == kRecordUnread || reading == kRecordDamaged) {
        SetLastError(reading == kRecordDamaged ? ERROR_INVALID_DATA : problem.systemError);
        NoteSystemFailure(path);
        return kRemovalFailed;
    }
    const RecordedPack *pack = reading == kRecordRead ? FindRecordedPack(record, type, name) : nullptr;
    RemovalResult result = kPackNotRecorded;
    if (pack)
        result = StartRecordedPack(found, pack->type, pack->name, pack->version, pack->where) ? kPackRemoved
                                                                                               : kRemovalFailed;
    ReleaseInstallRecord(&record);
    return result;
}

RemovalResult RemoveFound(const RecordedPack &pack, RemovedPack *removed)
{
    wchar_t target[MAX_PATH];
    if (!ComposeText(target, MAX_PATH, {InstallerState.installBase, pack.where}) ||
        !ComposeText(removed->where, MAX_PATH, {pack.where})) {
        NoteFinding(kFolderPathTooLong, pack.where);
        return kRemovalFailed;
    }
    NameSet none = {};
    InstallStaging staging;
    StagingOutcome begun =
        BeginStaging(&staging, InstallerState.installBase, target, pack.type == kRecordedLanguage, &none, 0);
    PackFiles files = {};
    NameSet keptInPlace = {};
    PackLabel label = {pack.type, pack.name, pack.version, true};
    Choice choice = begun == kStagingReady ? ChooseWhatStays(&staging, &files, label, &keptInPlace) : kChoiceFailed;
    bool landed = choice == kChosen && PutStagingInPlace(&staging);
    if (landed) {
        removed->filesRemoved = staging.plan.dropped.count;
        KeepReport(staging.plan.kept, keptInPlace);
    }
    ReleaseNames(&keptInPlace);
    EndStaging(&staging, landed);
    if (begun == kStagingStopped)
        return kRemovalStopped;
    if (choice == kNotRecorded)
        return kPackNotRecorded;
    return landed ? kPackRemoved : kRemovalFailed;
}

}  // namespace

RemovalResult RemoveRecordedPack(RecordedType type, const wchar_t *name, RemovedPack *removed)
{
    *removed = {};
    ForgetInstallCause();
    ForgetLeftBehind();
    ForgetKeptReport();
    RecordedPack pack = {};
    RemovalResult result = FindPack(type, name, &pack);
    // An uninstall that was ended may have taken the pack out of the record
    // already: what it left is settled before the pack is called not installed.
    if (result == kPackNotRecorded) {
        StagingOutcome settled = SettleEndedInstall(InstallerState.installBase);
        if (settled != kStagingReady)
            return settled == kStagingStopped ? kRemovalStopped : kRemovalFailed;
        result = FindPack(type, name, &pack);
    }
    if (result == kPackRemoved)
        result = RemoveFound(pack, removed);
    ReleaseRecordedPack(&pack);
    return result;
}

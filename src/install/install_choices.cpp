// The choices are made once, journaled, and only then acted on, so that an
// undo after a crash knows where each kept file went. A file is told
// unchanged by the record; one no record vouches for is kept unless its
// bytes are the pack's own, so that nothing the user made is lost to a
// record that is missing, damaged or out of date.
#include "install/install_choices.h"

#include "base/heap_text.h"
#include "install/folder_walk.h"
#include "install/install_cause.h"
#include "install/install_observer.h"

#include <stdlib.h>

namespace {

const wchar_t kKeptSuffix[] = L".yours";
const unsigned kKeptNamesTried = 99;
const wchar_t *const kNewRecordNames[] = {L"~installed1.new", L"~installed2.new", L"~installed3.new",
                                          L"~installed4.new", L"~installed5.new", L"~installed6.new"};
const wchar_t *const kOldRecordNames[] = {L"~installed1.old", L"~installed2.old", L"~installed3.old",
                                          L"~installed4.old", L"~installed5.old", L"~installed6.old"};
const size_t kRecordNamesTried = sizeof kNewRecordNames / sizeof kNewRecordNames[0];

int ComparePackFiles(const void *left, const void *right)
{
    const PackFile *a = static_cast<const PackFile *>(left);
    const PackFile *b = static_cast<const PackFile *>(right);
    int order = CompareFoldedNames(a->name, b->name);
    if (order != 0)
        return order;
    return a->order < b->order ? -1 : (a->order > b->order ? 1 : 0);
}

// The last entry of the name, the one whose file stands; sorted files.
const PackFile *FindPackFile(const PackFiles &files, const wchar_t *name)
{
    size_t low = 0;
    size_t high = files.count;
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        if (CompareFoldedNames(files.files[middle].name, name) <= 0)
            low = middle + 1;
        else
            high = middle;
    }
    if (low == 0 || CompareFoldedNames(files.files[low - 1].name, name) != 0)
        return nullptr;
    return &files.files[low - 1];
}

int CompareRecordedFiles(const void *left, const void *right)
{
    return CompareFoldedNames(static_cast<const RecordedFile *>(left)->name,
                              static_cast<const RecordedFile *>(right)->name);
}

const RecordedFile *FindRecordedFile(const RecordedPack &pack, const wchar_t *name)
{
    size_t low = 0;
    size_t high = pack.fileCount;
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        int order = CompareFoldedNames(pack.files[middle].name, name);
        if (order == 0)
            return &pack.files[middle];
        if (order < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return nullptr;
}

bool IsFree(const wchar_t *path)
{
    if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES)
        return false;
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

struct Choosing {
    InstallPlan *plan;
    const PackFiles *files;
    InstallRecord *record;  // null when the install does not record
    RecordedPack *old;      // the pack's entry before, or null
    NameSet *keptInPlace;
    NameSet taken;          // names chosen for kept files
};

// Where a file stays beside the pack's of its name: a free name in the
// folder that the pack does not write and no other kept file takes.
bool ChooseKeptName(Choosing *choosing, const wchar_t *name)
{
    const InstallPlan *plan = choosing->plan;
    for (unsigned attempt = 1; attempt <= kKeptNamesTried; ++attempt) {
        wchar_t number[4] = {};
        if (attempt > 1) {
            number[attempt >= 10 ? 1 : 0] = static_cast<wchar_t>(L'0' + attempt % 10);
            if (attempt >= 10)
                number[0] = static_cast<wchar_t>(L'0' + attempt / 10);
        }
        wchar_t keptAs[MAX_PATH];
        wchar_t path[MAX_PATH];
        if (!ComposeText(keptAs, MAX_PATH, {name, kKeptSuffix, number}) ||
            !ComposeText(path, MAX_PATH, {plan->target, L"\\", keptAs}))
            break;
        if (HasName(plan->names, keptAs) || HasName(choosing->taken, keptAs) || !IsFree(path))
            continue;
        return AddName(&choosing->taken, keptAs) && AddKeptFile(&choosing->plan->kept, name, keptAs);
    }
    SetLastError(ERROR_FILE_EXISTS);
    NoteSystemFailure(name);
    return false;
}

// The entry that vouches for a file of the folder, and the pack it is in.
const RecordedFile *FindOwnedFile(const Choosing &choosing, const wchar_t *name, const RecordedPack **owner)
{
    *owner = nullptr;
    if (!choosing.record)
        return nullptr;
    if (choosing.plan->kind != kSharedInstall) {
        *owner = choosing.old;
        return choosing.old ? FindRecordedFile(*choosing.old, name) : nullptr;
    }
    for (size_t i = 0; i < choosing.record->count; ++i) {
        const RecordedPack &pack = choosing.record->packs[i];
        const RecordedFile *file = pack.type == kRecordedLanguage ? FindRecordedFile(pack, name) : nullptr;
        if (file) {
            *owner = &pack;
            return file;
        }
    }
    return nullptr;
}

enum Likeness { kSameBytes, kOtherBytes, kLikenessUnknown };

Likeness CompareWithPack(const wchar_t *path, const PackFile &packFile)
{
    uint64_t size = 0, writeTime = 0;
    DWORD crc = 0;
    if (!ReadFileStamp(path, &size, &writeTime) || (size == packFile.size && !ReadFileCrc(path, &crc, &size))) {
        NoteSystemFailure(path);
        return kLikenessUnknown;
    }
    return size == packFile.size && crc == packFile.crc ? kSameBytes : kOtherBytes;
}

// A file of the folder that the pack ships: replaced when the record
// vouches for it or its bytes are the pack's, otherwise kept beside.
bool ChooseForShipped(Choosing *choosing, const wchar_t *name, const wchar_t *path)
{
    const RecordedPack *owner = nullptr;
    const RecordedFile *recorded = FindOwnedFile(*choosing, name, &owner);
    if (recorded) {
        FileStanding standing = CheckRecordedFile(choosing->plan->skins, *owner, *recorded);
        if (standing == kFileUnknown) {
            NoteSystemFailure(path);
            return false;
        }
        if (standing == kFileUnchanged)
            return true;
    }
    const PackFile *packFile = FindPackFile(*choosing->files, name);
    Likeness likeness = packFile ? CompareWithPack(path, *packFile) : kOtherBytes;
    if (likeness == kLikenessUnknown)
        return false;
    return likeness == kSameBytes || ChooseKeptName(choosing, name);
}

// A file the old version wrote that the new one does not: it goes when
// unchanged, and is the user's from now on when changed.
bool ChooseForDropped(Choosing *choosing, const RecordedFile &recorded)
{
    FileStanding standing = CheckRecordedFile(choosing->plan->skins, *choosing->old, recorded);
    if (standing == kFileUnknown) {
        NoteSystemFailure(recorded.name);
        return false;
    }
    if (standing == kFileUnchanged)
        return AddName(&choosing->plan->dropped, recorded.name);
    return standing != kFileChanged || AddName(choosing->keptInPlace, recorded.name);
}

bool IsPlainFile(const wchar_t *path)
{
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES &&
           !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

bool ChooseForFile(Choosing *choosing, const wchar_t *name)
{
    wchar_t path[MAX_PATH];
    if (!ComposeText(path, MAX_PATH, {choosing->plan->target, L"\\", name}) || !IsPlainFile(path))
        return true;
    KeepAnswering();
    if (HasName(choosing->plan->names, name))
        return ChooseForShipped(choosing, name, path);
    const RecordedFile *recorded = choosing->old ? FindRecordedFile(*choosing->old, name) : nullptr;
    return !recorded || ChooseForDropped(choosing, *recorded);
}

// An upgrade looks at every file of the old folder; a language pack at its
// own files and those of their names in Languages.
bool ChooseForFolder(Choosing *choosing)
{
    InstallPlan *plan = choosing->plan;
    NameSet present = {};
    bool chosen = true;
    if (plan->kind == kUpgrade) {
        chosen = ListFolder(plan->target, &present);
    } else if (plan->kind == kSharedInstall) {
        for (size_t i = 0; chosen && i < plan->names.count; ++i)
            chosen = AddName(&present, plan->names.names[i]);
        for (size_t i = 0; chosen && choosing->old && i < choosing->old->fileCount; ++i)
            chosen = AddName(&present, choosing->old->files[i].name);
        SortNames(&present);
    }
    for (size_t i = 0; chosen && i < present.count; ++i)
        chosen = ChooseForFile(choosing, present.names[i]);
    ReleaseNames(&present);
    SortNames(&plan->dropped);
    SortKeptFiles(&plan->kept);
    return chosen;
}

// The target below Skins as the record names it, with Windows' separators.
void WhereBelowSkins(const InstallPlan *plan, wchar_t (&where)[MAX_PATH])
{
    ComposeText(where, MAX_PATH, {plan->target + TextLength(plan->skins)});
    for (wchar_t *unit = where; *unit; ++unit) {
        if (*unit == L'/')
            *unit = L'\\';
    }
}

// The pack as the record will hold it: each file the archive vouched for,
// with the last-write time it was staged with, which the landing keeps.
bool DescribePack(const InstallPlan *plan, const PackFiles &files, const PackLabel &label, RecordedPack *pack)
{
    wchar_t where[MAX_PATH];
    WhereBelowSkins(plan, where);
    if (!StartRecordedPack(pack, label.type, label.name, label.version, where))
        return false;
    for (size_t i = 0; i < plan->names.count; ++i) {
        const wchar_t *name = plan->names.names[i];
        const PackFile *file = FindPackFile(files, name);
        wchar_t staged[MAX_PATH];
        uint64_t size = 0, writeTime = 0;
        if (!file || !ComposeText(staged, MAX_PATH, {plan->staging, L"\\", name}) ||
            !ReadFileStamp(staged, &size, &writeTime)) {
            NoteSystemFailure(staged);
            return false;
        }
        if (!AddRecordedFile(pack, name, file->size, file->crc, writeTime))
            return false;
    }
    return true;
}

void SortEveryPack(InstallRecord *record)
{
    for (size_t i = 0; i < record->count; ++i) {
        RecordedPack &pack = record->packs[i];
        if (pack.fileCount > 1)
            qsort(pack.files, pack.fileCount, sizeof(RecordedFile), CompareRecordedFiles);
    }
}

bool ChooseRecordNames(InstallPlan *plan)
{
    for (size_t i = 0; i < kRecordNamesTried; ++i) {
        if (!ComposeText(plan->recordNew, MAX_PATH, {plan->skins, kNewRecordNames[i]}) ||
            !ComposeText(plan->recordAside, MAX_PATH, {plan->skins, kOldRecordNames[i]}))
            break;
        if (IsFree(plan->recordNew) && IsFree(plan->recordAside))
            return true;
    }
    plan->recordNew[0] = 0;
    plan->recordAside[0] = 0;
    SetLastError(ERROR_FILE_EXISTS);
    NoteSystemFailure(kNewRecordNames[0]);
    return false;
}

// The new record is made empty and proven in the journal before a byte of
// it is written, so that whatever stands at its name is known for the
// installer's own after any end.
bool WriteNewRecord(InstallStaging *staging, const unsigned char *bytes, size_t size)
{
    InstallPlan *plan = &staging->plan;
    HANDLE file = CreateFileW(plan->recordNew, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        NoteSystemFailure(plan->recordNew);
        return false;
    }
    bool written = ReadIdentity(plan->recordNew, &plan->recordNewId);
    if (!written)
        NoteSystemFailure(plan->recordNew);
    written = written && RecordRecordIdentity(&staging->journal, plan) &&
              WriteRecordInto(file, plan->recordNew, bytes, size);
    CloseHandle(file);
    return written;
}

// The record as it will stand once the install landed, written aside.
bool PrepareRecord(InstallStaging *staging, InstallRecord *record, RecordedPack *pack)
{
    InstallPlan *plan = &staging->plan;
    if (!RecordPack(record, pack)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        NoteSystemFailure(plan->recordNew);
        return false;
    }
    unsigned char *bytes = nullptr;
    size_t size = 0;
    RecordFlaw flaw = RenderInstallRecord(*record, &bytes, &size);
    if (flaw != kRecordSound) {
        SetLastError(flaw == kRecordOutOfMemory ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_DATA);
        NoteSystemFailure(plan->recordNew);
        return false;
    }
    bool written = RecordChoices(&staging->journal, plan) && WriteNewRecord(staging, bytes, size);
    ReleaseBytes(bytes);
    return written;
}

// The record before the install, when there is one the installer may write
// over; a record that does not read as one is not its own and stays.
bool ReadRecordBefore(InstallPlan *plan, InstallRecord *record, bool *recording)
{
    wchar_t path[MAX_PATH];
    RecordProblem problem = {};
    *recording = false;
    if (!ComposeRecordPath(plan->skins, path))
        return true;
    RecordReading reading = ReadInstallRecord(path, record, &problem);
    if (reading == kRecordUnread) {
        SetLastError(problem.systemError);
        NoteSystemFailure(path);
        return false;
    }
    if (reading == kRecordDamaged)
        return true;
    if (reading == kRecordRead && !ReadIdentity(path, &plan->recordOldId)) {
        NoteSystemFailure(path);
        return false;
    }
    *recording = true;
    return ChooseRecordNames(plan);
}

}  // namespace

bool AddPackFile(PackFiles *files, const wchar_t *name, uint64_t size, DWORD crc)
{
    if (files->count == files->capacity) {
        size_t grown = files->capacity ? files->capacity * 2 : 64;
        PackFile *larger = static_cast<PackFile *>(AllocateBytes(grown * sizeof(PackFile)));
        if (!larger)
            return false;
        for (size_t i = 0; i < files->count; ++i)
            larger[i] = files->files[i];
        ReleaseBytes(files->files);
        files->files = larger;
        files->capacity = grown;
    }
    PackFile file = {DuplicateText(name), size, crc, files->count};
    if (!file.name)
        return false;
    files->files[files->count++] = file;
    return true;
}

void ReleasePackFiles(PackFiles *files)
{
    for (size_t i = 0; i < files->count; ++i)
        ReleaseBytes(files->files[i].name);
    ReleaseBytes(files->files);
    *files = {};
}

bool ChooseWhatStays(InstallStaging *staging, PackFiles *files, const PackLabel &label, NameSet *keptInPlace)
{
    InstallPlan *plan = &staging->plan;
    if (files->count > 1)
        qsort(files->files, files->count, sizeof(PackFile), ComparePackFiles);
    InstallRecord record = {};
    RecordedPack pack = {};
    bool recording = false;
    bool chosen = ReadRecordBefore(plan, &record, &recording);
    if (chosen && recording) {
        SortEveryPack(&record);
        wchar_t where[MAX_PATH];
        WhereBelowSkins(plan, where);
        const wchar_t *identity = label.type == kRecordedSkin ? where : label.name;
        Choosing choosing = {plan, files, &record, FindRecordedPack(record, label.type, identity), keptInPlace, {}};
        chosen = ChooseForFolder(&choosing) && DescribePack(plan, *files, label, &pack) &&
                 PrepareRecord(staging, &record, &pack);
        ReleaseNames(&choosing.taken);
    } else if (chosen) {
        Choosing choosing = {plan, files, nullptr, nullptr, keptInPlace, {}};
        chosen = ChooseForFolder(&choosing) && RecordChoices(&staging->journal, plan);
        ReleaseNames(&choosing.taken);
    }
    ReleaseRecordedPack(&pack);
    ReleaseInstallRecord(&record);
    return chosen;
}

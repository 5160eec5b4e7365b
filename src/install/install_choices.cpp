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
// The longest name a folder entry may bear.
const size_t kLongestName = 255;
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
    return FindFolded(pack.files, pack.fileCount, name, [](const RecordedFile &file) { return file.name; });
}

enum Sight { kSeenAbsent, kSeenPresent, kSeenUnsure };

// A choice made on a look that failed for a moment would lose a file: a
// name is absent only when two looks say so, present when one sees it.
Sight LookAt(const wchar_t *path, DWORD *attributes)
{
    unsigned absent = 0;
    for (unsigned look = 0; look < 3; ++look) {
        *attributes = GetFileAttributesW(path);
        if (*attributes != INVALID_FILE_ATTRIBUTES)
            return kSeenPresent;
        DWORD error = GetLastError();
        if ((error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) && ++absent == 2)
            return kSeenAbsent;
    }
    NoteSystemFailure(path);
    return kSeenUnsure;
}

// A file of a folder as one listing saw it: the stamps that tell an
// unchanged file without a call for each.
struct SeenFile {
    wchar_t *name;
    DWORD attributes;
    uint64_t size;
    uint64_t writeTime;
};

struct SeenFiles {
    SeenFile *files;
    size_t count;
    size_t capacity;
};

uint64_t TimeOf(const FILETIME &time)
{
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

bool AddSeen(const wchar_t *, const WIN32_FIND_DATAW &found, void *context)
{
    SeenFiles *seen = static_cast<SeenFiles *>(context);
    void *files = seen->files;
    bool room = MakeRoom(&files, &seen->capacity, seen->count, 1, sizeof(SeenFile));
    seen->files = static_cast<SeenFile *>(files);
    SeenFile file = {room ? DuplicateText(found.cFileName) : nullptr, found.dwFileAttributes,
                     (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow,
                     TimeOf(found.ftLastWriteTime)};
    if (!file.name) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    seen->files[seen->count++] = file;
    return true;
}

int CompareSeen(const void *left, const void *right)
{
    return CompareFoldedNames(static_cast<const SeenFile *>(left)->name, static_cast<const SeenFile *>(right)->name);
}

// One listing, whole or not at all: what it does not hold is not there.
bool ListWithStamps(const wchar_t *folder, SeenFiles *seen)
{
    if (!VisitFolder(folder, AddSeen, seen))
        return false;
    if (seen->count > 1)
        qsort(seen->files, seen->count, sizeof(SeenFile), CompareSeen);
    return true;
}

const SeenFile *FindSeen(const SeenFiles &seen, const wchar_t *name)
{
    return FindFolded(seen.files, seen.count, name, [](const SeenFile &file) { return file.name; });
}

void ReleaseSeen(SeenFiles *seen)
{
    for (size_t i = 0; i < seen->count; ++i)
        ReleaseBytes(seen->files[i].name);
    ReleaseBytes(seen->files);
    *seen = {};
}

struct Choosing {
    InstallPlan *plan;
    const PackFiles *files;
    InstallRecord *record;  // null when the install does not record
    RecordedPack *old;      // the pack's entry before, or null
    NameSet *keptInPlace;
    NameSet taken;          // names chosen for kept files
    SeenFiles seen;         // what the target folder holds
};

// Size and last-write time as recorded is unchanged without a read; other
// stamps (a listing may lag behind a file just closed) are settled by the
// bytes themselves.
FileStanding StandingOf(const wchar_t *path, const SeenFile &seen, const RecordedFile &file)
{
    if (seen.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        return kFileChanged;
    if (seen.size == file.size && seen.writeTime == file.writeTime)
        return kFileUnchanged;
    DWORD crc = 0;
    uint64_t size = 0;
    if (!ReadFileCrc(path, &crc, &size)) {
        NoteSystemFailure(path);
        return kFileUnknown;
    }
    return crc == file.crc && size == file.size ? kFileUnchanged : kFileChanged;
}

// Where a file stays beside the pack's of its name: a name the folder does
// not hold, that the pack does not write and no other kept file takes.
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
        if (!ComposeText(keptAs, MAX_PATH, {name, kKeptSuffix, number}) || TextLength(keptAs) > kLongestName ||
            !ComposeText(path, MAX_PATH, {plan->target, L"\\", keptAs}))
            break;
        if (HasName(plan->names, keptAs) || HasName(choosing->taken, keptAs) || FindSeen(choosing->seen, keptAs))
            continue;
        return AddName(&choosing->taken, keptAs) && AddKeptFile(&choosing->plan->kept, name, keptAs);
    }
    SetLastError(ERROR_FILE_EXISTS);
    NoteSystemFailure(name);
    return false;
}

// The entry that vouches for a file of the folder.
const RecordedFile *FindOwnedFile(const Choosing &choosing, const wchar_t *name)
{
    if (!choosing.record)
        return nullptr;
    if (choosing.plan->kind != kSharedInstall)
        return choosing.old ? FindRecordedFile(*choosing.old, name) : nullptr;
    for (size_t i = 0; i < choosing.record->count; ++i) {
        const RecordedPack &pack = choosing.record->packs[i];
        const RecordedFile *file = pack.type == kRecordedLanguage ? FindRecordedFile(pack, name) : nullptr;
        if (file)
            return file;
    }
    return nullptr;
}

enum Likeness { kSameBytes, kOtherBytes, kLikenessUnknown };

Likeness CompareWithPack(const wchar_t *path, const SeenFile &seen, const PackFile &packFile)
{
    DWORD crc = 0;
    uint64_t size = 0;
    if (seen.size != packFile.size)
        return kOtherBytes;
    if (!ReadFileCrc(path, &crc, &size)) {
        NoteSystemFailure(path);
        return kLikenessUnknown;
    }
    return size == packFile.size && crc == packFile.crc ? kSameBytes : kOtherBytes;
}

// A file of the folder that the pack ships: replaced when the record
// vouches for it or its bytes are the pack's, otherwise kept beside.
bool ChooseForShipped(Choosing *choosing, const SeenFile &seen, const wchar_t *path)
{
    const RecordedFile *recorded = FindOwnedFile(*choosing, seen.name);
    FileStanding standing = recorded ? StandingOf(path, seen, *recorded) : kFileChanged;
    if (standing == kFileUnknown)
        return false;
    if (standing == kFileUnchanged)
        return true;
    const PackFile *packFile = FindPackFile(*choosing->files, seen.name);
    Likeness likeness = packFile ? CompareWithPack(path, seen, *packFile) : kOtherBytes;
    if (likeness == kLikenessUnknown)
        return false;
    return likeness == kSameBytes || ChooseKeptName(choosing, seen.name);
}

// A file the old version wrote that the new one does not: it goes when
// unchanged, and is the user's from now on when changed.
bool ChooseForDropped(Choosing *choosing, const SeenFile &seen, const wchar_t *path, const RecordedFile &recorded)
{
    FileStanding standing = StandingOf(path, seen, recorded);
    if (standing == kFileUnknown)
        return false;
    if (standing == kFileUnchanged)
        return AddName(&choosing->plan->dropped, recorded.name);
    return AddName(choosing->keptInPlace, seen.name);
}

bool ChooseForFile(Choosing *choosing, const SeenFile &seen)
{
    wchar_t path[MAX_PATH];
    bool removing = choosing->plan->removing;
    if (!ComposeText(path, MAX_PATH, {choosing->plan->target, L"\\", seen.name})) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        NoteSystemFailure(seen.name);
        return false;
    }
    if (seen.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
        // An uninstall says what of the user's stays in the skin's folder.
        bool kept = removing && choosing->plan->kind == kUpgrade;
        return !kept || AddName(choosing->keptInPlace, seen.name);
    }
    if (HasName(choosing->plan->names, seen.name))
        return ChooseForShipped(choosing, seen, path);
    const RecordedFile *recorded = choosing->old ? FindRecordedFile(*choosing->old, seen.name) : nullptr;
    if (recorded)
        return ChooseForDropped(choosing, seen, path, *recorded);
    return !removing || AddName(choosing->keptInPlace, seen.name);
}

// Whether a file of Languages is the pack's to look at: one it ships, or
// one its old version wrote. The rest of the folder is others'.
bool IsPacksConcern(const Choosing &choosing, const wchar_t *name)
{
    return HasName(choosing.plan->names, name) || (choosing.old && FindRecordedFile(*choosing.old, name));
}

// An upgrade looks at every file of the old folder; a language pack at its
// own files and those of their names in Languages.
bool ChooseForFolder(Choosing *choosing)
{
    InstallPlan *plan = choosing->plan;
    bool chosen = plan->kind == kFirstInstall || ListWithStamps(plan->target, &choosing->seen);
    for (size_t i = 0; chosen && i < choosing->seen.count; ++i) {
        const SeenFile &seen = choosing->seen.files[i];
        if (plan->kind == kUpgrade || IsPacksConcern(*choosing, seen.name))
            chosen = ChooseForFile(choosing, seen);
    }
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
    SeenFiles staged = {};
    bool described = StartRecordedPack(pack, label.type, label.name, label.version, where) &&
                     ListWithStamps(plan->staging, &staged);
    for (size_t i = 0; described && i < plan->names.count; ++i) {
        const wchar_t *name = plan->names.names[i];
        const PackFile *file = FindPackFile(files, name);
        const SeenFile *seen = FindSeen(staged, name);
        if (!file || !seen) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            NoteSystemFailure(name);
            described = false;
        } else {
            described = AddRecordedFile(pack, name, file->size, file->crc, seen->writeTime);
        }
    }
    ReleaseSeen(&staged);
    return described;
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
        DWORD attributes;
        Sight onNew = LookAt(plan->recordNew, &attributes);
        Sight onAside = onNew == kSeenUnsure ? kSeenUnsure : LookAt(plan->recordAside, &attributes);
        if (onNew == kSeenUnsure || onAside == kSeenUnsure)
            break;
        if (onNew == kSeenAbsent && onAside == kSeenAbsent)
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
bool PrepareRecord(InstallStaging *staging, InstallRecord *record, RecordedPack *pack, const wchar_t *identity)
{
    InstallPlan *plan = &staging->plan;
    RecordedType type = pack->type;
    if (!plan->removing && !RecordPack(record, pack)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        NoteSystemFailure(plan->recordNew);
        return false;
    }
    unsigned char *bytes = nullptr;
    size_t size = 0;
    RecordFlaw flaw = RenderInstallRecord(*record, &bytes, &size);
    // A pack the record cannot hold (a tab in its version, say) installs
    // unrecorded, as one copied in by hand; nothing older speaks for it.
    if (flaw != kRecordSound && flaw != kRecordOutOfMemory && ForgetRecordedPack(record, type, identity))
        flaw = RenderInstallRecord(*record, &bytes, &size);
    if (flaw == kRecordOutOfMemory) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        NoteSystemFailure(plan->recordNew);
        return false;
    }
    if (flaw != kRecordSound) {
        plan->recordNew[0] = 0;
        plan->recordAside[0] = 0;
        plan->recordOldId = {};
        return RecordChoices(&staging->journal, plan);
    }
    // The last pack gone, nothing is recorded: the record goes with it.
    if (record->count == 0 && !IsNoIdentity(plan->recordOldId)) {
        ReleaseBytes(bytes);
        plan->recordNew[0] = 0;
        return RecordChoices(&staging->journal, plan);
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
    DWORD attributes;
    if (reading == kRecordAbsent && LookAt(path, &attributes) != kSeenAbsent) {
        // Seen after all: the record is read again by the next try.
        SetLastError(ERROR_SHARING_VIOLATION);
        NoteSystemFailure(path);
        return false;
    }
    if (reading == kRecordRead && !ReadIdentity(path, &plan->recordOldId)) {
        NoteSystemFailure(path);
        return false;
    }
    *recording = true;
    return ChooseRecordNames(plan);
}

// A skin's folder that only seemed gone would keep its files while the
// record forgot them: it is opened, not just looked at, before it counts as gone.
bool IsSurelyGone(const wchar_t *folder)
{
    FileIdentity identity;
    if (ReadIdentity(folder, &identity))
        SetLastError(ERROR_ALREADY_EXISTS);
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return true;
    NoteSystemFailure(folder);
    return false;
}

}  // namespace

bool AddPackFile(PackFiles *files, const wchar_t *name, uint64_t size, DWORD crc)
{
    void *block = files->files;
    bool room = MakeRoom(&block, &files->capacity, files->count, 1, sizeof(PackFile));
    files->files = static_cast<PackFile *>(block);
    PackFile file = {room ? DuplicateText(name) : nullptr, size, crc, files->count};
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

Choice ChooseWhatStays(InstallStaging *staging, PackFiles *files, const PackLabel &label, NameSet *keptInPlace)
{
    InstallPlan *plan = &staging->plan;
    plan->removing = label.removing;
    if (files->count > 1)
        qsort(files->files, files->count, sizeof(PackFile), ComparePackFiles);
    InstallRecord record = {};
    RecordedPack pack = {};
    bool recording = false;
    Choice choice = ReadRecordBefore(plan, &record, &recording) ? kChosen : kChoiceFailed;
    wchar_t where[MAX_PATH];
    WhereBelowSkins(plan, where);
    const wchar_t *identity = label.type == kRecordedSkin ? where : label.name;
    Choosing choosing = {plan, files, nullptr, nullptr, keptInPlace, {}, {}};
    if (choice == kChosen && recording) {
        SortEveryPack(&record);
        choosing.record = &record;
        choosing.old = FindRecordedPack(record, label.type, identity);
    }
    if (choice == kChosen && label.removing && !choosing.old)
        choice = kNotRecorded;
    if (choice == kChosen && label.removing && plan->kind == kFirstInstall && !IsSurelyGone(plan->target))
        choice = kChoiceFailed;
    bool chosen = choice == kChosen && ChooseForFolder(&choosing);
    if (chosen && recording && !label.removing)
        chosen = DescribePack(plan, *files, label, &pack);
    if (chosen && recording && label.removing)
        chosen = ForgetRecordedPack(&record, label.type, identity);
    if (chosen)
        chosen = recording ? PrepareRecord(staging, &record, &pack, identity) : RecordChoices(&staging->journal, plan);
    if (choice == kChosen && !chosen)
        choice = kChoiceFailed;
    ReleaseNames(&choosing.taken);
    ReleaseSeen(&choosing.seen);
    ReleaseRecordedPack(&pack);
    ReleaseInstallRecord(&record);
    return choice;
}

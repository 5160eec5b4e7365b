// The journal's file: finding and holding it, and its records. The file
// begins with a header (magic, version, the key's fingerprint); each record
// is its type, its length, its bytes and a seal over all three and the
// seal before it. A record cut short by a power loss, or altered, fails its
// seal and ends the reading there.
#include "install/install_journal.h"

#include "base/heap_text.h"
#include "install/folder_walk.h"
#include "install/install_cause.h"
#include "install/install_observer.h"
#include "install/path_rules.h"

#include <stdint.h>

namespace {

const uint32_t kMagic = 0x4A4B5356;  // "VSKJ"
const uint32_t kVersion = 4;
const size_t kHeaderSize = 16;
const size_t kSealSize = 8;
const char kFingerprintText[] = "Veltrane skin installer journal";
const uint32_t kPlanRecord = 1;
const uint32_t kIdentityRecord = 2;
const uint32_t kPhaseRecord = 3;
const uint32_t kChoicesRecord = 4;
const uint32_t kRecordIdentityRecord = 5;
// A journal names each file of a pack once; far more than any pack needs.
const LONGLONG kLargestJournal = 64LL << 20;

// Every install into a Skins folder tries the same names in the same order,
// so the first that is not the user's is the lock for all of them. Beside a
// Skins folder so long that those do not fit, short ones stand in.
const wchar_t *const kJournalNames[] = {L"~install1.journal", L"~install2.journal", L"~install3.journal",
                                        L"~install4.journal", L"~install5.journal", L"~install6.journal"};
const wchar_t *const kShortJournalNames[] = {L"~j1", L"~j2", L"~j3", L"~j4", L"~j5", L"~j6"};
// Journals are each user's own, and a user's is not another's to wait for:
// every account's install takes this lock first, so that two never work in
// one Skins folder at once. Any file of its name serves; none is written.
const wchar_t *const kLockNames[] = {L"~install.lock",  L"~install2.lock", L"~install3.lock",
                                     L"~install4.lock", L"~install5.lock", L"~install6.lock"};
const wchar_t *const kShortLockNames[] = {L"~k1", L"~k2", L"~k3", L"~k4", L"~k5", L"~k6"};
const size_t kNamesTried = sizeof kJournalNames / sizeof kJournalNames[0];

const unsigned kLockPollMs = 100;
// A journal being removed refuses its open for a moment; one refused for
// this long is another account's.
const unsigned kDeniedPolls = 10;

// ---- Writing records --------------------------------------------------------

struct RecordBytes {
    unsigned char *bytes;
    size_t size;
    size_t capacity;
    bool failed;
};

void PutBytes(RecordBytes *record, const void *bytes, size_t count)
{
    if (record->failed)
        return;
    if (record->size + count > record->capacity) {
        size_t grown = record->capacity ? record->capacity : 256;
        while (grown < record->size + count)
            grown *= 2;
        unsigned char *larger = static_cast<unsigned char *>(AllocateBytes(grown));
        if (!larger) {
            record->failed = true;
            return;
        }
        for (size_t i = 0; i < record->size; ++i)
            larger[i] = record->bytes[i];
        ReleaseBytes(record->bytes);
        record->bytes = larger;
        record->capacity = grown;
    }
    const unsigned char *from = static_cast<const unsigned char *>(bytes);
    for (size_t i = 0; i < count; ++i)
        record->bytes[record->size + i] = from[i];
    record->size += count;
}

void PutNumber(RecordBytes *record, uint32_t value)
{
    unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                              static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    PutBytes(record, bytes, 4);
}

void PutText(RecordBytes *record, const wchar_t *text)
{
    size_t length = TextLength(text);
    PutNumber(record, static_cast<uint32_t>(length));
    for (size_t i = 0; i < length; ++i) {
        unsigned char unit[2] = {static_cast<unsigned char>(text[i]), static_cast<unsigned char>(text[i] >> 8)};
        PutBytes(record, unit, 2);
    }
}

void PutSeal(RecordBytes *record, uint64_t seal)
{
    PutNumber(record, static_cast<uint32_t>(seal));
    PutNumber(record, static_cast<uint32_t>(seal >> 32));
}

void PutTicket(RecordBytes *record, const JournalTicket &ticket)
{
    PutBytes(record, ticket.bytes, sizeof ticket.bytes);
}

void PutIdentity(RecordBytes *record, const FileIdentity &identity)
{
    PutNumber(record, identity.volume);
    PutNumber(record, identity.indexHigh);
    PutNumber(record, identity.indexLow);
}

// A path of the plan as it stands below the Skins folder.
const wchar_t *BelowSkins(const InstallPlan *plan, const wchar_t *path)
{
    size_t skins = TextLength(plan->skins);
    return *path ? path + skins : path;
}

void BeginRecord(RecordBytes *record, uint32_t type)
{
    PutNumber(record, type);
    PutNumber(record, 0);  // the length, once known
}

uint64_t Fingerprint(const JournalKey &key)
{
    return SealOf(key, kFingerprintText, sizeof kFingerprintText - 1);
}

// The header every journal of this user's begins with.
void MakeHeader(const JournalKey &key, unsigned char (&header)[kHeaderSize])
{
    RecordBytes bytes = {};
    PutNumber(&bytes, kMagic);
    PutNumber(&bytes, kVersion);
    PutSeal(&bytes, Fingerprint(key));
    for (size_t i = 0; i < kHeaderSize; ++i)
        header[i] = bytes.failed ? 0 : bytes.bytes[i];
    ReleaseBytes(bytes.bytes);
}

uint64_t SealRecord(const JournalKey &key, uint64_t previous, const unsigned char *bytes, size_t size)
{
    unsigned char chained[8];
    for (int i = 0; i < 8; ++i)
        chained[i] = static_cast<unsigned char>(previous >> (8 * i));
    SealState state;
    BeginSeal(&state, key);
    AddToSeal(&state, chained, sizeof chained);
    AddToSeal(&state, bytes, size);
    return FinishSeal(&state);
}

bool WriteAt(HANDLE file, LONGLONG offset, const unsigned char *bytes, size_t count)
{
    LARGE_INTEGER position;
    position.QuadPart = offset;
    DWORD written = 0;
    return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) &&
           WriteFile(file, bytes, static_cast<DWORD>(count), &written, nullptr) && written == count;
}


// Ends the record with its length and seal, appends it after the last whole
// record and flushes it: each is on the disk before what it announces is
// done, or after a power cut the disk may hold the one without the other.
// The plan names the folders before they are made, and their identities
// prove them the installer's before anything is written into them; a
// folder the journal lost would stay for good.
bool AppendRecord(InstallJournal *journal, RecordBytes *record)
{
    uint32_t payload = static_cast<uint32_t>(record->size - 8);
    bool written = false;
    uint64_t seal = 0;
    if (!record->failed) {
        for (int i = 0; i < 4; ++i)
            record->bytes[4 + i] = static_cast<unsigned char>(payload >> (8 * i));
        seal = SealRecord(journal->key, journal->lastSeal, record->bytes, record->size);
        PutSeal(record, seal);
    }
    if (!record->failed && WriteAt(journal->file, journal->size, record->bytes, record->size) &&
        FlushFileBuffers(journal->file)) {
        journal->size += static_cast<LONGLONG>(record->size);
        journal->lastSeal = seal;
        written = true;
    } else {
        NoteSystemFailure(journal->path);
    }
    ReleaseBytes(record->bytes);
    *record = {};
    return written;
}

bool CutJournal(InstallJournal *journal, LONGLONG size)
{
    LARGE_INTEGER position;
    position.QuadPart = size;
    if (!SetFilePointerEx(journal->file, position, nullptr, FILE_BEGIN) || !SetEndOfFile(journal->file) ||
        !FlushFileBuffers(journal->file)) {
        NoteSystemFailure(journal->path);
        return false;
    }
    journal->size = size;
    return true;
}

// A ticket that failed to go only lingers: the next plan replaces it, and
// the next install that finds its journal empty retires it.
void RetireTicket(InstallJournal *journal)
{
    if (journal->ticketKept)
        RetireJournalTicket(journal->ticketName);
    journal->ticketKept = false;
}

bool WriteHeader(InstallJournal *journal)
{
    unsigned char header[kHeaderSize];
    MakeHeader(journal->key, header);
    if (!WriteAt(journal->file, 0, header, kHeaderSize)) {
        NoteSystemFailure(journal->path);
        return false;
    }
    journal->size = kHeaderSize;
    journal->lastSeal = Fingerprint(journal->key);
    return true;
}

// ---- Reading records --------------------------------------------------------

struct RecordReader {
    const unsigned char *bytes;
    size_t size;
    size_t at;
    bool failed;
};

uint32_t TakeNumber(RecordReader *reader)
{
    if (reader->failed || reader->size - reader->at < 4) {
        reader->failed = true;
        return 0;
    }
    const unsigned char *at = reader->bytes + reader->at;
    reader->at += 4;
    return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

uint64_t TakeSeal(RecordReader *reader)
{
    uint64_t low = TakeNumber(reader);
    return low | (static_cast<uint64_t>(TakeNumber(reader)) << 32);
}

// Whether the record's ticket is the one the registry keeps for the journal.
bool TakeTicket(RecordReader *reader, const InstallJournal *journal)
{
    const size_t size = sizeof journal->ticket.bytes;
    if (reader->failed || reader->size - reader->at < size) {
        reader->failed = true;
        return false;
    }
    const unsigned char *at = reader->bytes + reader->at;
    reader->at += size;
    bool same = journal->ticketKept;
    for (size_t i = 0; i < size; ++i)
        same = same && at[i] == journal->ticket.bytes[i];
    return same;
}

void TakeIdentity(RecordReader *reader, FileIdentity *identity)
{
    identity->volume = TakeNumber(reader);
    identity->indexHigh = TakeNumber(reader);
    identity->indexLow = TakeNumber(reader);
}

// A text of the record into a heap string; nullptr when it is not whole.
wchar_t *TakeText(RecordReader *reader)
{
    uint32_t length = TakeNumber(reader);
    if (reader->failed || length >= MAX_PATH || (reader->size - reader->at) / 2 < length) {
        reader->failed = true;
        return nullptr;
    }
    wchar_t *text = static_cast<wchar_t *>(AllocateBytes((length + 1) * sizeof(wchar_t)));
    if (!text) {
        reader->failed = true;
        return nullptr;
    }
    const unsigned char *at = reader->bytes + reader->at;
    for (uint32_t i = 0; i < length; ++i)
        text[i] = static_cast<wchar_t>(at[2 * i] | (at[2 * i + 1] << 8));
    text[length] = 0;
    reader->at += 2 * length;
    return text;
}

// A folder of the plan: below the Skins folder, by names the installer may
// write; empty stays empty where empty is allowed.
bool TakePath(RecordReader *reader, const InstallPlan *plan, wchar_t (&path)[MAX_PATH], bool mayBeEmpty)
{
    wchar_t *below = TakeText(reader);
    bool taken = below && ((mayBeEmpty && !*below) || IsSafeFolderName(below));
    if (taken && *below)
        taken = ComposeText(path, MAX_PATH, {plan->skins, below});
    else if (taken)
        path[0] = 0;
    ReleaseBytes(below);
    if (!taken)
        reader->failed = true;
    return taken;
}

bool SameParent(const wchar_t *left, const wchar_t *right)
{
    size_t parent = static_cast<size_t>(AfterLastSeparator(left) - left);
    if (parent != static_cast<size_t>(AfterLastSeparator(right) - right))
        return false;
    for (size_t i = 0; i < parent; ++i) {
        if (AsciiLower(left[i]) != AsciiLower(right[i]))
            return false;
    }
    return true;
}

bool IsWithin(const wchar_t *folder, const wchar_t *path)
{
    size_t length = TextLength(folder);
    return RangeEqualsIgnoringAsciiCase(path, length, folder) && (path[length] == L'\\' || path[length] == L'/');
}

// A plan whose folders are not where this installer puts them is nobody's.
bool IsPlausiblePlan(const InstallPlan *plan)
{
    if (plan->kind < kFirstInstall || plan->kind > kSharedInstall)
        return false;
    if (!*plan->target || !*plan->staging || !*plan->backup)
        return false;
    if (!SameParent(plan->target, plan->staging) || !SameParent(plan->target, plan->backup))
        return false;
    return !*plan->createdParent || IsWithin(plan->createdParent, plan->target);
}

bool TakeFileName(RecordReader *reader, NameSet *names)
{
    wchar_t *name = TakeText(reader);
    if (!name || !IsSafeFileName(name, TextLength(name)) || !AddName(names, name))
        reader->failed = true;
    ReleaseBytes(name);
    return !reader->failed;
}

bool TakePlan(RecordReader *reader, const InstallJournal *journal, InstallPlan *plan)
{
    uint32_t kind = TakeNumber(reader);
    if (kind < kFirstInstall || kind > kSharedInstall || !TakeTicket(reader, journal))
        return false;
    plan->kind = static_cast<InstallKind>(kind);
    plan->phase = kPhaseStaging;
    plan->targetAttributes = TakeNumber(reader);
    TakeIdentity(reader, &plan->targetId);
    if (!TakePath(reader, plan, plan->target, false) || !TakePath(reader, plan, plan->staging, false) ||
        !TakePath(reader, plan, plan->backup, false) || !TakePath(reader, plan, plan->createdParent, true))
        return false;
    uint32_t count = TakeNumber(reader);
    for (uint32_t i = 0; i < count && !reader->failed; ++i)
        TakeFileName(reader, &plan->names);
    SortNames(&plan->names);
    return !reader->failed && IsPlausiblePlan(plan);
}


bool TakeKeptFiles(RecordReader *reader, KeptFiles *kept)
{
    uint32_t count = TakeNumber(reader);
    for (uint32_t i = 0; i < count && !reader->failed; ++i) {
        wchar_t *name = TakeText(reader);
        wchar_t *keptAs = name ? TakeText(reader) : nullptr;
        if (!keptAs || !IsSafeFileName(name, TextLength(name)) || !IsSafeFileName(keptAs, TextLength(keptAs)) ||
            !AddKeptFile(kept, name, keptAs))
            reader->failed = true;
        ReleaseBytes(name);
        ReleaseBytes(keptAs);
    }
    SortKeptFiles(kept);
    return !reader->failed;
}

// What the install chose once the pack was staged; taken whole or not at all.
bool TakeChoices(RecordReader *body, InstallPlan *plan)
{
    InstallPlan chosen = {};
    ComposeText(chosen.skins, MAX_PATH, {plan->skins});
    bool taken = TakePath(body, &chosen, chosen.recordNew, true) && TakePath(body, &chosen, chosen.recordAside, true);
    TakeIdentity(body, &chosen.recordOldId);
    uint32_t count = taken ? TakeNumber(body) : 0;
    for (uint32_t i = 0; taken && i < count; ++i)
        taken = TakeFileName(body, &chosen.dropped);
    SortNames(&chosen.dropped);
    taken = taken && TakeKeptFiles(body, &chosen.kept) && !body->failed;
    if (taken) {
        ReleaseNames(&plan->dropped);
        ReleaseKeptFiles(&plan->kept);
        plan->dropped = chosen.dropped;
        plan->kept = chosen.kept;
        ComposeText(plan->recordNew, MAX_PATH, {chosen.recordNew});
        ComposeText(plan->recordAside, MAX_PATH, {chosen.recordAside});
        plan->recordOldId = chosen.recordOldId;
        chosen.dropped = {};
        chosen.kept = {};
    }
    ReleasePlan(&chosen);
    return taken;
}

// What a record after the plan says, into the plan only when it is whole.
bool TakeLaterRecord(uint32_t type, RecordReader *body, InstallPlan *plan)
{
    if (type == kChoicesRecord)
        return TakeChoices(body, plan);
    if (type == kRecordIdentityRecord) {
        FileIdentity written;
        TakeIdentity(body, &written);
        if (!body->failed)
            plan->recordNewId = written;
        return !body->failed;
    }
    if (type == kIdentityRecord) {
        FileIdentity staging, backup;
        TakeIdentity(body, &staging);
        TakeIdentity(body, &backup);
        if (!body->failed) {
            plan->stagingId = staging;
            plan->backupId = backup;
        }
        return !body->failed;
    }
    uint32_t phase = TakeNumber(body);
    if (type != kPhaseRecord || body->failed || phase < kPhaseStaging || phase > kPhaseLanded)
        return false;
    plan->phase = static_cast<InstallPhase>(phase);
    return true;
}

// One record at reader's place, sealed after `*seal`, which becomes its
// own; false at the first that is not whole.
bool TakeRecord(RecordReader *reader, InstallJournal *journal, InstallPlan *plan, bool first)
{
    const JournalKey &key = journal->key;
    uint64_t *seal = &journal->lastSeal;
    size_t start = reader->at;
    uint32_t type = TakeNumber(reader);
    uint32_t length = TakeNumber(reader);
    if (reader->failed || reader->size - reader->at < length || reader->size - reader->at - length < kSealSize)
        return false;
    size_t end = reader->at + length;
    uint64_t expected = SealRecord(key, *seal, reader->bytes + start, end - start);
    RecordReader body = {reader->bytes, end, reader->at, false};
    reader->at = end;
    if (TakeSeal(reader) != expected || first != (type == kPlanRecord))
        return false;
    bool taken = first ? TakePlan(&body, journal, plan) : TakeLaterRecord(type, &body, plan);
    if (taken)
        *seal = expected;
    return taken;
}

// The file's first `size` bytes; a file shorter than it was measured fails.
bool ReadWhole(HANDLE file, unsigned char *bytes, size_t size)
{
    LARGE_INTEGER start;
    start.QuadPart = 0;
    return SetFilePointerEx(file, start, nullptr, FILE_BEGIN) && ReadExactly(file, bytes, size);
}

bool SameBytes(const unsigned char *left, const unsigned char *right, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (left[i] != right[i])
            return false;
    }
    return true;
}

// The whole records after the header, into the plan; the end of the last.
size_t TakeRecords(const unsigned char *bytes, size_t size, InstallJournal *journal, InstallPlan *plan)
{
    unsigned char header[kHeaderSize];
    MakeHeader(journal->key, header);
    journal->lastSeal = Fingerprint(journal->key);
    if (size < kHeaderSize || !SameBytes(bytes, header, kHeaderSize))
        return 0;
    RecordReader reader = {bytes, size, kHeaderSize, false};
    size_t whole = kHeaderSize;
    for (bool first = true; reader.at < size; first = false) {
        if (!TakeRecord(&reader, journal, plan, first))
            break;
        whole = reader.at;
    }
    // Without a whole plan there is nothing an ended install did, whatever
    // a plan cut short began to say.
    if (whole == kHeaderSize || !IsPlausiblePlan(plan))
        ForgetPlan(plan);
    return whole;
}

// ---- Finding the journal ----------------------------------------------------

// The lock goes with the install, and so does an empty one that an ended
// install left (nothing of anyone's is in it), unless another install
// opened it since: then its delete is refused, and it is that one's.
void ReleaseLockFile(InstallJournal *journal)
{
    if (journal->lock == INVALID_HANDLE_VALUE)
        return;
    LARGE_INTEGER size;
    bool empty = GetFileSizeEx(journal->lock, &size) && size.QuadPart == 0;
    CloseHandle(journal->lock);
    journal->lock = INVALID_HANDLE_VALUE;
    if (empty)
        DeleteFileW(journal->lockPath);
}

enum Candidate { kCandidateOurs, kCandidateBusy, kCandidateDenied, kCandidateNotOurs, kCandidateFailed };

enum HeaderReading { kHeaderOurs, kHeaderNotOurs, kHeaderUnread };

// An empty file is the journal of an install that ended before its first
// record, or one just made, and a file holding the start of this user's
// header one whose header a power loss cut short; anything else is not
// ours. A file that cannot be read is nobody's yet.
HeaderReading ReadHeader(HANDLE file, const JournalKey &key)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size))
        return kHeaderUnread;
    unsigned char header[kHeaderSize];
    MakeHeader(key, header);
    size_t count = size.QuadPart < static_cast<LONGLONG>(kHeaderSize) ? static_cast<size_t>(size.QuadPart)
                                                                      : kHeaderSize;
    unsigned char found[kHeaderSize];
    if (count > 0 && !ReadWhole(file, found, count))
        return kHeaderUnread;
    return SameBytes(found, header, count) ? kHeaderOurs : kHeaderNotOurs;
}

bool IsLink(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// One of the two files an install holds: the lock every install into the
// Skins folder takes first, whoever runs it, or this user's journal.
struct HeldFile {
    const wchar_t *const *names;       // tried in turn
    const wchar_t *const *shortNames;  // where those would not fit
    const JournalKey *key;             // the header it begins with; none for the lock, which any file serves
    wchar_t *path;                     // MAX_PATH units
    HANDLE *file;
};

HANDLE OpenHeldFile(const wchar_t *path)
{
    return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Refused where nothing stands: the Skins folder itself cannot be written.
void NoteOpenFailure(const wchar_t *path, const wchar_t *skinsFolder)
{
    DWORD error = GetLastError();
    bool absent = GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES;
    SetLastError(error);
    if (absent)
        NoteSkinsFolderNotWritable(skinsFolder);
    else
        NoteSystemFailure(path);
}

// A journal that begins as this user's is ours; a lock is ours once held.
Candidate TakeOpened(HeldFile *held, HANDLE file)
{
    HeaderReading header = held->key ? ReadHeader(file, *held->key) : kHeaderOurs;
    if (header == kHeaderOurs) {
        *held->file = file;
        return kCandidateOurs;
    }
    if (header == kHeaderUnread)
        NoteSystemFailure(held->path);
    CloseHandle(file);
    return header == kHeaderNotOurs ? kCandidateNotOurs : kCandidateFailed;
}

Candidate OpenCandidate(HeldFile *held, const wchar_t *skinsFolder)
{
    // A link of that name leads to someone's file elsewhere: it stays as it is.
    if (IsLink(GetFileAttributesW(held->path)))
        return kCandidateNotOurs;
    HANDLE file = OpenHeldFile(held->path);
    // Refused while absent: removed by an install that just ended, or a
    // folder the user may not write in; a second try tells which.
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED &&
        GetFileAttributesW(held->path) == INVALID_FILE_ATTRIBUTES)
        file = OpenHeldFile(held->path);
    if (file != INVALID_HANDLE_VALUE)
        return TakeOpened(held, file);
    DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION)
        return kCandidateBusy;
    if (error != ERROR_ACCESS_DENIED) {
        NoteOpenFailure(held->path, skinsFolder);
        return kCandidateFailed;
    }
    // A folder or a read-only file of that name is the user's; otherwise the
    // file is being removed by the install that just ended, or is another
    // account's.
    DWORD attributes = GetFileAttributesW(held->path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        SetLastError(error);
        NoteSkinsFolderNotWritable(skinsFolder);
        return kCandidateFailed;
    }
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) ? kCandidateNotOurs
                                                                                : kCandidateDenied;
}

// The first name that is not the user's decides: ours, or busy.
Candidate TryEveryName(HeldFile *held, const wchar_t *skinsFolder)
{
    bool fits = TextLength(skinsFolder) + TextLength(held->names[0]) < MAX_PATH;
    const wchar_t *const *names = fits ? held->names : held->shortNames;
    for (size_t i = 0; i < kNamesTried; ++i) {
        if (!ComposeText(held->path, MAX_PATH, {skinsFolder, names[i]}))
            return kCandidateFailed;
        Candidate candidate = OpenCandidate(held, skinsFolder);
        if (candidate != kCandidateNotOurs)
            return candidate;
    }
    NoteFinding(kJournalNamesTaken, nullptr);
    return kCandidateFailed;
}

}  // namespace

namespace {

// Access denied for good is said with the journal's whole path: the
// user has to find it.
LockOutcome DeniedForGood(const wchar_t *path)
{
    SetLastError(ERROR_ACCESS_DENIED);
    NoteSystemFailureAt(path);
    return kLockFailed;
}

// The ticket is named after the Skins folder's identity, not its path: the
// same folder may be named in more ways than one, and a journal moved or
// restored into another folder proves nothing there.
bool NameTicket(InstallJournal *journal, const wchar_t *skinsFolder)
{
    wchar_t folder[MAX_PATH];
    FileIdentity identity;
    if (!CopyWithoutTrailingSeparator(skinsFolder, folder) || !ReadIdentity(folder, &identity))
        return false;
    wchar_t number[3][9];
    for (int i = 0; i < 3; ++i) {
        DWORD part = i == 0 ? identity.volume : i == 1 ? identity.indexHigh : identity.indexLow;
        for (int digit = 0; digit < 8; ++digit)
            number[i][digit] = L"0123456789ABCDEF"[(part >> (28 - 4 * digit)) & 15];
        number[i][8] = 0;
    }
    return ComposeText(journal->ticketName, 64,
                       {number[0], L"-", number[1], L"-", number[2], L" ", AfterLastSeparator(journal->path)});
}

// An empty journal's ticket is stale: retired before anything can match it.
bool LoadTicket(InstallJournal *journal, const wchar_t *skinsFolder, LONGLONG size)
{
    if (!NameTicket(journal, skinsFolder)) {
        NoteSystemFailure(skinsFolder);
        return false;
    }
    TicketReading reading = ReadJournalTicket(journal->ticketName, &journal->ticket);
    if (reading == kTicketUnread) {
        NoteSystemFailure(journal->ticketName);
        return false;
    }
    journal->ticketKept = reading == kTicketFound;
    if (size == 0)
        RetireTicket(journal);
    return true;
}

// Each is held in turn, the lock first, waiting while another install
// holds it.
LockOutcome WaitFor(HeldFile *held, const wchar_t *skinsFolder)
{
    bool told = false;
    unsigned denied = 0;
    for (;;) {
        Candidate candidate = TryEveryName(held, skinsFolder);
        if (candidate == kCandidateOurs)
            return kLockTaken;
        if (candidate == kCandidateFailed)
            return kLockFailed;
        denied = candidate == kCandidateDenied ? denied + 1 : 0;
        if (denied >= kDeniedPolls)
            return DeniedForGood(held->path);
        if (!told && candidate == kCandidateBusy)
            TellWaiting(true);
        told = told || candidate == kCandidateBusy;
        if (ShouldStop())
            return kLockStopped;
        PauseAnswering(kLockPollMs);
    }
}

LockOutcome WaitForLock(InstallJournal *journal, const wchar_t *skinsFolder)
{
    HeldFile lock = {kLockNames, kShortLockNames, nullptr, journal->lockPath, &journal->lock};
    LockOutcome outcome = WaitFor(&lock, skinsFolder);
    if (outcome != kLockTaken)
        return outcome;
    HeldFile own = {kJournalNames, kShortJournalNames, &journal->key, journal->path, &journal->file};
    outcome = WaitFor(&own, skinsFolder);
    if (outcome != kLockTaken)
        ReleaseLockFile(journal);
    return outcome;
}

}  // namespace

LockOutcome TakeInstallLock(InstallJournal *journal, const wchar_t *skinsFolder)
{
    *journal = {};
    journal->file = INVALID_HANDLE_VALUE;
    journal->lock = INVALID_HANDLE_VALUE;
    if (!LoadJournalKey(&journal->key)) {
        NoteSystemFailure(L"Journal Key");
        return kLockFailed;
    }
    LockOutcome outcome = WaitForLock(journal, skinsFolder);
    TellWaiting(false);
    if (outcome != kLockTaken)
        return outcome;
    LARGE_INTEGER size;
    bool sized = GetFileSizeEx(journal->file, &size);
    if (!sized)
        NoteSystemFailure(journal->path);
    if (sized && LoadTicket(journal, skinsFolder, size.QuadPart)) {
        journal->size = size.QuadPart;
        return kLockTaken;
    }
    CloseHandle(journal->file);
    journal->file = INVALID_HANDLE_VALUE;
    ReleaseLockFile(journal);
    return kLockFailed;
}

bool ReadEndedPlan(InstallJournal *journal, InstallPlan *plan)
{
    ForgetPlan(plan);
    journal->damaged = false;
    if (journal->size == 0)
        return true;
    // Larger than any journal this installer writes: nothing in it is whole.
    size_t size = journal->size > kLargestJournal ? 0 : static_cast<size_t>(journal->size);
    unsigned char *bytes = size ? static_cast<unsigned char *>(AllocateBytes(size)) : nullptr;
    if (size && !bytes) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        NoteSystemFailure(journal->path);
        return false;
    }
    bool read = !size || ReadWhole(journal->file, bytes, size);
    if (!read)
        NoteSystemFailure(journal->path);
    size_t whole = read ? TakeRecords(bytes, size, journal, plan) : 0;
    ReleaseBytes(bytes);
    if (!read)
        return false;
    journal->damaged = whole < static_cast<size_t>(journal->size);
    // The next record goes after the last whole one, never behind a torn one.
    return !journal->damaged || CutJournal(journal, static_cast<LONGLONG>(whole));
}

bool RecordPlan(InstallJournal *journal, const InstallPlan *plan)
{
    // From here on whatever the journal held proves nothing.
    journal->ticketKept = false;
    if (!IssueJournalTicket(journal->ticketName, &journal->ticket)) {
        NoteSystemFailure(journal->ticketName);
        return false;
    }
    journal->ticketKept = true;
    if (!CutJournal(journal, 0) || !WriteHeader(journal))
        return false;
    RecordBytes record = {};
    BeginRecord(&record, kPlanRecord);
    PutNumber(&record, static_cast<uint32_t>(plan->kind));
    PutTicket(&record, journal->ticket);
    PutNumber(&record, plan->targetAttributes);
    PutIdentity(&record, plan->targetId);
    PutText(&record, BelowSkins(plan, plan->target));
    PutText(&record, BelowSkins(plan, plan->staging));
    PutText(&record, BelowSkins(plan, plan->backup));
    PutText(&record, BelowSkins(plan, plan->createdParent));
    PutNumber(&record, static_cast<uint32_t>(plan->names.count));
    for (size_t i = 0; i < plan->names.count; ++i)
        PutText(&record, plan->names.names[i]);
    return AppendRecord(journal, &record);
}

bool RecordIdentities(InstallJournal *journal, const InstallPlan *plan)
{
    RecordBytes record = {};
    BeginRecord(&record, kIdentityRecord);
    PutIdentity(&record, plan->stagingId);
    PutIdentity(&record, plan->backupId);
    return AppendRecord(journal, &record);
}

bool RecordChoices(InstallJournal *journal, const InstallPlan *plan)
{
    RecordBytes record = {};
    BeginRecord(&record, kChoicesRecord);
    PutText(&record, BelowSkins(plan, plan->recordNew));
    PutText(&record, BelowSkins(plan, plan->recordAside));
    PutIdentity(&record, plan->recordOldId);
    PutNumber(&record, static_cast<uint32_t>(plan->dropped.count));
    for (size_t i = 0; i < plan->dropped.count; ++i)
        PutText(&record, plan->dropped.names[i]);
    PutNumber(&record, static_cast<uint32_t>(plan->kept.count));
    for (size_t i = 0; i < plan->kept.count; ++i) {
        PutText(&record, plan->kept.files[i].name);
        PutText(&record, plan->kept.files[i].keptAs);
    }
    return AppendRecord(journal, &record);
}

bool RecordRecordIdentity(InstallJournal *journal, const InstallPlan *plan)
{
    RecordBytes record = {};
    BeginRecord(&record, kRecordIdentityRecord);
    PutIdentity(&record, plan->recordNewId);
    return AppendRecord(journal, &record);
}

bool RecordPhase(InstallJournal *journal, InstallPlan *plan, InstallPhase phase)
{
    RecordBytes record = {};
    BeginRecord(&record, kPhaseRecord);
    PutNumber(&record, static_cast<uint32_t>(phase));
    if (!AppendRecord(journal, &record))
        return false;
    plan->phase = phase;
    return true;
}

bool ClearJournal(InstallJournal *journal)
{
    if (!CutJournal(journal, 0))
        return false;
    RetireTicket(journal);
    return true;
}

void ReleaseInstallLock(InstallJournal *journal)
{
    if (journal->file != INVALID_HANDLE_VALUE) {
        bool empty = journal->size == 0;
        CloseHandle(journal->file);
        journal->file = INVALID_HANDLE_VALUE;
        // Another install may have opened it since; then it stays, and is that one's.
        if (empty)
            DeleteFileW(journal->path);
    }
    ReleaseLockFile(journal);
}

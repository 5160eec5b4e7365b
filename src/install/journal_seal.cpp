// SipHash-2-4, as its authors define it, and the key it runs under.
#include "install/journal_seal.h"

#include <windows.h>
#include <ntsecapi.h>
#include <shlwapi.h>

namespace {

const wchar_t kInstallerKey[] = L"Software\\Veltrane\\Skin Installer";
const wchar_t kJournalKeyValue[] = L"Journal Key";
const wchar_t kTicketsKey[] = L"Software\\Veltrane\\Skin Installer\\Journals";

uint64_t Rotate(uint64_t value, int bits)
{
    return (value << bits) | (value >> (64 - bits));
}

void Round(uint64_t (&v)[4])
{
    v[0] += v[1];
    v[1] = Rotate(v[1], 13) ^ v[0];
    v[0] = Rotate(v[0], 32);
    v[2] += v[3];
    v[3] = Rotate(v[3], 16) ^ v[2];
    v[0] += v[3];
    v[3] = Rotate(v[3], 21) ^ v[0];
    v[2] += v[1];
    v[1] = Rotate(v[1], 17) ^ v[2];
    v[2] = Rotate(v[2], 32);
}

void Compress(SealState *state, uint64_t word)
{
    state->v[3] ^= word;
    Round(state->v);
    Round(state->v);
    state->v[0] ^= word;
}

uint64_t LittleEndian(const unsigned char *bytes, size_t count)
{
    uint64_t word = 0;
    for (size_t i = 0; i < count; ++i)
        word |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    return word;
}

bool ReadKey(JournalKey *key, LSTATUS *status)
{
    unsigned char bytes[16];
    DWORD type = REG_NONE;
    DWORD size = sizeof bytes;
    *status = SHGetValueW(HKEY_CURRENT_USER, kInstallerKey, kJournalKeyValue, &type, bytes, &size);
    if (*status != ERROR_SUCCESS || type != REG_BINARY || size != sizeof bytes)
        return false;
    *key = {LittleEndian(bytes, 8), LittleEndian(bytes + 8, 8)};
    return true;
}

}  // namespace

bool LoadJournalKey(JournalKey *key)
{
    LSTATUS status = ERROR_SUCCESS;
    if (ReadKey(key, &status))
        return true;
    // A key that could not be read now stays: it may seal a journal. A value
    // of another type or size was never a key, sealed nothing, and is made
    // anew, or it would fail every install for good.
    if (status != ERROR_FILE_NOT_FOUND && status != ERROR_SUCCESS && status != ERROR_MORE_DATA) {
        SetLastError(status == ERROR_SUCCESS ? ERROR_INVALID_DATA : static_cast<DWORD>(status));
        return false;
    }
    unsigned char secret[16];
    if (!RtlGenRandom(secret, sizeof secret))
        return false;
    status = SHSetValueW(HKEY_CURRENT_USER, kInstallerKey, kJournalKeyValue, REG_BINARY, secret, sizeof secret);
    if (status != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(status));
        return false;
    }
    // Read back: another install made at the same moment may have won.
    if (ReadKey(key, &status))
        return true;
    SetLastError(status == ERROR_SUCCESS ? ERROR_INVALID_DATA : static_cast<DWORD>(status));
    return false;
}

TicketReading ReadJournalTicket(const wchar_t *journalName, JournalTicket *ticket)
{
    DWORD type = REG_NONE;
    DWORD size = sizeof ticket->bytes;
    LSTATUS status = SHGetValueW(HKEY_CURRENT_USER, kTicketsKey, journalName, &type, ticket->bytes, &size);
    if (status == ERROR_FILE_NOT_FOUND)
        return kTicketNone;
    // Anything but a ticket was never issued: no journal can match it.
    if (status == ERROR_MORE_DATA || (status == ERROR_SUCCESS && (type != REG_BINARY || size != sizeof ticket->bytes)))
        return kTicketNone;
    if (status == ERROR_SUCCESS)
        return kTicketFound;
    SetLastError(static_cast<DWORD>(status));
    return kTicketUnread;
}

bool IssueJournalTicket(const wchar_t *journalName, JournalTicket *ticket)
{
    if (!RtlGenRandom(ticket->bytes, sizeof ticket->bytes))
        return false;
    LSTATUS status =
        SHSetValueW(HKEY_CURRENT_USER, kTicketsKey, journalName, REG_BINARY, ticket->bytes, sizeof ticket->bytes);
    // The journal is flushed before anything it announces is done; the
    // ticket that proves it must be on the disk before it.
    if (status == ERROR_SUCCESS)
        status = RegFlushKey(HKEY_CURRENT_USER);
    if (status == ERROR_SUCCESS)
        return true;
    SetLastError(static_cast<DWORD>(status));
    return false;
}

void RetireJournalTicket(const wchar_t *journalName)
{
    SHDeleteValueW(HKEY_CURRENT_USER, kTicketsKey, journalName);
}

void BeginSeal(SealState *state, const JournalKey &key)
{
    state->v[0] = key.first ^ 0x736f6d6570736575ULL;
    state->v[1] = key.second ^ 0x646f72616e646f6dULL;
    state->v[2] = key.first ^ 0x6c7967656e657261ULL;
    state->v[3] = key.second ^ 0x7465646279746573ULL;
    state->pendingCount = 0;
    state->total = 0;
}

void AddToSeal(SealState *state, const void *bytes, size_t count)
{
    const unsigned char *from = static_cast<const unsigned char *>(bytes);
    state->total += count;
    for (size_t i = 0; i < count; ++i) {
        state->pending[state->pendingCount++] = from[i];
        if (state->pendingCount == 8) {
            Compress(state, LittleEndian(state->pending, 8));
            state->pendingCount = 0;
        }
    }
}

uint64_t FinishSeal(SealState *state)
{
    uint64_t last = LittleEndian(state->pending, state->pendingCount) | (state->total << 56);
    Compress(state, last);
    state->v[2] ^= 0xff;
    for (int i = 0; i < 4; ++i)
        Round(state->v);
    return state->v[0] ^ state->v[1] ^ state->v[2] ^ state->v[3];
}

uint64_t SealOf(const JournalKey &key, const void *bytes, size_t count)
{
    SealState state;
    BeginSeal(&state, key);
    AddToSeal(&state, bytes, count);
    return FinishSeal(&state);
}

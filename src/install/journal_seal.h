// The seal on the journal's records: a keyed hash (SipHash-2-4) under a
// secret of the current user's, kept in that user's registry. Anyone who
// may write the Skins folder may write a file of the journal's name, but
// only the installer run by this user can seal a record this user's
// installer accepts; a journal of anyone else's is never acted on.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct JournalKey {
    uint64_t first;
    uint64_t second;
};

// The current user's key, made and kept on first use. False when the
// registry could not be read or written.
bool LoadJournalKey(JournalKey *key);

// What ties a journal to the one install that wrote it: made afresh for
// each install and kept in the user's registry under a name that says
// which journal of which Skins folder it is, until that journal is
// cleared. A journal whose ticket is not the one kept (a copy, one
// restored from a backup, one that outlived its install) proves nothing.
struct JournalTicket {
    unsigned char bytes[16];
};

enum TicketReading { kTicketFound, kTicketNone, kTicketUnread };

TicketReading ReadJournalTicket(const wchar_t *journalName, JournalTicket *ticket);
// A new ticket, on the disk before the journal names it.
bool IssueJournalTicket(const wchar_t *journalName, JournalTicket *ticket);
void RetireJournalTicket(const wchar_t *journalName);

// A seal computed over bytes given in pieces.
struct SealState {
    uint64_t v[4];
    unsigned char pending[8];
    size_t pendingCount;
    uint64_t total;
};

void BeginSeal(SealState *state, const JournalKey &key);
void AddToSeal(SealState *state, const void *bytes, size_t count);
uint64_t FinishSeal(SealState *state);
uint64_t SealOf(const JournalKey &key, const void *bytes, size_t count);

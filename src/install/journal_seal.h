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

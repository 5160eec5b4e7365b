// Journals written the way the README describes them, independent of the
// installer's writer: the header, sealed records, and the user's key as the
// registry holds it. The sweep plants them; the journal fuzzer seals its
// inputs with them.
#pragma once

#include "install/journal_seal.h"

#include <stdint.h>

#include <string>

// The current user's key from the registry, where the installer keeps it.
bool ReadUsersJournalKey(JournalKey *key);

// Keeps a ticket in the user's registry for the journal of that name in the
// Skins folder (a POSIX path), as the user's installer keeps one for the
// install under way; its 16 bytes, or empty when it could not be kept.
std::string KeepJournalTicket(const std::string &skins, const char *journalName);

void PutNumber(std::string *bytes, uint64_t value, int size);
// A text: its length in UTF-16 units, then the units (ASCII here).
void PutText(std::string *bytes, const std::string &text);

// The 16-byte header (the version 4); *seal becomes the fingerprint the first record follows.
std::string JournalHeader(const JournalKey &key, uint64_t *seal);
// Appends type, length, body and the seal chained to *seal, which becomes it.
void PutRecord(std::string *journal, const JournalKey &key, uint64_t *seal, uint32_t type, const std::string &body);

/*
 * Builds journals byte by byte for the fuzzers and reads what the installer keeps in the current
 * user's registry. Numbers go out little-endian at fixed widths. The header's fingerprint starts a
 * chain: each record's seal covers the previous seal plus the record, so records must be appended
 * in order, with one key and one seal variable carried from JournalHeader through every PutRecord
 * call. KeepJournalTicket stores a fixed ticket under a value named for the Skins folder's
 * identity, and the caller copies the same bytes into its plans.
 */
#include "journal_writer.h"

#include "fuzz_support.h"

#include "install/install_plan.h"

#include <shlwapi.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

bool ReadUsersJournalKey(JournalKey *key)
{
    unsigned char bytes[16];
    // size goes in as the buffer size and comes back as the stored size, so a value of another
    // length or type fails instead of filling the key partly.
    DWORD type = 0, size = sizeof bytes;
    if (SHGetValueW(HKEY_CURRENT_USER, L"Software\\Veltrane\\Skin Installer", L"Journal Key", &type, bytes, &size) !=
            ERROR_SUCCESS ||
        type != REG_BINARY || size != sizeof bytes)
        return false;
    // The first 8 bytes fill first and the next 8 fill second, copied in host byte order.
    memcpy(&key->first, bytes, 8);
    memcpy(&key->second, bytes + 8, 8);
    return true;
}

std::string KeepJournalTicket(const std::string &skins, const char *journalName)
{
    wchar_t *folder = WidenUtf8(skins.c_str());
    FileIdentity identity = {};
    bool known = folder && ReadIdentity(folder, &identity);
    free(folder);
    if (!known)
        return "";
    char name[64];
    // Each number becomes 8 uppercase hex digits, so volume 0x1A, indexHigh 0 and indexLow 0x2F
    // give "0000001A-00000000-0000002F ~install1.journal"; the name is keyed by the folder's
    // identity, not its path.
    snprintf(name, sizeof name, "%08X-%08X-%08X %s", static_cast<unsigned>(identity.volume),
             static_cast<unsigned>(identity.indexHigh), static_cast<unsigned>(identity.indexLow), journalName);
    wchar_t *wideName = WidenUtf8(name);
    std::string ticket = "planted ticket!!";
    bool kept = wideName && SHSetValueW(HKEY_CURRENT_USER, L"Software\\Veltrane\\Skin Installer\\Journals", wideName,
                                        REG_BINARY, ticket.data(), static_cast<DWORD>(ticket.size())) == ERROR_SUCCESS;
    free(wideName);
    // Empty on any failure, which SealedJournal treats as a breach.
    return kept ? ticket : "";
}

void PutNumber(std::string *bytes, uint64_t value, int size)
{
    // Byte i holds bits 8i to 8i+7, so value 0x0102 at size 2 appends 02 01; bits above size bytes
    // are dropped.
    for (int i = 0; i < size; ++i)
        bytes->push_back(static_cast<char>(value >> (8 * i)));
}

void PutText(std::string *bytes, const std::string &text)
{
    PutNumber(bytes, text.size(), 4);
    for (char unit : text)
        PutNumber(bytes, static_cast<unsigned char>(unit), 2);
}

std::string JournalHeader(const JournalKey &key, uint64_t *seal)
{
    static const char kFingerprintText[] = "Veltrane skin installer journal";
    *seal = SealOf(key, kFingerprintText, sizeof kFingerprintText - 1);
    std::string header;
    // 4 + 4 + 8 bytes make the 16-byte header.
    PutNumber(&header, 0x4A4B5356, 4);
    PutNumber(&header, 4, 4);
    PutNumber(&header, *seal, 8);
    return header;
}

void PutRecord(std::string *journal, const JournalKey &key, uint64_t *seal, uint32_t type, const std::string &body)
{
    std::string record;
    PutNumber(&record, type, 4);
    PutNumber(&record, body.size(), 4);
    record += body;
    std::string chained;
    // The previous seal comes first, so changing or reordering any earlier record changes every
    // later seal.
    PutNumber(&chained, *seal, 8);
    chained += record;
    *seal = SealOf(key, chained.data(), chained.size());
    // For type 1 and body "ab", the 10 record bytes plus the 8 chained seal bytes are sealed, and
    // the record then ends with its own 8-byte seal.
    PutNumber(&record, *seal, 8);
    *journal += record;
}

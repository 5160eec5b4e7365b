// Removing a recorded pack from the Skins folder, as an install would put
// its files in place: the same lock, journal and recovery, all or nothing.
// Only the pack's own files that the user did not change go; everything
// else stays, and the skin's folder goes only when nothing is left in it.
#pragma once

#include "install/install_record.h"

enum RemovalResult { kPackRemoved, kPackNotRecorded, kRemovalFailed, kRemovalStopped };

struct RemovedPack {
    wchar_t where[MAX_PATH];  // below the Skins folder, as recorded
    size_t filesRemoved;
};

// A skin by its folder, a language pack by its name, from the Skins folder
// in InstallerState.installBase. What was kept, KeptByLastInstall tells.
RemovalResult RemoveRecordedPack(RecordedType type, const wchar_t *name, RemovedPack *removed);
